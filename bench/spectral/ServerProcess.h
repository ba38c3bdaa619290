#pragma once
// A private drav-server for the programs of this folder: started from the folder of the running
// program (no shell) on a socket in a fresh temporary folder, named to the client through
// $DRAV_SOCKET, and ended when the object goes away.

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

extern char** environ;

namespace bench_spectral {

class ServerProcess {
public:
    ServerProcess(const std::string& speed, const std::string& tracePath = {}) {
        const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "drav-server";
        if (!std::filesystem::exists(program)) throw std::runtime_error("no drav-server at " + program.string());
        char folder[] = "/tmp/bench-spectral-XXXXXX";
        if (!mkdtemp(folder)) throw std::runtime_error("no temporary folder");
        mFolder = folder;
        mSocket = mFolder / "drav.sock";
        setenv("DRAV_SOCKET", mSocket.c_str(), 1);
        std::vector<std::string> args = {program.string(), "--socket", mSocket.string(), "--speed", speed, "--seed", "7"};
        if (!tracePath.empty()) {
            args.push_back("--trace");
            args.push_back(tracePath);
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&mPid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("drav-server could not be started");
        for (int i = 0; i < 1000 && !Listening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!Listening()) throw std::runtime_error("drav-server does not listen on " + mSocket.string());
    }
    ~ServerProcess() {
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            int status = 0;
            waitpid(mPid, &status, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(mFolder, ec);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    const std::filesystem::path& Folder() const { return mFolder; }

private:
    bool Listening() const {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, mSocket.c_str(), sizeof(addr.sun_path) - 1);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        close(fd);
        return ok;
    }
    std::filesystem::path mFolder, mSocket;
    pid_t mPid = -1;
};

}  // namespace bench_spectral
