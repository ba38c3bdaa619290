/*
 * Forwards instrument operations as JSON-RPC lines over a Unix stream socket and turns the answers
 * back into C++ values, transfer buffers or raised errors. The constructor connects, starting
 * drav-server if nothing accepts the connection, and no later call connects again. Operations go
 * through Call, which holds the mutex from sending a request to receiving its answer, so the
 * descriptor, input bytes and time-out state belong to one request at a time. Results then pass
 * through FillBuffer, or through Member with the small readers Text, TakeText and Flag, where a
 * missing or mistyped member becomes a BadAnswer failure.
 */
#include "platform/instrument/client/DrAVClient.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/automation/Plugin.h"
#include "platform/framework/ErrorService.h"
#include "platform/instrument/protocol/JsonRpc.h"
#include "platform/instrument/protocol/SocketPath.h"
#include "platform/instrument/protocol/WireBuffer.h"

namespace drav {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

const bool kRegistered = [] {
    // Registering is a side effect of initialising the constant, so the factory is in place once
    // this library's static objects have been set up.
    ax::ClassRegistry::Instance().RegisterFactory(ClsidDrAV(), [] { return std::make_shared<DrAVClient>(); });
    return true;
}();

// Gives poll() its time-out. A deadline already past yields 0, which polls once without waiting; a
// negative number would make poll() wait for ever. The cap at INT_MAX keeps the narrowing to int
// from overflowing.
int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, INT_MAX));
}

// Directories carry execute permission too, so the regular-file test is needed beside access().
// stat() follows symbolic links, so a link to an executable file counts.
bool IsExecutable(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Beside the running program, else $KX_BIN_DIR, else PATH.
std::string FindServerProgram(std::string& searched) {
    // Order is precedence: the first candidate that can be executed wins.
    std::vector<std::string> candidates;
    char exe[PATH_MAX];
    // readlink() writes no terminating zero, so the string is built from the returned length. A
    // program at /opt/x/app gives the candidate /opt/x/drav-server.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        std::string dir(exe, static_cast<size_t>(n));
        dir = dir.substr(0, dir.find_last_of('/'));
        candidates.push_back(dir + "/drav-server");
    }
    if (const char* bin = std::getenv("KX_BIN_DIR"); bin && *bin) candidates.push_back(std::string(bin) + "/drav-server");
    if (const char* path = std::getenv("PATH"); path && *path) {
        std::string_view rest(path);
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            const std::string_view part = rest.substr(0, colon);
            // Empty and relative entries are skipped, so the result does not depend on the current
            // directory. "/usr/bin::tools:/bin" adds /usr/bin/drav-server and /bin/drav-server.
            if (!part.empty() && part.front() == '/') candidates.push_back(std::string(part) + "/drav-server");
            rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        }
    }
    for (const std::string& c : candidates) {
        // Collects the tried paths for the error text StartServer raises when none of them fits.
        searched += (searched.empty() ? "" : ", ") + c;
        if (IsExecutable(c)) return c;
    }
    return {};
}

// The checks run before the lookup because operator[] on a const json object requires the key to
// exist. The runtime_error is meant for Member, which turns it into BadAnswer, so call this inside
// Member.
std::string Text(const json& result, const char* member) {
    if (!result.is_object() || !result.contains(member) || !result[member].is_string())
        throw std::runtime_error(std::string("the result has no text \"") + member + "\"");
    return result[member].get<std::string>();
}

// Text() moved out of the result: a scan's reply is kilobytes long.
std::string TakeText(json& result, const char* member) {
    if (!result.is_object() || !result.contains(member) || !result[member].is_string())
        throw std::runtime_error(std::string("the result has no text \"") + member + "\"");
    // get_ref yields the string held inside the document, so the move takes over its storage
    // without copying. The member's text must not be read from result afterwards.
    return std::move(result[member].get_ref<std::string&>());
}

