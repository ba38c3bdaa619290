// The countdown before a timed entry of the intensity run, in a language whose unit differs from
// English: this control writes the unit as it stands.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/framework/LanguageService.h"
#include "tests/intensity/intensity_support.h"

namespace ombrel::testing {
namespace {

using ::testing::ElementsAre;

// Language tables of this program, in place before the language service first starts: German
// with a unit that reads other than the English "s".
const std::filesystem::path kLangDir = [] {
    auto dir = std::filesystem::temp_directory_path() / ("intensity_countdown_lang_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "en.json") << R"({"language": "en", "name": "English", "texts": {}})";
    std::ofstream(dir / "de.json") << R"({"language": "de", "name": "Deutsch", "texts": {)"
                                   << R"("Next measurement in ": "Nächste Messung in ", "UnitSec": "Sek."}})";
    ::setenv("KX_LANG_DIR", dir.c_str(), 1);
    return dir;
}();

class IntensityCountdownTest : public IntensityTest {
protected:
    void TearDown() override {
        kx::LanguageService::Instance().SetLanguage("en");
        IntensityTest::TearDown();
    }
};

TEST_F(IntensityCountdownTest, TheCountdownTextIsTranslatedButItsUnitIsNot) {
    kx::LanguageService::Instance().SetLanguage("de");
    ASSERT_EQ(kx::LanguageService::Instance().Translate("UnitSec", "s"), "Sek.");
    auto method = EntryMethod({{"Time"}}, {{2.5}});
    auto data = StartRun(method);

    ASSERT_EQ(Measure(method, data, 3, 1, "S"), 0);
    EXPECT_THAT(host->statuses, ElementsAre("Measure sample: S", "Nächste Messung in 2 s", "Nächste Messung in 1 s",
                                            "Measure sample", ""));
}

}  // namespace
}  // namespace ombrel::testing
