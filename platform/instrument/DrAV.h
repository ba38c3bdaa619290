#pragma once
// The instrument server's automation class DrAV as the proxy sees it: one object is one
// connection to drav-server. Operations follow the server interface order (positions 3..20).
//
// A failed call (connection lost, no answer within the time-out, an automation failure reported
// by the server) throws ax::Failure with a registered error number; error texts are results.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/automation/Guid.h"
#include "platform/framework/TransferBuffer.h"

namespace drav {

// Class id of DrAV and its default dual interface.
inline const ax::Guid& ClsidDrAV() {
    static const ax::Guid g = ax::Guid::Parse("{69D99CE2-6AA3-4807-BA3D-8D03350812CC}");
    return g;
}
inline const ax::Guid& IidDrAV() {
    static const ax::Guid g = ax::Guid::Parse("{F62605E1-6B60-4007-8869-3FA323F2DDA1}");
    return g;
}

class DrAV : public ax::Object {
public:
    virtual void GetMessageList(kx::TransferBuffer& buffer) = 0;  // 3
    virtual std::string BusyText() = 0;                            // 4
    virtual std::string EndOfDataText() = 0;                       // 5
    virtual bool InSimulation() = 0;                               // 7
    virtual void ApplySetup(kx::TransferBuffer& buffer) = 0;       // 8
    virtual void ResetInstrument() = 0;                            // 9
    virtual void GetSetupDesc(kx::TransferBuffer& buffer) = 0;     // 10
    virtual void GetCurrentSetup(kx::TransferBuffer& buffer) = 0;  // 11
    virtual void GetInstrumentInfo(kx::TransferBuffer& buffer) = 0;  // 12
    virtual void LoadCurve(kx::TransferBuffer& buffer) = 0;        // 13
    virtual bool IsLocked() = 0;                                   // 14
    virtual void QueryStatus(int32_t& status, double& value1, double& value2) = 0;  // 15
    virtual void Lock(bool lock, std::string& errorText) = 0;      // 16
    virtual void Stop() = 0;                                       // 17
    virtual void ExecCommand(const std::string& command, std::string& reply, std::string& errorText) = 0;  // 18
    virtual void StartCommand(const std::string& command, std::string& errorText) = 0;  // 19
    virtual std::string PollCommand(std::string& reply) = 0;       // 20: returns the error text
};
using DrAVPtr = std::shared_ptr<DrAV>;

}  // namespace drav
