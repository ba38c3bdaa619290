/*
 * Runs the listening socket, the connected sessions and the timers that drive the instrument, all
 * on one event loop. Start claims the socket path and queues the first accept, the signal wait and
 * the idle countdown; none of their handlers runs before Run. The accept and instrument handlers
 * set themselves up again, while sessions report back through ArmTimer and SessionClosed. Shutdown
 * is reached from a signal, the idle timer or the destructor, and its first call does the work.
 */
#include "platform/instrument/server/Server.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/instrument/server/Session.h"
#include "platform/instrument/protocol/SocketPath.h"

namespace drav {

namespace {
// In nanoseconds this is 1e18, which still fits a signed 64-bit count (about 9.2e18).
constexpr double kLongestIdleS = 1e9;
}  // namespace

bool ParseFaultKind(const std::string& text, FaultKind& out) {
    if (text == "drop-reply") out = FaultKind::DropReply;
    else if (text == "late-reply") out = FaultKind::LateReply;
    else if (text == "bad-reading") out = FaultKind::BadReading;
    else if (text == "close") out = FaultKind::Close;
    else return false;
    return true;
}

// "late-reply:Stop:3" delays three answers to Stop; "drop-reply::2" has an empty method and so
// drops two answers to whatever is asked.
bool ParseFaultRule(const std::string& text, FaultRule& out, std::string& error) {
    const size_t c1 = text.find(':');
    const std::string kind = text.substr(0, c1);
    FaultRule rule;
    // Without a count the option sets no limit, unlike a FaultRule left at its default of 1.
    rule.remaining = -1;
    if (!ParseFaultKind(kind, rule.kind)) {
        error = "--fault: \"" + kind + "\" is not drop-reply, late-reply, bad-reading or close";
        return false;
    }
    if (c1 != std::string::npos) {
        const size_t c2 = text.find(':', c1 + 1);
        rule.method = text.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
        if (c2 != std::string::npos) {
            const std::string count = text.substr(c2 + 1);
            char* end = nullptr;
            const long long n = std::strtoll(count.c_str(), &end, 10);
            // *end must be the closing zero, so "3x" is refused.
            if (count.empty() || *end != '\0' || n < 1) {
                error = "--fault: count \"" + count + "\" is not a positive whole number";
                return false;
            }
            rule.remaining = n;
        }
    }
    out = rule;
    return true;
}

// Members are built in the order of the class, not of this list: the clock and the instrument read
// mOptions, and signals and timers need mIo, so these must stay declared first.
Server::Server(ServerOptions options)
    : mOptions(std::move(options)),
      mClock(mOptions.speed),
      mInstrument(mClock, mOptions.instrument),
      mSignals(mIo, SIGTERM, SIGINT),
      mTimer(mIo),
      mIdleTimer(mIo) {}

Server::~Server() { Shutdown(); }

bool Server::Start(std::string& error) {
    const std::string& path = mOptions.socketPath;
    // An equal length is refused too, as it leaves no room for the closing zero.
    if (path.size() >= sizeof(sockaddr_un::sun_path)) {
        error = "socket path is too long: " + path;
        return false;
    }
    if (!PrepareSocketFolder(path, error)) return false;
    if (!mOptions.tracePath.empty() && !mTrace.Open(mOptions.tracePath, error)) return false;

    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = path + " exists and is not a socket";
            return false;
        }
        // A server that still answers keeps its socket; a stale socket file is replaced.
        asio::local::stream_protocol::socket probe(mIo);
        asio::error_code ec;
        probe.connect(asio::local::stream_protocol::endpoint(path), ec);
        if (!ec) {
            error = "another drav-server is listening on " + path;
            return false;
        }
        ::unlink(path.c_str());
    }

    asio::error_code ec;
    mAcceptor.emplace(mIo);
    mAcceptor->open(asio::local::stream_protocol(), ec);
    if (!ec) {
        // bind creates the file, and this mask gives it mode 0600 from its first moment. The mask
        // belongs to the whole process, so it is put back at once.
        const mode_t old = ::umask(0177);
        mAcceptor->bind(asio::local::stream_protocol::endpoint(path), ec);
        ::umask(old);
    }
    if (!ec) mAcceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "cannot listen on " + path + ": " + ec.message();
        return false;
    }
    ::chmod(path.c_str(), 0600);
    // Shutdown compares this inode before it removes the file.
    if (lstat(path.c_str(), &st) == 0) mSocketInode = st.st_ino;
    mOwnSocketFile = true;

    mSignals.async_wait([this](const asio::error_code& e, int) {
        if (!e) Shutdown();
    });
    Accept();
    // Starts the countdown now, so a server that nobody connects to ends as well.
    CheckIdle();
    if (mOptions.readyFd >= 0) {
        const char ready[] = "ready\n";
        // Written after listen, so whoever waits for it can connect at once; the closing zero is
        // left out.
        [[maybe_unused]] ssize_t n = ::write(mOptions.readyFd, ready, sizeof ready - 1);
        ::close(mOptions.readyFd);
        mOptions.readyFd = -1;
    }
    return true;
}

