#pragma once
// What the fuzz targets share. Each target is a plain function from bytes to 0, so the same code
// runs under libFuzzer (clang build) and replays the kept corpus in a GoogleTest (gcc build).

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace kxfuzz {

// A broken promise of the code under test: aborts under libFuzzer (a crash it reports and keeps),
// throws CheckFailed when the corpus is replayed by a test.
[[noreturn]] void Fail(std::string_view target, const std::string& what);

struct CheckFailed : std::exception {
    explicit CheckFailed(std::string w) : what_(std::move(w)) {}
    const char* what() const noexcept override { return what_.c_str(); }
    std::string what_;
};

// Replays throw instead of aborting.
void SetReplayMode(bool on);

// A private folder for the files a target writes, made once per process (on /dev/shm when there).
const std::filesystem::path& ScratchDir();

// Writes bytes to a file, replacing it.
void WriteFile(const std::filesystem::path& path, const uint8_t* data, size_t size);

// Removes a results file together with the files SQLite keeps beside it.
void RemoveDatabase(const std::filesystem::path& path);

int FuzzMethodFile(const uint8_t* data, size_t size);
int FuzzResultsFile(const uint8_t* data, size_t size);
int FuzzResultsSql(const uint8_t* data, size_t size);
int FuzzCommandParser(const uint8_t* data, size_t size);
int FuzzInstrument(const uint8_t* data, size_t size);
int FuzzWireProtocol(const uint8_t* data, size_t size);

}  // namespace kxfuzz

// The libFuzzer entry point of a target program; absent from the replay test.
#ifdef KX_FUZZ_REPLAY
#define KX_FUZZ_ENTRY(fn)
#else
#define KX_FUZZ_ENTRY(fn) \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return kxfuzz::fn(data, size); }
#endif
