#include "host/core/RunSession.h"

#include "host/core/RunFacts.h"

#include <cmath>
#include <deque>
#include <filesystem>
#include <sstream>

#include <QTimer>

#include "host/core/ResultData.h"
#include "platform/framework/AppService.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/RunService.h"

namespace host {

namespace {

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool StopAsked() { return kx::AppService::Instance().StopRequested() || kx::RunService::Instance().StopPending(); }

std::string ErrorText(int32_t number) { return kx::ErrorService::Instance().ErrorText(number); }

}  // namespace

bool ParseSampleSpec(const std::string& text, SampleSpec& out, std::string& error) {
    out = {};
    const auto eq = text.rfind('=');
    std::string name = Trim(eq == std::string::npos ? text : text.substr(0, eq));
    if (name.empty()) {
        error = "a sample needs a name: \"" + text + "\"";
        return false;
    }
    out.name = name;
    if (eq != std::string::npos) {
        const std::string conc = Trim(text.substr(eq + 1));
        double v = 0;
        if (!ax::TryParseNumber(conc, v) || !std::isfinite(v) || v < 0) {
            error = "the concentration of \"" + name + "\" is not a number of 0 or more: \"" + conc + "\"";
            return false;
        }
        out.concentration = v;
    }
    return true;
}

bool ParseSampleList(const std::string& text, std::vector<SampleSpec>& out, std::string& error) {
    std::istringstream in(text);
    std::string line;
    int no = 0;
    while (std::getline(in, line)) {
        ++no;
        const std::string t = Trim(line);
        if (t.empty() || t[0] == '#') continue;
        SampleSpec s;
        std::string why;
        if (!ParseSampleSpec(t, s, why)) {
            error = "line " + std::to_string(no) + ": " + why;
            return false;
        }
        out.push_back(std::move(s));
    }
    return true;
}

std::string RunResult::OutcomeText() const {
    switch (outcome) {
        case RunOutcome::Completed: return "completed";
        case RunOutcome::Stopped: return "stopped";
        case RunOutcome::Failed: return "failed: " + errorText;
    }
    return "";
}

int32_t ApplyUserSettings(ModuleClient& module, const kx::Variant& autoClearResults) {
    auto cfg = std::make_shared<kx::UserCfg>();
    cfg->Settings()->SetValue("AutoClearResults", autoClearResults);
    return module.SetupModule(cfg, std::make_shared<kx::Rights>());
}

int32_t PrepareModule(ModuleClient& module, kx::InstInfoPtr inst, std::string& step, ServerFacts* facts,
                      const kx::Variant& autoClearResults) {
    step = "SetupModule";
    if (int32_t r = ApplyUserSettings(module, autoClearResults)) return r;
    step = "SetInstrument";
    if (int32_t r = module.SetInstrument(1, inst)) return r;
    // The module's proxy has reached the server; its error texts become readable messages.
    if (auto f = ProbeServer(); f && facts) *facts = *f;
    step = "UpdateConfigDisplay";
    if (int32_t r = module.UpdateConfigDisplay()) return r;
    return 0;
}

RunResult RunSession::CheckMethod(kx::MethodPtr method) {
    RunResult result;
    mChecked = nullptr;
    // What runs is what the page shows: the host has loaded the method or the user has edited the
    // page since. A refusal here means bad input, nothing was measured.
    if (int32_t r = mModule.UpdateMethod(method)) {
        result.outcome = StopAsked() ? RunOutcome::Stopped : RunOutcome::Failed;
        result.error = r;
        result.errorText = ErrorText(r);
        result.badMethod = true;
        return result;
    }
    mChecked = method.get();
    return result;
}

RunResult RunSession::Run(kx::MethodPtr method, kx::AcqDataPtr data, const std::vector<SampleSpec>& samples,
                          kx::ResType resType) {
    RunResult result;
    auto fail = [&](int32_t number) {
        result.outcome = StopAsked() ? RunOutcome::Stopped : RunOutcome::Failed;
        result.error = number;
        result.errorText = ErrorText(number);
    };

    if (mChecked != method.get()) {
        result = CheckMethod(method);
        if (result.badMethod) return result;
    }
    mChecked = nullptr;
    // A file that cannot take the method copy (a full disk) ends the run before anything is measured.
    try {
        data->SetMethod(*method);
        data->Commit();
    } catch (const ax::Failure& f) {
        result.outcome = RunOutcome::Failed;
        result.error = f.Number();
        result.errorText = f.Description();
        data->Discard();  // a file that cannot take the method copy replaces nothing
        result.replacedNothing = true;
        return result;
    }

    // Announced entries reach the file at most a second later: a commit a second, not one an
    // entry, so fast sweeps do not wait for the disk at every entry. An entry is reported stored
    // once a commit has taken it. A failing commit ends the run after the current entry; nothing
    // committed before is lost.
    std::optional<ax::Failure> commitFailure;
    std::deque<int64_t> unreported;  // store marks of the announced entries not yet in the file
    auto commit = [&](bool now) {
        try {
            if (now) data->Commit();
            else data->CommitIfDue();
        } catch (const ax::Failure& f) {
            if (!commitFailure) commitFailure = f;
            kx::RunService::Instance().SetStopPending(true);
            return;
        }
        while (!unreported.empty() && data->Written(unreported.front())) {
            unreported.pop_front();
            if (EntryStored) EntryStored();
        }
    };
    mModule.NewDataAvail = [&] {
        if (EntryMeasured) EntryMeasured();
        unreported.push_back(data->StoreMark());
        commit(false);
    };
    // While the module waits for the instrument (it processes events then), what is announced
    // and not yet in the file is committed when due.
    QTimer commitTimer;
    commitTimer.setInterval(200);
    QObject::connect(&commitTimer, &QTimer::timeout, [&] {
        if (!unreported.empty() && !commitFailure) commit(false);
    });
    commitTimer.start();

    int32_t r = mModule.InitMeasurement(method, data);
    if (r) fail(r);
    for (size_t i = 0; r == 0 && i < samples.size(); ++i) {
        if (StopAsked()) {
            result.outcome = RunOutcome::Stopped;
            break;
        }
        const int32_t no = static_cast<int32_t>(i) + 1;
        auto& run = kx::RunService::Instance();
        auto info = std::make_shared<kx::SampleInfo>();
        info->SetValue(run.SampleNameKey(), samples[i].name);
        if (samples[i].concentration) info->SetValue(run.ConcentrationKey(), *samples[i].concentration);
        info->SetValue(kSampleNoKey, no);
        info->SetValue(kStartedKey, NowIsoUtc());
        data->AddSample(resType, no, *info);
        if (SampleStarted) SampleStarted(no, samples[i]);
        r = mModule.MeasureSample(method, resType, no, info);
        if (!commitFailure) commit(true);
        RunOutcome sampleOutcome = RunOutcome::Completed;
        if (commitFailure) {
            result.outcome = RunOutcome::Failed;
            result.error = commitFailure->Number();
            result.errorText = commitFailure->Description();
            sampleOutcome = RunOutcome::Failed;
            r = result.error;
        } else if (r) {
            fail(r);
            sampleOutcome = result.outcome;
        } else {
            ++result.samplesCompleted;
        }
        // The sample's own outcome goes with its information.
        RunResult one = result;
        one.outcome = sampleOutcome;
        info->SetValue(kOutcomeKey, one.OutcomeText());
        info->SetValue(kEndedKey, NowIsoUtc());
        try {
            data->AddSample(resType, no, *info);
        } catch (const ax::Failure& f) {
            if (!commitFailure) {
                commitFailure = f;
                result.outcome = RunOutcome::Failed;
                result.error = f.Number();
                result.errorText = f.Description();
            }
        }
        if (SampleEnded) SampleEnded(no, sampleOutcome);
    }

    // Cleanup runs in full: the stop was for the measurement, not for switching the lamp off.
    kx::AppService::Instance().RequestStop(false);
    kx::RunService::Instance().SetStopPending(false);
    mModule.ExitMeasurement(method);
    mModule.NewDataAvail = nullptr;
    commitTimer.stop();
    // A run that measured nothing does not replace an older file of that name; a new name still
    // records why it failed.
    std::error_code ec;
    if (!data->Published() && std::filesystem::exists(data->Path(), ec)) {
        data->Discard();
        result.replacedNothing = true;
        return result;
    }
    try {
        data->SetRunOutcome(result.OutcomeText());
        data->Commit();
    } catch (const ax::Failure& f) {
        if (result.outcome != RunOutcome::Failed) {
            result.outcome = RunOutcome::Failed;
            result.error = f.Number();
            result.errorText = f.Description();
        }
    }
    return result;
}

}  // namespace host
