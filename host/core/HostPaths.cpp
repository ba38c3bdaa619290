/*
 * Locates files from the running executable's folder, so an installed tree and a build tree both
 * work. ShareDir and ServerProgram build candidates on ProgramDir, and DefaultInstrumentFile
 * searches the folder ShareDir picked. The lookups test their candidates on disk in order and take
 * the first hit; WhyNotWritable probes an output path without creating it.
 */
#include "host/core/HostPaths.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace host {

namespace {
// A directory can pass X_OK too, so the file type is tested first.
bool IsExecutable(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}
}  // namespace

fs::path ProgramDir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path(ec) : exe.parent_path();
}

std::optional<fs::path> ShareDir() {
    std::error_code ec;
    // Installed (prefix/share/ombrel), else the build's folder beside bin/.
    fs::path installed = ProgramDir() / ".." / "share" / "ombrel";
    if (fs::is_directory(installed, ec)) return fs::weakly_canonical(installed, ec);
    fs::path beside = ProgramDir() / ".." / "share";
    // A plain share folder may belong to other programs, so it counts only when it holds
    // instrument.
    if (fs::is_directory(beside / "instrument", ec)) return fs::weakly_canonical(beside, ec);
#ifdef KX_BUILD_SHARE_DIR
    if (fs::is_directory(KX_BUILD_SHARE_DIR, ec)) return fs::path(KX_BUILD_SHARE_DIR);
#endif
    return std::nullopt;
}

std::optional<fs::path> DefaultInstrumentFile() {
    std::error_code ec;
    // ShareDir may return a folder that lacks this file, hence the second try in the build's copy.
    if (auto share = ShareDir()) {
        fs::path f = *share / "instrument" / "simulated.json";
        if (fs::is_regular_file(f, ec)) return f;
    }
#ifdef KX_BUILD_SHARE_DIR
    fs::path f = fs::path(KX_BUILD_SHARE_DIR) / "instrument" / "simulated.json";
    if (fs::is_regular_file(f, ec)) return f;
#endif
    return std::nullopt;
}

std::optional<fs::path> ServerProgram() {
    fs::path beside = ProgramDir() / "drav-server";
    if (IsExecutable(beside)) return beside;
    if (const char* bin = std::getenv("KX_BIN_DIR"); bin && *bin) {
        fs::path p = fs::path(bin) / "drav-server";
        if (IsExecutable(p)) return p;
    }
    return std::nullopt;
}

}  // namespace host

namespace host {

std::string WhyNotWritable(const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::exists(file, ec)) {
        if (fs::is_directory(file, ec)) return std::strerror(EISDIR);
        return ::access(file.c_str(), W_OK) == 0 ? "" : std::strerror(errno);
    }
    fs::path folder = file.parent_path();
    // A bare name such as out.csv has an empty parent and means the working directory.
    if (folder.empty()) folder = ".";
    if (!fs::is_directory(folder, ec)) return std::strerror(fs::exists(folder, ec) ? ENOTDIR : ENOENT);
    // Creating an entry needs search permission on the folder besides write permission.
    return ::access(folder.c_str(), W_OK | X_OK) == 0 ? "" : std::strerror(errno);
}

}  // namespace host
