// The module's save dialog: the filter it builds, the dialog structure it hands to the kit, the
// path it returns, and the hook that centres the dialog over its owner.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "common/DlgFile.h"
#include "platform/controls/Container.h"
#include "platform/framework/NumberService.h"

namespace {

using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::Pair;

struct FilterCase {
    std::string spec, defExt, filter;
    friend void PrintTo(const FilterCase& c, std::ostream* os) { *os << "\"" << c.spec << "\", \"" << c.defExt << "\""; }
};

class FileFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FileFilterTest, PairsSeparatedByNulAllFilesFirstThreeNulsAtTheEnd) {
    const FilterCase& tc = GetParam();
    EXPECT_EQ(ombrel::BuildFileFilter(tc.spec, tc.defExt), tc.filter);
}

INSTANTIATE_TEST_SUITE_P(
    Specs, FileFilterTest,
    ::testing::Values(
        // The module's call: no specification, default extension "txt".
        FilterCase{"", "txt", "All Files (*.*)\0*.*\0(*.txt)\0*.txt\0\0\0"s},
        FilterCase{"", "", "All Files (*.*)\0*.*\0\0\0"s},
        FilterCase{"txt,.csv", "", "(*.txt)\0*.txt\0(*.csv)\0*.csv\0\0\0"s},
        FilterCase{"csv, *.*", "txt", "All Files (*.*)\0*.*\0(*.csv)\0*.csv\0\0\0"s},
        FilterCase{"a:b", "", "(*.a\0b)\0*.a\0b\0\0\0"s}));  // ":" becomes NUL as well

class SaveFileDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/dlgfile-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir = folder;
        owner = std::make_unique<kx::UserControl>("Test#Owner", "Owner");
    }
    void TearDown() override {
        kx::ScriptedSaveDialog = nullptr;
        owner.reset();
        std::filesystem::remove_all(dir);
    }
    // Places the owner window so that its outer rectangle (frame included, as GetWindowRect gives
    // it once the window exists) is the one asked for, in pixels.
    void PlaceOwner(int32_t left, int32_t top, int32_t width, int32_t height) {
        const auto place = [&](int32_t l, int32_t t, int32_t w, int32_t h) {
            owner->Move(l * kx::kTwipsPerPixel, t * kx::kTwipsPerPixel, w * kx::kTwipsPerPixel, h * kx::kTwipsPerPixel);
        };
        place(left, top, width, height);
        std::string path;
        int32_t rc = 0;
        Open(std::nullopt, path, rc);  // a dialog over it makes the owner a real window with a frame
        kx::WindowRect frame;
        ASSERT_TRUE(kx::GetWindowRect(owner->WindowHandle(), frame));
        // A window's position is that of its frame; its size is that of its inside.
        const int32_t dw = (frame.right - frame.left) - width, dh = (frame.bottom - frame.top) - height;
        place(left, top, width - dw, height - dh);
        ASSERT_TRUE(kx::GetWindowRect(owner->WindowHandle(), frame));
        ASSERT_EQ(frame.left, left);
        ASSERT_EQ(frame.top, top);
        ASSERT_EQ(frame.right, left + width);
        ASSERT_EQ(frame.bottom, top + height);
    }
    // Opens the dialog and answers like the user would; returns the rectangle it opened with.
    kx::WindowRect Open(std::optional<std::string> answer, std::string& path, int32_t& rc) {
        kx::WindowRect rect;
        kx::ScriptedSaveDialog = [&](kx::SaveDialogView& view) -> std::optional<std::string> {
            rect = view.dialogRect;
            return answer;
        };
        rc = ombrel::SaveFileDialog(owner->WindowHandle(), "Save File", "", "", "txt", path);
        return rect;
    }

    std::filesystem::path dir;
    std::unique_ptr<kx::UserControl> owner;
};

