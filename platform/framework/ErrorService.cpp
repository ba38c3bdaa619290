/*
 * Keeps a table per thread that gives (module, key) pairs the codes 1, 2, 3 and so on in order of
 * registration, and throws Failures whose numbers are a fixed base plus the code. Registering and
 * looking up share one index, and looking up an unknown pair adds an entry for it. One number at a
 * time is the error being handled: raising or noting a failure sets it, details attach to it, and
 * ErrorText appends the detail stored for the number it is given. Threads that register in a
 * different order give the same message different numbers.
 */
#include "platform/framework/ErrorService.h"

#include <cstdio>
#include <unordered_map>
#include <vector>

#include "platform/framework/LanguageService.h"

namespace kx {

namespace {
// Code 1 becomes 0x80042001; the base itself is the number of an invalid code and belongs to no
// message.
constexpr uint32_t kNumberBase = 0x80042000u;
constexpr int32_t kMaxCode = 0xDFFF;  // keeps numbers inside 0x80042001..0x8004FFFF

struct Message {
    std::string module, key, text;
    bool flag = false;
    bool placeholder = false;  // made up by FindMessage for a pair nobody registered
};

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 characters stay as they
// are.
std::string Lower(std::string_view s) {
    std::string r(s);
    for (auto& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}
}  // namespace

struct ErrorService::Impl {
    std::vector<Message> messages;  // code k is messages[k-1]
    std::unordered_map<std::string, int32_t> byKey;
    // Keyed by error number, not by code, so failures from outside this table can carry a detail
    // too.
    std::unordered_map<int32_t, std::string> details;
    int32_t current = 0;  // the error being handled

