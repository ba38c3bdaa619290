#pragma once
// CDRAVProxy: the modules' only path to the spectrometer. It owns one DrAV object of the
// instrument server and turns the server's error texts into framework error numbers, waits for
// asynchronous commands while honouring stop requests, and keeps the scan start position.
//
// Failure kinds: operations returning int32_t return 0 or an error number and never throw
// (WaitScanStartWL included, it only forwards WaitCommandAsynch). Initialize, GetInstSetupDesc,
// GetInstInfo and UpdateCalibration end silently at a failing step. ErrCodeEOD, Reset, GetStatus,
// Server, SetLock, Locked, EmergencyStop, IsInSimulation, SetSimConc and SetSimVal let an
// ax::Failure reach the caller.
//
// Descriptor lists, setup lists and descriptions passed in stay the caller's.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/framework/InstInfo.h"
#include "platform/framework/ParamDescList.h"
#include "platform/framework/Results.h"
#include "platform/framework/SampleInfo.h"
#include "platform/instrument/DrAV.h"

namespace ombrel {

class CDRAVProxy {
public:
    // Creates a new DrAV object through the class registry; throws ax::Failure with the error
    // number when it cannot be created.
    CDRAVProxy();
    // Takes the given server object (a test's fake, or a host that created one itself).
    explicit CDRAVProxy(drav::DrAVPtr server);
    // Result-convention form of the default constructor: 0 and the new proxy, or the error number.
    static int32_t Create(std::unique_ptr<CDRAVProxy>& proxy);

    // Unlocks the instrument (the result is ignored), then releases the server object.
    virtual ~CDRAVProxy();
    CDRAVProxy(const CDRAVProxy&) = delete;
    CDRAVProxy& operator=(const CDRAVProxy&) = delete;

    // Virtual in the fixed order of the class's interface.
    virtual int32_t ErrCodeEOD();
    virtual void Reset();
    virtual void Initialize(const kx::InstInfo& instInfo);
    virtual int32_t WaitInitialized();
    virtual void GetInstSetupDesc(kx::ParamDescList& descList);
    virtual void GetInstInfo(kx::InstInfo& instInfo);
    virtual void GetStatus(int32_t& status, double& value1, double& value2);
    virtual void UpdateCalibration(const kx::ResultCurve& curve);
    virtual drav::DrAVPtr Server() const;
    virtual int32_t SetLock(bool lock);
    virtual bool Locked();
    virtual void EmergencyStop();
    virtual int32_t UpdateCurrSetup(kx::SampleInfo& setup);
    virtual int32_t SetupStatus(const kx::SampleInfo& setup, bool autoLamp, const kx::ParamDescList& setupDesc);
    virtual int32_t SetupScan(int32_t scanType, double startNm, double endNm, double intervalNm,
                              double speedNmPerMin, double secondValue);
    virtual int32_t SetupTimedrive(int32_t tdType, double start, double end, double interval, double response);
    virtual int32_t SetScanStartWL(int32_t scanType, double startNm, double secondValue);
    virtual int32_t GotoScanStartWL();
    virtual int32_t GotoScanStartWLAsynch();
    virtual int32_t WaitScanStartWL();
    virtual int32_t SendSetup(const kx::SampleInfo& setup);
    virtual int32_t SendPropertyED(const kx::ParamDesc& desc, const kx::Variant& value);
    virtual int32_t SendProperty(const std::string& key, const std::string& value);
    virtual int32_t ReadSetup(kx::SampleInfo& setup);
    virtual int32_t ReadPropertyED(const kx::ParamDesc& desc, kx::Variant& value);
    virtual int32_t ReadProperty(const std::string& key, std::string& value);
    virtual int32_t ExecCommandSynch(const std::string& command, std::string& reply);
    virtual int32_t StartCommandAsynch(const std::string& command);
    virtual int32_t WaitCommandAsynch(std::string reply);
    virtual int32_t ExecCommandAsynch(const std::string& command, std::string& reply);
    virtual int32_t ExecCommandAsynchGraceStop(const std::string& command, std::string& reply);
    virtual bool IsInSimulation();
    virtual void SetSimConc(int32_t resType, const kx::SampleInfo& sampleInfo);
    virtual void SetSimVal(int32_t resType, double value);

private:
    int32_t MapServerError(const std::string& errorText);
    // The wavelength in nm whose wavenumber exceeds that of wavelengthNm by offsetPerCm.
    static double ShiftByWavenumber(double wavelengthNm, double offsetPerCm);

    enum class StopRule { StopRequested, StopRequestedOrPending };
    int32_t PollUntilDone(const std::string& busyText, std::string& reply, double pauseSeconds, StopRule rule);
    std::string WavelengthCommand() const;

    drav::DrAVPtr mServer;
    double mStartExWl = 0.0;  // nm
    double mStartEmWl = 0.0;  // nm
};

}  // namespace ombrel
