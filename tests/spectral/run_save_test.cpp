// Saving the result table from its own request: the dialog the user sees, cancel, the default
// extension, the overwrite question, and a failed save shown with its message.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/controls/FileDialog.h"
#include "tests/spectral/run_support.h"

namespace ombrel::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;

// A test here scripts the user's answers to the save dialog, raises the table's save request and
// then looks at the dialogs shown, the files in a fresh folder and the errors the host recorded.
// SetUp loads a small method and puts 12.5 into one cell; the method holds no such number, so
// finding it in a file shows that the table's content was written. Answer has to come before
// SaveRequest, because it installs the hook that takes the dialog's place.
class SaveTableTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        char folder[] = "/tmp/run-save-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir = folder;
        MethodSpec spec;
        spec.start = 400;
        spec.end = 401;
        spec.rows = {{350.0}, {360.0}};
        ASSERT_EQ(module->LoadMethod(MakeMethod(spec)), 0);
        table->SetCell(2, 1, 12.5);
    }
    void TearDown() override {
        // The dialog hook captures this fixture, and a prompt hook may refer to a test's locals,
        // so neither may outlive the test.
        kx::ScriptedSaveDialog = nullptr;
        kx::ScriptedOverwritePrompt = nullptr;
        fs::remove_all(dir);
        ModuleTest::TearDown();
    }
    // The user's answers, one per time the dialog is shown; nullopt cancels.
    void Answer(std::vector<std::optional<std::string>> answers) {
        kx::ScriptedSaveDialog = [this, answers](kx::SaveDialogView& view) -> std::optional<std::string> {
            // The showing is recorded before its answer is picked, so the first one reads
            // answers[0]. Once the answers run out, a further showing counts as cancelled.
            shown.push_back({view.request.title, view.request.owner, view.filters, view.request.filterIndex});
            const size_t k = shown.size() - 1;
            return k < answers.size() ? answers[k] : std::nullopt;
        };
    }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        // The directory order is unspecified, so an exact ElementsAre on this list suits a single
        // file only.
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        return names;
    }

    struct Shown {
        std::string title;
        kx::WindowHandle owner;
        std::vector<std::pair<std::string, std::string>> filters;
        uint32_t filterIndex;
    };
    std::vector<Shown> shown;
    fs::path dir;
};

TEST_F(SaveTableTest, CancelWritesNothingAndShowsNothing) {
    Answer({std::nullopt});
    table->SaveRequest();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Save File");
    EXPECT_EQ(shown[0].owner, module->Surface().WindowHandle());
    EXPECT_THAT(shown[0].filters, ElementsAre(Pair("All Files (*.*)", "*.*"), Pair("(*.txt)", "*.txt")));
    EXPECT_EQ(shown[0].filterIndex, 1u);
    EXPECT_THAT(Files(), IsEmpty());
    EXPECT_THAT(host->errors, IsEmpty());
}

TEST_F(SaveTableTest, ANameWithoutExtensionSavesTheTableAsTxt) {
    Answer({(dir / "result").string()});
    table->SaveRequest();
    EXPECT_THAT(Files(), ElementsAre("result.txt"));
    EXPECT_THAT(Read(dir / "result.txt"), HasSubstr("12.5"));
    EXPECT_THAT(host->errors, IsEmpty());
}

TEST_F(SaveTableTest, AnExistingFileIsReplacedOnlyAfterTheUserAgrees) {
    { std::ofstream(dir / "old.txt") << "keep me"; }
    std::vector<std::string> asked;
    kx::ScriptedOverwritePrompt = [&](const std::string& path) {
        asked.push_back(path);
        return false;
    };
    Answer({(dir / "old.txt").string(), std::nullopt});  // refuses, then cancels the shown-again dialog
    table->SaveRequest();
    EXPECT_THAT(asked, ElementsAre((dir / "old.txt").string()));
    EXPECT_EQ(Read(dir / "old.txt"), "keep me");

    // Answer picks by the size of shown, which is 2 after the refusal and the cancel. Without the
    // clear, the next showing would take index 2 of a one-element list and cancel.
    shown.clear();
    kx::ScriptedOverwritePrompt = [](const std::string&) { return true; };
    Answer({(dir / "old.txt").string()});
    table->SaveRequest();
    EXPECT_THAT(Read(dir / "old.txt"), HasSubstr("12.5"));
    EXPECT_THAT(host->errors, IsEmpty());
}

TEST_F(SaveTableTest, AFailedSaveShowsTheMessageOfItsCode) {
    // A directory cannot be opened for writing as a file, so the save fails whatever rights the
    // user has.
    fs::create_directory(dir / "taken.txt");  // a folder where the file should go
    kx::ScriptedOverwritePrompt = [](const std::string&) { return true; };
    Answer({(dir / "taken.txt").string()});
    table->SaveRequest();

    // A second, direct save of the same path yields the code whose text is expected. As errors is
    // compared afterwards, its single entry also shows that SaveToFile reports nothing to the host
    // itself.
    const int32_t code = table->SaveToFile((dir / "taken.txt").string());
    ASSERT_NE(code, 0);
    EXPECT_THAT(host->errors, ElementsAre(kx::ErrorService::Instance().ErrorText(code)));
    EXPECT_TRUE(fs::is_directory(dir / "taken.txt"));
}

}  // namespace
}  // namespace ombrel::testing
