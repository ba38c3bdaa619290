// ombrel method new / show
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "host/cli/CliHost.h"
#include "host/cli/Commands.h"
#include "host/cli/Common.h"
#include "host/core/MethodText.h"
#include "host/core/ModuleKinds.h"
#include "host/core/ResultData.h"
#include "host/core/ModuleClient.h"
#include "host/core/PageDriver.h"
#include "host/core/RunSession.h"
#include "platform/controls/Container.h"
#include "platform/controls/KxEntry.h"
#include "platform/controls/KxSpread.h"
#include "platform/controls/UCDRAV.h"

namespace cli {


int MethodNew(const MethodNewOptions& o) {
    const host::ModuleKind* kind = host::FindModuleByName(o.module);
    if (!kind) return Fail(kExitUsage, "--module " + o.module + ": spectral or intensity");

    std::vector<std::pair<std::string, std::string>> sets;
    for (const auto& s : o.sets) {
        std::string key, value, error;
        if (!host::ParseSetting(s, key, value, error)) return Fail(kExitUsage, "--set: " + error);
        sets.emplace_back(key, value);
    }
    host::Sweep sweep;
    if (!o.sweep.empty()) {
        std::string error;
        if (!host::ParseSweep(o.sweep, sweep, error)) return Fail(kExitUsage, "--sweep: " + error);
    }
    host::EntryTable entries;
    if (!o.entriesFile.empty()) {
        auto text = ReadTextFile(o.entriesFile, "--entries");
        if (!text) return kExitUsage;
        std::string error;
        if (!host::ParseEntryTable(*text, entries, error, o.entriesFile)) return Fail(kExitUsage, error);
    }
    kx::InstInfoPtr inst = LoadInstrument(o.instrumentFile);
    if (!inst) return kExitUsage;

    // A server started only to read the instrument's description ends soon after, so that the
    // run that usually follows starts its own at the speed it asks for.
    ::setenv("DRAV_IDLE_EXIT", "0.5", 0);
    EnsureQt();
    ProgressPrinter printer;
    auto appHost = std::make_shared<CliHost>(printer, nullptr);
    kx::AppService::Instance().InstallHost(appHost);
    std::unique_ptr<host::ModuleClient> module;
    try {
        module = std::make_unique<host::ModuleClient>(*kind);
    } catch (const ax::Failure& f) {
        return Fail(kExitMeasurement, "the " + kind->name + " plug-in cannot be loaded: " + f.Description());
    }
    std::string step;
    if (int32_t r = host::PrepareModule(*module, inst, step, nullptr, Config().AutoClearResultsSetting()))
        return Fail(kExitMeasurement, step + ": " + ErrorText(r));

    module->ClearMethod();
    module->DisplayPage(1, false);
    host::PageDriver page(module->Surface());
    try {
        for (const auto& [key, value] : sets) page.Set(key, value);
        if (!o.sweep.empty()) page.SetSweep(sweep);
        if (!o.entriesFile.empty()) {
            page.SetEntries(entries);
            module->ClearAcqData();  // the result views laid out once for the whole list
        }
    } catch (const host::PageError& e) {
        return Fail(kExitUsage, e.what());
    } catch (const ax::Failure& f) {
        return Fail(kExitUsage, f.Description());
    }
    // Instrument parameters are not checked by the module's store; a value outside the
    // instrument's range would only fail at the run.
    if (kx::UCDRAV* panel = page.Panel()) {
        for (kx::Control* c : panel->AllControls())
            if (auto* e = dynamic_cast<kx::KxEntry*>(c); e && !e->IsValid())
                return Fail(kExitUsage, e->ID() + ": \"" + e->Value().ToText() + "\" is not valid for the instrument" +
                                            (e->Range().empty() ? "" : " (range " + e->Range() + ")"));
    }

    auto method = std::make_shared<kx::Method>();
    if (int32_t r = module->UpdateMethod(method)) {
        // The module's own text, then where the refused value came from.
        const std::string detail = page.Problems();
        return Fail(kExitUsage, ErrorText(r) + (detail.empty() ? "" : ": " + detail));
    }
    if (!o.name.empty()) method->SetName(o.name);
    try {
        method->SaveToFile(o.output);
    } catch (const ax::Failure& f) {
        return Fail(kExitUsage, f.Description());
    }
    module.reset();
    std::fprintf(stderr, "ombrel: wrote %s (%s method \"%s\")\n", o.output.c_str(), kind->name.c_str(),
                 method->Name().c_str());
    return kExitOk;
}

int MethodShow(const MethodShowOptions& o) {
    kx::MethodPtr method;
    try {
        // A results file shows the method copy it was measured with.
        if (host::IsResultsFile(o.method)) method = kx::AcqData::Open(o.method)->AcqMethod();
        else method = kx::Method::LoadFromFile(o.method);
    } catch (const ax::Failure& f) {
        return Fail(kExitUsage, f.Description());
    }
    if (!method) return Fail(kExitUsage, o.method + ": the results file holds no method copy");
    // Each caption and value escaped for the terminal: text from the file cannot forge a line or
    // drive the terminal.
    const host::FieldText printable = [](const std::string& t) { return Printable(t); };
    std::string text = host::CopyMethodText(*method, printable);
    if (const host::ModuleKind* kind = host::FindModuleByTag(method->ModuleTag())) {
        const std::string entries = host::EntriesText(*method, kind->scans, printable);
        if (!entries.empty()) text += entries + "\n";
    }
    if (o.tables) {
        for (int32_t t = 1; t <= method->TableCount(); ++t) text += "\n" + host::TableText(*method, t, printable);
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return kExitOk;
}

}  // namespace cli
