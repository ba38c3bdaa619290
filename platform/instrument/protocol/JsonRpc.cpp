#include "platform/instrument/protocol/JsonRpc.h"

namespace drav::rpc {

void LineReader::Append(const char* data, size_t size) {
    if (mOverflow) return;
    // Drop consumed bytes before the buffer grows, so a long session does not keep its history.
    if (mStart > 0 && mStart >= mBuffer.size() / 2) {
        mBuffer.erase(0, mStart);
        mStart = 0;
    }
    mBuffer.append(data, size);
    if (Pending() > mMax && mBuffer.find('\n', mStart + mScanned) == std::string::npos) mOverflow = true;
}

std::optional<std::string> LineReader::NextLine() {
    if (mOverflow) return std::nullopt;
    const size_t nl = mBuffer.find('\n', mStart + mScanned);
    if (nl == std::string::npos) {
        mScanned = mBuffer.size() - mStart;
        return std::nullopt;
    }
    size_t end = nl;
    if (end - mStart > mMax) {
        mOverflow = true;
        return std::nullopt;
    }
    if (end > mStart && mBuffer[end - 1] == '\r') --end;
    std::string line = mBuffer.substr(mStart, end - mStart);
    mStart = nl + 1;
    mScanned = 0;
    return line;
}

namespace {

constexpr int kMaxDepth = 64;

// Parses with a nesting limit: copying or printing a deeper document recurses once per level, so
// a line of a few hundred kilobytes of brackets would exhaust the stack. Discarded when the line
// is not JSON; *tooDeep when it nests deeper than the limit (nothing below the limit is kept).
json ParseLimited(std::string_view line, bool* tooDeep) {
    *tooDeep = false;
    return json::parse(
        line.begin(), line.end(),
        [tooDeep](int depth, json::parse_event_t, json&) {
            if (depth <= kMaxDepth) return true;
            *tooDeep = true;
            return false;
        },
        false);
}

bool ValidId(const json& id) { return id.is_string() || id.is_number_integer() || id.is_number_unsigned() || id.is_null(); }

}  // namespace

ParsedRequest ParseRequest(std::string_view line) {
    ParsedRequest out;
    bool tooDeep = false;
    json j = ParseLimited(line, &tooDeep);
    if (j.is_discarded()) {
        out.error = {code::ParseError, "Parse error: the line is not valid JSON", nullptr};
        return out;
    }
    if (tooDeep) {
        out.error = {code::InvalidRequest, "Invalid request: nested deeper than " + std::to_string(kMaxDepth) + " levels", nullptr};
        return out;
    }
    if (j.is_array()) {
        out.error = {code::InvalidRequest, "Invalid request: batches are not supported, send one request per line", nullptr};
        return out;
    }
    if (!j.is_object()) {
        out.error = {code::InvalidRequest, "Invalid request: a request is a JSON object", nullptr};
        return out;
    }
    json id = nullptr;
    const bool hasId = j.contains("id");
    if (hasId) {
        if (!ValidId(j["id"])) {
            out.error = {code::InvalidRequest, "Invalid request: \"id\" must be a number, a text or null", nullptr};
            return out;
        }
        id = j["id"];
    }
    auto fail = [&](std::string msg) {
        out.error = {code::InvalidRequest, "Invalid request: " + msg, id};
        return out;
    };
    if (!j.contains("jsonrpc") || j["jsonrpc"] != "2.0") return fail("\"jsonrpc\" must be \"2.0\"");
    if (!j.contains("method") || !j["method"].is_string()) return fail("\"method\" must be a text");
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (it.key() != "jsonrpc" && it.key() != "method" && it.key() != "params" && it.key() != "id")
            return fail("unknown member \"" + it.key() + "\"");
    }
    Request r;
    r.id = id;
    r.notification = !hasId;
    r.method = j["method"].get<std::string>();
    if (j.contains("params")) {
        const json& p = j["params"];
        if (p.is_object()) r.params = p;
        else if (p.is_array() && p.empty()) r.params = json::object();
        else if (p.is_null()) r.params = json::object();
        else return fail("\"params\" must be an object of named arguments");
    }
    out.request = std::move(r);
    return out;
}

namespace {
std::string Dumped(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }
}  // namespace

// The members in the order a JSON object of them dumps them, each part dumped by the library:
// building that object first copied the result (a scan's reply is kilobytes of text).
std::string ResultLine(const json& id, const json& result) {
    std::string line = "{\"id\":" + Dumped(id) + ",\"jsonrpc\":\"2.0\",\"result\":";
    line += Dumped(result);
    line += "}\n";
    return line;
}

std::string ErrorLine(const json& id, int c, std::string_view message, const json& data) {
    json err = {{"code", c}, {"message", std::string(message)}};
    if (!data.is_null()) err["data"] = data;
    json j = {{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(err)}};
    return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string RequestLine(int64_t id, std::string_view method, const json& params) {
    // As ResultLine: building the whole object first cost twice the time of a message.
    std::string line = "{\"id\":" + std::to_string(id) + ",\"jsonrpc\":\"2.0\",\"method\":";
    line += Dumped(json(std::string(method)));
    line += ",\"params\":";
    line += Dumped(params);
    line += "}\n";
    return line;
}

bool ParseResponse(std::string_view line, Response& out, std::string* why) {
    auto fail = [&](const char* msg) {
        if (why) *why = msg;
        return false;
    };
    bool tooDeep = false;
    json j = ParseLimited(line, &tooDeep);
    if (j.is_discarded()) return fail("the answer is not valid JSON");
    if (tooDeep) return fail("the answer is nested deeper than 64 levels");
    if (!j.is_object()) return fail("the answer is not a JSON object");
    if (!j.contains("jsonrpc") || j["jsonrpc"] != "2.0") return fail("the answer is not JSON-RPC 2.0");
    if (!j.contains("id")) return fail("the answer has no id");
    out = Response{};
    out.id = j["id"];
    const bool hasResult = j.contains("result");
    const bool hasError = j.contains("error");
    if (hasResult == hasError) return fail("the answer must hold either a result or an error");
    if (hasResult) {
        out.result = std::move(j["result"]);  // a scan's reply is kilobytes of text
        return true;
    }
    const json& e = j["error"];
    if (!e.is_object() || !e.contains("code") || !e["code"].is_number_integer() || !e.contains("message") ||
        !e["message"].is_string())
        return fail("the error of the answer is not an object with code and message");
    out.isError = true;
    out.errorCode = e["code"].get<int>();
    out.errorMessage = e["message"].get<std::string>();
    if (e.contains("data")) out.errorData = e["data"];
    return true;
}

}  // namespace drav::rpc
