#pragma once
// ErrorService: registered messages, error numbers and their texts. One object per thread.
//
// A message is registered under (module, key) and gets a code; ErrorNumber turns the code into an
// error number (never 0, distinct per message); CheckError raises a Failure for a non-zero number.
// Numbers are 0x80042000 + code as a negative I4, apart from the automation layer's 0x8002xxxx and
// 0x8004015x. A detail stays with its number until another number becomes the error being handled,
// so re-raising the same failure up the call chain keeps it and a later, unrelated one drops it.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/framework/Types.h"

namespace kx {

class ErrorService {
public:
    static ErrorService& Instance();  // this thread's service

    // Registering the same module and key again returns the first code (the text is kept).
    int32_t RegisterMessage(std::string_view module, std::string_view key, std::string_view text, bool flag);
    // The code of a registered message; a pair never registered gets a code of its own whose
    // text names module and key.
    int32_t FindMessage(std::string_view module, std::string_view key);
    int32_t ErrorNumber(int32_t code) const;
    // Returns for 0; otherwise throws Failure(number, ErrorText(number)) and remembers the number
    // as the error being handled.
    void CheckError(int32_t number, std::string_view scope = "*");
    // Text in the user's language (Translate of the default text), then ": " and the detail when
    // one was attached to this number. Automation-layer numbers and unknown numbers get a text too.
    std::string ErrorText(int32_t number) const;
    // Attaches a detail (the failed command) to the error being handled (the last one raised).
    void SetErrorDetail(std::string_view text);
    // Remembers a failure raised elsewhere (a failed call) as the error being handled.
    void NoteFailure(int32_t number);

    // Message of a number, for tests and hosts: module and key, or empty.
    bool MessageOf(int32_t number, std::string& module, std::string& key) const;

    // Raises the registered message (module, key) as the error being handled, with the detail
    // attached: Failure(number, "<text>: <detail>"). Framework code reports its failures this way.
    [[noreturn]] void Raise(std::string_view module, std::string_view key, std::string_view detail);
    // The number of a registered message; registers it with an "Unknown error" text if needed.
    int32_t NumberOf(std::string_view module, std::string_view key);

    ~ErrorService();
    ErrorService(const ErrorService&) = delete;
    ErrorService& operator=(const ErrorService&) = delete;

private:
    ErrorService();
    struct Impl;
    Impl* mImpl;  // lives as long as the thread
};

}  // namespace kx
