#pragma once
// One connection = one DrAV object: reads JSON-RPC requests line by line, answers them in order,
// and holds what the connection started (for PollCommand) and its fault rules.

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "platform/instrument/protocol/JsonRpc.h"
#include "platform/instrument/server/Server.h"

namespace drav {

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(Server& server, asio::local::stream_protocol::socket socket, uint64_t id);
    void Start();
    void Close();
    uint64_t Id() const { return mId; }

private:
    using json = nlohmann::json;
    struct Outgoing {
        std::string line;
        std::chrono::steady_clock::time_point notBefore;
        bool closeAfter = false;
    };

    void Read();
    void ResumeRead();  // reads on unless too many lines or unsent answers wait
    void ProcessLines();
    void Handle(const rpc::Request& request);
    // Answers a request (fault rules apply); a notification gets no answer.
    void Reply(const rpc::Request& request, std::string line);
    void SendResult(const rpc::Request& request, const json& result);
    void SendError(const rpc::Request& request, int code, const std::string& message, const json& data = nullptr);
    void Queue(Outgoing out);
    void WriteNext();

    void OnExecCommand(const rpc::Request& request);
    void OnStartCommand(const rpc::Request& request);
    void OnPollCommand(const rpc::Request& request);
    void OnDebugFault(const rpc::Request& request);
    // A reading's reply, possibly corrupted by a bad-reading rule.
    std::string Reading(const std::string& command, std::string reply, const std::string& errorText);
    const FaultRule* TakeFault(FaultKind kind, const std::string& method);
    void TraceLine(double seconds, const std::string& op, const std::string& command, const std::string& errorText);

    Server& mServer;
    asio::local::stream_protocol::socket mSocket;
    asio::steady_timer mWriteTimer;
    uint64_t mId;
    rpc::LineReader mReader;
    std::array<char, 65536> mReadBuf{};
    std::deque<std::string> mLines;  // received, not yet handled
    std::deque<Outgoing> mOut;
    size_t mOutBytes = 0;  // bytes in mOut, not yet sent
    bool mWriting = false;
    bool mReadPending = false;
    bool mWaiting = false;  // an ExecCommand runs; later requests wait for it
    bool mClosed = false;
    bool mReadEnded = false;
    std::vector<FaultRule> mFaults;
    // The command started last by StartCommand.
    ActionPtr mStarted;
    std::optional<CommandOutcome> mStartedResult;
    std::string mStartedCommand;
};

}  // namespace drav
