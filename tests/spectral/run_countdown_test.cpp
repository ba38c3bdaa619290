// The countdown before a timed entry of the spectral run: its text in a language whose unit differs
// from English, and a stop asked for while it counts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/AcqModuleInterface.h"
#include "platform/framework/LanguageService.h"
#include "tests/spectral/run_support.h"

namespace ombrel::testing {
namespace {

using ::testing::ElementsAre;

// Language tables of this program, in place before the language service first starts: German
// with a unit that reads other than the English "s".
const std::filesystem::path kLangDir = [] {
    auto dir = std::filesystem::temp_directory_path() / ("spectral_countdown_lang_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "en.json") << R"({"language": "en", "name": "English", "texts": {}})";
    std::ofstream(dir / "de.json") << R"({"language": "de", "name": "Deutsch", "texts": {)"
                                   << R"("Next measurement in ": "Nächste Messung in ", "UnitSec": "Sek."}})";
    ::setenv("KX_LANG_DIR", dir.c_str(), 1);
    return dir;
}();

class CountdownTest : public ModuleTest {
protected:
    void TearDown() override {
        kx::LanguageService::Instance().SetLanguage("en");
        ModuleTest::TearDown();
    }

    // A five-point scan per entry, each taking two reads (two seconds).
    kx::MethodPtr TimedMethod(const std::vector<double>& seconds) {
        MethodSpec shape;
        shape.start = 400;
        shape.end = 402;
        shape.columns = {{"Time"}};
        shape.rows.clear();
        for (double s : seconds) shape.rows.push_back({s});
        fake->scans.assign(seconds.size(), {"1;2;3;4;5"});
        return MakeMethod(shape);
    }

    int32_t Measure(const kx::MethodPtr& method, const kx::AcqDataPtr& data) {
        auto info = Sample("S1");
        data->AddSample(1, 1, *info);
        return module->MeasureSample(method, 1, 1, info);
    }

    std::vector<std::string> Countdowns(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& s : host->statuses)
            if (s.rfind(prefix, 0) == 0) out.push_back(s);
        return out;
    }
};

TEST_F(CountdownTest, TheCountdownShowsTheUnitOfTheUsersLanguage) {
    kx::LanguageService::Instance().SetLanguage("de");
    auto method = TimedMethod({2.5});
    auto data = StartRun(method);

    ASSERT_EQ(Measure(method, data), 0);
    EXPECT_THAT(Countdowns("Nächste Messung in "),
                ElementsAre("Nächste Messung in 2 Sek.", "Nächste Messung in 1 Sek."));
}

TEST_F(CountdownTest, AStopDuringTheCountdownEndsTheWaitAndTheScanThatFollowsStopsWithTheInstrumentsError) {
    auto method = TimedMethod({0, 10});
    auto data = StartRun(method);
    clock->Advance(12340);
    const int32_t start = kx::AppService::Instance().GetTime();
    // Five seconds before the second entry is due, the user asks to stop.
    clock->OnWait = [&](int64_t fromMs, int64_t) {
        if (fromMs >= (start + 500) * 10) kx::AppService::Instance().RequestStop(true);
    };

    const int32_t rc = Measure(method, data);

    // The countdown itself reports nothing: the stop ends the scan that follows it.
    const int32_t abort = kx::ErrorService::Instance().ErrorNumber(kx::AppService::Instance().AbortCode());
    EXPECT_NE(rc, abort);
    EXPECT_EQ(rc, MessageNumber("DrAV", "Stopped"));
    EXPECT_EQ(Countdowns("Next measurement in ").back(), "Next measurement in 5 s");
    ASSERT_EQ(fake->scanStartTimes.size(), 2u);
    EXPECT_EQ(fake->scanStartTimes[0] - start, 0);
    EXPECT_EQ(fake->scanStartTimes[1] - start, 500);  // at once: the rest of the wait is not waited
    // The second scan still runs and is stopped at its first read.
    std::vector<std::string> afterSecondScan;
    bool second = false;
    int runs = 0;
    for (const auto& c : fake->calls) {
        if (c.text == "Run Scan" && ++runs == 2) second = true;
        if (second && (c.op == "ExecCommand" || c.op == "Stop")) afterSecondScan.push_back(c.op + " " + c.text);
    }
    EXPECT_THAT(afterSecondScan, ElementsAre("ExecCommand Run Scan", "ExecCommand Get Scan.Intensity", "Stop ",
                                             "ExecCommand Get Scan.Intensity"));
    EXPECT_EQ(data->ValueCount(1, 1), 5);  // the first entry stays stored and announced
    EXPECT_EQ(events->Count(dispid::NewDataAvail), 1);
}

}  // namespace
}  // namespace ombrel::testing
