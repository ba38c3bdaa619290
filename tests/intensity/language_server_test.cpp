// The intensity control's page after language switches reads as one started in that language,
// on the real drav-server.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "intensity/UCOmbrel.h"
#include "platform/framework/AppService.h"
#include "platform/framework/LanguageService.h"
#include "tests/common/DravServerProcess.h"
#include "tests/support/LanguageSwitch.h"

namespace {

// Drives the intensity control through language changes while a server process object lives for
// the length of one test. Probe adds no behaviour; it makes inherited members public so that the
// shared language_switch helpers and the tests can reach them. The language service and the clock
// are singletons that outlive a test, so the fixture sets both back when it ends.
class Probe : public ombrel::UCOmbrel {
public:
    using CAcqModule::KxEParamMode;
    using CAcqModule::KxPModScan;
    using CAcqModule::KxPShowDetails;
    using CAcqModule::KxSResult;
    using CAcqModule::KxSScan;
    using CAcqModule::PnlSetup;
};

class LanguageSwitch : public ::testing::Test {
protected:
    void SetUp() override {
        kx::AppService::Instance().InstallClock(std::make_shared<kx::ScaledClock>(0));
        server = std::make_unique<ombrel::testing::DravServerProcess>();
    }
    void TearDown() override {
        // A test here can end in German, so English is restored before the next one starts.
        kx::LanguageService::Instance().SetLanguage("en");
        server.reset();
        kx::AppService::Instance().InstallClock(nullptr);
    }
    std::unique_ptr<ombrel::testing::DravServerProcess> server;
};

TEST_F(LanguageSwitch, EverySequenceOfSwitchesGivesThePageOfAFreshStart) {
    language_switch::ExpectEverySwitchGivesAFreshPage<Probe>();
}

TEST_F(LanguageSwitch, TheResultTableFollowsTheLanguage) {
    kx::LanguageService::Instance().SetLanguage("en");
    std::unique_ptr<Probe> control = language_switch::StartPage<Probe>(false);
    kx::LanguageService::Instance().SetLanguage("de");
    // The page was started in English, so the German texts below show that the existing table and
    // page were relabelled.
    control->LocalizeControl();
    EXPECT_EQ(control->KxSResult->ColParam(1)->Caption(), "Anr.WL");
    const std::string all = language_switch::Joined(language_switch::Texts(*control));
    for (const char* text : {"Em.Kantenfilter", "Lampe", "Offen", "Äquidistant", "Kopieren"})
        EXPECT_NE(all.find(text), std::string::npos) << text << " not on the German page:\n" << all;
}

}  // namespace
