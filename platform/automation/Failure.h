#pragma once
// The one failure type of the whole system: an exception carrying a signed 32-bit error number.
// Framework error numbers, dispatch errors and failed server calls all travel as a Failure; public
// operations that return an error number catch it at their boundary.

#include <cstdint>
#include <exception>
#include <string>

namespace ax {

class Failure : public std::exception {
public:
    Failure(int32_t number, std::string description)
        : mNumber(number), mDescription(std::move(description)) {}
    int32_t Number() const noexcept { return mNumber; }
    const std::string& Description() const noexcept { return mDescription; }
    const char* what() const noexcept override { return mDescription.c_str(); }

private:
    int32_t mNumber;
    std::string mDescription;
};

// Error numbers of the automation layer itself (the classic dispatch codes, negative as I4).
namespace err {
constexpr int32_t MemberNotFound = static_cast<int32_t>(0x80020003u);
constexpr int32_t TypeMismatch = static_cast<int32_t>(0x80020005u);
constexpr int32_t UnknownName = static_cast<int32_t>(0x80020006u);
constexpr int32_t BadParamCount = static_cast<int32_t>(0x8002000Eu);
constexpr int32_t Overflow = static_cast<int32_t>(0x8002000Au);
constexpr int32_t ClassNotRegistered = static_cast<int32_t>(0x80040154u);
constexpr int32_t PluginLoadFailed = static_cast<int32_t>(0x8007007Eu);
constexpr int32_t PluginTooNew = static_cast<int32_t>(0x80040155u);
constexpr int32_t NoInterface = static_cast<int32_t>(0x80004002u);
constexpr int32_t Unexpected = static_cast<int32_t>(0x8000FFFFu);
constexpr int32_t InvalidArg = static_cast<int32_t>(0x80070057u);
}  // namespace err

// Text for an automation-layer error number, or empty when the number is not one of them.
std::string DescribeError(int32_t number);

}  // namespace ax