// Accepts a JSON true or false alone; 0, 1 or "true" throw.
bool Flag(const json& result, const char* member) {
    if (!result.is_object() || !result.contains(member) || !result[member].is_boolean())
        throw std::runtime_error(std::string("the result has no flag \"") + member + "\"");
    return result[member].get<bool>();
}

}  // namespace

// Runs from the constructor and again before each failure is raised, so it is called many times
// with the same keys.
void RegisterClientMessages() {
    auto& es = kx::ErrorService::Instance();
    const auto m = clientmsg::Module;
    es.RegisterMessage(m, clientmsg::StartFailed, "Instrument server could not be started", true);
    es.RegisterMessage(m, clientmsg::ConnectionLost, "Instrument server connection lost", true);
    es.RegisterMessage(m, clientmsg::NoAnswer, "Instrument server does not answer", true);
    es.RegisterMessage(m, clientmsg::CallFailed, "Instrument server refused the call", true);
    es.RegisterMessage(m, clientmsg::BadAnswer, "Instrument server sent an unreadable answer", true);
    es.RegisterMessage(m, clientmsg::Unsafe, "Instrument server socket is not safe to use", true);
}

// A variable that is unset, empty or, for the two numbers, unusable leaves the default of Settings
// in place without an error.
DrAVClient::Settings DrAVClient::FromEnvironment() {
    Settings s;
    s.socketPath = SocketPathFromEnvironment();
    if (const char* t = std::getenv("DRAV_TIMEOUT_MS"); t && *t) {
        char* end = nullptr;
        const long v = std::strtol(t, &end, 10);
        // The end test demands that the whole text is a number: "500" is taken, while "30s", "0"
        // and "-5" keep 30000. The upper limit of one day, 86400000 ms, fits an int.
        if (*end == '\0' && v > 0 && v <= 24L * 3600 * 1000) s.timeoutMs = static_cast<int>(v);
    }
    if (const char* sp = std::getenv("DRAV_SIM_SPEED"); sp && *sp) s.speed = std::string(sp) == "0" ? "max" : sp;
    if (const char* idle = std::getenv("DRAV_IDLE_EXIT"); idle && *idle) {
        char* end = nullptr;
        const double v = std::strtod(idle, &end);
        // "0" does not mean "no idle time" here: it fails the test and leaves the default of 10
        // seconds. "nan" and "inf" fail the comparisons as well.
        if (*end == '\0' && v > 0 && v <= 24.0 * 3600) s.idleExitS = v;
    }
    return s;
}

DrAVClient::DrAVClient() : DrAVClient(FromEnvironment()) {}

// If Connect raises, no object comes into being and the destructor does not run. Nothing stays
// open then, because mFd is set as the last step of a successful TryConnect.
DrAVClient::DrAVClient(Settings settings) : mSettings(std::move(settings)) {
    (void)kRegistered;
    RegisterClientMessages();
    Connect();
}

DrAVClient::~DrAVClient() { Close(); }

// Waits for a call running in another thread, since Call holds the same mutex; the mutex is
// recursive, so Call itself can also close. The object stays closed for good: later calls raise
// ConnectionLost. Closing twice is harmless because mFd is then -1.
void DrAVClient::Close() {
    std::lock_guard lock(mMutex);
    if (mFd >= 0) ::close(mFd);
    mFd = -1;
    mInput.clear();
    mUnansweredSince.reset();
}

// The messages are registered again because the ErrorService belongs to a thread, and a call may
// come from a thread other than the one that created the object. Raise has to throw, as this
// method is declared never to return.
void DrAVClient::Fail(std::string_view key, const std::string& detail) {
    RegisterClientMessages();
    kx::ErrorService::Instance().Raise(clientmsg::Module, key, detail);
}

// The caller's detail text, often made from errno, is complete before Close runs, so close()
// cannot change the reported reason.
void DrAVClient::Lost(const std::string& detail) {
    Close();
    Fail(clientmsg::ConnectionLost, detail);
}

