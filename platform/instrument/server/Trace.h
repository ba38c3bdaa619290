#pragma once
// The command trace: one tab-separated line per command (time in instrument seconds since the
// start, connection, operation, command text, error text), flushed at once.

#include <cstdio>
#include <string>
#include <string_view>

namespace drav {

class Trace {
public:
    Trace() = default;
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    bool Open(const std::string& path, std::string& error);
    bool IsOpen() const { return mFile != nullptr; }
    void Write(double seconds, uint64_t connection, std::string_view operation, std::string_view command,
               std::string_view errorText);

private:
    std::FILE* mFile = nullptr;
};

}  // namespace drav
