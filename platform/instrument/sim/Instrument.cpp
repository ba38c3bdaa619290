/*
 * Runs text commands against a simulated instrument whose state is a function of the clock.
 * Execute parses a command, checks lock and busy state, and hands it to a Do method. Slow commands
 * become an Action: Finish either completes it at once or parks it in mCurrent, and Update ends it
 * when its time has come. A scan is no Action: DoRunScan computes the readings and their times in
 * advance, and ReadScan hands out those whose time has passed. Public methods that change state
 * call Update first, so that nothing overdue is taken for running.
 */
#include "platform/instrument/sim/Instrument.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "platform/instrument/protocol/JsonRpc.h"
#include "platform/instrument/sim/Messages.h"

namespace drav {

namespace {

CommandOutcome Fail(std::string_view key, std::string detail) {
    CommandOutcome o;
    o.errorText = ErrorText(key);
    o.detail = std::move(detail);
    return o;
}

CommandOutcome Ok(std::string reply = {}) {
    CommandOutcome o;
    o.reply = std::move(reply);
    return o;
}

// DoRunScan holds the whole scan in memory from the start, so this bounds its vectors and the time
// one command can take.
constexpr size_t kMaxScanPoints = 200001;

}  // namespace

// Needs at least one point and times in ascending order; SetDefaults supplies the first point.
// Outside the path the nearest end holds. Inside, upper_bound finds the first point later than t,
// so of several points with equal times the last one starts the segment. With (0,350), (0,350),
// (1,450) and t = 0.5 the result is 400.
double Instrument::Axis::At(double t) const {
    if (t <= pts.front().first) return pts.front().second;
    if (t >= pts.back().first) return pts.back().second;
    auto it = std::upper_bound(pts.begin(), pts.end(), t, [](double v, const auto& p) { return v < p.first; });
    const auto& b = *it;
    const auto& a = *(it - 1);
    // Keeps the division below from dividing by zero when two points share a time.
    if (b.first <= a.first) return b.second;
    return a.second + (b.second - a.second) * (t - a.first) / (b.first - a.first);
}

// Counts the points whose time is at or before the limit; a stopped scan keeps the count it had at
// stopTime. With times 1, 2, 3 and now = 2 the count is 2. Running uses the matching rule: at
// times.back() the last point is measured and the scan is over.
size_t Instrument::ScanRun::Measured(double now) const {
    const double limit = stopped ? std::min(now, stopTime) : now;
    return static_cast<size_t>(std::upper_bound(times.begin(), times.end(), limit) - times.begin());
}

Instrument::Instrument(const SimClock& clock, InstrumentOptions options)
    : mClock(clock), mOptions(std::move(options)), mRng(mOptions.seed) {
    mInitEnd = mClock.Now() + Duration(mOptions.initSeconds);
    // Must run in the constructor: it gives both axes their first point, without which At and
    // Final would read an empty vector.
    SetDefaults();
    using namespace std::chrono;
    const auto today = floor<days>(system_clock::now()).time_since_epoch().count();
    mValidatedSerial = static_cast<double>(today) + 25569.0;  // 1970-01-01 is day 25569 of the automation calendar
}

// Does not touch the lock, the loaded curves, the noise generator or the end of initialisation, so
// these survive a Reset.
void Instrument::SetDefaults() {
    const double now = mClock.Now();
    mEx.Hold(now, 350.0);
    mEm.Hold(now, 450.0);
    // Value looks keys up without checking that they exist, so every key it is asked for has to be
    // entered here. The wavelengths and SimFactor are kept in members of their own.
    mValues.clear();
    mValues["ExSlit"] = PropValue::Number(5);
    mValues["EmSlit"] = PropValue::Number(5);
    mValues["EmCutFilter"] = PropValue::Text("Open");
    mValues["ExFilter"] = PropValue::Text("Open");
    mValues["EmFilter"] = PropValue::Text("Open");
    mValues["Voltage"] = PropValue::Number(600);
    mValues["IntTime"] = PropValue::Number(0.5);
    mValues["Temp"] = PropValue::Number(20);
    mValues["Lamp"] = PropValue::Text("On");
    mValues["EmMirror"] = PropValue::Text("In");
    mValues["PhosDelay"] = PropValue::Number(0);
    mSimFactor = 1;
    mPhosGated = false;
    mScanSettings = {};
    mTD = {};
}

const PropValue& Instrument::Value(std::string_view key) const { return mValues.find(key)->second; }

// Commands are accepted during initialisation, but their instrument time starts only when it ends.
// With initialisation ending at 3, a 2 s integration sent at 1 is done at 5.
double Instrument::HardwareStart() const { return std::max(mClock.Now(), mInitEnd); }

bool Instrument::Busy() const {
    return (mCurrent && !mCurrent->done) || (mScan && mScan->Running(mClock.Now()));
}

int32_t Instrument::Status() const {
    if (mOptions.offline) return 0;
    return mClock.Now() < mInitEnd ? 1 : 2;
}

OpticalSetup Instrument::Optical(double exNm, double emNm) const {
    OpticalSetup s;
    s.exNm = exNm;
    s.emNm = emNm;
    s.exSlitNm = Value("ExSlit").number;
    s.emSlitNm = Value("EmSlit").number;
    s.voltageV = Value("Voltage").number;
    s.tempC = Value("Temp").number;
    s.lampOn = Value("Lamp").text == "On";
    s.mirrorIn = Value("EmMirror").text == "In";
    s.phosGated = mPhosGated;
    s.phosDelayMs = Value("PhosDelay").number;
    const std::string& cut = Value("EmCutFilter").text;
    // Any choice other than "Open" has to begin with a number, because std::stod throws otherwise.
    s.emCutEdgeNm = cut == "Open" ? 0.0 : std::stod(cut);
    s.exFilter = Value("ExFilter").text;
    s.emFilter = Value("EmFilter").text;
    s.simFactor = mSimFactor;
    s.sample = mOptions.sample;
    s.ramanShiftCm1 = mOptions.ramanShiftCm1;
    return s;
}

// Ends at most one action, since only one can be current.
void Instrument::Update() {
    if (mCurrent && !mCurrent->done && mClock.Now() >= mCurrent->endTime) {
        // Taken out of mCurrent before the callbacks run, so that onDone may start a new command
        // without it being overwritten or the instrument seeming busy. The effect comes first
        // because it may fill in the reply that onDone picks up.
        ActionPtr a = std::move(mCurrent);
        mCurrent.reset();
        if (a->complete) a->complete();
        a->done = true;
        if (a->onDone) a->onDone();
    }
}

// Scans are left out: their points become readable by the clock alone, so nothing has to be
// triggered for them.
std::optional<double> Instrument::NextEventTime() const {
    if (mCurrent && !mCurrent->done) return mCurrent->endTime;
    return std::nullopt;
}

// An action already due, as with an instant clock, is completed here and its reply returned
// directly; onDone is not called because nobody waits yet. Otherwise the caller gets the action as
// pending and can set onDone on it. Callers check Busy first, as mCurrent is simply replaced.
CommandOutcome Instrument::Finish(ActionPtr action) {
    if (action->endTime <= mClock.Now()) {
        if (action->complete) action->complete();
        action->done = true;
        return Ok(action->reply);
    }
    mCurrent = action;
    CommandOutcome o;
    o.pending = std::move(action);
    return o;
}

// Does nothing for null or for an action that has ended, so callers need not check. The error text
// is set before onDone, which reads the result. An action without a stopped callback, such as a
// filter change, leaves the state as it was before the command.
void Instrument::StopAction(ActionPtr action) {
    if (!action || action->done) return;
    if (mCurrent == action) mCurrent.reset();
    if (action->stopped) action->stopped();
    action->done = true;
    action->errorText = ErrorText(msg::Stopped);
    action->reply.clear();
    if (action->onDone) action->onDone();
}

void Instrument::StopScan() {
    const double now = mClock.Now();
    if (mScan && mScan->Running(now)) {
        // The run itself is kept, so that ReadScan can still deliver the points measured before
        // the stop. Both axes stay where the path had taken them at this moment.
        mScan->stopped = true;
        mScan->stopTime = now;
        mEx.Freeze(now);
        mEm.Freeze(now);
    }
}

void Instrument::Stop(SessionId session) {
    // Done first so that a command whose time is already up counts as completed and not as
    // stopped.
    Update();
    const bool all = MayChange(session);
    if (mCurrent && (all || mCurrent->owner == session)) StopAction(mCurrent);
    if (mScan && (all || mScan->owner == session)) StopScan();
}

void Instrument::Disconnect(SessionId session) {
    Update();
    if (mLockHolder == session) mLockHolder = 0;
    if (mCurrent && mCurrent->owner == session) StopAction(mCurrent);
    if (mScan && mScan->owner == session) StopScan();
}

// Zero means that nobody holds the lock. Locking again as the holder and unlocking a free
// instrument both succeed; only a lock held by another session is an error.
std::string Instrument::Lock(SessionId session, bool lock, std::string* detail) {
    Update();
    if (mLockHolder != 0 && mLockHolder != session) {
        if (detail) *detail = "client " + std::to_string(mLockHolder) + " holds the lock";
        return ErrorText(msg::Locked);
    }
    mLockHolder = lock ? session : 0;
    return {};
}

std::optional<CallError> Instrument::Reset(SessionId session) {
    Update();
    if (!MayChange(session)) return CallError{rpc::code::LockedByOther, "Instrument is locked by another client"};
    // Without the stops a pending move or filter change would complete later and overwrite the
    // defaults. Dropping the scan makes later reads answer that none was run, not that one was
    // stopped.
    StopAction(mCurrent);
    StopScan();
    mScan.reset();
    SetDefaults();
    return std::nullopt;
}

CommandOutcome Instrument::Execute(SessionId session, std::string_view command) {
    Update();
    if (mOptions.offline) return Fail(msg::Offline, "the instrument is offline");
    ParseResult parsed = ParseCommand(command);
    if (auto* e = std::get_if<ParseError>(&parsed)) return Fail(e->key, std::move(e->detail));
    const ParsedCommand& cmd = std::get<ParsedCommand>(parsed);

    // The order of these checks decides who may do what. Plain properties can be read by any
    // client, even under another's lock or while the instrument is busy. Readings need the right
    // to change, since they use instrument time or consume scan points. Scan.Intensity comes
    // before the busy check because it is meant to be read while the scan runs.
    if (cmd.verb == Verb::Get && cmd.prop->group != PropGroup::Reading) return DoGet(session, cmd);
    if (!MayChange(session)) return Fail(msg::Locked, "client " + std::to_string(mLockHolder) + " holds the lock");
    if (cmd.verb == Verb::Get && cmd.prop->key == "Scan.Intensity") return ReadScan();
    if (Busy()) {
        const bool scanning = mScan && mScan->Running(mClock.Now());
        return Fail(msg::Busy, scanning ? "a scan is running" : "an earlier command is still running");
    }
    switch (cmd.verb) {
        case Verb::Get: return StartIntegration(session);  // Int, the only other reading
        case Verb::Set:
        case Verb::SetS: return DoSet(session, cmd);
        case Verb::SetM: return DoMove(session, cmd.exNm, cmd.emNm);
        case Verb::EnablePhos: mPhosGated = true; return Ok();
        case Verb::EnableScan: return DoEnableScan();
        case Verb::EnableTD: return DoEnableTD();
        case Verb::RunScan: return DoRunScan(session);
    }
    return Fail(msg::Internal, "unhandled command");
}

CommandOutcome Instrument::DoGet(SessionId, const ParsedCommand& cmd) {
    const PropertyDef& p = *cmd.prop;
    const std::string_view key = p.key;
    const double now = mClock.Now();
    // The position at this moment, so a query during a move returns a value between the two ends.
    if (key == "ExWl") return Ok(FormatValue(p, PropValue::Number(mEx.At(now))));
    if (key == "EmWl") return Ok(FormatValue(p, PropValue::Number(mEm.At(now))));
    if (key == "SimFactor") return Ok(FormatValue(p, PropValue::Number(mSimFactor)));
    // A scan or time drive property that was never set answers with an empty text, not with an
    // error.
    auto optNumber = [&](const std::optional<double>& v) { return v ? FormatValue(p, PropValue::Number(*v)) : std::string(); };
    if (key == "Scan.Type") return Ok(mScanSettings.type ? std::to_string(*mScanSettings.type) : std::string());
    if (key == "Scan.Start") return Ok(optNumber(mScanSettings.start));
    if (key == "Scan.End") return Ok(optNumber(mScanSettings.end));
    if (key == "Scan.Interval") return Ok(optNumber(mScanSettings.interval));
    if (key == "Scan.Speed") return Ok(optNumber(mScanSettings.speed));
    if (key == "TD.Type") return Ok(mTD.type.value_or(""));
    if (key == "TD.Start") return Ok(optNumber(mTD.start));
    if (key == "TD.End") return Ok(optNumber(mTD.end));
    if (key == "TD.Interval") return Ok(optNumber(mTD.interval));
    if (key == "TD.Resp") return Ok(optNumber(mTD.resp));
    auto it = mValues.find(key);
    if (it == mValues.end()) return Fail(msg::Internal, "no value for " + std::string(key));
    return Ok(FormatValue(p, it->second));
}

CommandOutcome Instrument::DoSet(SessionId session, const ParsedCommand& cmd) {
    const std::string key(cmd.prop->key);
    const PropValue& v = cmd.value;
    // Setting one wavelength is a move of both axes in which the other one's target is where it
    // already stands.
    if (key == "ExWl") return DoMove(session, v.number, mEm.Final());
    if (key == "EmWl") return DoMove(session, mEx.Final(), v.number);
    switch (cmd.prop->group) {
        case PropGroup::Scan:
            // Any change, even to the same value, withdraws the permission to run; "Enable Scan"
            // has to check the new combination again. The last branch takes whatever key remains
            // as the speed, so a new scan property needs a branch of its own.
            mScanSettings.enabled = false;
            if (key == "Scan.Type") mScanSettings.type = static_cast<int>(v.number);
            else if (key == "Scan.Start") mScanSettings.start = v.number;
            else if (key == "Scan.End") mScanSettings.end = v.number;
            else if (key == "Scan.Interval") mScanSettings.interval = v.number;
            else mScanSettings.speed = v.number;
            return Ok();
        case PropGroup::TimeDrive:
            mTD.enabled = false;
            if (key == "TD.Type") mTD.type = v.text;
            else if (key == "TD.Start") mTD.start = v.number;
            else if (key == "TD.End") mTD.end = v.number;
            else if (key == "TD.Interval") mTD.interval = v.number;
            else mTD.resp = v.number;
            return Ok();
        case PropGroup::Simulation: mSimFactor = v.number; return Ok();
        default: break;
    }
    if (key == "EmCutFilter" || key == "ExFilter" || key == "EmFilter") {
        // A filter already in place costs no time.
        if (Value(key) == v) return Ok();
        auto a = std::make_shared<Action>();
        a->owner = session;
        a->endTime = HardwareStart() + Duration(mOptions.mechanics.filterChangeS);
        // Key and value are captured by copy, because the parsed command is gone by the time the
        // action ends. Until then the old filter is reported and used.
        a->complete = [this, key, v] { mValues[key] = v; };
        return Finish(a);
    }
    mValues[key] = v;
    return Ok();
}

CommandOutcome Instrument::DoMove(SessionId session, double exNm, double emNm) {
    const double now = mClock.Now();
    const double start = HardwareStart();
    const double exFrom = mEx.At(now), emFrom = mEm.At(now);
    // Both axes move together and the longer way sets the time. At a slew rate of 100 nm/s, 350 to
    // 400 and 450 to 650 take 2 s. A move to the present position needs neither travel nor
    // settling.
    const double travel =
        Duration(std::max(std::fabs(exNm - exFrom), std::fabs(emNm - emFrom)) / mOptions.mechanics.slewNmPerS);
    const double settle = travel > 0 ? Duration(mOptions.mechanics.settleS) : 0.0;
    const double arrive = start + travel;
    // The flat first segment keeps the axes still until initialisation is over.
    mEx.pts = {{now, exFrom}, {start, exFrom}, {arrive, exNm}};
    mEm.pts = {{now, emFrom}, {start, emFrom}, {arrive, emNm}};
    auto a = std::make_shared<Action>();
    a->owner = session;
    a->endTime = arrive + settle;
    // Replaces the finished path by a single point at the target.
    a->complete = [this, exNm, emNm, t = a->endTime] {
        mEx.Hold(t, exNm);
        mEm.Hold(t, emNm);
    };
    a->stopped = [this] {
        mEx.Freeze(mClock.Now());
        mEm.Freeze(mClock.Now());
    };
    return Finish(a);
}

CommandOutcome Instrument::StartIntegration(SessionId session) {
    auto a = std::make_shared<Action>();
    a->owner = session;
    const double intTime = Value("IntTime").number;
    a->endTime = HardwareStart() + Duration(intTime);
    // The action is captured as a raw pointer because a shared one inside its own callback would
    // keep it alive forever. Update and Finish hold the action while calling it.
    a->complete = [this, intTime, a = a.get()] {
        // The reading is drawn before the temperature; swapping them would change the results for
        // a given seed.
        const double reading = NoisyReading(Optical(mEx.Final(), mEm.Final()), intTime, mRng);
        const double temp = CellTemperature(Value("Temp").number, mRng);
        a->reply = FormatFixed(reading, 4) + "," + FormatFixed(temp, 2);
    };
    return Finish(a);
}

// Checks only what the settings alone can tell. Whether the emission axis stays in range depends
// on the wavelengths at the start and is checked by DoRunScan.
CommandOutcome Instrument::DoEnableScan() {
    const ScanSettings& s = mScanSettings;
    if (!s.type || !s.start || !s.end || !s.interval || !s.speed) {
        std::string missing;
        auto add = [&](bool set, const char* name) {
            if (!set) missing += (missing.empty() ? "" : ", ") + std::string(name);
        };
        add(s.type.has_value(), "Scan.Type");
        add(s.start.has_value(), "Scan.Start");
        add(s.end.has_value(), "Scan.End");
        add(s.interval.has_value(), "Scan.Interval");
        add(s.speed.has_value(), "Scan.Speed");
        return Fail(msg::ScanIncomplete, "not set: " + missing);
    }
    const double span = std::fabs(*s.end - *s.start);
    if (span == 0) return Fail(msg::ScanInvalid, "Scan.Start and Scan.End are equal");
    if (*s.interval > span) return Fail(msg::ScanInvalid, "Scan.Interval is larger than the scan range");
    if (span / *s.interval + 1 > kMaxScanPoints)
        return Fail(msg::ScanInvalid, "the scan would have more than " + std::to_string(kMaxScanPoints) + " points");
    mScanSettings.enabled = true;
    return Ok();
}

CommandOutcome Instrument::DoEnableTD() {
    if (!mTD.type || !mTD.start || !mTD.end || !mTD.interval || !mTD.resp)
        return Fail(msg::TDIncomplete, "TD.Type, TD.Start, TD.End, TD.Interval and TD.Resp must all be set");
    // Unlike a scan, which may run downwards, a time drive has to end after it starts.
    if (*mTD.end <= *mTD.start) return Fail(msg::TDInvalid, "TD.End is not after TD.Start");
    if (*mTD.interval > *mTD.end - *mTD.start) return Fail(msg::TDInvalid, "TD.Interval is longer than the time drive");
    mTD.enabled = true;
    return Ok();
}

// Every check comes before the first change of state, so a refused run leaves the former scan and
// its unread points in place. The enabled flag stays set, and the same scan can be run again.
CommandOutcome Instrument::DoRunScan(SessionId session) {
    if (!mScanSettings.enabled) return Fail(msg::ScanNotEnabled, "no scan was enabled since the scan properties last changed");
    const ScanSettings& s = mScanSettings;
    const double now = mClock.Now();
    const double exNow = mEx.Final(), emNow = mEm.Final();
    const int type = *s.type;
    const double dir = *s.end > *s.start ? 1.0 : -1.0;
    // The small addend makes up for rounding: a quotient of 2.9999999999999996 counts as 3 steps
    // and gives 4 points. A remainder shorter than one interval is not scanned.
    const size_t n = static_cast<size_t>(std::floor(std::fabs(*s.end - *s.start) / *s.interval + 1e-9)) + 1;
    std::vector<double> ex(n), em(n);
    const double offsetNm = emNow - exNow;
    const double offsetCm1 = 1e7 / exNow - 1e7 / emNow;
    for (size_t k = 0; k < n; ++k) {
        const double wl = *s.start + dir * static_cast<double>(k) * *s.interval;
        switch (type) {
            case 1: ex[k] = wl; em[k] = emNow; break;
            case 2: ex[k] = exNow; em[k] = wl; break;
            case 3: ex[k] = wl; em[k] = wl + offsetNm; break;
            default: {
                // Keeps the distance in wavenumbers constant. Starting from 350 and 450 nm it is
                // 6349.2 cm-1, so excitation at 400 nm gives 25000 - 6349.2 = 18650.8 cm-1, or
                // 536.2 nm. When no positive wavenumber is left, infinity makes the range check
                // below refuse the scan.
                const double nu = 1e7 / wl - offsetCm1;
                ex[k] = wl;
                em[k] = nu > 0 ? 1e7 / nu : std::numeric_limits<double>::infinity();
            }
        }
        // Written as a negation so that NaN is refused too.
        if (!(em[k] >= 200 && em[k] <= 800))
            return Fail(msg::ScanOutOfRange, "the emission monochromator would reach " + FormatFixed(em[k], 1) +
                                                 " nm, outside [200;800]");
    }
    const double start = HardwareStart();
    const double premove =
        Duration(std::max(std::fabs(ex[0] - exNow), std::fabs(em[0] - emNow)) / mOptions.mechanics.slewNmPerS);
    const double first = start + premove + (premove > 0 ? Duration(mOptions.mechanics.settleS) : 0.0);
    // The speed counts per minute: an interval of 0.5 at speed 600 gives 0.05 s per point.
    const double dwellS = *s.interval / *s.speed * 60.0;  // nominal: the noise does not depend on the speed factor
    const double step = Duration(dwellS);

    ScanRun run;
    run.owner = session;
    run.times.resize(n);
    run.values.resize(n);
    // The setup stays for the scan: it is looked up once, only the wavelengths change.
    OpticalSetup optical = Optical(ex[0], em[0]);
    for (size_t k = 0; k < n; ++k) {
        run.times[k] = first + static_cast<double>(k) * step;
        optical.exNm = ex[k];
        optical.emNm = em[k];
        run.values[k] = NoisyReading(optical, dwellS, mRng);
    }
    mEx.pts = {{now, exNow}, {start, exNow}, {first, ex[0]}};
    mEm.pts = {{now, emNow}, {start, emNow}, {first, em[0]}};
    if (n > 1) {
        // With a constant wavenumber distance the emission does not change linearly in time, so
        // each point goes into the path. For the other types the two ends describe it exactly.
        if (type == 4) {
            for (size_t k = 1; k < n; ++k) {
                mEx.pts.emplace_back(run.times[k], ex[k]);
                mEm.pts.emplace_back(run.times[k], em[k]);
            }
        } else {
            mEx.pts.emplace_back(run.times.back(), ex.back());
            mEm.pts.emplace_back(run.times.back(), em.back());
        }
    }
    mScan = std::move(run);
    return Ok();
}

// Delivers each point once, whichever client asks. With 3 points read and 7 measured, the reply
// holds values 3 to 6 counted from zero, and readPos becomes 7.
CommandOutcome Instrument::ReadScan() {
    if (!mScan) return Fail(msg::NoScan, "\"Run Scan\" has not been sent");
    ScanRun& s = *mScan;
    const size_t measured = s.Measured(mClock.Now());
    if (s.readPos < measured) {
        std::string reply;
        reply.reserve((measured - s.readPos) * 10);
        for (size_t k = s.readPos; k < measured; ++k) {
            if (k > s.readPos) reply += ';';
            reply += FormatFixed(s.values[k], 4);
        }
        s.readPos = measured;
        return Ok(std::move(reply));
    }
    // Reached only when no unread point is left, so a stop or the end is reported after all the
    // data. An empty success means that the scan runs on but has nothing new yet.
    if (s.stopped) return Fail(msg::Stopped, "the scan was stopped after " + std::to_string(measured) + " points");
    if (measured == s.times.size()) return Fail(msg::EndOfData, "all " + std::to_string(measured) + " points were read");
    return Ok();
}

}  // namespace drav