// Has two kinds of failure. When the socket cannot be made or connected it returns false with the
// reason in why, and the caller may start a server or report it; an overlong path or a server of
// another user raises Unsafe at once, so no server is started in that case.
bool DrAVClient::TryConnect(std::string& why) {
    const std::string& path = mSettings.socketPath;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminating zero must fit as well, hence >=. With the 108 bytes sun_path has on Linux,
    // the longest accepted path has 107 characters.
    if (path.size() >= sizeof addr.sun_path) Fail(clientmsg::Unsafe, "socket path is too long: " + path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        why = std::strerror(errno);
        ::close(fd);
        return false;
    }
    // The server must run as this user: nobody else may pose as the instrument.
    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel supplies these credentials for the peer of the connection, so they do not rest on
    // anything the server says about itself.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
        ::close(fd);
        Fail(clientmsg::Unsafe, "the server on " + path + " runs as uid " + std::to_string(cred.uid));
    }
    mFd = fd;
    return true;
}

// Runs from the constructor alone. The folder is checked before connecting, so a folder that
// CheckSocketFolder rejects raises before any contact with a server. A folder that does not exist
// yet is no error here: the connection attempt fails and the server is started.
void DrAVClient::Connect() {
    std::string why;
    struct stat st {};
    const std::string& path = mSettings.socketPath;
    const std::string folder = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
    if (!folder.empty() && lstat(folder.c_str(), &st) == 0 && !CheckSocketFolder(path, why)) Fail(clientmsg::Unsafe, why);
    if (TryConnect(why)) return;
    if (!mSettings.startServer) Fail(clientmsg::StartFailed, "nothing listens on " + path + " (" + why + ")");
    StartServer();
}

