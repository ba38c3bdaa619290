#pragma once
// The simulated instrument: its state, the commands of the vocabulary, the lock, and the actions
// that take instrument time (monochromator moves, filter changes, integrations, scans). It knows
// nothing of sockets: a session is a number, and the server calls Update when time has passed.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/instrument/protocol/WireBuffer.h"
#include "platform/instrument/sim/CommandParser.h"
#include "platform/instrument/sim/Mechanics.h"
#include "platform/instrument/sim/Optics.h"
#include "platform/instrument/sim/SimClock.h"

namespace drav {

using SessionId = uint64_t;

struct InstrumentOptions {
    SampleModel sample = SampleModel::Quinine;
    uint64_t seed = 1;
    double ramanShiftCm1 = 3400;
    bool offline = false;
    double initSeconds = 3.0;     // status "initialising" after start (instrument time)
    std::string speedText = "1";  // shown in the instrument information
    Mechanics mechanics;          // from the instrument description
};

// Timing of the mechanics unless the instrument description says otherwise, in instrument time.
constexpr double kSlewNmPerS = Mechanics{}.slewNmPerS;
constexpr double kSettleS = Mechanics{}.settleS;
constexpr double kFilterChangeS = Mechanics{}.filterChangeS;

// A command that takes instrument time; done once it has ended or was stopped.
struct Action {
    SessionId owner = 0;
    double endTime = 0;
    bool done = false;
    std::string errorText;
    std::string reply;
    std::function<void()> complete;  // the effect at the end (not when stopped)
    std::function<void()> stopped;   // the effect of a stop
    std::function<void()> onDone;    // set by the session that waits
};
using ActionPtr = std::shared_ptr<Action>;

struct CommandOutcome {
    std::string errorText;  // "" or "DrAV:key"
    std::string reply;
    std::string detail;     // what exactly was wrong
    ActionPtr pending;      // set when the command runs on; errorText and reply come with it
};

// A failed call that is not an error text (JSON-RPC error code and message).
struct CallError {
    int code;
    std::string message;
};

class Instrument {
public:
    Instrument(const SimClock& clock, InstrumentOptions options);

    CommandOutcome Execute(SessionId session, std::string_view command);

    std::string Lock(SessionId session, bool lock, std::string* detail = nullptr);
    bool IsLocked() const { return mLockHolder != 0; }
    SessionId LockHolder() const { return mLockHolder; }
    bool MayChange(SessionId session) const { return mLockHolder == 0 || mLockHolder == session; }

    // Stops the running command and scan; a client that may not change the instrument stops only
    // what it started itself.
    void Stop(SessionId session);
    // A client went away: its lock is released and what it started is stopped.
    void Disconnect(SessionId session);
    std::optional<CallError> Reset(SessionId session);

    int32_t Status() const;  // 0 offline, 1 initialising, 2 ready
    double ExPosition() const { return mEx.At(mClock.Now()); }
    double EmPosition() const { return mEm.At(mClock.Now()); }

    WireBuffer MessageList() const;
    WireBuffer SetupDesc() const;
    WireBuffer CurrentSetup() const;
    WireBuffer InstrumentInfo() const;
    std::optional<CallError> ApplySetup(SessionId session, const WireBuffer& buffer);
    std::optional<CallError> LoadCurve(SessionId session, const WireBuffer& buffer);

    // Ends the actions whose time has come; call before looking at the state.
    void Update();
    // Instrument time of the next end of an action, if one runs.
    std::optional<double> NextEventTime() const;

    const SimClock& Clock() const { return mClock; }
    size_t CurveCount() const { return mCurves.size(); }

private:
    // A monochromator position over time: piecewise linear through (time, nm) points.
    struct Axis {
        std::vector<std::pair<double, double>> pts;
        double At(double t) const;
        double Final() const { return pts.back().second; }
        void Hold(double t, double nm) { pts = {{t, nm}}; }
        void Freeze(double t) { Hold(t, At(t)); }
    };
    struct ScanRun {
        SessionId owner = 0;
        std::vector<double> times, values;
        size_t readPos = 0;
        bool stopped = false;
        double stopTime = 0;
        size_t Measured(double now) const;
        bool Running(double now) const { return !stopped && !times.empty() && times.back() > now; }
    };
    struct ScanSettings {
        std::optional<int> type;
        std::optional<double> start, end, interval, speed;
        bool enabled = false;
    };
    struct TDSettings {
        std::optional<std::string> type;
        std::optional<double> start, end, interval, resp;
        bool enabled = false;
    };
    struct Curve {
        std::string name;
        std::vector<std::pair<double, double>> points;
    };

    double Duration(double seconds) const { return mClock.Instant() ? 0.0 : seconds; }
    double HardwareStart() const;  // actions begin when initialisation is over
    bool Busy() const;
    void SetDefaults();
    OpticalSetup Optical(double exNm, double emNm) const;
    const PropValue& Value(std::string_view key) const;
    CommandOutcome Finish(ActionPtr action);
    void StopAction(ActionPtr action);  // by value: it is often mCurrent itself
    void StopScan();

    CommandOutcome DoSet(SessionId session, const ParsedCommand& cmd);
    CommandOutcome DoGet(SessionId session, const ParsedCommand& cmd);
    CommandOutcome DoMove(SessionId session, double exNm, double emNm);
    CommandOutcome DoEnableScan();
    CommandOutcome DoEnableTD();
    CommandOutcome DoRunScan(SessionId session);
    CommandOutcome ReadScan();
    CommandOutcome StartIntegration(SessionId session);

    const SimClock& mClock;
    InstrumentOptions mOptions;
    NoiseEngine mRng;
    double mInitEnd;
    SessionId mLockHolder = 0;
    Axis mEx, mEm;
    std::map<std::string, PropValue, std::less<>> mValues;  // setup values other than the wavelengths
    double mSimFactor = 1;
    bool mPhosGated = false;
    ScanSettings mScanSettings;
    TDSettings mTD;
    ActionPtr mCurrent;
    std::optional<ScanRun> mScan;
    std::vector<Curve> mCurves;
    double mValidatedSerial;
};

}  // namespace drav
