/*
 * Gives the fuzz targets their failure report and their file handling. A broken check goes through
 * Fail, which either throws or aborts depending on one process-wide flag, so SetReplayMode has to
 * be called before a replay runs any target. The scratch folder is made at the first request and
 * removed when the process exits normally. Trouble in setting up the folder or writing a file
 * aborts in both modes, since it says nothing about the code under test.
 */
#include "fuzz/FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace kxfuzz {

namespace {
bool gReplay = false;

std::filesystem::path MakeScratchDir() {
    namespace fs = std::filesystem;
    // With an error code, a missing /dev/shm yields false instead of an exception, and the
    // system's temporary folder is used.
    std::error_code ec;
    fs::path base = fs::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm")
                                                                                     : fs::temp_directory_path();
    std::string templ = (base / "kx-fuzz-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer.
    if (!mkdtemp(templ.data())) {
        std::perror("kx-fuzz: cannot make a scratch folder");
        std::abort();
    }
    return templ;
}

struct ScratchHolder {
    std::filesystem::path dir = MakeScratchDir();
    ~ScratchHolder() {
        // A destructor must not throw, so a failed removal is ignored.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};
}  // namespace

void SetReplayMode(bool on) { gReplay = on; }

void Fail(std::string_view target, const std::string& what) {
    std::string text = std::string(target) + ": " + what;
    if (gReplay) throw CheckFailed(text);
    std::fprintf(stderr, "\n== kx-fuzz check failed: %s\n", text.c_str());
    std::fflush(stderr);
    std::abort();
}

const std::filesystem::path& ScratchDir() {
    static ScratchHolder holder;
    return holder.dir;
}

void WriteFile(const std::filesystem::path& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) {
        std::fprintf(stderr, "kx-fuzz: cannot write %s\n", path.c_str());
        std::abort();
    }
}

void RemoveDatabase(const std::filesystem::path& path) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path.string() + suffix, ec);
}

}  // namespace kxfuzz
