/*
 * Starts programs with posix_spawn, and either runs them to their end under a deadline or keeps a
 * server alive beside them. A test makes a TempDir, then a Server in it, then calls RunProgram:
 * the Server constructor sets the socket path in this process's own environment, which Spawn
 * passes on, so the order decides which server a program finds. Destroyed in reverse, the Server
 * stops before its folder is removed. A child that Spawn returns must be reaped, by Wait or by the
 * Server destructor.
 */
#pragma once
// The programs under test as processes: a private drav-server on a socket in a fresh folder (named
// to the children through $DRAV_SOCKET), and ombrel / ombrel-gui from $KX_BIN_DIR with their
// output captured in files.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace hosttest {

namespace fs = std::filesystem;

inline fs::path BinDir() {
    const char* bin = std::getenv("KX_BIN_DIR");
    if (!bin || !*bin) throw std::runtime_error("KX_BIN_DIR is not set");
    return bin;
}

inline std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class TempDir {
public:
    TempDir() {
        // mkdtemp writes the final name over the six X, so this must be a writable array.
        char folder[] = "/tmp/ombrel-host-test-XXXXXX";
        if (!mkdtemp(folder)) throw std::runtime_error("no temporary folder");
        mPath = folder;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(mPath, ec);
    }
    fs::path operator/(const std::string& name) const { return mPath / name; }
    const fs::path& Path() const { return mPath; }

private:
    fs::path mPath;
};

inline pid_t Spawn(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A program that reads its input gets end of file at once and cannot hang waiting for a
    // terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawn wants writable strings. The copies are complete before their addresses are taken
    // and live until the call returns.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, copy[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + copy[0]);
    return pid;
}

// Exit status, or 128 + signal; -1 after the time-out (the child is killed).
inline int Wait(pid_t pid, double timeoutS) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutS);
    int status = 0;
    while (true) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A program killed by SIGSEGV, 11 on Linux, gives 139, as in a shell.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs a program of the build (name relative to KX_BIN_DIR) to its end.
inline Outcome RunProgram(const TempDir& dir, const std::string& program, std::vector<std::string> args,
                          double timeoutS = 60) {
    args.insert(args.begin(), (BinDir() / program).string());
    static int n = 0;
    // ++n takes effect before err is initialised, so both files of a run share a number: out1 and
    // err1, then out2 and err2.
    const fs::path out = dir / ("out" + std::to_string(++n)), err = dir / ("err" + std::to_string(n));
    Outcome o;
    o.status = Wait(Spawn(args, out, err), timeoutS);
    o.out = ReadFile(out);
    o.err = ReadFile(err);
    return o;
}

// A drav-server of its own for the test's children.
class Server {
public:
    explicit Server(const TempDir& dir, const std::string& speed = "max", std::vector<std::string> extra = {}) {
        mSocket = dir / "drav.sock";
        setenv("DRAV_SOCKET", mSocket.c_str(), 1);
        // Keeps a value inherited from the caller's shell away from the children; the server is
        // given --speed instead.
        unsetenv("DRAV_SIM_SPEED");
        std::vector<std::string> args{(BinDir() / "drav-server").string(), "--socket", mSocket.string(), "--speed", speed};
        args.insert(args.end(), extra.begin(), extra.end());
        mPid = Spawn(args, dir / "server.out", dir / "server.err");
        // Up to 1000 tries 10 ms apart, so about 10 seconds; the check after the loop decides.
        for (int i = 0; i < 1000 && !Listening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!Listening()) throw std::runtime_error("drav-server does not listen on " + mSocket.string());
    }
    ~Server() {
        if (mPid > 0) {
            // Waiting for the end reaps the process and keeps it from outliving the folder its
            // socket is in.
            kill(mPid, SIGTERM);
            int status = 0;
            waitpid(mPid, &status, 0);
        }
    }
    // A copy would signal and reap the same process a second time.
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

private:
    bool Listening() const {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, mSocket.c_str(), sizeof(addr.sun_path) - 1);
        // Connecting is the test, not looking for the socket file: the file exists from bind on,
        // before listen lets anyone in.
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        close(fd);
        return ok;
    }
    fs::path mSocket;
    pid_t mPid = -1;
};

}  // namespace hosttest
