#pragma once
// Test helpers: the real drav-server as a child process on a socket in a fresh private folder,
// and a plain JSON-RPC line client.

#include <sys/types.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace drav::test {

std::string ServerProgram();  // $KX_BIN_DIR/drav-server, else the one built with the tests
void EnsureBinDirSet();       // sets $KX_BIN_DIR to that folder when it is not set
std::string MakePrivateFolder();  // a new 0700 folder under /tmp

class ServerProcess {
public:
    // Starts drav-server --socket <folder>/drav.sock plus the arguments; waits until it listens
    // unless wait is false.
    explicit ServerProcess(std::vector<std::string> args = {"--speed", "max"}, bool wait = true,
                           std::string folder = MakePrivateFolder());
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    const std::string& Folder() const { return mFolder; }
    const std::string& Socket() const { return mSocket; }
    pid_t Pid() const { return mPid; }
    void Signal(int sig);
    int WaitExit();  // exit status (or 128 + signal)
    std::string Log() const;  // what the server wrote to stdout and stderr

private:
    void Cleanup();  // ends the server, removes what it and the test made
    std::string mFolder, mSocket, mLog;
    pid_t mPid = -1;
    bool mExited = false;
    int mStatus = 0;
};

class RawClient {
public:
    explicit RawClient(const std::string& socketPath);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return mFd >= 0; }
    void SendLine(const std::string& line);
    // The next line within timeoutMs; empty when none came. closed is set at end of stream.
    std::string ReadLine(int timeoutMs = 5000, bool* closed = nullptr);
    // A request and its answer (the whole answer object).
    nlohmann::json Call(const std::string& method, const nlohmann::json& params = nlohmann::json::object());
    // The "result" of a call that must succeed.
    nlohmann::json Result(const std::string& method, const nlohmann::json& params = nlohmann::json::object());
    nlohmann::json Exec(const std::string& command) { return Result("ExecCommand", {{"command", command}}); }
    int Fd() const { return mFd; }
    void Close();

private:
    int mFd = -1;
    int mNextId = 0;
    std::string mInput;
};

}  // namespace drav::test
