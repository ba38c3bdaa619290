/*
 * Picks the socket path and vets the folder that holds it. The path comes from the environment or
 * from a per-user default; its folder part is cut off and inspected, and the first failed check
 * fills the error text and ends the test. The server's way in creates the folder before the check,
 * the client's goes straight to it.
 */
#include "platform/instrument/protocol/SocketPath.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace drav {

namespace {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    // A bare file name means the current folder.
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool CheckFolder(const std::string& folder, std::string& error) {
    struct stat st {};
    // lstat does not follow a link, so the link test below sees the link itself and not its
    // target.
    if (lstat(folder.c_str(), &st) != 0) {
        error = "socket folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        error = "socket folder " + folder + " is a symbolic link";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = "socket folder " + folder + " is not a folder";
        return false;
    }
    if (st.st_uid != geteuid()) {
        error = "socket folder " + folder + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
        return false;
    }
    // Masks the group and other bits: 0750 leaves 050 and is refused, 0700 leaves 0.
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        error = "socket folder " + folder + " has mode " + mode + "; it must be accessible to its owner only (0700)";
        return false;
    }
    return true;
}

}  // namespace

std::string DefaultSocketPath() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg == '/') return std::string(xdg) + "/drav/drav.sock";
    return "/tmp/drav-" + std::to_string(geteuid()) + "/drav.sock";
}

std::string SocketPathFromEnvironment() {
    const char* sock = std::getenv("DRAV_SOCKET");
    return sock && *sock ? std::string(sock) : DefaultSocketPath();
}

bool PrepareSocketFolder(const std::string& socketPath, std::string& error) {
    const std::string folder = FolderOf(socketPath);
    // Creates the last level only, so a missing parent fails here. EEXIST passes on to the check,
    // which judges what is there.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create socket folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    return CheckFolder(folder, error);
}

bool CheckSocketFolder(const std::string& socketPath, std::string& error) { return CheckFolder(FolderOf(socketPath), error); }

}  // namespace drav
