// The desktop host's window under a user's hands, offscreen: menus opened by key, file dialogs
// answered by typing, the page edited with the keyboard, and runs against a drav-server of the
// test's own. What runs is what the page shows; a file the page cannot show leaves it as it was.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <functional>
#include <nlohmann/json.hpp>

#include "host/core/HostPaths.h"
#include "host/core/ResultData.h"
#include "host/gui/MainWindow.h"
#include "host/gui/MapWindow.h"
#include "platform/controls/Container.h"
#include "platform/controls/Clipboard.h"
#include "platform/framework/AppService.h"
#include "platform/framework/LanguageService.h"
#include "tests/host/HostProcess.h"
#include "tests/support/UserInput.h"

using namespace hosttest;

namespace {

void EnsureApp() {
    static int argc = 1;
    static char name[] = "host_gui_input_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

kx::InstInfoPtr Instrument() {
    auto file = host::DefaultInstrumentFile();
    if (!file) throw std::runtime_error("no instrument description");
    return kx::InstInfo::LoadFromFile(*file);
}

class WindowHost : public kx::AppHost {
public:
    explicit WindowHost(gui::MainWindow& w) : mWindow(w) {}
    void ShowStatus(const std::string& text) override { mWindow.ShowStatus(text); }
    void ShowError(const std::string& text) override { mWindow.ShowError(text); }
    void ProcessEvents(int maxMs) override { mWindow.Pump(maxMs); }

private:
    gui::MainWindow& mWindow;
};

// A window on the simulated instrument with the module's waits pumping its events.
struct Fixture {
    struct AppFirst {
        AppFirst() { EnsureApp(); }
    } app;
    TempDir dir;
    Server server{dir, "max", {"--trace", (dir / "trace.log").string()}};
    gui::MainWindow window{Instrument()};
    std::shared_ptr<WindowHost> host = std::make_shared<WindowHost>(window);
    Fixture() {
        window.SetHeadless(true);
        window.show();
        window.activateWindow();
        (void)QTest::qWaitForWindowActive(&window);
        kx::AppService::Instance().InstallHost(host);
        kx::AppService::Instance().InstallClock(std::make_shared<kx::ScaledClock>(0));
    }
    ~Fixture() {
        kx::AppService::Instance().InstallHost(nullptr);
        kx::AppService::Instance().InstallClock(nullptr);
    }
    std::string Trace() const { return ReadFile(dir / "trace.log"); }
};

struct DialogWait {
    std::function<void(QDialog&)> answer;
    const char* className = nullptr;
    int tries = 0;
};

// Each scheduled look holds the wait, so it lives exactly as long as it is looked for.
void LookForDialog(const std::shared_ptr<DialogWait>& wait) {
    auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dlg && wait->className && !dlg->inherits(wait->className)) dlg = nullptr;
    if (dlg && dlg->isVisible()) {
        wait->answer(*dlg);
        return;
    }
    if (++wait->tries < 500) QTimer::singleShot(10, [wait] { LookForDialog(wait); });
}

// The next modal dialog (of that class, when named) is handed to `answer` once it is shown.
void WhenDialogShows(std::function<void(QDialog&)> answer, const char* className = nullptr) {
    auto wait = std::make_shared<DialogWait>(DialogWait{std::move(answer), className});
    QTimer::singleShot(10, [wait] { LookForDialog(wait); });
}

// A file dialog (Qt's own) answered with a file name.
void AnswerFileDialog(const std::string& path) {
    WhenDialogShows([path](QDialog& dlg) {
        auto* files = qobject_cast<QFileDialog*>(&dlg);
        ASSERT_NE(files, nullptr) << "a file dialog";
        files->selectFile(QString::fromStdString(path));
        QMetaObject::invokeMethod(files, "accept");
    });
}

// The mnemonic of a menu text ("&File") in the current language.
char Mnemonic(const char* key) {
    const std::string text = kx::LanguageService::Instance().Translate(key, key);
    const size_t at = text.find('&');
    return at == std::string::npos || at + 1 >= text.size() ? '\0' : static_cast<char>(std::tolower(text[at + 1]));
}

// Opens a menu of the bar by its mnemonic and picks items by theirs, as Alt+F, O does.
void PickMenu(QMainWindow& window, std::initializer_list<char> keys) {
    auto it = keys.begin();
    // A dialog that closed leaves no window active until the user's next click.
    window.activateWindow();
    (void)QTest::qWaitForWindowActive(&window, 2000);
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : &window, static_cast<Qt::Key>(std::toupper(*it)), Qt::AltModifier);
    for (++it; it != keys.end(); ++it) {
        QWidget* popup = QApplication::activePopupWidget();
        ASSERT_NE(popup, nullptr) << "no menu open for key " << *it;
        QTest::keyClick(popup, static_cast<Qt::Key>(std::toupper(*it)));
    }
}

