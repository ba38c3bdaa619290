// The desktop host's window with a real plug-in and a drav-server of its own: context menus that
// go back through the module, and a run stopped from the window.
#include <gtest/gtest.h>

#include <QApplication>

#include "host/core/HostPaths.h"
#include "host/core/ResultData.h"
#include "host/gui/MainWindow.h"
#include "platform/controls/Container.h"
#include "platform/controls/KxEntry.h"
#include "platform/controls/KxGraph.h"
#include "platform/framework/AppService.h"
#include "tests/host/HostProcess.h"

using namespace hosttest;

namespace {

void EnsureApp() {
    static int argc = 1;
    static char name[] = "host_gui_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

kx::InstInfoPtr Instrument() {
    auto file = host::DefaultInstrumentFile();
    if (!file) throw std::runtime_error("no instrument description");
    return kx::InstInfo::LoadFromFile(*file);
}

// Forwards the module's waits and texts to the window; can act on a status text.
class WindowHost : public kx::AppHost {
public:
    explicit WindowHost(gui::MainWindow& w) : mWindow(w) {}
    void ShowStatus(const std::string& text) override {
        mWindow.ShowStatus(text);
        if (OnStatus) OnStatus(text);
    }
    void ShowError(const std::string& text) override { errors += text + "\n"; }
    void ProcessEvents(int maxMs) override { mWindow.Pump(maxMs); }
    std::function<void(const std::string&)> OnStatus;
    std::string errors;

private:
    gui::MainWindow& mWindow;
};

}  // namespace

TEST(HostGui, ResultViewMenusGoBackThroughTheModule) {
    EnsureApp();
    TempDir dir;
    Server server(dir);
    gui::MainWindow window(Instrument());
    window.SetHeadless(true);
    ASSERT_TRUE(window.NewMethod(*host::FindModuleByName("spectral")));
    host::ModuleClient& module = *window.Module();
    ASSERT_EQ(module.GraphMenuCode(), 124) << "DisplayPage announces the visible graph's menu";
    ASSERT_EQ(module.SpreadMenuCode(), 0);

    std::vector<std::string> offered;
    gui::MainWindow::ScriptedMenu = [&](const std::vector<kx::menu::Command>& commands) {
        for (const auto& c : commands) offered.push_back(c.name);
        return std::string("ShowTable");
    };
    kx::menu::MenuRequest graphClick{nullptr, true, 124, 10, 10};
    EXPECT_TRUE(kx::menu::HostMenu(graphClick));
    EXPECT_NE(std::find(offered.begin(), offered.end(), "ExportPicture"), offered.end());
    EXPECT_EQ(module.SpreadMenuCode(), 76) << "the table is the visible view now";
    EXPECT_EQ(module.GraphMenuCode(), 0);

    // The entry grid's own menu is not a result view's: the host leaves it to the grid.
    kx::menu::MenuRequest gridClick{nullptr, false, 1, 10, 10};
    EXPECT_FALSE(kx::menu::HostMenu(gridClick));
    gui::MainWindow::ScriptedMenu = nullptr;
}

TEST(HostGui, ARunStoppedFromTheWindowKeepsWhatWasStored) {
    EnsureApp();
    TempDir dir;
    Server server(dir, "20");
    auto made = RunProgram(dir, "ombrel", {"method", "new", "--module", "spectral", "--set", "WLStart=400", "--set",
                                           "WLEnd=440", "--set", "WLStep=2", "--sweep", "ExWl:340:380:10", "-o",
                                           (dir / "m.json").string()});
    ASSERT_EQ(made.status, 0) << made.err;
    gui::MainWindow window(Instrument());
    window.SetHeadless(true);
    auto appHost = std::make_shared<WindowHost>(window);
    kx::AppService::Instance().InstallHost(appHost);
    kx::AppService::Instance().InstallClock(std::make_shared<kx::ScaledClock>(20));
    ASSERT_TRUE(window.OpenMethod((dir / "m.json").string()));
    // Stop as the user would once the third entry's scan has begun.
    appHost->OnStatus = [&](const std::string& text) {
        if (text.find("@ 360 nm") != std::string::npos) window.Stop();
    };
    const auto outcome = window.RunSamples({{"S1", std::nullopt}, {"S2", std::nullopt}}, 3, (dir / "r.sqlite").string());
    EXPECT_EQ(outcome, host::RunOutcome::Stopped) << appHost->errors;
    EXPECT_FALSE(window.Running());
    kx::AppService::Instance().InstallHost(nullptr);
    kx::AppService::Instance().InstallClock(nullptr);

    auto data = kx::AcqData::Open(dir / "r.sqlite");
    EXPECT_EQ(data->RunOutcome(), "stopped");
    auto samples = host::ListSamples(*data);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].values, 2 * 21) << "two whole entries before the stop";
    EXPECT_EQ(samples[0].outcome, "stopped");
}

// A method with a step the instrument cannot take, and the method file named as the results: the
// run is refused and the file it was to replace stays as it was.
TEST(HostGui, ARefusedRunFromTheWindowLeavesTheOlderFileAsItWas) {
    EnsureApp();
    TempDir dir;
    Server server(dir);
    const std::string m = (dir / "m.json").string(), precious = (dir / "precious.kxr").string();
    ASSERT_EQ(RunProgram(dir, "ombrel", {"method", "new", "--module", "spectral", "--set", "WLStart=400", "--set",
                                         "WLEnd=420", "--set", "WLStep=2", "--sweep", "ExWl:340:340:10", "-o", m})
                  .status,
              0);
    ASSERT_EQ(RunProgram(dir, "ombrel", {"run", m, "-o", precious}).status, 0);
    // The same method with a step of 0.75 nm, which the scan commands would send as 0.8.
    auto method = kx::Method::LoadFromFile(m);
    method->SetParamValue(method->ParamIndex("WLStep"), kx::Variant(0.75));
    const std::string bad = (dir / "bad.json").string();
    method->SaveToFile(bad);
    const std::string before = ReadFile(precious), methodText = ReadFile(m);

    gui::MainWindow window(Instrument());
    window.SetHeadless(true);
    ASSERT_TRUE(window.OpenMethod(m));
    EXPECT_EQ(window.RunSamples({{"S1", std::nullopt}}, 3, m), host::RunOutcome::Failed) << "the method file as results";
    EXPECT_TRUE(ReadFile(m) == methodText) << "the method file was written over";
    ASSERT_TRUE(window.OpenMethod(bad));
    EXPECT_EQ(window.RunSamples({{"S1", std::nullopt}}, 3, precious), host::RunOutcome::Failed);
    EXPECT_TRUE(ReadFile(precious) == before) << "a refused run changed the file it was to replace";
    for (const auto& e : fs::directory_iterator(dir.Path()))
        EXPECT_EQ(e.path().filename().string().find(".precious.kxr."), std::string::npos) << "left behind: " << e.path();
}