void Server::Run() { mIo.run(); }

void Server::Shutdown() {
    if (mStopped) return;
    // Set before the sessions close: each of them calls SessionClosed, and ArmTimer and CheckIdle
    // must then start nothing new.
    mStopped = true;
    asio::error_code ec;
    if (mAcceptor) mAcceptor->close(ec);
    if (mOwnSocketFile) {
        // Only our own socket file: another server may have replaced a file we no longer own.
        struct stat st {};
        if (lstat(mOptions.socketPath.c_str(), &st) == 0 && st.st_ino == mSocketInode) ::unlink(mOptions.socketPath.c_str());
        mOwnSocketFile = false;
    }
    // A copy, because closing a session erases it from mSessions, which would break a loop over
    // the map itself. It also keeps the sessions alive meanwhile.
    auto sessions = mSessions;
    for (auto& [id, s] : sessions) s->Close();
    mTimer.cancel();
    mIdleTimer.cancel();
    mSignals.cancel(ec);
    mIo.stop();
}

void Server::Accept() {
    mAcceptor->async_accept([this](const asio::error_code& ec, asio::local::stream_protocol::socket socket) {
        if (mStopped) return;
        if (!ec) {
            ucred cred{};
            socklen_t len = sizeof cred;
            // The peer must run as the same user; when its identity cannot be had, the connection
            // is refused as well.
            if (getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
                std::cerr << "drav-server: refused a connection from uid " << cred.uid << " (pid " << cred.pid << ")\n";
                mTrace.Write(mClock.Now(), 0, "Refused", "uid " + std::to_string(cred.uid), "");
                asio::error_code ignored;
                socket.close(ignored);
            } else {
                // Numbers start at 1 and are not reused; the trace line for a refused peer carries
                // 0.
                const uint64_t id = mNextId++;
                auto session = std::make_shared<Session>(*this, std::move(socket), id);
                mSessions[id] = session;
                mIdleTimer.cancel();
                session->Start();
            }
        }
        // One wait takes one connection, so the next is queued after a refusal or an error too.
        Accept();
    });
}

void Server::SessionClosed(uint64_t id) {
    // Comes before ArmTimer, which must see the instrument without this client.
    mInstrument.Disconnect(id);
    mTrace.Write(mClock.Now(), id, "Disconnect", "", "");
    mSessions.erase(id);
    ArmTimer();
    CheckIdle();
}

void Server::CheckIdle() {
    // Not a positive time, or one beyond any clock (about 30 years and more): stay.
    if (!(mOptions.idleExitS > 0) || mOptions.idleExitS > kLongestIdleS || !mSessions.empty() || mStopped) return;
    // Setting a new time cancels a wait already under way.
    mIdleTimer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(mOptions.idleExitS)));
    mIdleTimer.async_wait([this](const asio::error_code& ec) {
        // A handler already due when a client connects can no longer be cancelled, hence the
        // second look at mSessions.
        if (!ec && mSessions.empty()) Shutdown();
    });
}

void Server::ArmTimer() {
    if (mStopped) return;
    const auto next = mInstrument.NextEventTime();
    if (!next) return;
    // An event already due still waits 0.1 ms, so it goes through the loop like the others.
    const double realS = std::max(mClock.RealSecondsUntil(*next), 1e-4);
    mTimer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(realS)));
    mTimer.async_wait([this](const asio::error_code& ec) {
        // A newer ArmTimer call cancels this wait, and the cancelled handler must not arm the
        // timer again.
        if (ec) return;
        mInstrument.Update();
        ArmTimer();
    });
}

}  // namespace drav
