// Switching the language at run time gives the page a control started in that language has:
// captions, choice lists, grid headers, the instrument panel with its values, the graph's axes and
// the views' context menus, over en -> de -> en and de -> en -> de, on the real drav-server.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

#include <memory>
#include <string>
#include <vector>

#include "platform/framework/AppService.h"
#include "platform/framework/LanguageService.h"
#include "tests/common/DravServerProcess.h"
#include "tests/spectral/frame_support.h"
#include "tests/support/LanguageSwitch.h"

namespace {

using frame_test::Probe;

class LanguageSwitch : public ::testing::Test {
protected:
    void SetUp() override {
        kx::AppService::Instance().InstallClock(std::make_shared<kx::ScaledClock>(0));
        server = std::make_unique<ombrel::testing::DravServerProcess>();
    }
    void TearDown() override {
        kx::LanguageService::Instance().SetLanguage("en");
        server.reset();
        kx::AppService::Instance().InstallClock(nullptr);
    }
    std::unique_ptr<ombrel::testing::DravServerProcess> server;
};

TEST_F(LanguageSwitch, EverySequenceOfSwitchesGivesThePageOfAFreshStart) {
    language_switch::ExpectEverySwitchGivesAFreshPage<Probe>();
}

TEST_F(LanguageSwitch, TheTwoLanguagesReadDifferentlyAndEveryCaptionFits) {
    kx::LanguageService::Instance().SetLanguage("de");
    std::unique_ptr<Probe> german = language_switch::StartPage<Probe>(true);
    const std::vector<std::string> de = language_switch::Texts(*german);
    const std::string all = language_switch::Joined(de);
    for (const char* text : {"Em.Kantenfilter", "Lampe", "Em.Spiegel", "Offen", "Ein", "Flexibel", "Kopieren",
                             "Tabelle zeigen", "Anr.WL"})
        EXPECT_NE(all.find(text), std::string::npos) << text << " not on the German page:\n" << all;
    for (const char* text : {"Lamp|", "Open", "Show Graph", "Copy|", "Flexible"})
        EXPECT_EQ(all.find(text), std::string::npos) << text << " is English on the German page";
    // No caption on the page is cut, the instrument panel's "Em.Kantenfilter" and "Scan X-Achse" above all.
    QWidget* page = german->Surface().Widget();
    for (QLabel* l : page->findChildren<QLabel*>()) {
        if (!l->isVisibleTo(page) || l->text().isEmpty() || l->width() < 2) continue;
        EXPECT_LE(l->fontMetrics().horizontalAdvance(l->text()), l->width()) << l->text().toStdString();
    }
    for (QPushButton* b : page->findChildren<QPushButton*>()) {
        if (!b->isVisibleTo(page) || b->text().isEmpty()) continue;
        EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()) + 8, b->width()) << b->text().toStdString();
    }
    kx::LanguageService::Instance().SetLanguage("en");
    std::unique_ptr<Probe> english = language_switch::StartPage<Probe>(true);
    EXPECT_NE(language_switch::Texts(*english), de);
}

}  // namespace
