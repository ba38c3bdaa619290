// The wire protocol on any byte stream: line framing in arbitrary chunks, request validation,
// the answers built from it, and typed buffers that must cross the wire unchanged.
//
// Input: the first byte sets the chunk size in which the rest arrives.

#include <cmath>

#include "fuzz/FuzzSupport.h"
#include "platform/instrument/protocol/JsonRpc.h"
#include "platform/instrument/protocol/WireBuffer.h"

namespace kxfuzz {

namespace {

constexpr std::string_view kTarget = "wire_protocol";
constexpr size_t kMaxLine = 4096;  // small, so that the fuzzer reaches the overflow

using nlohmann::json;
namespace rpc = drav::rpc;

// Reads a server answer back as the client would. The caller passes the id and kind it built the
// line from; the code counts only for errors, so results pass 0.
void CheckAnswer(const std::string& line, const json& id, bool isError, int code) {
    // The first line feed must be the last character. The emptiness test comes first because
    // back() needs a character.
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1)
        Fail(kTarget, "an answer is not exactly one line: " + line);
    rpc::Response r;
    std::string why;
    if (!rpc::ParseResponse(std::string_view(line).substr(0, line.size() - 1), r, &why))
        Fail(kTarget, "the client cannot read an answer of the server (" + why + "): " + line);
    if (r.id != id) Fail(kTarget, "an answer does not carry the request's id: " + line);
    if (r.isError != isError || (isError && r.errorCode != code)) Fail(kTarget, "an answer changed its kind: " + line);
}

void CheckBuffer(const json& j) {
    drav::WireBuffer b;
    try {
        b = drav::BufferFromJson(j);
    } catch (const drav::WireError& e) {
        if (std::string(e.what()).empty()) Fail(kTarget, "a malformed buffer is refused without a reason");
        return;
    }
    // The comparison starts from this first written form, not from j, so an input that is accepted
    // but spelled differently is no failure.
    const json once = drav::BufferToJson(b);
    drav::WireBuffer back;
    try {
        back = drav::BufferFromJson(once);
    } catch (const drav::WireError& e) {
        Fail(kTarget, std::string("a buffer written by the protocol does not read back: ") + e.what() + ": " + once.dump());
    }
    if (drav::BufferToJson(back) != once) Fail(kTarget, "a buffer changes on its second trip: " + once.dump());

    // Reading converts only where nothing is lost.
    for (size_t i = 0; i < b.size(); ++i) {
        // A buffer holding just this item makes the reader start at it.
        drav::WireBuffer one{b[i]};
        drav::WireReader r(one);
        try {
            const int32_t n = r.ReadLong();
            // A Double of 3.0 may be read as 3, but 2.5 must be refused with WireError. Items that
            // are neither Long nor Double must be refused too.
            const bool exact = b[i].type == drav::WireType::Long ? n == b[i].longValue
                               : b[i].type == drav::WireType::Double && static_cast<double>(n) == b[i].doubleValue;
            if (!exact) Fail(kTarget, "a buffer item read as a long lost its value: " + once[i].dump());
        } catch (const drav::WireError&) {
        }
    }
}

void HandleLine(const std::string& line) {
    // The line is first tried as an answer, with the result ignored: whatever it holds, parsing
    // must not throw.
    rpc::Response ignored;
    (void)rpc::ParseResponse(line, ignored);
    const rpc::ParsedRequest parsed = rpc::ParseRequest(line);
    if (!parsed.request) {
        if (parsed.error.code == 0 || parsed.error.message.empty()) Fail(kTarget, "a refusal without code or message");
        CheckAnswer(rpc::ErrorLine(parsed.error.id, parsed.error.code, parsed.error.message), parsed.error.id, true,
                    parsed.error.code);
        return;
    }
    const rpc::Request& req = *parsed.request;
    if (!req.params.is_object()) Fail(kTarget, "params of an accepted request is not an object");
    if (req.notification && !req.id.is_null()) Fail(kTarget, "a notification with an id");
    // The client's own params go into the answer, so text in them, such as an escaped line feed,
    // must still leave it on one line.
    const json result = {{"error", ""}, {"echo", req.params}};
    CheckAnswer(rpc::ResultLine(req.id, result), req.id, false, 0);
    CheckAnswer(rpc::ErrorLine(req.id, rpc::code::InvalidParams, "Invalid params: " + req.method, req.params), req.id,
                true, rpc::code::InvalidParams);
    if (req.params.contains("buffer")) CheckBuffer(req.params["buffer"]);
}

}  // namespace

int FuzzWireProtocol(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // Gives 1 to 64 bytes: a first byte of 63 gives 64, and 64 gives 1 again.
    const size_t chunk = 1 + data[0] % 64;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const size_t n = size - 1;
    rpc::LineReader reader(kMaxLine);
    size_t fed = 0;
    // Stops at an overflow, so that "fed" then marks exactly the bytes the reader was given, which
    // the check below relies on.
    while (fed < n && !reader.Overflow()) {
        const size_t len = std::min(chunk, n - fed);
        reader.Append(bytes + fed, len);
        fed += len;
        // Complete lines are drained after each chunk, so a line split over several chunks is
        // handled once its line feed has arrived.
        while (auto line = reader.NextLine()) {
            if (line->size() > kMaxLine) Fail(kTarget, "a line over the limit came through");
            if (line->find('\n') != std::string::npos) Fail(kTarget, "a line holds a line feed");
            if (!line->empty()) HandleLine(*line);
        }
    }
    if (reader.Overflow()) {
        // The stream must really hold a line over the limit at this point.
        const std::string_view all(bytes, fed);
        // Finds the longest stretch without a line feed in the bytes fed so far. The unfinished
        // last line counts too, since an overflow can come before its line feed. "ab\nabcd" gives
        // 4.
        size_t start = 0, longest = 0;
        while (start <= all.size()) {
            const size_t nl = all.find('\n', start);
            const size_t end = nl == std::string_view::npos ? all.size() : nl;
            longest = std::max(longest, end - start);
            if (nl == std::string_view::npos) break;
            start = nl + 1;
        }
        if (longest <= kMaxLine) Fail(kTarget, "the reader overflowed without a line over the limit");
    }
    return 0;
}

}  // namespace kxfuzz

KX_FUZZ_ENTRY(FuzzWireProtocol)
