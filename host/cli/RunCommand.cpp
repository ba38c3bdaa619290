// ombrel run
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "host/cli/CliHost.h"
#include "host/cli/Commands.h"
#include "host/cli/Common.h"
#include "host/core/ModuleClient.h"
#include "host/core/Plots.h"
#include "host/core/ResultData.h"
#include "host/core/RunFacts.h"
#include "host/core/RunEstimate.h"
#include "host/core/RunSession.h"
#include "host/core/ServerProbe.h"
#include "host/core/StopReport.h"
#include "platform/controls/Container.h"
#include "platform/framework/AppService.h"
#include "platform/framework/LanguageService.h"

namespace fs = std::filesystem;

namespace cli {

namespace {

// The name is a copy and is lowered, so "OUT.CSV" matches ".csv"; the tails themselves must be
// given in lower case.
bool EndsWithAny(std::string s, std::initializer_list<const char*> tails) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* t : tails) {
        const std::string tail = t;
        if (s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0) return true;
    }
    return false;
}

// What the stop kept, read back from the file.
std::string StoppedText(const kx::AcqDataPtr& data, const host::RunResult& result, int samples, const std::string& file) {
    // A report that cannot be read back must not hide the stop itself, so a failure here, or a
    // missing container, falls back to the plain sentence below.
    try {
        if (data) return host::StopReport(*data, result, samples, file);
    } catch (const ax::Failure&) {
    }
    return "stopped; what was measured is in " + file;
}

}  // namespace

