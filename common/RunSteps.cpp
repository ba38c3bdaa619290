// Steps of a measurement run both controls take alike: start and end, the countdown to an entry's
// time and the entry values sent to the instrument.
#include "common/AcqModule.h"
#include "common/EmCorrection.h"
#include "common/ModuleMessages.h"
#include "platform/framework/AppService.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/LanguageService.h"
#include "platform/framework/NumberService.h"

namespace ombrel {
namespace {

kx::ErrorService& Errors() { return kx::ErrorService::Instance(); }
void Check(int32_t number) { Errors().CheckError(number, "*"); }

}  // namespace

// Call it only from inside a catch block: the bare throw raises the exception being handled again
// to sort it by type, and with none active it would end the program.
int32_t CAcqModule::CurrentFailureNumber() {
    try {
        throw;
    } catch (const ax::Failure& f) {
        // A failure that carries 0 would read as success.
        return f.Number() != 0 ? f.Number() : ax::err::Unexpected;
    } catch (...) {
        // Failures carry their own number; anything else is noted first and then returned as
        // Unexpected.
        Errors().NoteFailure(ax::err::Unexpected);
        return ax::err::Unexpected;
    }
}

// The proxy is checked first, so with both missing the caller gets the offline message.
void CAcqModule::RequireRun(bool hasProxy, bool hasObjects) {
    if (!hasProxy) Check(Errors().ErrorNumber(instOfflineCode()));
    if (!hasObjects) {
        const int32_t code = Errors().RegisterMessage(
            "AcqModule", "NoRunObjects", "The measurement has no method, results container or sample information", false);
        Check(Errors().ErrorNumber(code));
    }
}

// The lock comes before mAcqData is replaced, so a refused lock leaves the previous data in place.
// The instrument properties and the emission correction are then put on the new data.
void CAcqModule::StartRun(kx::Method* method, kx::AcqDataPtr acqData) {
    RequireRun(mProxy != nullptr, method != nullptr && acqData != nullptr);
    Check(mProxy->SetLock(true));
    mAcqData = std::move(acqData);
    (void)mAcqData->SetInstProps(1, *mInstValues);
    AttachEmCorrection(*mAcqData, *mInstInfo);
}

// Ends the run with 0 even if a step fails. `lampOn` decides whether the lamp is switched off, and
// is itself covered by the first try block.
int32_t CAcqModule::EndRun(const std::function<bool()>& lampOn) {
    if (!mProxy) return 0;
    // The lamp step failing must not leave the instrument locked for this connection.
    try {
        if (lampOn()) (void)mProxy->SendProperty("Lamp", "Off");
    } catch (...) {
    }
    // Has a try block of its own, so the unlock is attempted whatever became of the lamp step.
    try {
        (void)mProxy->SetLock(false);
    } catch (...) {
    }
    return 0;
}

// Counts in hundredths of a second and shows whole seconds. With target 1000 and now 650, 350
// remain: it shows 3 and waits until 750, then shows 2 and 1, and at 950 goes to the final wait.
int32_t CAcqModule::WaitForTime(int32_t target, CountdownStyle style) {
    auto& app = kx::AppService::Instance();
    for (;;) {
        const int32_t now = app.GetTime();
        const int32_t remaining = target - now;
        // A stop request leaves by the same path as the last second. It becomes the abort error
        // only if the style asks for it; otherwise the caller gets 0.
        if (app.StopRequested() || remaining <= 100) {
            app.WaitUntil(target);
            if (!style.reportAbort) return 0;
            return app.StopRequested() ? Errors().ErrorNumber(app.AbortCode()) : 0;
        }
        auto& language = kx::LanguageService::Instance();
        app.ShowStatus(language.Translate("Next measurement in ", "") +
                       kx::NumberService::Instance().FormatLong(remaining / 100, "") +
                       (style.translatedUnit ? " " + language.Translate("UnitSec", "s") : std::string(" s")));
        // Counted from the time read at the top of this pass, so the time spent on the status text
        // does not lengthen the step.
        app.WaitUntil(now + 100);
    }
}

// Two keys are special: PhosDelay goes out as a direct command, and Time sends nothing but waits.
// With a start time of 4000, a Time of 2.5 waits until 4250. Other keys are sent as properties. An
// error number from any of these is raised through Check.
void CAcqModule::SendEntryValue(const kx::ParamDesc& desc, const kx::Variant& value, int32_t startTime,
                                CountdownStyle style) {
    const std::string key = desc.Key();
    if (kx::KeyEquals(key, "PhosDelay")) {
        std::string reply;
        Check(mProxy->ExecCommandSynch(
            "SetS PhosDelay=" + kx::NumberService::Instance().FormatDouble(value.ToDouble(), "0.00", false), reply));
    } else if (kx::KeyEquals(key, "Time")) {
        // Seconds from the start of the sample; ToI4 rounds halves to even.
        Check(WaitForTime(kx::Variant(value.ToDouble() * 100.0 + startTime).ToI4(), style));
    } else {
        Check(mProxy->SendPropertyED(desc, value));
    }
}

}  // namespace ombrel
