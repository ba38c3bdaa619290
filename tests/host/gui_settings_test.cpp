// The desktop host's Settings menu driven as a user does, with clicks on the menu bar and the
// menu: what it sets lands in the configuration file that `ombrel config` reads.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include "host/core/HostPaths.h"
#include "host/core/UserConfig.h"
#include "host/gui/MainWindow.h"
#include "host/gui/SettingsMenu.h"
#include "platform/framework/AppService.h"
#include "tests/host/HostProcess.h"

using namespace hosttest;

namespace {

void EnsureApp() {
    static int argc = 1;
    static char name[] = "host_gui_settings_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

// Opens the menu from the menu bar and clicks the action in it, as a user does.
void ClickMenuItem(QMenuBar& bar, QMenu& menu, QAction& action) {
    QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.actionGeometry(menu.menuAction()).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); }, 2000));
    QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(&action).center());
}

}  // namespace

TEST(HostGuiSettings, TheMenuWritesTheUsersConfiguration) {
    EnsureApp();
    TempDir dir;
    Server server(dir);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    {
        gui::MainWindow window(kx::InstInfo::LoadFromFile(*host::DefaultInstrumentFile()));
        window.SetHeadless(true);
        window.resize(900, 600);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_TRUE(window.NewMethod(*host::FindModuleByName("intensity")));
        gui::SettingsMenu& settings = *window.Settings();
        QAction& autoClear = *settings.AutoClearAction();
        EXPECT_TRUE(autoClear.isChecked()) << "the default: results are cleared";

        ClickMenuItem(*window.menuBar(), *settings.Menu(), autoClear);
        EXPECT_FALSE(autoClear.isChecked());
        host::UserConfig written;
        std::string error;
        ASSERT_TRUE(written.Load(error)) << error;
        EXPECT_TRUE(written.IsSet("AutoClearResults"));
        EXPECT_FALSE(written.AutoClearResults());

        // A language from its submenu becomes the default and the window's language now.
        QMenu& languages = *settings.LanguageMenu();
        QAction* de = nullptr;
        for (QAction* a : languages.actions())
            if (a->data().toString() == "de") de = a;
        ASSERT_NE(de, nullptr);
        ClickMenuItem(*window.menuBar(), *settings.Menu(), *languages.menuAction());
        ASSERT_TRUE(QTest::qWaitFor([&] { return languages.isVisible(); }, 2000));
        QTest::mouseClick(&languages, Qt::LeftButton, {}, languages.actionGeometry(de).center());
        ASSERT_TRUE(written.Load(error)) << error;
        EXPECT_EQ(written.Language(), "de");
        EXPECT_TRUE(de->isChecked());
        EXPECT_EQ(settings.Menu()->title().toStdString(), "&Einstellungen") << "the menus speak German now";
        window.SetLanguage("en");
    }
    setenv("XDG_CONFIG_HOME", "/nonexistent/ombrel-tests-config", 1);  // as the test environment has it
}