// Starts the server through a double fork and watches two pipes: execErr tells whether execv
// worked, ready carries the server's output and its "ready" line. Each way out either has a
// connected mFd or raises StartFailed or Unsafe.
void DrAVClient::StartServer() {
    const std::string& path = mSettings.socketPath;
    std::string searched;
    const std::string program = FindServerProgram(searched);
    if (program.empty()) Fail(clientmsg::StartFailed, "drav-server not found (looked for " + searched + ")");

    char idle[32];
    // %g writes the seconds without trailing zeros: 10.0 becomes "10" and 0.5 becomes "0.5".
    std::snprintf(idle, sizeof idle, "%g", mSettings.idleExitS);
    // Built before fork: the child only calls async-signal-safe functions.
    std::vector<std::string> args = {program, "--socket", path, "--speed", mSettings.speed, "--idle-exit", idle, "--ready-fd", "3"};
    // The pointers lead into the strings of args, so args must not change or go away before execv.
    // The closing null pointer marks the end of the list for execv.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int ready[2], execErr[2];
    // Close-on-exec keeps these ends out of programs that other threads of the host may start
    // meanwhile; the server gets its own copies below.
    if (pipe2(ready, O_CLOEXEC) != 0) Fail(clientmsg::StartFailed, std::string("pipe: ") + std::strerror(errno));
    if (pipe2(execErr, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        Fail(clientmsg::StartFailed, std::string("pipe: ") + std::strerror(errno));
    }
    const pid_t child = fork();
    if (child < 0) {
        for (int fd : {ready[0], ready[1], execErr[0], execErr[1]}) ::close(fd);
        Fail(clientmsg::StartFailed, std::string("fork: ") + std::strerror(errno));
    }
    if (child == 0) {
        // Detached: a session of its own, and a grandchild so that init reaps it.
        setsid();
        if (fork() != 0) _exit(0);
        // Copies at 100 or above cannot be overwritten when descriptors 0 to 4 are filled next.
        // The pipe ends may themselves have been given such low numbers, and a direct dup2 could
        // destroy one before it was used.
        const int readyHigh = fcntl(ready[1], F_DUPFD, 100);
        const int errHigh = fcntl(execErr[1], F_DUPFD_CLOEXEC, 100);
        const int devnull = open("/dev/null", O_RDWR);
        if (readyHigh < 0 || errHigh < 0 || devnull < 0) _exit(126);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(readyHigh, 2);  // the server's complaints reach the client until it listens
        // Descriptor 3 matches the "--ready-fd 3" argument. dup2 leaves close-on-exec off, so it
        // survives execv, whereas 4 is made with the flag on and vanishes when execv succeeds.
        dup2(readyHigh, 3);
        dup3(errHigh, 4, O_CLOEXEC);
        // Closes the originals, the high copies and whatever the host had open, so the server does
        // not hold the host's files or sockets. The loop serves kernels where the call fails.
        if (syscall(SYS_close_range, 5u, ~0u, 0u) != 0)
            for (int fd = 5; fd < 65536; ++fd) ::close(fd);
        execv(argv[0], argv.data());
        // Reached only if execv failed. The error number travels to the waiting client through
        // descriptor 4.
        const int e = errno;
        [[maybe_unused]] ssize_t w = ::write(4, &e, sizeof e);
        _exit(127);
    }
    ::close(ready[1]);
    ::close(execErr[1]);
    // Collects the first child, which exits as soon as it has forked, so this wait is short and
    // leaves no zombie. The server's own process is not waited for.
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int execErrno = 0;
    ssize_t got;
    // End of file, got == 0, means that no error number was sent: normally execv succeeded and
    // closed descriptor 4. A whole int means that it failed. End of file can arrive only because
    // the parent closed its own write end above.
    while ((got = ::read(execErr[0], &execErrno, sizeof execErrno)) < 0 && errno == EINTR) {
    }
    ::close(execErr[0]);
    if (got == static_cast<ssize_t>(sizeof execErrno)) {
        ::close(ready[0]);
        Fail(clientmsg::StartFailed, "cannot run " + program + ": " + std::strerror(execErrno));
    }

    // Wait for "ready", collecting what the server says meanwhile.
    std::string said;
    const auto deadline = Clock::now() + std::chrono::milliseconds(mSettings.startWaitMs);
    bool isReady = false, ended = false;
    // Ends in one of three ways: the ready line was seen, the pipe reached its end because the
    // server is gone, or the deadline passed. The messages after the loop tell these apart.
    while (!isReady && !ended) {
        pollfd p{ready[0], POLLIN, 0};
        const int r = ::poll(&p, 1, RemainingMs(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[512];
        const ssize_t n = ::read(ready[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended = true;
            break;
        }
        said.append(buf, static_cast<size_t>(n));
        // Searches all the text gathered so far, since one read may end with "rea" and the next
        // begin with "dy". The search comes before the trimming, which keeps the last 8192 bytes:
        // of 8300 the first 108 go.
        isReady = said.find("ready\n") != std::string::npos;
        if (said.size() > 8192) said.erase(0, said.size() - 8192);
    }
    ::close(ready[0]);
    std::string why;
    // Tried however the wait ended. If two clients start servers at once, the one started here may
    // end because the other holds the socket, and the connection still succeeds.
    if (TryConnect(why)) return;  // also when another client's server won the race
    while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
    if (isReady) Fail(clientmsg::StartFailed, program + " listens on " + path + " but refuses connections (" + why + ")");
    if (ended)
        Fail(clientmsg::StartFailed, program + " ended before listening on " + path + (said.empty() ? "" : ": " + said));
    Fail(clientmsg::StartFailed, program + " did not listen on " + path + " within " + std::to_string(mSettings.startWaitMs) + " ms");
}

// Sends one request and blocks until its answer, a failure or the deadline. The lock covers the
// whole exchange, so answers cannot go to the wrong thread. A refusal by the server raises
// CallFailed; otherwise the bare result is returned, and its shape is for the caller to check.
json DrAVClient::Call(std::string_view method, const json& params) {
    std::lock_guard lock(mMutex);
    if (mFd < 0) Fail(clientmsg::ConnectionLost, "the connection to " + mSettings.socketPath + " is closed");
    // Ids start at 1 and rise by one per request, which lets the receive loop recognise a late
    // answer by its smaller id.
    const int64_t id = ++mNextId;
    const std::string line = rpc::RequestLine(id, method, params);
    const auto sentAt = Clock::now();
    const auto timeout = std::chrono::milliseconds(mSettings.timeoutMs);
    // A server that has left a request unanswered for a whole time-out is not answering: until
    // it speaks again, a call waits only a moment for its own answer, so that a host's clean-up
    // after a silent server does not wait one time-out per call.
    const auto grace = std::min<std::chrono::milliseconds>(timeout, std::chrono::milliseconds(250));
    auto deadline = sentAt + (mUnansweredSince ? grace : timeout);
    const std::string what = std::string(method) + " on " + mSettings.socketPath;
    auto noAnswer = [&] {
        const bool silent = mUnansweredSince.has_value();
        // Only the first unanswered request sets the time; later ones leave it. The connection
        // stays open, so a late answer can still arrive and end the short waits.
        if (!silent) mUnansweredSince = sentAt;
        Fail(clientmsg::NoAnswer, silent ? "no answer to " + what + ": the server has answered nothing since an earlier call got none"
                                         : "no answer to " + what + " within " + std::to_string(mSettings.timeoutMs) + " ms");
    };

    size_t sent = 0;
    while (sent < line.size()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that could end
        // the host process. MSG_DONTWAIT moves the waiting for a full socket buffer into poll(),
        // where the deadline applies. A partial send continues from sent.
        const ssize_t n = ::send(mFd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{mFd, POLLOUT, 0};
            const int r = ::poll(&p, 1, RemainingMs(deadline));
            if (r == 0) {
                if (!mUnansweredSince) mUnansweredSince = sentAt;
                Fail(clientmsg::NoAnswer, "the server takes no request (" + what + ") within " + std::to_string(mSettings.timeoutMs) + " ms");
            }
            continue;
        }
        Lost(what + ": " + std::strerror(errno));
    }

    for (;;) {
        size_t nl;
        // Handles the lines already received before waiting for more, as one recv may bring
        // several answers or the tail of a late one.
        while ((nl = mInput.find('\n')) != std::string::npos) {
            rpc::Response response;
            std::string why;
            const bool parsed = rpc::ParseResponse(std::string_view(mInput).substr(0, nl), response, &why);
            // The line is removed before it is judged, so no exit below leaves it to be read
            // twice. The response holds its own copies and does not point into mInput.
            mInput.erase(0, nl + 1);
            if (!parsed) {
                // With an unreadable line it is unknown which request was answered, so the
                // connection is given up.
                Close();
                Fail(clientmsg::BadAnswer, what + ": " + why);
            }
            // The server speaks again: this call gets its whole time-out.
            if (mUnansweredSince) {
                mUnansweredSince.reset();
                // Counted from the sending, not from now. With a time-out of 30000 ms a call after
                // a silent one starts with 250 ms; if the old answer comes in after 100 ms, the
                // call may wait until 30 s after it was sent.
                deadline = sentAt + timeout;
            }
            // An answer to an earlier request that timed out: skip it.
            if (!response.id.is_number_integer() || response.id.get<int64_t>() != id) {
                // Request 7 timed out and request 8 is waiting: an answer with id 7 is dropped and
                // the search goes on.
                if (response.id.is_number_integer() && response.id.get<int64_t>() < id) continue;
                // JSON-RPC uses a null id in an error when the server could not read the id of the
                // request. No answer with a matching id can be expected then, so the call fails
                // now instead of at the deadline.
                if (response.id.is_null() && response.isError) {
                    Close();
                    Fail(clientmsg::CallFailed, what + ": " + response.errorMessage);
                }
                continue;
            }
            if (response.isError) {
                if (response.errorCode == rpc::code::LineTooLong) Close();
                Fail(clientmsg::CallFailed, what + ": " + response.errorMessage);
            }
            // Reached by a successful result alone: a refused or unanswered call leaves the detail
            // of the last result in place.
            mLastDetail.clear();
            if (response.result.is_object() && response.result.contains("detail") && response.result["detail"].is_string())
                mLastDetail = response.result["detail"].get<std::string>();
            return response.result;
        }
        // At this point mInput holds no newline, so its whole size is one unfinished line. The
        // limit stops a server that sends no line end from filling the memory.
        if (mInput.size() > rpc::kMaxLineBytes) {
            Close();
            Fail(clientmsg::BadAnswer, what + ": an answer longer than " + std::to_string(rpc::kMaxLineBytes) + " bytes");
        }
        pollfd p{mFd, POLLIN, 0};
        const int r = ::poll(&p, 1, RemainingMs(deadline));
        if (r < 0 && errno == EINTR) continue;
        // With the deadline past, poll() was still asked once with 0 ms, so an answer that had
        // already arrived is read and not reported as missing.
        if (r == 0) noAnswer();
        char buf[65536];
        const ssize_t n = ::recv(mFd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // recv returns 0 when the server has closed its end. An unfinished line in mInput is then
        // discarded by Close.
        if (n == 0) Lost(what + ": the server closed the connection");
        if (n < 0) Lost(what + ": " + std::strerror(errno));
        mInput.append(buf, static_cast<size_t>(n));
    }
}

// Decodes the complete answer before touching the caller's buffer, so a WireError leaves the old
// contents in place.
void DrAVClient::FillBuffer(const json& result, kx::TransferBuffer& buffer) {
    WireBuffer items;
    try {
        if (!result.is_object() || !result.contains("buffer")) throw WireError("the result has no buffer");
        items = BufferFromJson(result["buffer"]);
    } catch (const WireError& e) {
        Fail(clientmsg::BadAnswer, e.what());
    }
    buffer.Clear();
    for (const WireItem& item : items) {
        switch (item.type) {
            case WireType::Long: buffer.WriteLong(item.longValue); break;
            case WireType::Double: buffer.WriteDouble(item.doubleValue); break;
            case WireType::Text: buffer.WriteText(item.textValue); break;
            case WireType::Flag: buffer.WriteFlag(item.flagValue); break;
            // A date travels as its serial number in the double field.
            case WireType::Date: buffer.WriteDate(ax::Date{item.doubleValue}); break;
        }
    }
}

// Collects the items from the read position on without moving it: with 5 items and position 2,
// items 2, 3 and 4 are sent. ApplySetup and LoadCurve mark them read afterwards.
json DrAVClient::SendBuffer(kx::TransferBuffer& buffer) {
    WireBuffer items;
    const auto& all = buffer.Items();
    for (size_t i = buffer.ReadPosition(); i < all.size(); ++i) {
        const auto& item = all[i];
        switch (item.dataType) {
            case kx::DataType::Long: items.push_back(WireItem::Long(item.value.ToI4())); break;
            case kx::DataType::Double: items.push_back(WireItem::Double(item.value.ToDouble())); break;
            case kx::DataType::Boolean: items.push_back(WireItem::Flag(item.value.ToBool())); break;
            case kx::DataType::Date: items.push_back(WireItem::Date(item.value.ToDate().serial)); break;
            // Any type without a case of its own is sent as text.
            default: items.push_back(WireItem::Text(item.value.ToText())); break;
        }
    }
    return BufferToJson(items);
}

void DrAVClient::GetMessageList(kx::TransferBuffer& buffer) { FillBuffer(Call("GetMessageList"), buffer); }
void DrAVClient::GetSetupDesc(kx::TransferBuffer& buffer) { FillBuffer(Call("GetSetupDesc"), buffer); }
void DrAVClient::GetCurrentSetup(kx::TransferBuffer& buffer) { FillBuffer(Call("GetCurrentSetup"), buffer); }
void DrAVClient::GetInstrumentInfo(kx::TransferBuffer& buffer) { FillBuffer(Call("GetInstrumentInfo"), buffer); }

namespace {
// The server has read what was sent.
void MarkRead(kx::TransferBuffer& buffer) {
    while (buffer.ReadPosition() < buffer.Items().size()) buffer.ReadValue(buffer.Items()[buffer.ReadPosition()].dataType);
}
}  // namespace

// The items are marked read only after Call has returned. If it raises, the read position is
// unchanged and the same items can be sent again.
void DrAVClient::ApplySetup(kx::TransferBuffer& buffer) {
    Call("ApplySetup", {{"buffer", SendBuffer(buffer)}});
    MarkRead(buffer);
}

void DrAVClient::LoadCurve(kx::TransferBuffer& buffer) {
    Call("LoadCurve", {{"buffer", SendBuffer(buffer)}});
    MarkRead(buffer);
}

// Both texts are constants of the server: asked once a connection, they save a round trip on every
// started command and every scan. Once the connection is known lost they fail as every call does.
std::string DrAVClient::BusyText() {
    // Call locks the same mutex again inside, which works because it is recursive.
    std::lock_guard lock(mMutex);
    // The member is assigned only after a readable answer, so a failure is not remembered. An
    // empty text counts as not yet known and is asked for again.
    if (mFd < 0 || mBusyText.empty()) mBusyText = Member([&] { return Text(Call("BusyText"), "text"); });
    return mBusyText;
}
std::string DrAVClient::EndOfDataText() {
    std::lock_guard lock(mMutex);
    if (mFd < 0 || mEndOfDataText.empty()) mEndOfDataText = Member([&] { return Text(Call("EndOfDataText"), "text"); });
    return mEndOfDataText;
}
// Flag's exception has to be thrown inside Member to reach the caller as a BadAnswer failure.
bool DrAVClient::InSimulation() { return Member([&] { return Flag(Call("InSimulation"), "simulation"); }); }
bool DrAVClient::IsLocked() { return Member([&] { return Flag(Call("IsLocked"), "locked"); }); }
void DrAVClient::ResetInstrument() { Call("ResetInstrument"); }
void DrAVClient::Stop() { Call("Stop"); }

// The three members are checked before the first output is written, so an unreadable answer
// changes none of them. A result that is not an object fails too, since contains() is false for
// it.
void DrAVClient::QueryStatus(int32_t& status, double& value1, double& value2) {
    Member([&] {
        const json r = Call("QueryStatus");
        if (!r.contains("status") || !r["status"].is_number_integer() || !r.contains("value1") || !r["value1"].is_number() ||
            !r.contains("value2") || !r["value2"].is_number())
            throw std::runtime_error("the result has no status, value1 and value2");
        status = r["status"].get<int32_t>();
        value1 = r["value1"].get<double>();
        value2 = r["value2"].get<double>();
        return 0;
    });
}

// Trouble reaches the caller in two ways: the text in "error" is an ordinary result, while a lost
// connection, a time-out or a refused call raises. StartCommand works alike.
void DrAVClient::Lock(bool lock, std::string& errorText) {
    errorText = Member([&] { return Text(Call("Lock", {{"lock", lock}}), "error"); });
}

void DrAVClient::ExecCommand(const std::string& command, std::string& reply, std::string& errorText) {
    Member([&] {
        json r = Call("ExecCommand", {{"command", command}});
        // Both texts are taken out before either output is assigned; if one is missing, reply and
        // errorText keep their old values. r is not const because TakeText moves out of it.
        std::string err = Text(r, "error");
        std::string rep = TakeText(r, "reply");
        reply = std::move(rep);
        errorText = std::move(err);
        return 0;
    });
}

void DrAVClient::StartCommand(const std::string& command, std::string& errorText) {
    errorText = Member([&] { return Text(Call("StartCommand", {{"command", command}}), "error"); });
}

// reply goes both ways: its present text is sent as a parameter and then replaced by the server's.
// On a failure it keeps what the caller put in.
std::string DrAVClient::PollCommand(std::string& reply) {
    return Member([&] {
        json r = Call("PollCommand", {{"reply", reply}});
        std::string err = Text(r, "error");
        std::string rep = TakeText(r, "reply");
        reply = std::move(rep);
        return err;
    });
}

}  // namespace drav
