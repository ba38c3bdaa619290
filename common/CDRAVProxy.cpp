/*
 * Drives the instrument server through text commands and transfer buffers, and turns its error
 * texts into error numbers. Setup methods format values into "Set key=value" commands, which run
 * either in one synchronous call or as a start followed by polling until the server stops
 * reporting busy. Inside a method a failed step is raised as an exception by Check, and the catch
 * block at its end turns it back into a number, with 0 for success. Scan start positions are kept
 * in the object between being set and being sent. Some void transfer methods swallow failures
 * instead, so their callers learn nothing of them.
 */
#include "common/CDRAVProxy.h"

#include <random>

#include "common/ModuleMessages.h"
#include "platform/automation/Plugin.h"
#include "platform/framework/AppService.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/LanguageService.h"
#include "platform/framework/NumberService.h"
#include "platform/framework/RunService.h"
#include "platform/framework/TransferBuffer.h"
#include "platform/instrument/client/DrAVClient.h"

namespace ombrel {

namespace {

// Callers rely on a non-zero number leaving here as an exception: they return 0 right after their
// last Check.
void Check(int32_t number) { kx::ErrorService::Instance().CheckError(number, "*"); }

// The number of the exception being handled; call inside a catch block only. A failure that
// carries 0 would read as success, so it becomes an unexpected error.
int32_t CurrentFailureNumber() {
    // Rethrowing is what gives access to the type of the current exception. Without an exception
    // in flight, a bare throw ends the program.
    try {
        throw;
    } catch (const ax::Failure& failure) {
        return failure.Number() != 0 ? failure.Number() : ax::err::Unexpected;
    } catch (...) {
        return ax::err::Unexpected;
    }
}

// As CurrentFailureNumber, and the failed command is attached to the error so that the text shown
// to the user names it. A failed server call was never raised through CheckError, hence NoteFailure.
int32_t CommandFailed(const std::string& command) {
    const int32_t number = CurrentFailureNumber();
    try {
        auto& errors = kx::ErrorService::Instance();
        errors.NoteFailure(number);
        errors.SetErrorDetail(command);
    } catch (...) {
        // The number matters more than its detail.
    }
    return number;
}

// "module:key" to the error number of the registered message; only the first ":" separates.
int32_t NumberOfErrorText(std::string text) {
    // NextToken takes the module off the front of text, which is why text is a by-value copy and
    // holds just the key afterwards: "a:b:c" gives module "a" and key "b:c".
    const std::string module = kx::ListService::Instance().NextToken(text, ":");
    auto& errors = kx::ErrorService::Instance();
    return errors.ErrorNumber(errors.FindMessage(module, text));
}

std::string Format(double value, std::string_view format) {
    return kx::NumberService::Instance().FormatDouble(value, format, false);
}

// SendProperty starts these keys and polls them, so that a stop request can be acted on while they
// run. A key missing here is sent in one blocking call.
bool IsAsynchKey(const std::string& key) {
    for (const char* k : {"EmWl", "ExWl", "EmFilter", "ExFilter", "EmCutFilter"})
        if (kx::KeyEquals(key, k)) return true;
    return false;
}

// Uniform in [0, 1) in single precision; 24 random bits so that 1 can never come out.
float UniformUnit() {
    // One generator per thread, so that concurrent callers need no lock. The shift keeps 24 bits,
    // as many as a float holds exactly, so the largest result is 16777215/16777216.
    thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<float>(generator() >> 8) * (1.0f / 16777216.0f);
}

drav::DrAVPtr CreateServer() {
    // The client library registers the DrAV class when it loads; this call also keeps the linker
    // (--as-needed) from dropping that library from a module that names none of its symbols.
    drav::RegisterClientMessages();
    auto object = ax::CreateObject(drav::ClsidDrAV());
    // The cast gives null when the object lacks the interface, which is reported here rather than
    // at the first call through the pointer.
    auto server = std::dynamic_pointer_cast<drav::DrAV>(object);
    if (!server) throw ax::Failure(ax::err::NoInterface, "The instrument server object has no DrAV interface");
    return server;
}

}  // namespace

CDRAVProxy::CDRAVProxy() : mServer(CreateServer()) {}

// Takes a server object made elsewhere. Null is refused here because the other methods use mServer
// without testing it.
CDRAVProxy::CDRAVProxy(drav::DrAVPtr server) : mServer(std::move(server)) {
    if (!mServer) throw ax::Failure(ax::err::InvalidArg, "No instrument server object");
}

// Gives a number instead of an exception. On failure proxy keeps what it held; on success the new
// object is complete before an older one is destroyed and gives up its lock.
int32_t CDRAVProxy::Create(std::unique_ptr<CDRAVProxy>& proxy) {
    try {
        proxy = std::make_unique<CDRAVProxy>();
        return 0;
    } catch (...) {
        return CurrentFailureNumber();
    }
}

CDRAVProxy::~CDRAVProxy() {
    // The unlock is sent whether or not this object ever locked the server, and a refusal in
    // errorText is ignored.
    if (!mServer) return;
    try {
        std::string errorText;
        mServer->Lock(false, errorText);
    } catch (...) {
        // Releasing must not fail; a server that is gone has dropped the lock anyway.
    }
    mServer.reset();
}

// The server reports success as an empty text; anything else is a "module:key" pair, the form
// under which Initialize registers the server's messages.
int32_t CDRAVProxy::MapServerError(const std::string& errorText) {
    if (errorText.empty()) return 0;
    return NumberOfErrorText(errorText);
}

// Adds an offset in 1/cm to the wavenumber of a wavelength in nm; 1e-7 converts between the two
// units. For 500 nm, an offset of 1000 gives 500 / 1.05 = 476.2 nm and -1000 gives 500 / 0.95 =
// 526.3 nm, so a positive offset shortens the wavelength.
double CDRAVProxy::ShiftByWavenumber(double wavelengthNm, double offsetPerCm) {
    return wavelengthNm / (wavelengthNm * offsetPerCm * 1e-7 + 1.0);
}

// --- connection, identity, status -------------------------------------------------------------

int32_t CDRAVProxy::ErrCodeEOD() { return NumberOfErrorText(mServer->EndOfDataText()); }

// No exception is caught here, so a failing server call reaches the caller directly.
void CDRAVProxy::Reset() { mServer->ResetInstrument(); }

void CDRAVProxy::Initialize(const kx::InstInfo& instInfo) {
    try {
        auto buffer = std::make_shared<kx::TransferBuffer>();
        // Messages come first, so that error texts from the later steps can already be looked up.
        mServer->GetMessageList(*buffer);
        buffer->Rewind();
        const int32_t count = buffer->ReadLong();
        auto& errors = kx::ErrorService::Instance();
        for (int32_t i = 0; i < count; ++i) {
            // Each field is read in a statement of its own because the buffer is sequential and
            // C++ does not fix the order in which function arguments are evaluated.
            const std::string module = buffer->ReadText();
            const std::string key = buffer->ReadText();
            const std::string text = buffer->ReadText();
            const bool flag = buffer->ReadFlag();
            errors.RegisterMessage(module, key, text, flag);
        }

        // One buffer for every step: it must be emptied before it carries the next thing.
        buffer->Clear();
        instInfo.Setup()->WriteTo(*buffer, 0);
        mServer->ApplySetup(*buffer);

        for (int32_t i = 1; i <= instInfo.CurveCount(); ++i) {
            buffer->Clear();
            instInfo.Curve(i)->WriteTo(*buffer, 0);
            mServer->LoadCurve(*buffer);
        }
    } catch (...) {
        // Ends silently: what was done before the failing step stays done.
    }
}

// Asks for the status once a second for as long as it is 1. Statuses 1, 1, 2 mean two pauses and a
// result of 0; a final status of 0 gives the offline error.
int32_t CDRAVProxy::WaitInitialized() {
    try {
        auto& app = kx::AppService::Instance();
        int32_t status = 0;
        double value1 = 0.0, value2 = 0.0;
        for (;;) {
            mServer->QueryStatus(status, value1, value2);
            const bool stop = app.StopRequested();
            if (status != 1 || stop) break;
            app.Pause(1.0);
        }
        auto& errors = kx::ErrorService::Instance();
        // Asked again after the loop, and before the status, so a stop wins over an offline
        // instrument and is noticed even if it came after the last check in the loop.
        if (app.StopRequested()) Check(errors.ErrorNumber(app.AbortCode()));
        if (status == 0) Check(errors.ErrorNumber(instOfflineCode()));
        return 0;
    } catch (...) {
        return CurrentFailureNumber();
    }
}

void CDRAVProxy::GetInstSetupDesc(kx::ParamDescList& descList) {
    try {
        auto buffer = std::make_shared<kx::TransferBuffer>();
        mServer->GetSetupDesc(*buffer);
        buffer->Rewind();
        descList.ReadFrom(*buffer, 0);
        buffer.reset();
        const auto& language = kx::LanguageService::Instance();
        // The server's captions serve as keys for the language tables. A failure here goes
        // unreported and leaves the remaining captions as the server sent them.
        for (int32_t i = 1; i <= descList.Count(); ++i) {
            auto desc = descList.Item(i);
            desc->SetCaption(language.Translate(desc->Caption(), ""));
        }
    } catch (...) {
    }
}

void CDRAVProxy::GetInstInfo(kx::InstInfo& instInfo) {
    try {
        auto buffer = std::make_shared<kx::TransferBuffer>();
        auto list = std::make_shared<kx::SampleInfo>();
        // The server's answer is read completely before instInfo is touched, so a failed transfer
        // leaves the caller's object as it was.
        mServer->GetInstrumentInfo(*buffer);
        buffer->Rewind();
        list->ReadFrom(*buffer, 0);
        instInfo.Prepare(0);
        instInfo.SetInstType(list->Value("InstType").ToText());
        instInfo.SetInstSerial(list->Value("InstSerial").ToText());
        // Runs over the whole list, so InstType and InstSerial become properties as well as the
        // type and serial set above.
        for (int32_t i = 1; i <= list->Count(); ++i) instInfo.AddProperty(list->Item(i), list->ValueAt(i));
    } catch (...) {
    }
}

void CDRAVProxy::GetStatus(int32_t& status, double& value1, double& value2) {
    mServer->QueryStatus(status, value1, value2);
}

// Sends one curve the same way Initialize sends each of the instrument's curves. A failure is
// dropped and the caller is not told.
void CDRAVProxy::UpdateCalibration(const kx::ResultCurve& curve) {
    try {
        auto buffer = std::make_shared<kx::TransferBuffer>();
        curve.WriteTo(*buffer, 0);
        mServer->LoadCurve(*buffer);
    } catch (...) {
    }
}

drav::DrAVPtr CDRAVProxy::Server() const { return mServer; }

// A refused lock comes back as a number, but an exception from the server call itself passes
// through to the caller.
int32_t CDRAVProxy::SetLock(bool lock) {
    std::string errorText;
    mServer->Lock(lock, errorText);
    return MapServerError(errorText);
}

bool CDRAVProxy::Locked() { return mServer->IsLocked(); }

void CDRAVProxy::EmergencyStop() { mServer->Stop(); }

int32_t CDRAVProxy::UpdateCurrSetup(kx::SampleInfo& setup) {
    // The buffer carries values without keys. Position and data type come from setup, so its
    // entries must be in the order in which the server writes them. Values read before a failure
    // stay in setup.
    try {
        auto buffer = std::make_shared<kx::TransferBuffer>();
        mServer->GetCurrentSetup(*buffer);
        buffer->Rewind();
        for (int32_t i = 1; i <= setup.Count(); ++i)
            setup.SetValueAt(i, buffer->ReadValue(setup.Item(i)->DataType()));
        return 0;
    } catch (...) {
        return CurrentFailureNumber();
    }
}

// --- setup ------------------------------------------------------------------------------------

int32_t CDRAVProxy::SetupStatus(const kx::SampleInfo& setup, bool autoLamp, const kx::ParamDescList& setupDesc) {
    // Brings the instrument to the given setup: mirror and wavelengths first, then the remaining
    // parameters, then the enable command. The first failing step ends it, and what was already
    // sent stays in effect.
    try {
        const double exWl = setup.Value("ExWl").ToDouble();
        const double emWl = setup.Value("EmWl").ToDouble();
        const std::string mirror = setup.Value("EmMirror").ToText();
        std::string reply;

        // The mirror goes out before the monochromators move and in only once they are there.
        if (kx::KeyEquals(mirror, "Out")) Check(ExecCommandSynch("Set EmMirror=Out", reply));
        // Both wavelengths go in one command, excitation first, for example "SetM Wl=350.0;450.0".
        // The call returns only when polling has ended, which is what lets the mirror follow
        // safely in order.
        Check(ExecCommandAsynch("SetM Wl=" + Format(exWl, "0.0") + ";" + Format(emWl, "0.0"), reply));
        if (kx::KeyEquals(mirror, "In")) Check(ExecCommandSynch("Set EmMirror=In", reply));

        for (int32_t i = 1; i <= setup.Count(); ++i) {
            const std::string key = setup.Item(i)->Key();
            const int32_t pos = setupDesc.IndexOf(key);
            if (pos <= 0) continue;  // a parameter this instrument does not know
            // With autoLamp the lamp is sent as "Off" whatever the setup says; the setup object
            // itself is not changed.
            const kx::Variant value =
                kx::KeyEquals(key, "Lamp") && autoLamp ? kx::Variant("Off") : setup.ValueAt(i);
            // These three were dealt with ahead of the loop, where their order matters.
            if (kx::KeyEquals(key, "EmWl") || kx::KeyEquals(key, "ExWl") || kx::KeyEquals(key, "EmMirror")) continue;
            // The instrument's own descriptor decides data type and output format.
            Check(SendPropertyED(*setupDesc.Item(pos), value));
        }

        // Comes last, so a parameter that was refused above means the mode is not enabled.
        Check(ExecCommandSynch("Enable Phos", reply));
        return 0;
    } catch (...) {
        return CurrentFailureNumber();
    }
}

// Only stores the start positions; GotoScanStartWL or GotoScanStartWLAsynch sends them. The
// meaning of secondValue depends on the type: the fixed emission for 1, the fixed excitation for
// 2, an offset in nm for 3 and in 1/cm for 4. Another type keeps the positions stored before.
int32_t CDRAVProxy::SetScanStartWL(int32_t scanType, double startNm, double secondValue) {
    switch (scanType) {
        case 1:
            mStartExWl = startNm;
            mStartEmWl = secondValue;
            break;
        case 2:
            mStartExWl = secondValue;
            mStartEmWl = startNm;
            break;
        // Emission follows at a constant distance in nm: a start of 300 with an offset of 20 gives
        // 300 and 320.
        case 3:
            mStartExWl = startNm;
            mStartEmWl = startNm + secondValue;
            break;
        // Here the distance in nm changes with the wavelength: an offset of -1000 takes 300 nm to
        // 309.3 but 500 nm to 526.3.
        case 4:
            mStartExWl = startNm;
            mStartEmWl = ShiftByWavenumber(startNm, secondValue);
            break;
        default:
            break;
    }
    return 0;
}

// Uses whatever SetScanStartWL stored last, so that must have been called before either way of
// going to the start.
std::string CDRAVProxy::WavelengthCommand() const {
    return "SetM Wl=" + Format(mStartExWl, "0.0") + ";" + Format(mStartEmWl, "0.0");
}

int32_t CDRAVProxy::GotoScanStartWL() {
    try {
        std::string reply;
        Check(ExecCommandAsynch(WavelengthCommand(), reply));
        return 0;
    } catch (...) {
        return CurrentFailureNumber();
    }
}

// Returns once the server has accepted the move, not when it is finished; WaitScanStartWL picks up
// the outcome, so the caller can do other work in between.
int32_t CDRAVProxy::GotoScanStartWLAsynch() {
    try {
        Check(StartCommandAsynch(WavelengthCommand()));
        return 0;
    } catch (...) {
        return CurrentFailureNumber();
    }
}

int32_t CDRAVProxy::WaitScanStartWL() { return WaitCommandAsynch(""); }

int32_t CDRAVProxy::SetupScan(int32_t scanType, double startNm, double endNm, double intervalNm,
                              double speedNmPerMin, double secondValue) {
    try {
        // The start positions are reached before the scan parameters go out, and the scan is
        // enabled only when all of them were accepted.
        SetScanStartWL(scanType, startNm, secondValue);
        Check(GotoScanStartWL());
        Check(SendProperty("Scan.Type", kx::NumberService::Instance().FormatLong(scanType, "")));
        Check(SendProperty("Scan.Start", Format(startNm, "0.0")));
        Check(SendProperty("Scan.End", Format(endNm, "0.0")));
        Check(SendProperty("Scan.Interval", Format(intervalNm, "0.0")));
        // Speed is sent as a whole number and the wavelengths with one decimal, so finer values do
        // not reach the instrument as entered.
        Check(SendProperty("Scan.Speed", Format(speedNmPerMin, "0")));
        std::string reply;
        Check(ExecCommandSynch("Enable Scan", reply));
        return 0;
    } catch (...) {
        return CurrentFailureNumber();
    }
}

// Moves no monochromator, unlike SetupScan, so the wavelengths must be set separately.
int32_t CDRAVProxy::SetupTimedrive(int32_t tdType, double start, double end, double interval, double response) {
    try {
        // The type goes out as a word picked from this list, whereas Scan.Type is sent as a
        // number.
        Check(SendProperty("TD.Type", kx::ListService::Instance().ItemOfList(tdType, "{FixWave;ShortPhos}")));
        Check(SendProperty("TD.Start", Format(start, "0.0")));
        Check(SendProperty("TD.End", Format(end, "0.0")));
        // Two decimals here, since an interval of 0.02 would become 0.0 in the format of the other
        // values.
        Check(SendProperty("TD.Interval", Format(interval, "0.00")));
        Check(SendProperty("TD.Resp", Format(response, "0.0")));
        std::string reply;
        Check(ExecCommandSynch("Enable TD", reply));
        return 0;
    } catch (...) {
        return CurrentFailureNumber();
    }
}

// --- properties -------------------------------------------------------------------------------

int32_t CDRAVProxy::SendSetup(const kx::SampleInfo& setup) {
    try {
        // Uses the descriptors that setup itself carries, while SetupStatus uses those of the
        // instrument. Parameters ahead of a failing one have already been sent.
        for (int32_t i = 1; i <= setup.Count(); ++i) Check(SendPropertyED(*setup.ParamAt(i), setup.ValueAt(i)));
        return 0;
    } catch (...) {
        return CurrentFailureNumber();
    }
}

// The descriptor's data type and output format decide the text, so the same value can be sent
// differently under another descriptor.
int32_t CDRAVProxy::SendPropertyED(const kx::ParamDesc& desc, const kx::Variant& value) {
    try {
        const std::string text = kx::NumberService::Instance().FormatValue(value, desc.DataType(), desc.OutFormat(), 0);
        return SendProperty(desc.Key(), text);
    } catch (...) {
        return CurrentFailureNumber();
    }
}

int32_t CDRAVProxy::SendProperty(const std::string& key, const std::string& value) {
    try {
        const std::string command = "Set " + key + "=" + value;
        std::string reply;
        // The result is passed on without Check because the command methods have already turned
        // their failures into numbers and attached the command.
        return IsAsynchKey(key) ? ExecCommandAsynch(command, reply) : ExecCommandSynch(command, reply);
    } catch (...) {
        return CurrentFailureNumber();
    }
}

int32_t CDRAVProxy::ReadSetup(kx::SampleInfo& setup) {
    try {
        for (int32_t i = 1; i <= setup.Count(); ++i) {
            // Read into a local first, because ReadPropertyED may fill the value even when it
            // fails; setup then keeps its old entry.
            kx::Variant value;
            Check(ReadPropertyED(*setup.ParamAt(i), value));
            setup.SetValueAt(i, value);
        }
        return 0;
    } catch (...) {
        return CurrentFailureNumber();
    }
}

int32_t CDRAVProxy::ReadPropertyED(const kx::ParamDesc& desc, kx::Variant& value) {
    // Declared outside the try block so that the catch block can still see the number of a failed
    // read.
    int32_t number = 0;
    try {
        std::string text;
        number = ReadProperty(desc.Key(), text);
        // Parsed even when the read failed: the caller may want what the server did answer.
        value = kx::NumberService::Instance().ParseValue(text, desc.DataType(), "", 0);
        return number;
    } catch (...) {
        // A reply that does not parse is a failure of its own, unless the read already failed.
        const int32_t parseNumber = CurrentFailureNumber();
        return number != 0 ? number : parseNumber;
    }
}

int32_t CDRAVProxy::ReadProperty(const std::string& key, std::string& value) {
    try {
        const std::string command = "Get " + key;
        // "Int" is the one key read by start and polling; the others are answered within a single
        // call.
        return kx::KeyEquals(key, "Int") ? ExecCommandAsynch(command, value) : ExecCommandSynch(command, value);
    } catch (...) {
        return CurrentFailureNumber();
    }
}

// --- running commands -------------------------------------------------------------------------

int32_t CDRAVProxy::ExecCommandSynch(const std::string& command, std::string& reply) {
    try {
        std::string errorText;
        mServer->ExecCommand(command, reply, errorText);
        // Raised only to land in the catch block below, so that a reported error and a failed call
        // both get the command attached.
        Check(MapServerError(errorText));
        return 0;
    } catch (...) {
        return CommandFailed(command);
    }
}

// Success means that the command was accepted. Its outcome comes later, through WaitCommandAsynch.
int32_t CDRAVProxy::StartCommandAsynch(const std::string& command) {
    try {
        std::string errorText;
        mServer->StartCommand(command, errorText);
        Check(MapServerError(errorText));
        return 0;
    } catch (...) {
        return CommandFailed(command);
    }
}

// Busy is reported through the same text as errors, so it is told apart by comparison with
// busyText. Answers of busy, busy, empty mean three polls, two pauses and a result of 0.
int32_t CDRAVProxy::PollUntilDone(const std::string& busyText, std::string& reply, double pauseSeconds,
                                  StopRule rule) {
    auto& app = kx::AppService::Instance();
    std::string errorText;
    for (;;) {
        errorText = mServer->PollCommand(reply);
        // An empty busy text would make a finished command look busy for ever.
        const bool busy = !busyText.empty() && kx::KeyEquals(errorText, busyText);
        if (busy) app.Pause(pauseSeconds);
        const bool stop = rule == StopRule::StopRequestedOrPending
                              ? kx::RunService::Instance().StopPending() || app.StopRequested()
                              : app.StopRequested();
        // A stop does not leave the loop: polling goes on until the server no longer reports busy,
        // so the command has ended when this returns. While the request stands, Stop is sent again
        // on each pass.
        if (stop) mServer->Stop();
        if (!busy) break;
    }
    // The command's own outcome is returned, not raised: it names no command.
    return MapServerError(errorText);
}

// The reply parameter is a copy, so the server's answer is not handed back, and a failure cannot
// name the command because it was started elsewhere.
int32_t CDRAVProxy::WaitCommandAsynch(std::string reply) {
    try {
        const std::string busyText = mServer->BusyText();
        return PollUntilDone(busyText, reply, 0.2, StopRule::StopRequested);
    } catch (...) {
        return CurrentFailureNumber();
    }
}

int32_t CDRAVProxy::ExecCommandAsynch(const std::string& command, std::string& reply) {
    try {
        // Fetched before the start, so a failure to get it leaves no command running that nobody
        // polls.
        const std::string busyText = mServer->BusyText();
        std::string errorText;
        mServer->StartCommand(command, errorText);
        Check(MapServerError(errorText));
        return PollUntilDone(busyText, reply, 0.1, StopRule::StopRequested);
    } catch (...) {
        return CommandFailed(command);
    }
}

int32_t CDRAVProxy::ExecCommandAsynchGraceStop(const std::string& command, std::string& reply) {
    try {
        const std::string busyText = mServer->BusyText();
        std::string errorText;
        mServer->StartCommand(command, errorText);
        Check(MapServerError(errorText));
        // The only difference from ExecCommandAsynch: a stop that is merely pending in the run
        // service also stops the command.
        return PollUntilDone(busyText, reply, 0.1, StopRule::StopRequestedOrPending);
    } catch (...) {
        return CommandFailed(command);
    }
}

// --- simulation -------------------------------------------------------------------------------

bool CDRAVProxy::IsInSimulation() { return mServer->InSimulation(); }

void CDRAVProxy::SetSimConc(int32_t resType, const kx::SampleInfo& sampleInfo) {
    // Does nothing on a real instrument, so callers need not check for simulation first.
    if (!IsInSimulation()) return;
    double factor = 0.0;
    if (resType == 1) {
        const std::string key = kx::RunService::Instance().ConcentrationKey();
        // A concentration of 40 gives a factor of 0.4; a sample without that parameter gets 5.0.
        factor = sampleInfo.IndexOf(key) > 0 ? sampleInfo.Value(key).ToDouble() / 100.0 : 5.0;
    } else {
        // Other result types get a random factor from 0.1 up to but not including 0.9.
        factor = static_cast<double>(UniformUnit()) * 0.8 + 0.1;
    }
    // A factor the server refuses would leave the previous sample's: the blank measured as the
    // standard before it.
    kx::ErrorService::Instance().CheckError(
        SendProperty("SimFactor", kx::NumberService::Instance().FormatDouble(factor, "", false)), "*");
}

void CDRAVProxy::SetSimVal(int32_t resType, double value) {
    (void)resType;
    // The value is sent as the factor as it stands, without the division by 100 in SetSimConc. A
    // refusal is raised to the caller, since there is no result number.
    if (!IsInSimulation()) return;
    kx::ErrorService::Instance().CheckError(
        SendProperty("SimFactor", kx::NumberService::Instance().FormatDouble(value, "", false)), "*");
}

}  // namespace ombrel
