#pragma once
// DrAVClient: the DrAV class over drav-server's socket. One object is one connection; calls are
// blocking, one request at a time, each with a time-out. Creating the object connects, and starts
// drav-server first when nothing listens on the socket. Destroying it closes the connection
// (the server then releases this connection's lock and stops what it started).
//
// Registered with ax::ClassRegistry under ClsidDrAV() when the library loads, so
// ax::CreateObject(ClsidDrAV()) creates one from any library that links drav_client.
//
// Failures (ax::Failure with a number of ErrorService, module "DrAVClient"): the server could not
// be started or reached, the connection was lost, no answer within the time-out, or the server
// refused the call (a JSON-RPC error; its message is the failure's detail).
//
// Buffers: an operation that hands a buffer to the server sends the items not yet read and
// marks them read, as if the server had read them; an operation that fills a buffer clears it
// first, so reading starts at its first value.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/instrument/DrAV.h"

namespace drav {

// Messages of the client, registered with this thread's ErrorService.
namespace clientmsg {
inline constexpr std::string_view Module = "DrAVClient";
inline constexpr std::string_view StartFailed = "StartFailed";        // "Instrument server could not be started"
inline constexpr std::string_view ConnectionLost = "ConnectionLost";  // "Instrument server connection lost"
inline constexpr std::string_view NoAnswer = "NoAnswer";              // "Instrument server does not answer"
inline constexpr std::string_view CallFailed = "CallFailed";          // "Instrument server refused the call"
inline constexpr std::string_view BadAnswer = "BadAnswer";            // "Instrument server sent an unreadable answer"
inline constexpr std::string_view Unsafe = "Unsafe";                  // "Instrument server socket is not safe to use"
}  // namespace clientmsg

void RegisterClientMessages();

class DrAVClient : public DrAV {
public:
    struct Settings {
        std::string socketPath;     // $DRAV_SOCKET, else the server's default path
        int timeoutMs = 30000;      // $DRAV_TIMEOUT_MS
        std::string speed = "1";    // $DRAV_SIM_SPEED, for a server this client starts ("0" means max)
        bool startServer = true;    // start drav-server when nothing listens
        int startWaitMs = 10000;    // how long a started server may take to listen
        double idleExitS = 10;      // a started server ends so long after its last connection ($DRAV_IDLE_EXIT)
    };
    static Settings FromEnvironment();

    DrAVClient();  // settings from the environment
    explicit DrAVClient(Settings settings);
    ~DrAVClient() override;
    DrAVClient(const DrAVClient&) = delete;
    DrAVClient& operator=(const DrAVClient&) = delete;

    void GetMessageList(kx::TransferBuffer& buffer) override;
    std::string BusyText() override;
    std::string EndOfDataText() override;
    bool InSimulation() override;
    void ApplySetup(kx::TransferBuffer& buffer) override;
    void ResetInstrument() override;
    void GetSetupDesc(kx::TransferBuffer& buffer) override;
    void GetCurrentSetup(kx::TransferBuffer& buffer) override;
    void GetInstrumentInfo(kx::TransferBuffer& buffer) override;
    void LoadCurve(kx::TransferBuffer& buffer) override;
    bool IsLocked() override;
    void QueryStatus(int32_t& status, double& value1, double& value2) override;
    void Lock(bool lock, std::string& errorText) override;
    void Stop() override;
    void ExecCommand(const std::string& command, std::string& reply, std::string& errorText) override;
    void StartCommand(const std::string& command, std::string& errorText) override;
    std::string PollCommand(std::string& reply) override;

    // Any method of the server by name (DebugFault, for instance); the result object.
    nlohmann::json Call(std::string_view method, const nlohmann::json& params = nlohmann::json::object());
    // The "detail" the server attached to its last result ("" when none).
    const std::string& LastDetail() const { return mLastDetail; }
    const std::string& SocketPath() const { return mSettings.socketPath; }
    void Close();
    bool Connected() const { return mFd >= 0; }

private:
    void Connect();
    bool TryConnect(std::string& why);
    void StartServer();
    [[noreturn]] void Fail(std::string_view key, const std::string& detail);
    [[noreturn]] void Lost(const std::string& detail);
    void FillBuffer(const nlohmann::json& result, kx::TransferBuffer& buffer);
    nlohmann::json SendBuffer(kx::TransferBuffer& buffer);
    // Runs f, which reads members of a result; a missing or mistyped member is an unreadable answer.
    template <class F>
    auto Member(F&& f) -> decltype(f()) {
        try {
            return f();
        } catch (const std::runtime_error& e) {  // ax::Failure is no runtime_error: it passes
            Fail(clientmsg::BadAnswer, e.what());
        }
    }

    Settings mSettings;
    std::recursive_mutex mMutex;  // one request at a time, whichever thread calls
    int mFd = -1;
    int64_t mNextId = 0;
    std::string mInput;  // bytes received after the last whole line
    // When the request that first got no answer was sent; cleared by the next answer.
    std::optional<std::chrono::steady_clock::time_point> mUnansweredSince;
    std::string mLastDetail;
    std::string mBusyText, mEndOfDataText;  // empty until the server answered
};

}  // namespace drav
