#pragma once
// The server's registered messages. Every error text it sends is "DrAV:" + one of these keys;
// the list travels to clients through GetMessageList.

#include <string>
#include <string_view>
#include <vector>

namespace drav {

inline constexpr std::string_view kMessageModule = "DrAV";

struct Message {
    std::string_view key;
    std::string_view text;  // default text, English
    bool flag;              // handed to the client's RegisterMessage unchanged: true for errors
};

namespace msg {
inline constexpr std::string_view Running = "Running";
inline constexpr std::string_view EndOfData = "EndOfData";
inline constexpr std::string_view Stopped = "Stopped";
inline constexpr std::string_view Offline = "Offline";
inline constexpr std::string_view Locked = "Locked";
inline constexpr std::string_view Busy = "Busy";
inline constexpr std::string_view Malformed = "Malformed";
inline constexpr std::string_view UnknownCommand = "UnknownCommand";
inline constexpr std::string_view UnknownKey = "UnknownKey";
inline constexpr std::string_view ReadOnly = "ReadOnly";
inline constexpr std::string_view BadValue = "BadValue";
inline constexpr std::string_view OutOfRange = "OutOfRange";
inline constexpr std::string_view ScanIncomplete = "ScanIncomplete";
inline constexpr std::string_view ScanInvalid = "ScanInvalid";
inline constexpr std::string_view ScanNotEnabled = "ScanNotEnabled";
inline constexpr std::string_view ScanOutOfRange = "ScanOutOfRange";
inline constexpr std::string_view NoScan = "NoScan";
inline constexpr std::string_view TDIncomplete = "TDIncomplete";
inline constexpr std::string_view TDInvalid = "TDInvalid";
inline constexpr std::string_view NoCommand = "NoCommand";
inline constexpr std::string_view Internal = "Internal";
}  // namespace msg

const std::vector<Message>& Messages();

// "DrAV:" + key; the key must be one of the list (checked in debug builds and by the tests).
std::string ErrorText(std::string_view key);
bool IsRegisteredKey(std::string_view key);

}  // namespace drav