// Works in four stages: check the options, bring up the module and the instrument, run the
// samples, then report and hand on the results. The exit code tells bad input (kExitUsage),
// trouble with the plug-in or instrument (kExitMeasurement) and a stop by the user (kExitStopped)
// apart. Once the session has run, `status` carries its outcome, and later steps may change it
// only while it is still kExitOk.
int Run(const RunOptions& o) {
    // Everything the user gave is checked before the instrument is touched.
    if (o.output.find_first_not_of(" \t\r\n") == std::string::npos)
        return Fail(kExitUsage, "-o: the results file needs a name");
    {
        std::error_code ec;
        // Two tests because each covers what the other cannot: equivalent sees through hard links
        // but needs existing files, while the canonical paths can also be compared when the output
        // is not there yet.
        const bool same = fs::equivalent(o.method, o.output, ec) ||
                          fs::weakly_canonical(o.method, ec) == fs::weakly_canonical(o.output, ec);
        if (same) return Fail(kExitUsage, "-o " + o.output + ": that is the method file; the results need a file of their own");
    }
    // The push happens last, so a bad address is caught here and not after a whole run.
    if (!o.push.empty())
        if (const std::string problem = StoreUrlProblem(o.push); !problem.empty()) return Fail(kExitUsage, "--push " + problem);
    kx::MethodPtr method;
    try {
        method = kx::Method::LoadFromFile(o.method);
    } catch (const ax::Failure& f) {
        return Fail(kExitUsage, f.Description());
    }
    const host::ModuleKind* kind = host::FindModuleByTag(method->ModuleTag());
    if (!kind)
        return Fail(kExitUsage, o.method + ": the module tag \"" + method->ModuleTag() +
                                    "\" belongs to no known plug-in (Ombrel3D: spectral, Ombrel: intensity)");
    std::vector<host::SampleSpec> samples;
    // Samples given one by one are parsed first; the list file below is read into the same vector.
    for (const auto& s : o.samples) {
        host::SampleSpec spec;
        std::string error;
        if (!host::ParseSampleSpec(s, spec, error)) return Fail(kExitUsage, "--sample: " + error);
        samples.push_back(spec);
    }
    if (!o.samplesFile.empty()) {
        auto text = ReadTextFile(o.samplesFile, "--samples");
        if (!text) return kExitUsage;
        std::string error;
        if (!host::ParseSampleList(*text, samples, error)) return Fail(kExitUsage, o.samplesFile + ": " + error);
    }
    // A run needs at least one sample, so a call without any gets a default one.
    if (samples.empty()) samples.push_back({"Sample 1", std::nullopt});
    if (!o.table.empty() && !EndsWithAny(o.table, {".tsv", ".csv", ".txt"}))
        return Fail(kExitUsage, "--table " + o.table + ": the name must end in .tsv, .csv or .txt");
    if (!o.plot.empty() && !host::IsPictureFile(o.plot))
        return Fail(kExitUsage, "--plot " + o.plot + ": the name must end in .png or .svg");
    // Real time is 1; a speed of 0 stands for "max", as the setenv below shows.
    double speed = 1.0;
    if (!o.speed.empty() && !host::ParseSpeed(o.speed, speed))
        return Fail(kExitUsage, "--speed " + o.speed + ": a positive number or max");
    std::error_code ec;
    if (fs::exists(o.output, ec) && !o.overwrite)
        return Fail(kExitUsage, o.output + " exists already (use --overwrite to replace it)");
    kx::InstInfoPtr inst = LoadInstrument(o.instrumentFile);
    if (!inst) return kExitUsage;

    // The same speed for a server the instrument class starts and for the host's clock.
    if (!o.speed.empty()) ::setenv("DRAV_SIM_SPEED", speed == 0 ? "max" : o.speed.c_str(), 1);
    else if (const char* env = std::getenv("DRAV_SIM_SPEED"); env && *env) host::ParseSpeed(env, speed);
    kx::AppService::Instance().InstallClock(std::make_shared<kx::ScaledClock>(speed));

    EnsureQt();
    ProgressPrinter printer;
    printer.SetSpeed(speed);
    StopSignals signals;
    auto appHost = std::make_shared<CliHost>(printer, &signals);
    kx::AppService::Instance().InstallHost(appHost);

    // Declared outside the block because the report, the push, the table and the picture need them
    // after the module is gone.
    kx::AcqDataPtr data;
    int status = kExitOk;
    host::RunResult result;
    {
        std::unique_ptr<host::ModuleClient> module;
        try {
            module = std::make_unique<host::ModuleClient>(*kind);
        } catch (const ax::Failure& f) {
            return Fail(kExitMeasurement, "the " + kind->name + " plug-in cannot be loaded: " + f.Description());
        }
        // The page is laid out at a sensible size even though no window shows it.
        module->Surface().Move(0, 0, 1100 * kx::kTwipsPerPixel, 800 * kx::kTwipsPerPixel);
        std::string step;
        host::ServerFacts facts;
        // A result other than zero is an error code, and `step` then names the stage that failed.
        // On success `facts` tells the speed the server really runs at.
        if (int32_t r = host::PrepareModule(*module, inst, step, &facts, Config().AutoClearResultsSetting()))
            return Fail(kExitMeasurement, step + ": " + ErrorText(r));
        // The page shows the method file; the run stores the page back into it.
        if (int32_t r = module->LoadMethod(method)) return Fail(kExitUsage, o.method + ": " + ErrorText(r));
        // A server that was running already keeps its own speed: the clock follows it, or every
        // wait of the run would be too long or too short.
        if (double serverSpeed = 0; host::ParseSpeed(facts.speed, serverSpeed) && serverSpeed != speed) {
            // Told only to a user who asked for a certain speed; otherwise the change is made
            // silently.
            if (!o.speed.empty())
                printer.Line("ombrel: the instrument server was running already at speed " + facts.speed +
                             "; the run follows it");
            // The host's clock and the printer change over together, so waits and shown times stay
            // on one scale.
            speed = serverSpeed;
            kx::AppService::Instance().InstallClock(std::make_shared<kx::ScaledClock>(speed));
            printer.RestartClock();
            printer.SetSpeed(speed);
        }
        module->DisplayPage(2, true);
        // A stop asked for during the preparation ends here, before the results file is created or
        // replaced.
        if (signals.Poll(&printer) > 0) return Fail(kExitStopped, "stopped before the run began");

        host::RunSession session(*module);
        // A method the module refuses never touches a results file.
        if (host::RunResult checked = session.CheckMethod(method); checked.badMethod)
            return Fail(kExitUsage, o.method + ": " + checked.errorText);
        // Without --name the container is called after its file: "runs/a.sqlite" becomes "a".
        const std::string name = o.name.empty() ? fs::path(o.output).stem().string() : o.name;
        try {
            // The earlier check for an existing file is not enough, as one may have appeared
            // since, so the overwrite choice is passed on here too.
            data = kx::AcqData::Create(o.output, name, o.overwrite);
        } catch (const ax::Failure& f) {
            return Fail(kExitUsage, f.Description());
        }

        auto progress = std::make_unique<host::RunProgress>(host::EstimateRun(*method, kind->scans, host::MechanicsOf(*inst)),
                                                            static_cast<int>(samples.size()));
        // Started before the move below, after which `progress` is empty.
        progress->Start(printer.ClockS());
        printer.SetProgress(std::move(progress));
        // The callbacks must be in place before session.Run. They borrow the printer, which was
        // declared earlier and so outlives the session.
        session.SampleStarted = [&](int no, const host::SampleSpec& s) { printer.SampleStarted(no, s.name); };
        if (kind->scans) {
            // The estimate learns from when entries end, the lines tell when the file has them.
            session.EntryMeasured = [&] { printer.EntryMeasured(); };
            session.EntryStored = [&] { printer.EntryStored(); };
        } else {
            // The intensity module announces its data once per sample; each entry's reading shows
            // its status text.
            printer.SetEntryStatus(kx::LanguageService::Instance().Translate("Measure sample", ""));
        }
        result = session.Run(method, data, samples, o.resType);
        // Closes the progress display before any of the final messages is printed.
        printer.Finish();
    }
    // The session and the module ended with the block above, so both are gone before their host is
    // taken out.
    kx::AppService::Instance().InstallHost(nullptr);

    switch (result.outcome) {
        case host::RunOutcome::Completed:
            std::fprintf(stderr, "ombrel: completed %d sample%s in %s; results in %s\n", result.samplesCompleted,
                         result.samplesCompleted == 1 ? "" : "s", host::FormatDuration(printer.ElapsedRealS()).c_str(),
                         o.output.c_str());
            break;
        case host::RunOutcome::Stopped:
            // When replacedNothing is set, the file holds nothing of this run, so there is no
            // report to read back; the push, the table and the picture are skipped for the same
            // reason.
            if (result.replacedNothing)
                Fail(kExitStopped, "stopped before anything was measured; " + o.output + " is as it was");
            else
                Fail(kExitStopped, StoppedText(data, result, static_cast<int>(samples.size()), o.output));
            status = kExitStopped;
            break;
        case host::RunOutcome::Failed:
            // A refused method is the user's input and names the method file; other failures count
            // as measurement errors.
            status = result.badMethod ? kExitUsage : kExitMeasurement;
            Fail(status, (result.badMethod ? o.method + ": " : std::string()) + result.errorText);
            break;
    }

    // A file that ended (completed, stopped or failed) goes to the store; the run's status stays its own.
    if (data && !result.replacedNothing && !o.push.empty()) {
        // PushAfterRun gets the path and not the open container, so what was measured has to be
        // committed to the file first.
        data->Commit();
        PushAfterRun(o.output, o.push);
    }

    // The table and the picture show whatever the file holds, also after a stop.
    if (data && !result.replacedNothing && (!o.table.empty() || !o.plot.empty())) {
        try {
            auto list = host::ListSamples(*data);
            // Reported under the run's own status, which stays unchanged.
            if (list.empty()) {
                Fail(status, "no results to write into the table or the picture");
            } else {
                if (!o.table.empty()) {
                    auto table = host::BuildTable(*data, list, nullptr);
                    // The names .tsv and .txt both get tabs.
                    const auto format = EndsWithAny(o.table, {".csv"}) ? host::TableFormat::Csv : host::TableFormat::Tsv;
                    const std::string header = o.noHeader ? "" : host::HeaderLines(*data, list, host::TableUnits(*data));
                    // The write stands first in the condition so that it also happens after a stop
                    // or a failure. A failed write changes only a status of kExitOk: a stopped run
                    // whose table cannot be written still returns kExitStopped.
                    if (!WriteTextFile(o.table, header + host::TableText(table, format)) && status == kExitOk)
                        status = kExitUsage;
                }
                if (!o.plot.empty()) host::WriteCurvesPicture(*data, list, nullptr, o.plot);
            }
        } catch (const ax::Failure& f) {
            // A failure while building the table also skips the picture, since both share this try
            // block.
            Fail(status, f.Description());
            if (status == kExitOk) status = kExitUsage;
        }
    }
    return status;
}

}  // namespace cli
