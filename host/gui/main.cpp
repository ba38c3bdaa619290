// ombrel-gui: the desktop host of the acquisition plug-ins.
#include <CLI/CLI.hpp>

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>

#include "host/core/HostPaths.h"
#include "host/core/ModuleKinds.h"
#include "host/core/QtNotices.h"
#include "host/core/RunSession.h"
#include "host/core/ServerProbe.h"
#include "host/core/UserConfig.h"
#include "host/gui/MainWindow.h"
#include "host/gui/MapWindow.h"
#include "platform/framework/AppService.h"
#include "platform/framework/LanguageService.h"

namespace {

// Passes the plug-ins' calls on to the window. It holds a plain pointer, so main must uninstall it
// before the window is destroyed.
class GuiHost : public kx::AppHost {
public:
    explicit GuiHost(gui::MainWindow* w) : mWindow(w) {}
    void ShowStatus(const std::string& text) override { mWindow->ShowStatus(text); }
    void ShowError(const std::string& text) override { mWindow->ShowError(text); }
    void ProcessEvents(int maxMs) override { mWindow->Pump(maxMs); }

private:
    gui::MainWindow* mWindow;
};

// The last guard: a failure that some handler let through is shown, and the event loop goes on.
class GuardedApplication : public QApplication {
public:
    using QApplication::QApplication;
    std::function<void(const std::string&)> ShowError;
    // Qt does not support exceptions that pass through its event dispatch, so they are caught at
    // each delivery, also inside nested event loops. ShowError is empty before the window exists
    // and after main has cleared it; stderr takes the text then. False tells Qt that the event was
    // not handled.
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            if (ShowError) ShowError(e.what());
            else std::fprintf(stderr, "ombrel-gui: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "ombrel-gui: an unexpected failure\n");
        }
        return false;
    }
};

