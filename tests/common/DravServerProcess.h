/*
 * Construction does the whole start-up in order: locate the program, create the folder, publish
 * the socket path, spawn the child, then probe until a connection succeeds. Code that holds a
 * finished object can therefore connect straight away. mPid is the state the methods share: it is
 * positive while there is a child to signal and reap, and -1 otherwise. The environment variable
 * belongs to the whole process, so the object built last decides which socket a new lookup finds.
 */
#pragma once
// A private drav-server for integration tests and benchmarks: started (no shell) from $KX_BIN_DIR,
// else from the running program's own folder, on a socket in a fresh temporary folder, named to
// the client through $DRAV_SOCKET, and ended when the object goes away.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. Passing it to posix_spawn gives the child the
// current environment, including the variable set just before.
extern char** environ;

namespace ombrel::testing {

class DravServerProcess {
public:
    explicit DravServerProcess(std::vector<std::string> extraArgs = {}) : DravServerProcess("max", std::move(extraArgs)) {}
    DravServerProcess(const std::string& speed, std::vector<std::string> extraArgs) {
        const char* binDir = std::getenv("KX_BIN_DIR");
        std::error_code ec;
        const auto ownDir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
        // An empty KX_BIN_DIR counts as unset.
        mProgram = (binDir && *binDir ? std::filesystem::path(binDir) : ownDir) / "drav-server";
        if (!std::filesystem::exists(mProgram)) throw std::runtime_error("no drav-server at " + mProgram.string());
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char folder[] = "/tmp/drav-test-XXXXXX";
        if (!mkdtemp(folder)) throw std::runtime_error("no temporary folder");
        mFolder = folder;
        mSocket = mFolder / "drav.sock";
        setenv("DRAV_SOCKET", mSocket.c_str(), 1);

        std::vector<std::string> args = {mProgram.string(), "--socket", mSocket.string(), "--speed", speed};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        std::vector<char*> argv;
        // argv only points into the strings of args, so args must be complete before this loop and
        // outlive the spawn.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&mPid, mProgram.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("drav-server could not be started");
        // Waits at most about ten seconds: 1000 rounds of 10 ms.
        for (int i = 0; i < 1000 && !Listening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!Listening()) throw std::runtime_error("drav-server does not listen on " + mSocket.string());
    }
    ~DravServerProcess() {
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            int status = 0;
            // Waiting for the exit reaps the child and ensures the folder is not removed while the
            // server still runs.
            waitpid(mPid, &status, 0);
        }
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(mFolder, ec);
    }
    // A copy would signal the same process and remove the same folder a second time.
    DravServerProcess(const DravServerProcess&) = delete;
    DravServerProcess& operator=(const DravServerProcess&) = delete;

    // Ends the server without giving it a chance to clean up. The folder stays until the
    // destructor runs, and a second call does nothing.
    void Kill() {
        if (mPid <= 0) return;
        kill(mPid, SIGKILL);
        int status = 0;
        waitpid(mPid, &status, 0);
        // Once reaped, the process number may be reused, so the destructor must not signal it
        // again.
        mPid = -1;
    }
    const std::filesystem::path& Socket() const { return mSocket; }
    const std::filesystem::path& Folder() const { return mFolder; }

private:
    bool Listening() const {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, mSocket.c_str(), sizeof(addr.sun_path) - 1);
        // A socket file alone is not enough: connect succeeds only when a process is listening on
        // it.
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        close(fd);
        return ok;
    }

    std::filesystem::path mProgram, mFolder, mSocket;
    pid_t mPid = -1;
};

}  // namespace ombrel::testing