QWidget* PageWidget(gui::MainWindow& window, const char* name) {
    return window.Module()->SurfaceWidget()->findChild<QWidget*>(name);
}

// Types a number into an entry of the page and confirms it with Return.
void TypeInto(gui::MainWindow& window, const char* entry, const std::string& text) {
    QWidget* w = PageWidget(window, entry);
    ASSERT_NE(w, nullptr) << entry;
    auto* edit = w->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr) << entry;
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, QString::fromStdString(text));
    QTest::keyClick(edit, Qt::Key_Return);
}

// Run > Samples..., the results file typed into the dialog, then its Run button clicked.
void RunFromMenu(gui::MainWindow& window, const fs::path& results) {
    WhenDialogShows([results](QDialog& dlg) {
        QLineEdit* file = nullptr;
        for (auto* e : dlg.findChildren<QLineEdit*>())
            if (e->isVisible()) file = e;
        ASSERT_NE(file, nullptr);
        QTest::keyClicks(file, QString::fromStdString(results.string()));
        auto* buttons = dlg.findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    PickMenu(window, {Mnemonic("&Run"), Mnemonic("&Samples...")});
}

// View > Language by keys: Alt and the View menu's mnemonic, the Language submenu's, then Down
// to the language's name and Return.
void ChooseLanguage(gui::MainWindow& window, const std::string& code) {
    PickMenu(window, {Mnemonic("&View"), Mnemonic("&Language")});
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr) << "the language menu is open";
    const QString name = QString::fromStdString(kx::LanguageService::Instance().LanguageName(code));
    for (int i = 0; i < menu->actions().size() && !(menu->activeAction() && menu->activeAction()->text() == name); ++i)
        QTest::keyClick(menu, Qt::Key_Down);
    ASSERT_TRUE(menu->activeAction() && menu->activeAction()->text() == name) << name.toStdString();
    QTest::keyClick(menu, Qt::Key_Return);
    QApplication::processEvents();
}

std::string StatusText(gui::MainWindow& window) {
    std::string out;
    for (auto* l : window.statusBar()->findChildren<QLabel*>())
        if (l->isVisible()) out += l->text().toStdString();
    return out;
}

// Every text of the window's menu bar, submenus included.
void CollectMenu(QMenu& menu, std::vector<std::string>& out) {
    out.push_back("menu " + menu.title().toStdString());
    for (QAction* a : menu.actions()) {
        if (a->menu()) CollectMenu(*a->menu(), out);
        else if (!a->isSeparator()) out.push_back(a->text().toStdString());
    }
}
std::vector<std::string> MenuTexts(gui::MainWindow& window) {
    std::vector<std::string> out;
    for (QAction* a : window.menuBar()->actions())
        if (a->menu()) CollectMenu(*a->menu(), out);
    return out;
}

// Copy Method from the setup panel's right-button menu: the clipboard's text.
std::string CopiedMethod(gui::MainWindow& window) {
    kx::clipboard::Empty();
    const QString item = QString::fromStdString(kx::LanguageService::Instance().Translate("Copy Method", ""));
    EXPECT_TRUE(user_input::ChooseFromContextMenu(PageWidget(window, "PnlSetup"), item, QPoint(5, 5)));
    return kx::clipboard::Text();
}

fs::path SpectralMethod(const TempDir& dir, const std::string& name, const std::string& sweep) {
    auto made = RunProgram(dir, "ombrel", {"method", "new", "--module", "spectral", "--set", "WLStart=400", "--set",
                                           "WLEnd=420", "--set", "WLStep=2", "--sweep", sweep, "-o",
                                           (dir / name).string()});
    if (made.status != 0) throw std::runtime_error(made.err);
    return dir / name;
}

double MethodValue(const fs::path& results, const std::string& key) {
    return kx::AcqData::Open(results)->AcqMethod()->ParamValueOf(key, 0.0).ToDouble();
}

}  // namespace

