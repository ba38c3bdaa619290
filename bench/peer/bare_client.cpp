// drav-bare-client: the floor under a sweep. It replays a list of instrument commands on
// drav-server with the fewest protocol messages they need: one ExecCommand for a command that
// was executed, StartCommand and PollCommand until done for one that was started. Nothing else is
// linked: a Unix socket and JSON lines.
//
//   drav-bare-client --socket PATH --commands FILE
//
// FILE holds one command a line, "ExecCommand<TAB>text" or "StartCommand<TAB>text" (the operation
// and command columns of a server trace). The instrument is locked around the replay. Prints one
// JSON line: commands, messages, seconds.

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using nlohmann::json;

struct Step {
    bool start = false;  // StartCommand and polls, else ExecCommand
    std::string command;
};

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

class Connection {
public:
    explicit Connection(const std::string& path) {
        CheckFolder(std::filesystem::absolute(path).parent_path());
        sockaddr_un addr{};
        if (path.size() >= sizeof(addr.sun_path)) Fail("socket path too long: " + path);
        mFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (mFd < 0) Fail(std::string("socket: ") + std::strerror(errno));
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        if (connect(mFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
            Fail("cannot connect to " + path + ": " + std::strerror(errno));
        ucred cred{};
        socklen_t len = sizeof(cred);
        if (getsockopt(mFd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid())
            Fail("the instrument server on " + path + " runs as another user");
    }
    ~Connection() {
        if (mFd >= 0) close(mFd);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // One request and its answer; the result object. A refused call is a failure.
    json Call(const char* method, json params) {
        ++mId;
        ++mMessages;
        json request = {{"jsonrpc", "2.0"}, {"id", mId}, {"method", method}};
        if (!params.is_null()) request["params"] = std::move(params);
        std::string line = request.dump();
        line += '\n';
        for (size_t sent = 0; sent < line.size();) {
            const ssize_t n = send(mFd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) Fail(std::string(method) + ": send: " + std::strerror(errno));
            sent += static_cast<size_t>(n);
        }
        const json answer = json::parse(ReadLine(method), nullptr, false);
        if (answer.is_discarded() || !answer.is_object() || answer.value("id", json()) != mId)
            Fail(std::string(method) + ": an answer that belongs to no request");
        if (answer.contains("error"))
            Fail(std::string(method) + ": refused: " + answer["error"].value("message", std::string("?")));
        if (!answer.contains("result") || !answer["result"].is_object())
            Fail(std::string(method) + ": the answer has no result");
        return answer["result"];
    }
    long Messages() const { return mMessages; }

private:
    static void CheckFolder(const std::filesystem::path& folder) {
        struct stat st{};
        if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            Fail(folder.string() + " is not a folder");
        if (st.st_uid != getuid() || (st.st_mode & 077) != 0)
            Fail(folder.string() + " belongs to another user or is open to others");
    }

    std::string ReadLine(const char* method) {
        constexpr size_t kMaxLine = 16u << 20;
        for (;;) {
            const size_t nl = mBuffer.find('\n', mScan);
            if (nl != std::string::npos) {
                std::string line = mBuffer.substr(0, nl);
                mBuffer.erase(0, nl + 1);
                mScan = 0;
                return line;
            }
            mScan = mBuffer.size();
            if (mBuffer.size() > kMaxLine) Fail(std::string(method) + ": answer longer than 16 MiB");
            pollfd p{mFd, POLLIN, 0};
            const int ready = poll(&p, 1, 30000);
            if (ready == 0) Fail(std::string(method) + ": no answer within 30 s");
            if (ready < 0 && errno == EINTR) continue;
            char chunk[65536];
            const ssize_t n = recv(mFd, chunk, sizeof(chunk), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) Fail(std::string(method) + ": the instrument server closed the connection");
            mBuffer.append(chunk, static_cast<size_t>(n));
        }
    }

    int mFd = -1;
    long mId = 0;
    long mMessages = 0;
    std::string mBuffer;
    size_t mScan = 0;
};

std::vector<Step> ReadSteps(const std::string& file) {
    std::ifstream in(file);
    if (!in) Fail("cannot read " + file);
    std::vector<Step> steps;
    std::string line;
    int no = 0;
    while (std::getline(in, line)) {
        ++no;
        if (line.empty()) continue;
        const auto tab = line.find('\t');
        const std::string_view op = std::string_view(line).substr(0, tab);
        if (tab == std::string::npos || (op != "ExecCommand" && op != "StartCommand") || tab + 1 == line.size())
            Fail(file + ":" + std::to_string(no) + ": not \"ExecCommand|StartCommand<TAB>command\"");
        steps.push_back({op == "StartCommand", line.substr(tab + 1)});
    }
    return steps;
}

std::string Text(const json& result, const char* member) {
    const auto it = result.find(member);
    return it != result.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    std::string socketPath, commandsFile;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if ((a == "--socket" || a == "--commands") && i + 1 < argc) {
            (a == "--socket" ? socketPath : commandsFile) = argv[++i];
        } else {
            std::fprintf(stderr, "usage: drav-bare-client --socket PATH --commands FILE\n");
            return 2;
        }
    }
    if (socketPath.empty() || commandsFile.empty()) {
        std::fprintf(stderr, "usage: drav-bare-client --socket PATH --commands FILE\n");
        return 2;
    }
    try {
        const std::vector<Step> steps = ReadSteps(commandsFile);
        Connection c(socketPath);
        const std::string busy = Text(c.Call("BusyText", nullptr), "text");
        if (busy.empty()) Fail("the server has no busy text");
        if (const std::string e = Text(c.Call("Lock", {{"lock", true}}), "error"); !e.empty()) Fail("Lock: " + e);
        const long setupMessages = c.Messages();

        const auto t0 = std::chrono::steady_clock::now();
        for (const Step& s : steps) {
            std::string error;
            if (!s.start) {
                error = Text(c.Call("ExecCommand", {{"command", s.command}}), "error");
            } else {
                error = Text(c.Call("StartCommand", {{"command", s.command}}), "error");
                while (error.empty()) {
                    error = Text(c.Call("PollCommand", nullptr), "error");
                    if (error != busy) break;
                    error.clear();
                }
            }
            // The end of a scan's data is how a scan read ends, not a failure.
            if (!error.empty() && error != "DrAV:EndOfData") Fail(s.command + ": " + error);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const long messages = c.Messages() - setupMessages;
        c.Call("Lock", {{"lock", false}});
        std::printf("{\"commands\": %zu, \"messages\": %ld, \"seconds\": %.6f}\n", steps.size(), messages, seconds);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "drav-bare-client: %s\n", e.what());
        return 1;
    }
}