    // The separator keeps pairs such as ("ab", "c") and ("a", "bc") apart.
    static std::string KeyOf(std::string_view module, std::string_view key) {
        return Lower(module) + '\x1f' + Lower(key);
    }
    // The limit is tested before anything changes. The code is the size after the push, so entries
    // must never be removed or reordered: that would shift the codes already given out.
    int32_t Add(std::string_view module, std::string_view key, std::string text, bool flag, bool placeholder) {
        if (static_cast<int32_t>(messages.size()) >= kMaxCode)
            throw Failure(ax::err::Overflow, "Too many registered messages");
        messages.push_back({std::string(module), std::string(key), std::move(text), flag, placeholder});
        int32_t code = static_cast<int32_t>(messages.size());
        byKey[KeyOf(module, key)] = code;
        return code;
    }
    // Compares as unsigned because the numbers are negative as int32_t. For example 0x80042003 is
    // code 3 and gives messages[2]. The pointer holds only until the next Add, which may move the
    // vector.
    const Message* OfNumber(int32_t number) const {
        uint32_t u = static_cast<uint32_t>(number);
        if (u <= kNumberBase || u > kNumberBase + messages.size()) return nullptr;
        return &messages[u - kNumberBase - 1];
    }
    void MakeCurrent(int32_t number) {
        if (number != current) {
            // Erases what an earlier occurrence of this same number left behind, not the detail of
            // the number being replaced. When the number is already current, its detail stays.
            details.erase(number);
            current = number;
        }
    }
};

ErrorService& ErrorService::Instance() {
    thread_local ErrorService service;
    return service;
}

ErrorService::ErrorService() : mImpl(new Impl) {
    // Messages of the framework itself, registered first so their codes never change.
    RegisterMessage("App", "Abort", "Measurement stopped by the user", false);
    RegisterMessage("Run", "Stop", "Run stopped", false);
    RegisterMessage("Framework", "BadIndex", "Index out of range", false);
    RegisterMessage("Framework", "BufferEnd", "No more values in the transfer buffer", false);
    RegisterMessage("Framework", "TooLarge", "Size too large", false);
    RegisterMessage("Framework", "BadFormat", "Unknown number format", false);
    RegisterMessage("Framework", "BadLanguage", "Language table not available", false);
    RegisterMessage("Files", "BadMethodFile", "Cannot read the method file", false);
    RegisterMessage("Files", "MethodWriteFailed", "Cannot write the method file", false);
    RegisterMessage("Files", "BadResultsFile", "Cannot read the results file", false);
    RegisterMessage("Files", "ResultsWriteFailed", "Cannot write the results file", false);
    RegisterMessage("Files", "FileExists", "The file exists already", false);
    RegisterMessage("Files", "BadInstFile", "Cannot read the instrument description file", false);
    RegisterMessage("Files", "NoSuchSample", "No such result in the results container", false);
}

ErrorService::~ErrorService() { delete mImpl; }

int32_t ErrorService::RegisterMessage(std::string_view module, std::string_view key, std::string_view text,
                                      bool flag) {
    auto it = mImpl->byKey.find(Impl::KeyOf(module, key));
    if (it != mImpl->byKey.end()) {
        Message& m = mImpl->messages[it->second - 1];
        if (m.placeholder) {  // looked up before it was registered: now it has its real text
            m.text = std::string(text);
            m.flag = flag;
            m.placeholder = false;
        }
        return it->second;
    }
    return mImpl->Add(module, key, std::string(text), flag, false);
}

// The entry added for an unknown pair keeps its code when RegisterMessage later supplies the real
// text, so numbers handed out before stay valid.
int32_t ErrorService::FindMessage(std::string_view module, std::string_view key) {
    auto it = mImpl->byKey.find(Impl::KeyOf(module, key));
    if (it != mImpl->byKey.end()) return it->second;
    std::string text = "Unknown error " + std::string(module) + ":" + std::string(key);
    return mImpl->Add(module, key, std::move(text), false, true);
}

int32_t ErrorService::ErrorNumber(int32_t code) const {
    uint32_t c = code < 1 || code > kMaxCode ? 0u : static_cast<uint32_t>(code);
    // An invalid code still gives a failure number (the base), never 0.
    return static_cast<int32_t>(kNumberBase + c);
}

int32_t ErrorService::NumberOf(std::string_view module, std::string_view key) {
    return ErrorNumber(FindMessage(module, key));
}

void ErrorService::CheckError(int32_t number, std::string_view scope) {
    (void)scope;
    if (number == 0) return;
    // Must come before ErrorText, or a stale detail of an earlier failure would end up in the new
    // text.
    mImpl->MakeCurrent(number);
    throw Failure(number, ErrorText(number));
}

void ErrorService::NoteFailure(int32_t number) {
    if (number != 0) mImpl->MakeCurrent(number);
}

void ErrorService::SetErrorDetail(std::string_view text) {
    // Without an error being handled the text is dropped. A Failure already thrown keeps its old
    // text; only later ErrorText calls show the detail.
    if (mImpl->current != 0) mImpl->details[mImpl->current] = std::string(text);
}

void ErrorService::Raise(std::string_view module, std::string_view key, std::string_view detail) {
    int32_t number = NumberOf(module, key);
    mImpl->MakeCurrent(number);
    // Stored after MakeCurrent, which may erase the detail of this number, and before ErrorText,
    // which reads it. Detail "a.txt" with Files/FileExists gives "The file exists already: a.txt"
    // when no translation applies.
    mImpl->details[number] = std::string(detail);
    throw Failure(number, ErrorText(number));
}

std::string ErrorService::ErrorText(int32_t number) const {
    std::string text;
    if (number == 0) return "";
    if (const Message* m = mImpl->OfNumber(number)) {
        // A placeholder text is put together from module and key, so it is used as it is instead
        // of being looked up for translation.
        text = m->placeholder ? m->text : LanguageService::Instance().Translate(m->text, m->text);
    } else {
        text = ax::DescribeError(number);
        if (text.empty()) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "Error 0x%08X", static_cast<unsigned>(number));
            text = buf;
        }
    }
    auto d = mImpl->details.find(number);
    if (d != mImpl->details.end() && !d->second.empty()) text += ": " + d->second;
    return text;
}

bool ErrorService::MessageOf(int32_t number, std::string& module, std::string& key) const {
    const Message* m = mImpl->OfNumber(number);
    if (!m) {
        module.clear();
        key.clear();
        return false;
    }
    module = m->module;
    key = m->key;
    return true;
}

}  // namespace kx
