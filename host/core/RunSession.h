#pragma once
// RunSession: one run of a method on the instrument, as both hosts perform it: set the module up,
// update the method from the page, InitMeasurement, MeasureSample per sample, ExitMeasurement. What a
// NewDataAvail announces is committed within a second and at the end of each sample, each
// sample's outcome is kept with its information, and the run's outcome ("completed", "stopped",
// "failed: <text>") with the container.
//
// Stopping: the host asks through AppService::RequestStop (the user's stop) or
// RunService::SetStopPending (after the current entry); a run that ends while either is set is
// "stopped".
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/core/ModuleClient.h"
#include "host/core/ServerProbe.h"

namespace host {

struct SampleSpec {
    std::string name;
    std::optional<double> concentration;
};

// "NAME" or "NAME=CONCENTRATION"; false with a reason for an empty name or a bad number.
bool ParseSampleSpec(const std::string& text, SampleSpec& out, std::string& error);
// One sample per line (blank lines and lines starting with '#' skipped); false with the line's
// number and reason.
bool ParseSampleList(const std::string& text, std::vector<SampleSpec>& out, std::string& error);

enum class RunOutcome { Completed, Stopped, Failed };

struct RunResult {
    RunOutcome outcome = RunOutcome::Completed;
    int32_t error = 0;         // the failing call's error number
    std::string errorText;     // its text
    bool badMethod = false;    // the method was refused before anything was measured
    bool replacedNothing = false;  // nothing was measured, and the older file of the name stays
    int samplesCompleted = 0;
    std::string OutcomeText() const;  // as recorded in the results file
};

// SetupModule (everything allowed, the user's "AutoClearResults"), SetInstrument(1, inst), then the
// server's messages and speed (ProbeServer) and UpdateConfigDisplay. Returns 0 or the first error
// number; `step` names the call that failed.
int32_t PrepareModule(ModuleClient& module, kx::InstInfoPtr inst, std::string& step, ServerFacts* facts = nullptr,
                      const kx::Variant& autoClearResults = kx::Variant(true));

// SetupModule again with the user's settings (everything allowed), for a setting changed while the
// plug-in is loaded. 0 or its error number.
int32_t ApplyUserSettings(ModuleClient& module, const kx::Variant& autoClearResults);

class RunSession {
public:
    explicit RunSession(ModuleClient& module) : mModule(module) {}

    // Announcements for a progress display.
    std::function<void(int sample, const SampleSpec& spec)> SampleStarted;  // sample 1-based
    std::function<void(int sample, RunOutcome outcome)> SampleEnded;
    std::function<void()> EntryMeasured;  // once per NewDataAvail, as the module announces it
    std::function<void()> EntryStored;    // once per NewDataAvail, when its commit is done

    // Stores what the page shows into `method` (the loaded method and the user's edits since); a
    // refusal is a failed result with badMethod. Hosts call it before they create the results
    // file, so a refused method never touches one.
    RunResult CheckMethod(kx::MethodPtr method);

    // The module must be prepared. The method is checked first unless CheckMethod passed it
    // already; `data` receives the method copy and the results.
    RunResult Run(kx::MethodPtr method, kx::AcqDataPtr data, const std::vector<SampleSpec>& samples,
                  kx::ResType resType);

private:
    ModuleClient& mModule;
    const kx::Method* mChecked = nullptr;  // the method CheckMethod last passed
};

}  // namespace host
