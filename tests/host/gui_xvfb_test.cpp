// ombrel-gui on a virtual X display, used with real X input (xdotool): the mouse picks "Flexible"
// and "Excitation" from the choice lists, adds two entries and types their values into the grid,
// the keyboard types a scan start, and Run > Samples runs the page against drav-server --trace.
// The trace and the results file must show exactly what was entered.
//
// Where the widgets are: a twin window in this process, on the same display and of the same size,
// is given the same changes through the kit, so its geometry is the one ombrel-gui shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QScreen>
#include <QTableView>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "host/core/HostPaths.h"
#include "host/gui/MainWindow.h"
#include "platform/controls/Container.h"
#include "platform/controls/KxEntry.h"
#include "platform/controls/KxPicButton.h"
#include "platform/controls/KxSpread.h"
#include "platform/framework/AcqData.h"
#include "tests/host/HostProcess.h"

using namespace hosttest;

namespace {

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return "";
}

// An X server of the test's own; Display() is empty when none could start.
class Xvfb {
public:
    Xvfb(const TempDir& dir, const std::string& program) {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir / "xvfb.err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        std::vector<std::string> args{program, "-displayfd", "3", "-screen", "0", "2800x1000x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&mPid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            mPid = -1;
            close(fds[0]);
            return;
        }
        // The server writes its display number once it accepts clients.
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) mDisplay = ":" + number;
    }
    ~Xvfb() {
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            int status = 0;
            waitpid(mPid, &status, 0);
        }
    }
    const std::string& Display() const { return mDisplay; }

private:
    pid_t mPid = -1;
    std::string mDisplay;
};

class Xdo {
public:
    Xdo(const TempDir& dir, std::string program) : mDir(dir), mProgram(std::move(program)) {}
    std::string operator()(std::vector<std::string> args) const {
        args.insert(args.begin(), mProgram);
        static int n = 0;
        const fs::path out = mDir / ("xdo" + std::to_string(++n)), err = mDir / ("xdo-err" + std::to_string(n));
        const int status = Wait(Spawn(args, out, err), 20);
        std::string text = ReadFile(out);
        if (status != 0) ADD_FAILURE() << "xdotool " << args[1] << " failed: " << ReadFile(err);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    }

private:
    const TempDir& mDir;
    std::string mProgram;
};

template <class T>
T* Find(gui::MainWindow& w, const std::string& name, int32_t index = 0) {
    for (kx::Control* c : w.Module()->Surface().AllControls())
        if (c->Name() == name && (index == 0 || c->Index() == index)) return dynamic_cast<T*>(c);
    return nullptr;
}

void Settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A point of a widget of the twin in window coordinates, as text for xdotool.
std::vector<std::string> At(QWidget& window, QWidget* w, QPoint local = QPoint(-1, -1)) {
    if (local.x() < 0) local = w->rect().center();
    const QPoint p = w->mapTo(&window, local);
    return {std::to_string(p.x()), std::to_string(p.y())};
}

}  // namespace

