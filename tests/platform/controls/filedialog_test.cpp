// The save-file dialog function on a real QFileDialog, its window functions, and the clipboard.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <cstring>

#include "platform/controls/Clipboard.h"
#include "platform/controls/Container.h"
#include "platform/controls/FileDialog.h"

using namespace kx;

namespace {

// The module's filter for its table: all files first, then the txt choice.
const std::string kModuleFilter = std::string("All Files (*.*)\0*.*\0(*.txt)\0*.txt\0\0\0", 35);

// Scripted answers stand in for the user: a test builds a Request, sets an Answer, calls
// GetSaveFileName and reads the path back from the request's own buffer.
struct SaveDialogFixture : ::testing::Test {
    QTemporaryDir dir;
    UserControl owner{"T#U", "U"};
    std::vector<std::pair<std::string, std::string>> seenFilters;
    int prompts = 0;

    // Twips, 15 to the pixel: the owner stands at 100, 100 and is 600 by 400 pixels.
    void SetUp() override { owner.Move(1500, 1500, 9000, 6000); }
    // Both scripts are globals, and their lambdas point into the fixture or into a test's locals,
    // so they must not outlive the test that set them.
    void TearDown() override {
        ScriptedSaveDialog = nullptr;
        ScriptedOverwritePrompt = nullptr;
    }
    std::string In(const char* name) const { return QDir(dir.path()).filePath(name).toStdString(); }
    // The argument replaces the two default flags, while Explorer and NoChangeDir are added to
    // whatever is passed. Request(0) thus carries neither OverwritePrompt nor PathMustExist.
    SaveFileRequest Request(uint32_t flags = ofn::OverwritePrompt | ofn::PathMustExist) const {
        SaveFileRequest r;
        r.owner = owner.WindowHandle();
        r.filter = kModuleFilter;
        // The size of this buffer is the room for the returned path; a path that does not fit
        // makes the call fail.
        r.file.assign(512, '\0');
        r.initialDir = dir.path().toStdString();
        r.title = "Save File";
        r.flags = flags | ofn::Explorer | ofn::NoChangeDir;
        r.defExt = "txt";
        return r;
    }
    // Answers each showing of the dialog with the next of the given names (nullopt: Cancel).
    void Answer(std::vector<std::optional<std::string>> answers, uint32_t filterIndex = 0) {
        // The answers are copied into the lambda because it runs after Answer has returned.
        ScriptedSaveDialog = [this, answers, filterIndex](SaveDialogView& v) -> std::optional<std::string> {
            seenFilters = v.filters;
            // Zero leaves the dialog's own choice of filter alone; the filters themselves count
            // from 1.
            if (filterIndex) v.filterIndex = filterIndex;
            // Attempts count from 1, so the first showing reads answers[0]. A showing beyond the
            // list gets Cancel, which ends a dialog that keeps coming back.
            size_t i = static_cast<size_t>(v.attempt - 1);
            return i < answers.size() ? answers[i] : std::nullopt;
        };
    }
    // The buffer is longer than the path, so the text is read up to the first NUL.
    static std::string Path(const SaveFileRequest& r) { return std::string(r.file.data()); }
};

TEST_F(SaveDialogFixture, TheFilterIsReadFromTheNulSeparatedList) {
    SaveFileRequest r = Request();
    Answer({In("a.dat")});
    ASSERT_EQ(GetSaveFileName(r), 1);
    EXPECT_EQ(seenFilters, (std::vector<std::pair<std::string, std::string>>{{"All Files (*.*)", "*.*"},
                                                                            {"(*.txt)", "*.txt"}}));
    EXPECT_EQ(Path(r), In("a.dat"));
    // The script left the filter alone, so the first one is reported as the choice.
    EXPECT_EQ(r.filterIndex, 1u);
}

TEST_F(SaveDialogFixture, ANameWithoutExtensionGetsOne) {
    struct Case {
        const char* typed;
        uint32_t filterIndex;
        std::string defExt;
        const char* saved;
    };
    const Case cases[] = {
        {"result", 1, "txt", "result.txt"},  // all files: the default extension
        {"result", 2, "txt", "result.txt"},
        {"result.dat", 1, "txt", "result.dat"},
        {"result", 1, "", "result"},  // no default extension: nothing appended
    };
    for (const auto& c : cases) {
        SaveFileRequest r = Request();
        r.defExt = c.defExt;
        // The typed name has no folder; the path expected below shows that it is completed with
        // initialDir.
        Answer({std::string(c.typed)}, c.filterIndex);
        ASSERT_EQ(GetSaveFileName(r), 1) << c.typed;
        EXPECT_EQ(Path(r), In(c.saved));
        EXPECT_EQ(r.filterIndex, c.filterIndex);
    }
    SaveFileRequest csv = Request();
    // The length is given because a plain C string would stop at the first NUL. The 20 bytes are
    // 11 + 1 + 5 + 2 written out, plus the literal's own closing NUL.
    csv.filter = std::string("CSV (*.csv)\0*.csv\0\0", 20);
    Answer({In("table")});
    ASSERT_EQ(GetSaveFileName(csv), 1);
    // Request sets defExt to txt, yet the filter's csv wins. With *.* there is no extension to
    // take, and defExt is used.
    EXPECT_EQ(Path(csv), In("table.csv")) << "the chosen filter's extension";
}

TEST_F(SaveDialogFixture, CancelAndAPathLongerThanTheBufferFailWithoutTouchingIt) {
    SaveFileRequest r = Request();
    std::strcpy(r.file.data(), "keep");
    Answer({std::nullopt});
    EXPECT_EQ(GetSaveFileName(r), 0);
    EXPECT_EQ(Path(r), "keep");
    // With .txt the name alone takes 22 characters, so with the folder in front it cannot fit into
    // 24 bytes.
    r.file.assign(24, '\0');
    std::strcpy(r.file.data(), "keep");
    Answer({In("a-rather-long-name")});
    EXPECT_EQ(GetSaveFileName(r), 0);
    EXPECT_EQ(Path(r), "keep") << "never cut";
}

TEST_F(SaveDialogFixture, AnExistingFileIsReplacedOnlyWhenTheUserAgrees) {
    QFile f(QString::fromStdString(In("old.txt")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    std::vector<bool> replies;
    // Takes one reply from the front for each question. A test must queue as many replies as it
    // expects questions, since front() on an empty vector is undefined.
    ScriptedOverwritePrompt = [&](const std::string& p) {
        ++prompts;
        // The script typed "old", so the extension is added before the check for an existing file.
        EXPECT_EQ(p, In("old.txt"));
        bool yes = replies.front();
        replies.erase(replies.begin());
        return yes;
    };
    // Declined: the dialog comes again, and the second name is taken.
    replies = {false};
    SaveFileRequest r = Request();
    // First showing: old.txt exists and the reply is no. Second showing: new.txt does not exist,
    // so it is taken without a question.
    Answer({In("old"), In("new")});
    ASSERT_EQ(GetSaveFileName(r), 1);
    EXPECT_EQ(Path(r), In("new.txt"));
    replies = {true};
    Answer({In("old")});
    ASSERT_EQ(GetSaveFileName(r), 1);
    EXPECT_EQ(Path(r), In("old.txt"));
    EXPECT_EQ(prompts, 2);
    // Without the flag nobody is asked; a folder that does not exist is refused with PathMustExist.
    SaveFileRequest quiet = Request(0);
    // No reply is left in the queue here, so this call must not reach the prompt.
    Answer({In("old")});
    ASSERT_EQ(GetSaveFileName(quiet), 1);
    EXPECT_EQ(prompts, 2);
    SaveFileRequest strict = Request();
    // The Cancel after the refused name ends the dialog if it is shown again.
    Answer({In("missing/x"), std::nullopt});
    EXPECT_EQ(GetSaveFileName(strict), 0);
}

TEST_F(SaveDialogFixture, TheHookCentresTheDialogOverItsOwner) {
    SaveFileRequest r = Request(8390662);
    std::vector<uint32_t> messages;
    // The module's centring hook, as written against these window functions.
    r.hook = [&](WindowHandle child, uint32_t msg, uintptr_t, intptr_t) -> uintptr_t {
        messages.push_back(msg);
        if (msg != kMsgInitDialog) return 0;
        // The hook is handed a child window of the dialog; the window to move is its parent.
        WindowHandle dialog = GetParent(child);
        WindowRect o, d;
        EXPECT_TRUE(GetWindowRect(r.owner, o));
        EXPECT_TRUE(GetWindowRect(dialog, d));
        // An owner wholly left of or above the screen gives nothing to centre on, so the dialog is
        // left alone.
        if (o.right <= 0 || o.bottom <= 0) return 0;
        int32_t w = std::abs(d.right - d.left), h = std::abs(d.bottom - d.top);
        // The owner spans 100 to 700, so a dialog 400 wide would go to 100 + (600 - 400) / 2 =
        // 200.
        MoveWindow(dialog, o.left + (std::abs(o.right - o.left) - w) / 2, o.top + (std::abs(o.bottom - o.top) - h) / 2,
                   w, h, true);
        return 0;
    };
    r.flags |= ofn::EnableHook;
    WindowRect seen;
    ScriptedSaveDialog = [&](SaveDialogView& v) -> std::optional<std::string> {
        // The script runs after the hook, so this is the rectangle the hook left behind.
        seen = v.dialogRect;
        return std::nullopt;
    };
    GetSaveFileName(r);
    EXPECT_EQ(messages, std::vector<uint32_t>{kMsgInitDialog});
    WindowRect o;
    GetWindowRect(owner.WindowHandle(), o);
    EXPECT_EQ((seen.left + seen.right) / 2, (o.left + o.right) / 2);
    EXPECT_EQ((seen.top + seen.bottom) / 2, (o.top + o.bottom) / 2);

    // Owner off the screen to the left: the dialog stays where it opened.
    owner.Move(-12000, 1500, 9000, 6000);
    WindowRect before;
    // This hook moves nothing. It records where the dialog opened, to be compared with what the
    // script sees later.
    r.hook = [&](WindowHandle child, uint32_t, uintptr_t, intptr_t) -> uintptr_t {
        WindowRect ow;
        GetWindowRect(GetParent(child), before);
        GetWindowRect(r.owner, ow);
        EXPECT_LE(ow.right, 0);
        return 0;
    };
    GetSaveFileName(r);
    EXPECT_EQ(seen.left, before.left);
    EXPECT_EQ(seen.top, before.top);
}

TEST(WindowFunctions, RectAndMoveWorkOnWidgets) {
    UserControl top("T#U", "U");
    auto* panel = top.Add<Panel>("PnlSetup");
    top.Move(1500, 3000, 6000, 4500);
    panel->Move(150, 300, 1500, 750);
    WindowRect r;
    ASSERT_TRUE(GetWindowRect(top.WindowHandle(), r));
    // 1500 / 15 = 100 and 3000 / 15 = 200; the size of 400 by 300 pixels then puts the right and
    // bottom edges at 500.
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 200);
    EXPECT_EQ(r.right, 500);
    EXPECT_EQ(r.bottom, 500);
    ASSERT_TRUE(GetWindowRect(panel->Widget(), r));
    // A child's rectangle is in screen coordinates too: left is 100 + 10, and bottom is 200 + 20 +
    // 50 = 270.
    EXPECT_EQ(r.left, 110);
    EXPECT_EQ(r.bottom, 270);
    EXPECT_EQ(GetParent(panel->Widget()), top.WindowHandle());
    EXPECT_EQ(GetParent(top.WindowHandle()), nullptr);
    // MoveWindow takes pixels and a size, unlike Move with its twips: 50 + 300 gives the right
    // edge 350.
    ASSERT_TRUE(MoveWindow(top.WindowHandle(), 50, 60, 300, 200, true));
    GetWindowRect(top.WindowHandle(), r);
    EXPECT_EQ(r.left, 50);
    EXPECT_EQ(r.right, 350);
    EXPECT_FALSE(GetWindowRect(nullptr, r));
    EXPECT_FALSE(MoveWindow(nullptr, 0, 0, 1, 1, false));
}

TEST(Clipboard, PlainTextRoundTrip) {
    clipboard::Empty();
    EXPECT_EQ(clipboard::Text(), "");
    clipboard::SetText("A\t1\nB\tx\n");
    EXPECT_EQ(clipboard::Text(), "A\t1\nB\tx\n");
    // A character outside ASCII shows that the text passes through as UTF-8.
    clipboard::SetText("Temp.\t20 °C\n");
    EXPECT_EQ(clipboard::Text(), "Temp.\t20 °C\n");
}

}  // namespace