TEST(HostGuiInput, RunMeasuresThePageAsEditedNotTheFileAsOpened) {
    Fixture f;
    const fs::path method = SpectralMethod(f.dir, "m.json", "ExWl:300:340:20");
    AnswerFileDialog(method.string());
    PickMenu(f.window, {'f', 'o'});
    ASSERT_NE(f.window.Module(), nullptr) << "File > Open Method loaded the plug-in";
    TypeInto(f.window, "KxEWLStart", "404");
    RunFromMenu(f.window, f.dir / "r1.sqlite");
    ASSERT_TRUE(fs::exists(f.dir / "r1.sqlite"));
    EXPECT_EQ(MethodValue(f.dir / "r1.sqlite", "WLStart"), 404);
    EXPECT_NE(f.Trace().find("Scan.Start=404"), std::string::npos) << f.Trace();

    // File > New > Spectral, an edit, a run: the edit is measured too.
    PickMenu(f.window, {'f', 'n', 's'});
    TypeInto(f.window, "KxEWLEnd", "410");
    RunFromMenu(f.window, f.dir / "r2.sqlite");
    ASSERT_TRUE(fs::exists(f.dir / "r2.sqlite"));
    EXPECT_EQ(MethodValue(f.dir / "r2.sqlite", "WLEnd"), 410);
    EXPECT_NE(f.Trace().find("Scan.End=410"), std::string::npos);
}

// A run, then language switches from the View menu by keys: the status of the run, the menus and
// the text Copy Method gives read as in a window started in the language switched to; a status
// the module showed (translated by the module) is cleared.
TEST(HostGuiInput, ALanguageSwitchShowsTheStatusAndCopiesTheMethodAsAWindowStartedInIt) {
    auto& lang = kx::LanguageService::Instance();
    for (const auto& seq : {std::vector<std::string>{"en", "de", "en"}, std::vector<std::string>{"de", "en", "de"}}) {
        lang.SetLanguage(seq[0]);
        Fixture f;
        PickMenu(f.window, {Mnemonic("&File"), Mnemonic("&New Method"), Mnemonic("&Spectral (a scan per entry)")});
        ASSERT_NE(f.window.Module(), nullptr);
        TypeInto(f.window, "KxEWLEnd", "420");
        const fs::path results = f.dir / ("run-" + seq[0] + ".sqlite");
        RunFromMenu(f.window, results);
        ASSERT_EQ(StatusText(f.window), lang.Translate("Run completed:", "Run completed:") + " " + results.string());
        std::string path = seq[0];
        for (size_t i = 1; i < seq.size(); ++i) {
            path += " -> " + seq[i];
            SCOPED_TRACE(path);
            ChooseLanguage(f.window, seq[i]);
            ASSERT_EQ(lang.Language(), seq[i]);
            EXPECT_EQ(StatusText(f.window), lang.Translate("Run completed:", "Run completed:") + " " + results.string());
            const std::string copied = CopiedMethod(f.window);

            gui::MainWindow fresh{Instrument()};
            fresh.SetHeadless(true);
            fresh.show();
            PickMenu(fresh, {Mnemonic("&File"), Mnemonic("&New Method"), Mnemonic("&Spectral (a scan per entry)")});
            TypeInto(fresh, "KxEWLEnd", "420");
            EXPECT_EQ(MenuTexts(f.window), MenuTexts(fresh));
            const std::string freshCopy = CopiedMethod(fresh);
            EXPECT_NE(freshCopy.find(lang.Translate("Scan Mode", "") + "\t"), std::string::npos) << freshCopy;
            EXPECT_EQ(copied, freshCopy);
            f.window.activateWindow();
        }
        // The module's own status cannot be translated again: the switch clears it.
        kx::AppService::Instance().ShowStatus(lang.Translate("Measure sample:", "") + " Sample 1");
        ChooseLanguage(f.window, seq[1]);
        EXPECT_EQ(StatusText(f.window), "");
        lang.SetLanguage("en");
    }
}