TEST(HostGuiXvfb, APageEditedWithMouseAndKeysRunsAsEntered) {
    TempDir dir;
    const std::string xvfb = FindProgram("Xvfb"), xdotool = FindProgram("xdotool");
    if (xvfb.empty() || xdotool.empty()) GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/install-deps.sh)";
    Xvfb x(dir, xvfb);
    if (x.Display().empty()) GTEST_SKIP() << "no X server could start: " << ReadFile(dir / "xvfb.err");
    setenv("DISPLAY", x.Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    Server server(dir, "max", {"--trace", (dir / "trace.log").string()});
    auto made = RunProgram(dir, "ombrel", {"method", "new", "--module", "spectral", "--set", "WLStart=320", "--set", "WLEnd=340", "--set",
                                           "WLStep=2", "-o", (dir / "m.json").string()});
    ASSERT_EQ(made.status, 0) << made.err;

    // The host the user sees.
    const pid_t gui = Spawn({(BinDir() / "ombrel-gui").string(), "--method", (dir / "m.json").string(), "--size",
                             "1280x900"},
                            dir / "gui.out", dir / "gui.err");
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
    } reaper{gui};
    Xdo xdo(dir, xdotool);
    const std::string win =
        xdo({"search", "--all", "--sync", "--onlyvisible", "--pid", std::to_string(gui), "--name", "^ombrel-gui - "});
    ASSERT_FALSE(win.empty()) << ReadFile(dir / "gui.err");
    const std::string mainWin = win.substr(0, win.find('\n'));

    // Its twin, off to the right of the screen.
    static int argc = 1;
    static char name[] = "host_gui_xvfb_test";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    auto inst = kx::InstInfo::LoadFromFile(*host::DefaultInstrumentFile());
    gui::MainWindow twin(inst);
    twin.SetHeadless(true);
    ASSERT_TRUE(twin.OpenMethod((dir / "m.json").string()));
    twin.resize(1280, 900);
    twin.move(1450, 0);
    twin.show();
    Settle();

    // KX_XVFB_SHOTS=FOLDER keeps a picture of the screen after each step, for finding a fault.
    int shot = 0;
    auto snap = [&](const char* step) {
        const char* folder = std::getenv("KX_XVFB_SHOTS");
        if (!folder || !*folder) return;
        Settle();
        QGuiApplication::primaryScreen()->grabWindow(0).save(
            QString("%1/%2-%3.png").arg(folder).arg(++shot, 2, 10, QChar('0')).arg(step));
    };
    auto click = [&](QWidget* w, QPoint local = QPoint(-1, -1)) {
        ASSERT_NE(w, nullptr);
        auto xy = At(twin, w, local);
        // No --sync: it waits for a movement, and a second click on the same spot has none.
        xdo({"mousemove", "--window", mainWin, xy[0], xy[1]});
        xdo({"click", "1"});
    };
    auto key = [&](std::vector<std::string> keys) {
        keys.insert(keys.begin(), {"key", "--delay", "30"});
        xdo(keys);
    };
    auto type = [&](const std::string& text) { xdo({"type", "--delay", "30", text}); };
    xdo({"windowfocus", "--sync", mainWin});

    // Scan Mode: "Flexible", the second choice, picked from the open list.
    auto* mode = Find<kx::KxEntry>(twin, "KxEParamMode");
    click(mode->Widget()->findChild<QComboBox*>());
    key({"Down", "Return"});
    mode->PickChoice(2);
    snap("flexible");

    // Two entries by "Add Point", their values typed into the grid.
    auto* add = Find<kx::KxPicButton>(twin, "KxPModScan", 3);
    for (int i = 0; i < 2; ++i) {
        click(add->Widget());
        add->Press();
        Settle();
    }
    auto* grid = Find<kx::KxSpread>(twin, "KxSScan");
    auto* view = qobject_cast<QTableView*>(grid->Widget());
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(grid->NrRows(), 2);
    for (int r = 0; r < 2; ++r) {
        const QRect cell = view->visualRect(view->model()->index(r, 0));
        click(view->viewport(), cell.center());
        type(r == 0 ? "350" : "360");
        key({"Return"});
        grid->SetCell(1, r + 1, r == 0 ? 350.0 : 360.0);
    }
    snap("entries");

    // Scan Type: "Excitation", the first choice.
    auto* scanType = Find<kx::KxEntry>(twin, "KxEScanType");
    click(scanType->Widget()->findChild<QComboBox*>());
    key({"Up", "Return"});
    scanType->PickChoice(1);
    snap("excitation");

    // Scan Start typed.
    auto* start = Find<kx::KxEntry>(twin, "KxEWLStart");
    click(start->Widget()->findChild<QLineEdit*>());
    key({"ctrl+a"});
    type("300");
    key({"Return"});
    snap("start");

    // Run > Samples..., the results file typed (Alt+F), Return runs.
    xdo({"windowfocus", "--sync", mainWin});
    key({"alt+r", "s"});
    const std::string dlg =
        xdo({"search", "--all", "--sync", "--onlyvisible", "--pid", std::to_string(gui), "--name", "^Samples$"});
    ASSERT_FALSE(dlg.empty());
    xdo({"windowfocus", "--sync", dlg.substr(0, dlg.find('\n'))});
    key({"alt+f"});
    const fs::path results = dir / "r.sqlite";
    type(results.string());
    snap("samples");
    key({"Return"});

    std::string outcome;
    for (int i = 0; i < 600 && outcome.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::error_code ec;
        if (!fs::exists(results, ec)) continue;
        try {
            outcome = kx::AcqData::Open(results)->RunOutcome();
        } catch (const ax::Failure&) {
        }
    }
    snap("run");
    ASSERT_EQ(outcome, "completed") << ReadFile(dir / "gui.err");

    const std::string trace = ReadFile(dir / "trace.log");
    for (const char* command : {"Set Scan.Type=1", "Set Scan.Start=300.0", "Set Scan.End=340.0"})
        EXPECT_NE(trace.find(command), std::string::npos) << command;
    EXPECT_EQ(trace.find("Set Scan.Type=2"), std::string::npos);
    // One scan per entry of the list (the excitation scan itself moves the excitation).
    size_t scans = 0;
    for (size_t at = trace.find("Run Scan"); at != std::string::npos; at = trace.find("Run Scan", at + 1)) ++scans;
    EXPECT_EQ(scans, 2u);

    auto data = kx::AcqData::Open(results);
    const kx::MethodPtr m = data->AcqMethod();
    EXPECT_EQ(m->ParamValueOf("ParamMode", "").ToText(), "Flexible");
    EXPECT_EQ(m->ParamValueOf("ScanType", "").ToText(), "Excitation");
    EXPECT_EQ(m->ParamValueOf("WLStart", 0.0).ToDouble(), 300);
    ASSERT_EQ(m->RowCount(2), 2);
    std::vector<double> entries{m->Cell(2, 1, 1).ToDouble(), m->Cell(2, 1, 2).ToDouble()};
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<double>{350, 360}));
    EXPECT_EQ(data->ValueCount(3, 1), 2 * 21);
}
