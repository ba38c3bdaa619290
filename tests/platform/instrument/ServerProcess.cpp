/*
 * Starts the server binary as a child process and talks to it over its Unix socket, one JSON text
 * per line. The constructor spawns the child and probes the socket until a connection succeeds;
 * Cleanup kills a child that still runs and removes the files. mExited records that the child has
 * been reaped, after which its pid must not be waited for again. RawClient keeps bytes beyond the
 * first newline in mInput, so one read may serve several ReadLine calls.
 */
#include "ServerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace drav::test {

std::string ServerProgram() {
    const char* bin = std::getenv("KX_BIN_DIR");
    // A variable that is set but empty counts as not set, here and in EnsureBinDirSet.
    return std::string(bin && *bin ? bin : DRAV_TEST_BIN_DIR) + "/drav-server";
}

void EnsureBinDirSet() {
    const char* bin = std::getenv("KX_BIN_DIR");
    if (!bin || !*bin) setenv("KX_BIN_DIR", DRAV_TEST_BIN_DIR, 1);
}

std::string MakePrivateFolder() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char tmpl[] = "/tmp/drav-test-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

ServerProcess::ServerProcess(std::vector<std::string> args, bool wait, std::string folder)
    : mFolder(std::move(folder)), mSocket(mFolder + "/drav.sock"), mLog(mFolder + "/server.log") {
    std::vector<std::string> all = {ServerProgram(), "--socket", mSocket};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of all, which must stay unchanged until the spawn has
    // returned.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, mLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Must follow the open of descriptor 1. Sharing one open file, and so one offset, keeps stdout
    // and stderr from overwriting each other.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    const int rc = posix_spawn(&mPid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        // A constructor that throws gets no destructor call, so each failure path cleans up
        // itself; the pid of -1 keeps Cleanup from killing anything.
        mPid = -1;
        Cleanup();
        throw std::runtime_error("cannot start " + all[0] + ": " + std::strerror(rc));
    }
    if (!wait) return;
    // At most 1000 probes with 10 ms between them, about 10 seconds. Each probe is a real
    // connection that closes again at the end of its turn.
    for (int i = 0; i < 1000; ++i) {
        RawClient probe(mSocket);
        if (probe.Connected()) return;
        int status;
        if (waitpid(mPid, &status, WNOHANG) == mPid) {
            mExited = true;
            mStatus = status;
            // Read before Cleanup, which deletes the log.
            const std::string log = Log();
            Cleanup();
            throw std::runtime_error("drav-server ended at once: " + log);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Cleanup();
    throw std::runtime_error("drav-server does not listen on " + mSocket);
}

void ServerProcess::Cleanup() {
    if (!mExited && mPid > 0) {
        kill(mPid, SIGKILL);
        waitpid(mPid, &mStatus, 0);
        mExited = true;
    }
    // Failures from here on are ignored: files may be absent or already removed by another object
    // on the same folder. The folder itself goes only when nothing else is left in it.
    unlink(mSocket.c_str());
    unlink(mLog.c_str());
    unlink((mFolder + "/trace.txt").c_str());
    rmdir(mFolder.c_str());
}

ServerProcess::~ServerProcess() { Cleanup(); }

void ServerProcess::Signal(int sig) { kill(mPid, sig); }

int ServerProcess::WaitExit() {
    if (!mExited) {
        waitpid(mPid, &mStatus, 0);
        mExited = true;
    }
    // A server killed by SIGKILL, signal 9, gives 137.
    return WIFEXITED(mStatus) ? WEXITSTATUS(mStatus) : 128 + WTERMSIG(mStatus);
}

std::string ServerProcess::Log() const {
    std::ifstream in(mLog);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

RawClient::RawClient(const std::string& socketPath) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    mFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A failed connect does not throw; it leaves mFd at -1, which Connected reports.
    if (connect(mFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Close();
}

RawClient::~RawClient() { Close(); }

void RawClient::Close() {
    if (mFd >= 0) close(mFd);
    mFd = -1;
}

void RawClient::SendLine(const std::string& line) {
    size_t sent = 0;
    while (mFd >= 0 && sent < line.size()) {
        // send may take only part of the line, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the test program.
        const ssize_t n = send(mFd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

std::string RawClient::ReadLine(int timeoutMs, bool* closed) {
    if (closed) *closed = false;
    // One deadline covers the whole call, so bytes that trickle in without a newline cannot extend
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t nl = mInput.find('\n');
        if (nl != std::string::npos) {
            std::string line = mInput.substr(0, nl);
            mInput.erase(0, nl + 1);
            return line;
        }
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0 || mFd < 0) return {};
        pollfd p{mFd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) return {};
        char buf[65536];
        const ssize_t n = recv(mFd, buf, sizeof buf, 0);
        if (n <= 0) {
            if (closed) *closed = true;
            return {};
        }
        mInput.append(buf, static_cast<size_t>(n));
    }
}

nlohmann::json RawClient::Call(const std::string& method, const nlohmann::json& params) {
    nlohmann::json req = {{"jsonrpc", "2.0"}, {"id", ++mNextId}, {"method", method}, {"params", params}};
    SendLine(req.dump() + "\n");
    const std::string line = ReadLine();
    // Null stands for no answer, whether through timeout or a closed connection. The id is not
    // compared, so an answer still pending from SendLine would be taken for this one.
    if (line.empty()) return nullptr;
    return nlohmann::json::parse(line);
}

nlohmann::json RawClient::Result(const std::string& method, const nlohmann::json& params) {
    nlohmann::json answer = Call(method, params);
    if (!answer.is_object() || !answer.contains("result"))
        throw std::runtime_error(method + " failed: " + (answer.is_null() ? std::string("no answer") : answer.dump()));
    return answer["result"];
}

}  // namespace drav::test
