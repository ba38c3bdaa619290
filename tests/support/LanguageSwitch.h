#pragma once
// The language test both controls run: a page brought up as the desktop host does it, switched
// from language to language, must read exactly as a page started in the language it ends in.
// P: the control with KxPShowDetails and KxEParamMode reachable; a drav-server must be listening.

#include <gtest/gtest.h>

#include <QComboBox>

#include <memory>
#include <string>
#include <vector>

#include "platform/framework/InstInfo.h"
#include "platform/framework/LanguageService.h"
#include "tests/support/PageTexts.h"
#include "tests/support/UserInput.h"

namespace language_switch {

// In the language of the moment; flexible: the user picks "Flexible" in Scan Y-Axis with the mouse.
template <class P>
std::unique_ptr<P> StartPage(bool flexible) {
    auto control = std::make_unique<P>();
    EXPECT_EQ(control->SetupModule(std::make_shared<kx::UserCfg>(), std::make_shared<kx::Rights>()), 0);
    EXPECT_EQ(control->SetInstrument(1, std::make_shared<kx::InstInfo>()), 0);
    control->Proxy()->Initialize(kx::InstInfo());
    EXPECT_EQ(control->Proxy()->WaitInitialized(), 0);
    control->LocalizeControl();
    EXPECT_EQ(control->UpdateConfigDisplay(), 0);
    control->ClearMethod();
    control->Surface().Move(0, 0, 1280 * 15, 900 * 15);
    control->DisplayPage(1, false);
    control->Surface().Widget()->show();
    user_input::Click(control->KxPShowDetails->Widget());
    if (flexible) {
        EXPECT_TRUE(user_input::PickWithMouse(control->KxEParamMode->Widget()->template findChild<QComboBox*>(), 1));
        EXPECT_TRUE(control->ListMode());
    }
    return control;
}

template <class P>
std::vector<std::string> Texts(P& control) {
    return page_texts::Collect(control.Surface().Widget());
}

// en -> de -> en and de -> en -> de, in both parameter modes: after each switch the page reads
// as a fresh one.
template <class P>
void ExpectEverySwitchGivesAFreshPage() {
    auto& lang = kx::LanguageService::Instance();
    const std::vector<std::vector<const char*>> sequences = {{"en", "de", "en"}, {"de", "en", "de"}};
    for (bool flexible : {false, true}) {
        for (const auto& seq : sequences) {
            lang.SetLanguage(seq[0]);
            std::unique_ptr<P> switched = StartPage<P>(flexible);
            for (size_t i = 1; i < seq.size(); ++i) {
                lang.SetLanguage(seq[i]);
                switched->LocalizeControl();
                const std::vector<std::string> now = Texts(*switched);
                std::unique_ptr<P> fresh = StartPage<P>(flexible);
                EXPECT_EQ(now, Texts(*fresh)) << seq[0] << " then " << seq[i] << (flexible ? ", flexible" : "");
            }
        }
    }
    lang.SetLanguage("en");
}

inline std::string Joined(const std::vector<std::string>& texts) {
    std::string s;
    for (const auto& t : texts) s += t + "\n";
    return s;
}

}  // namespace language_switch