TEST(HostGuiInput, APageTheModuleRefusesIsNotRunAndTouchesNoFile) {
    Fixture f;
    PickMenu(f.window, {'f', 'n', 's'});
    TypeInto(f.window, "KxEWLStep", "0");
    testing::internal::CaptureStderr();
    RunFromMenu(f.window, f.dir / "r.sqlite");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(f.dir / "r.sqlite"));
    EXPECT_NE(err.find("ombrel-gui: "), std::string::npos) << "the refusal is shown";
    EXPECT_FALSE(f.window.Running());
}

// Files whose entry table starts with two equal rows: the views cannot be laid out for them.
TEST(HostGuiInput, AMethodOrResultsTheViewsCannotShowIsRefusedAndThePageKept) {
    Fixture f;
    const fs::path good = SpectralMethod(f.dir, "good.json", "ExWl:300:340:20");
    nlohmann::json j = nlohmann::json::parse(ReadFile(good));
    j["tables"][1]["rows"] = {{300.0}, {300.0}, {340.0}};
    const fs::path bad = f.dir / "bad.json";
    std::ofstream(bad) << j.dump();
    {
        auto data = kx::AcqData::Create(f.dir / "bad.sqlite", "bad", false);
        data->SetMethod(*kx::Method::LoadFromFile(bad));
        data->Commit();
    }

    ASSERT_TRUE(f.window.OpenMethod(good.string()));
    TypeInto(f.window, "KxEWLStart", "402");
    for (const fs::path& file : {bad, f.dir / "bad.sqlite"}) {
        SCOPED_TRACE(file.string());
        testing::internal::CaptureStderr();
        AnswerFileDialog(file.string());
        PickMenu(f.window, {'f', file.extension() == ".json" ? 'o' : 'r'});
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("The step of a range must not be 0"), std::string::npos) << err;
        ASSERT_NE(f.window.Module(), nullptr);
        EXPECT_NE(f.window.windowTitle().toStdString().find("good.json"), std::string::npos);
        // The page still holds the user's edit and runs as before.
        RunFromMenu(f.window, f.dir / ("after-" + file.filename().string() + ".sqlite"));
        EXPECT_EQ(MethodValue(f.dir / ("after-" + file.filename().string() + ".sqlite"), "WLStart"), 402);
    }
}

// The same file named on the command line: shown as an error, never an abort.
TEST(HostGuiInput, AFileTheViewsCannotShowGivenAtStartIsAnErrorNotAnAbort) {
    TempDir dir;
    Server server(dir);
    const fs::path good = SpectralMethod(dir, "good.json", "ExWl:300:340:20");
    nlohmann::json j = nlohmann::json::parse(ReadFile(good));
    j["tables"][1]["rows"] = {{300.0}, {300.0}, {340.0}};
    std::ofstream(dir / "bad.json") << j.dump();
    for (std::vector<std::string> extra : {std::vector<std::string>{"--screenshot", (dir / "x.png").string()},
                                           {"--run", "-o", (dir / "r.sqlite").string(), "--screenshot",
                                            (dir / "y.png").string()}}) {
        std::vector<std::string> args{"--method", (dir / "bad.json").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        auto gui = RunProgram(dir, "ombrel-gui", args);
        EXPECT_EQ(gui.status, 2) << gui.err;
        EXPECT_NE(gui.err.find("The step of a range must not be 0"), std::string::npos) << gui.err;
    }
    EXPECT_FALSE(fs::exists(dir / "r.sqlite"));
}

// A results file typed into the Samples dialog that exists already is replaced only when the
// user says so.
TEST(HostGuiInput, AnExistingResultsFileIsReplacedOnlyWhenTheUserSaysSo) {
    Fixture f;
    PickMenu(f.window, {'f', 'n', 's'});
    const fs::path results = f.dir / "precious.sqlite";
    std::ofstream(results) << "precious";
    for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        WhenDialogShows([&, answer](QDialog& dlg) {
            auto* file = dlg.findChildren<QLineEdit*>().back();
            file->clear();
            QTest::keyClicks(file, QString::fromStdString(results.string()));
            WhenDialogShows(
                [answer](QDialog& box) {
                    auto* question = qobject_cast<QMessageBox*>(&box);
                    ASSERT_NE(question, nullptr);
                    QTest::mouseClick(question->button(answer), Qt::LeftButton);
                },
                "QMessageBox");
            auto* buttons = dlg.findChild<QDialogButtonBox*>();
            QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
            if (dlg.isVisible()) QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        });
        PickMenu(f.window, {'r', 's'});
        if (answer == QMessageBox::No) {
            EXPECT_EQ(ReadFile(results), "precious");
        }
    }
    EXPECT_EQ(kx::AcqData::Open(results)->RunOutcome(), "completed");
}