// Prints and returns the status for bad usage or input, so that a caller can write return
// Fail(...); it does not end the process itself.
int Fail(const std::string& message) {
    std::fprintf(stderr, "ombrel-gui: %s\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"ombrel-gui: the desktop host of the acquisition plug-ins."};
    std::string module = "spectral", method, results, screenshot, size = "1280x900", lang, instrument, speed;
    bool details = false, runNow = false, showMap = false;
    std::vector<std::string> sampleTexts;
    std::string output;
    int resType = 3;
    app.add_option("--module", module, "plug-in to start with: spectral (default) or intensity")
        ->check(CLI::IsMember({"spectral", "intensity"}, CLI::ignore_case));
    app.add_option("--method", method, "method file to open (its plug-in is loaded)")->check(CLI::ExistingFile);
    app.add_option("--results", results, "results file to show (its plug-in is loaded)")->check(CLI::ExistingFile);
    app.add_option("--instrument", instrument, "instrument description (default: the simulated instrument)")
        ->check(CLI::ExistingFile);
    app.add_option("--speed", speed, "simulation speed: N times real time, or max");
    app.add_option("--lang", lang, "language of the page and the menus (en, de)");
    app.add_flag("--details", details, "open the instrument panel");
    app.add_flag("--map", showMap, "open View > Map (spectral); with --screenshot, the picture is of the map");
    app.add_flag("--run", runNow, "run the method at once (with --method, --sample and --output)");
    // One value for each --sample, so the option does not swallow the arguments after it, while
    // TakeAll collects the repeats: --sample A --sample B=2.5 gives two texts.
    app.add_option("--sample", sampleTexts, "with --run: NAME or NAME=CONCENTRATION; repeatable")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--restype", resType, "with --run: result type 1, 2 or 3 (default)")->check(CLI::IsMember({1, 2, 3}));
    app.add_option("-o,--output", output, "with --run: the results file (replaced if it exists)");
    app.add_option("--screenshot", screenshot, "render the window into this PNG file and exit");
    app.add_option("--size", size, "window size in pixels, WIDTHxHEIGHT (default 1280x900)");
    app.footer("Exit status: 0 done, 1 a run that failed, 2 bad usage or input, 130 a run that was stopped.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // exit prints the help or the error. Help gives 0; the library's various error codes are
        // folded into the one documented status 2.
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    // The user's configured defaults, where the command line gives none.
    {
        host::UserConfig config;
        std::string error;
        config.Load(error);  // the window's Settings menu reports a damaged file
        if (lang.empty()) lang = config.Language();
        if (instrument.empty()) instrument = config.Instrument();
        // The order for the speed is command line, environment, configuration. IsSet keeps a mere
        // default from counting as a choice, so speed stays empty and the variable is not written.
        if (speed.empty() && !std::getenv("DRAV_SIM_SPEED") && config.IsSet("Speed")) speed = config.Speed();
    }
    int width = 0, height = 0;
    char x = 0;
    // Three items must be read and the middle one must be an x: "1280,900" yields three items too,
    // but fails on the comma. The size must lie within 400 to 8000 by 300 to 8000.
    if (std::sscanf(size.c_str(), "%d%c%d", &width, &x, &height) != 3 || (x != 'x' && x != 'X') || width < 400 ||
        height < 300 || width > 8000 || height > 8000)
        return Fail("--size " + size + ": WIDTHxHEIGHT in pixels, at least 400x300");
    std::vector<host::SampleSpec> samples;
    for (const auto& t : sampleTexts) {
        host::SampleSpec spec;
        std::string error;
        if (!host::ParseSampleSpec(t, spec, error)) return Fail("--sample: " + error);
        samples.push_back(spec);
    }
    if (runNow && (method.empty() || output.empty())) return Fail("--run needs --method and --output");
    // A run without --sample still needs something to measure: one sample with no concentration.
    if (samples.empty()) samples.push_back({"Sample 1", std::nullopt});
    double clockSpeed = 1.0;
    if (!speed.empty()) {
        // A speed of 0 stands for max in the clock, so it is exported as that word, and another
        // number as it was typed. The environment hands the speed to a server process started from
        // here.
        if (!host::ParseSpeed(speed, clockSpeed)) return Fail("--speed " + speed + ": a positive number or max");
        ::setenv("DRAV_SIM_SPEED", clockSpeed == 0 ? "max" : speed.c_str(), 1);
    } else if (const char* env = std::getenv("DRAV_SIM_SPEED"); env && *env) {
        // The variable is already where a child process finds it, so only the clock needs the
        // number.
        host::ParseSpeed(env, clockSpeed);
    }
    std::string instFile = instrument;
    if (instFile.empty()) {
        auto def = host::DefaultInstrumentFile();
        if (!def) return Fail("the simulated instrument's description is missing; name one with --instrument");
        instFile = def->string();
    }
    kx::InstInfoPtr inst;
    try {
        // Loaded before the variable is set, so an unreadable description ends the program with
        // status 2 before a window is built. The absolute path stays valid for a process with
        // another working directory.
        inst = kx::InstInfo::LoadFromFile(instFile);
        // A server the DrAV class starts follows the same description's mechanics.
        ::setenv("DRAV_INSTRUMENT", std::filesystem::absolute(instFile).c_str(), 1);
    } catch (const ax::Failure& f) {
        return Fail(f.Description());
    }

    // Must come before the QApplication, whose constructor picks the platform plugin. Offscreen
    // lets a screenshot be made without a display; a platform named in the environment is kept.
    if (!screenshot.empty() && !std::getenv("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    host::QuietQtNotices();
    GuardedApplication qapp(argc, argv);
    // Set before the window is built, so its texts come out in this language from the start.
    if (!lang.empty()) {
        try {
            kx::LanguageService::Instance().SetLanguage(lang);
        } catch (const ax::Failure& f) {
            return Fail("--lang " + lang + ": " + f.Description());
        }
    }
    kx::AppService::Instance().InstallClock(std::make_shared<kx::ScaledClock>(clockSpeed));
    int status = 0;
    {
        gui::MainWindow window(inst);
        window.SetHeadless(!screenshot.empty());
        qapp.ShowError = [&window](const std::string& text) { window.ShowError(text); };
        kx::AppService::Instance().InstallHost(std::make_shared<GuiHost>(&window));
        window.resize(width, height);
        bool ok = true;
        // One source is opened: results go before a method, and a method before --module. From
        // here on ok tells whether there is something to show or run.
        if (!results.empty()) ok = window.OpenResults(results);
        else if (!method.empty()) ok = window.OpenMethod(method);
        else ok = window.NewMethod(*host::FindModuleByName(module));
        // A file that cannot be shown leaves the user a new method to work on, not an empty window.
        if (!ok && screenshot.empty() && !runNow) window.NewMethod(*host::FindModuleByName(module));
        // A server that was running already keeps its own speed; the clock follows it.
        if (double s = 0; host::ParseSpeed(window.ServerSpeed(), s) && s != clockSpeed)
            kx::AppService::Instance().InstallClock(std::make_shared<kx::ScaledClock>(s));
        if (details) window.ShowDetails();
        window.show();
        if (showMap && !window.ShowMap()) {
            window.ShowError("--map: the colour map needs the spectral plug-in");
            ok = false;
        }
        // Without --screenshot the event loop is skipped in this case as well, so a script is not
        // left waiting at an open window.
        if (!ok && runNow) status = 2;  // nothing to run
        if (ok && runNow) {
            // Lets the window just shown lay itself out and paint before the run begins; a round
            // returns when no events are waiting, or after about 20 ms.
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            const host::RunOutcome outcome = window.RunSamples(samples, resType, output);
            // 130 follows the shell's convention for a process ended by an interrupt, 128 + 2.
            status = outcome == host::RunOutcome::Completed ? 0 : outcome == host::RunOutcome::Stopped ? 130 : 1;
        }
        if (!screenshot.empty()) {
            // Layout and painting happen in the event loop, so a few rounds must pass before the
            // window is grabbed. If the file or the map could not be shown, no picture is written.
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            if (!ok) status = 2;
            else if (!(window.Map() && showMap ? window.Map()->grab() : window.grab())
                          .save(QString::fromStdString(screenshot), "PNG"))
                status = Fail(screenshot + ": cannot be written");
        } else if (ok || !runNow) {
            // The window stays for the user; after --run the run's outcome is the exit status.
            const int loop = qapp.exec();
            if (!runNow) status = loop;
        }
        // Both hooks refer to the window, the host by pointer and the lambda by reference. They
        // are cleared while it still exists, because its destruction can still send events through
        // notify.
        kx::AppService::Instance().InstallHost(nullptr);
        qapp.ShowError = nullptr;
    }
    return status;
}
