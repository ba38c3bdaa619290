#pragma once
// drav-server's listener: a Unix domain socket, one session per connection, all on one
// single-threaded io_context; the instrument's timed actions end through one timer.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "platform/instrument/sim/Instrument.h"
#include "platform/instrument/server/Trace.h"

namespace drav {

class Session;

// Misbehaviour on purpose, for fault tests.
enum class FaultKind { DropReply, LateReply, BadReading, Close };

struct FaultRule {
    FaultKind kind = FaultKind::DropReply;
    std::string method;    // empty: any method (BadReading: any reading)
    int64_t remaining = 1;  // negative: no limit
    int delayMs = 5000;     // LateReply, real time
};

// "drop-reply", "late-reply", "bad-reading", "close"; false for anything else.
bool ParseFaultKind(const std::string& text, FaultKind& out);
// "KIND[:METHOD[:COUNT]]" as the --fault option takes it.
bool ParseFaultRule(const std::string& text, FaultRule& out, std::string& error);

struct ServerOptions {
    std::string socketPath;
    double speed = 1.0;  // <= 0: max
    std::string speedText = "1";
    InstrumentOptions instrument;
    std::string tracePath;
    std::vector<FaultRule> faults;  // applied to every connection
    double idleExitS = 0;           // > 0: exit after so long without connections (real time)
    int readyFd = -1;               // "ready\n" is written here once the socket listens
};

class Server {
public:
    explicit Server(ServerOptions options);
    ~Server();

    // Prepares the socket and listens; false with the reason.
    bool Start(std::string& error);
    void Run();       // until SIGTERM/SIGINT or the idle time-out
    void Shutdown();  // stops listening, removes the socket file

    asio::io_context& Io() { return mIo; }
    Instrument& Inst() { return mInstrument; }
    const SimClock& Clock() const { return mClock; }
    Trace& GetTrace() { return mTrace; }
    const ServerOptions& Options() const { return mOptions; }

    // After anything that may have started or ended an instrument action.
    void ArmTimer();
    void SessionClosed(uint64_t id);

private:
    void Accept();
    void CheckIdle();

    ServerOptions mOptions;
    asio::io_context mIo;
    ScaledSimClock mClock;
    Instrument mInstrument;
    Trace mTrace;
    std::optional<asio::local::stream_protocol::acceptor> mAcceptor;
    asio::signal_set mSignals;
    asio::steady_timer mTimer;
    asio::steady_timer mIdleTimer;
    std::map<uint64_t, std::shared_ptr<Session>> mSessions;
    uint64_t mNextId = 1;
    bool mOwnSocketFile = false;
    ino_t mSocketInode = 0;
    bool mStopped = false;
};

}  // namespace drav