TEST_F(SaveFileDialogTest, HandsTheKitTheFullStructureAndReturnsTheChosenPath) {
    std::optional<kx::SaveFileRequest> seen;
    std::vector<std::pair<std::string, std::string>> filters;
    kx::ScriptedSaveDialog = [&](kx::SaveDialogView& view) -> std::optional<std::string> {
        seen = view.request;
        filters = view.filters;
        return (dir / "report").string();  // typed without extension
    };
    std::string path = "suggested.txt";
    ASSERT_EQ(ombrel::SaveFileDialog(owner->WindowHandle(), "Save File", "", "", "txt", path), 0);
    EXPECT_EQ(path, (dir / "report.txt").string());

    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->structSize, 76u);
    EXPECT_EQ(seen->owner, owner->WindowHandle());
    EXPECT_EQ(seen->flags, 8390662u | kx::ofn::Explorer | kx::ofn::EnableHook | kx::ofn::NoChangeDir);
    EXPECT_TRUE(seen->flags & kx::ofn::OverwritePrompt);
    EXPECT_EQ(seen->filterIndex, 1u);
    EXPECT_THAT(filters, ElementsAre(Pair("All Files (*.*)", "*.*"), Pair("(*.txt)", "*.txt")));
    ASSERT_EQ(seen->file.size(), 512u);
    EXPECT_EQ(std::string(seen->file.data()), "suggested.txt");
    EXPECT_EQ(seen->file[511], '\0');
    EXPECT_EQ(seen->initialDir, kx::PathService::Instance().ResolveDir(""));
    EXPECT_FALSE(seen->initialDir.empty());
    EXPECT_EQ(seen->title, "Save File");
    EXPECT_EQ(seen->defExt, "txt");
    EXPECT_TRUE(static_cast<bool>(seen->hook));
}

TEST_F(SaveFileDialogTest, CancelAndAPathTooLongForTheBufferLeaveThePathAlone) {
    std::string path = "kept";
    int32_t rc = 0;
    Open(std::nullopt, path, rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(path, "kept");

    Open((dir / std::string(600, 'x')).string(), path, rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(path, "kept");
}

struct CentreCase {
    std::string name;
    int32_t left, top, width, height;  // owner, pixels
    bool moved;
    friend void PrintTo(const CentreCase& c, std::ostream* os) { *os << c.name; }
};

class CentringHookTest : public SaveFileDialogTest, public ::testing::WithParamInterface<CentreCase> {};

TEST_P(CentringHookTest, CentresOverTheOwnerUnlessTheOwnerIsOffTheScreen) {
    const CentreCase& tc = GetParam();
    PlaceOwner(tc.left, tc.top, tc.width, tc.height);
    std::string path;
    int32_t rc = 0;
    const kx::WindowRect r = Open(std::nullopt, path, rc);
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    ASSERT_GT(w, 0);
    if (!tc.moved) {
        // Where the kit opened it, near the owner's top-left corner.
        EXPECT_LE(std::abs(r.left - (tc.left + 20)), 4);
        EXPECT_LE(std::abs(r.top - (tc.top + 20)), 4);
        return;
    }
    // Halving truncates toward zero, also when the dialog is larger than the owner.
    const auto half = [](int32_t d) { return d < 0 ? -((-d) / 2) : d / 2; };
    EXPECT_EQ(r.left, tc.left + half(tc.width - w));
    EXPECT_EQ(r.top, tc.top + half(tc.height - h));
    EXPECT_EQ(r.right - r.left, w);
}

INSTANTIATE_TEST_SUITE_P(
    Owners, CentringHookTest,
    ::testing::Values(CentreCase{"LargeOwner", 100, 50, 1201, 901, true},
                      // Smaller than the dialog: odd negative differences.
                      CentreCase{"SmallOwner", 400, 300, 101, 51, true},
                      CentreCase{"PartlyLeft", -300, 100, 1200, 900, true},  // right edge on the screen
                      CentreCase{"OffLeft", -1000, 100, 500, 400, false},
                      CentreCase{"OffTop", 100, -800, 500, 400, false},
                      CentreCase{"RightEdgeAtZero", -500, 100, 500, 400, false},
                      CentreCase{"RightEdgeAtOne", -499, 100, 500, 400, true}),
    [](const ::testing::TestParamInfo<CentreCase>& info) { return info.param.name; });

TEST_F(SaveFileDialogTest, AfterTheDialogTheHookMovesNothingAndOtherMessagesAreIgnored) {
    PlaceOwner(100, 100, 800, 600);
    owner.reset();  // the dialog has closed and its owner is gone
    kx::UserControl other("Test#Other", "Other");
    other.Move(3000, 3000, 6000, 4500);
    kx::Panel* child = other.Add<kx::Panel>("Child");
    kx::WindowRect before, after;
    ASSERT_TRUE(kx::GetWindowRect(other.WindowHandle(), before));
    EXPECT_EQ(ombrel::CentreDialogHook(child->Widget(), kx::kMsgInitDialog, 0, 0), 0u);
    EXPECT_EQ(ombrel::CentreDialogHook(child->Widget(), 273, 0, 0), 0u);
    ASSERT_TRUE(kx::GetWindowRect(other.WindowHandle(), after));
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
}

}  // namespace
