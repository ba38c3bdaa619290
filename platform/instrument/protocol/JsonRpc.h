#pragma once
// JSON-RPC 2.0 over a byte stream, one message per line ("\n"; a "\r" before it is dropped).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace drav::rpc {

using nlohmann::json;

constexpr size_t kMaxLineBytes = 16u * 1024u * 1024u;

// Standard error codes, and the server's own (-32000..-32099).
namespace code {
constexpr int ParseError = -32700;
constexpr int InvalidRequest = -32600;
constexpr int MethodNotFound = -32601;
constexpr int InvalidParams = -32602;
constexpr int InternalError = -32603;
constexpr int LockedByOther = -32001;   // a change refused while another client holds the lock
constexpr int BadSetupValue = -32002;   // ApplySetup: a known key with a value it cannot take
constexpr int BadBuffer = -32003;       // a buffer that is malformed or does not have the expected layout
constexpr int LineTooLong = -32004;     // the connection is closed after this answer
constexpr int Busy = -32005;            // a change refused while a command or scan runs
}  // namespace code

// Splits incoming bytes into lines. A line longer than the cap puts the reader in the overflow
// state: the caller answers once and closes the connection.
class LineReader {
public:
    explicit LineReader(size_t maxLineBytes = kMaxLineBytes) : mMax(maxLineBytes) {}
    void Append(const char* data, size_t size);
    std::optional<std::string> NextLine();
    bool Overflow() const { return mOverflow; }
    size_t Pending() const { return mBuffer.size() - mStart; }

private:
    std::string mBuffer;
    size_t mStart = 0;
    size_t mScanned = 0;  // bytes after mStart already searched for "\n"
    size_t mMax;
    bool mOverflow = false;
};

struct Request {
    json id;  // null for a notification (no "id" member)
    bool notification = false;
    std::string method;
    json params = json::object();  // always an object ("params" omitted: empty object)
};

struct ErrorInfo {
    int code = 0;
    std::string message;
    json id;  // null when the request's id is unknown
};

// Parses one line as a request; on failure the error answer to send instead.
struct ParsedRequest {
    std::optional<Request> request;
    ErrorInfo error;
};
ParsedRequest ParseRequest(std::string_view line);

// Serialised messages, each ending with "\n".
std::string ResultLine(const json& id, const json& result);
std::string ErrorLine(const json& id, int code, std::string_view message, const json& data = nullptr);
std::string RequestLine(int64_t id, std::string_view method, const json& params);

// A parsed answer from the server.
struct Response {
    json id;
    bool isError = false;
    json result;          // when !isError
    int errorCode = 0;    // when isError
    std::string errorMessage;
    json errorData;
};
// False when the line is not a JSON-RPC 2.0 response; why goes to *why.
bool ParseResponse(std::string_view line, Response& out, std::string* why = nullptr);

}  // namespace drav::rpc