// View > Map draws the sample as `ombrel results plot --kind map` does, clipped below the scatter
// line, and follows a run of the page.
TEST(HostGuiInput, ViewMapDrawsTheSampleAsTheCommandLineAndFollowsARun) {
    Fixture f;
    // Emission scans 250..450 nm across excitation 250..350 nm: the Rayleigh line crosses the map.
    auto made = RunProgram(f.dir, "ombrel", {"method", "new", "--module", "spectral", "--set", "WLStart=250", "--set",
                                             "WLEnd=450", "--set", "WLStep=5", "--sweep", "ExWl:250:350:25", "-o",
                                             (f.dir / "eem.json").string()});
    ASSERT_EQ(made.status, 0) << made.err;
    auto run = RunProgram(f.dir, "ombrel", {"run", (f.dir / "eem.json").string(), "-o", (f.dir / "eem.sqlite").string(),
                                            "--sample", "Quinine", "--speed", "max"});
    ASSERT_EQ(run.status, 0) << run.err;

    AnswerFileDialog((f.dir / "eem.sqlite").string());
    PickMenu(f.window, {'f', 'r'});
    PickMenu(f.window, {'v', 'm'});
    gui::MapWindow* map = f.window.Map();
    ASSERT_NE(map, nullptr) << "View > Map opened the map";
    EXPECT_TRUE(map->isVisible());
    ASSERT_TRUE(map->Shown().has_value());
    EXPECT_EQ(map->Shown()->name, "Quinine");
    EXPECT_EQ(map->Options().clipPercentile, 0) << "the scale stops below the saturated scatter line, as the command line's";

    const QImage shown = map->Picture().convertToFormat(QImage::Format_RGB32);
    auto plot = RunProgram(f.dir, "ombrel", {"results", "plot", (f.dir / "eem.sqlite").string(), "--kind", "map",
                                             "--size",
                                             std::to_string(shown.width()) + "x" + std::to_string(shown.height()),
                                             "-o", (f.dir / "cli.png").string()});
    ASSERT_EQ(plot.status, 0) << plot.err;
    const QImage cli = QImage(QString::fromStdString((f.dir / "cli.png").string())).convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(shown == cli) << "the window draws what the command line draws";

    // A run of the page: the map shows its container, read as entries are stored.
    const int readsBefore = map->Reads();
    map->SetRefreshIntervalMs(0);
    RunFromMenu(f.window, f.dir / "live.sqlite");
    EXPECT_EQ(map->Results()->Name(), "live");
    ASSERT_TRUE(map->Shown().has_value());
    EXPECT_EQ(map->Shown()->name, "Sample 1");
    EXPECT_GE(map->Reads() - readsBefore, 3) << "at the start, after stored entries and at the end";
    for (const auto& entry : map->Shown()->values)
        EXPECT_TRUE(std::any_of(entry.begin(), entry.end(), [](double v) { return std::isfinite(v); }));
}
