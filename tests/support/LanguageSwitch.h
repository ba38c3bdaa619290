#pragma once
// The language test both controls run: a page brought up as the desktop host does it, switched
// from language to language, must read exactly as a page started in the language it ends in.
// P: the control with KxPShowDetails, KxEParamMode, KxSScan, KxPModScan and PnlSetup reachable; a drav-server
// must be listening.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QTableView>

#include <memory>
#include <string>
#include <vector>

#include "platform/controls/Clipboard.h"
#include "platform/framework/InstInfo.h"
#include "platform/framework/LanguageService.h"
#include "platform/framework/Method.h"
#include "tests/support/PageTexts.h"
#include "tests/support/UserInput.h"

namespace language_switch {

// What the user sets up before the switches.
struct Setup {
    bool flexible = false;  // "Flexible" picked in Scan Y-Axis with the mouse
    const char* sweep = nullptr;  // a parameter typed into the equidistant grid's first cell
    std::string Name() const {
        return std::string(flexible ? "flexible" : "equidistant") + (sweep ? std::string(", sweeping ") + sweep : "");
    }
};

// In the language of the moment.
template <class P>
std::unique_ptr<P> StartPage(const Setup& setup) {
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
    auto* grid = static_cast<QTableView*>(control->KxSScan->Widget());
    if (setup.flexible) {
        EXPECT_TRUE(user_input::PickWithMouse(control->KxEParamMode->Widget()->template findChild<QComboBox*>(), 1));
        EXPECT_TRUE(control->ListMode());
        // One entry, so that the page stores a method.
        user_input::Click(control->KxPModScan[2]->Widget());  // "Add Point"
        user_input::TypeIntoCell(grid, 0, 0, "350");
    }
    if (setup.sweep) {
        EXPECT_TRUE(user_input::PickInCell(grid, 0, 0, setup.sweep));
        EXPECT_EQ(control->KxSScan->Cell(1, 1).ToText(), setup.sweep);
    }
    return control;
}

template <class P>
std::unique_ptr<P> StartPage(bool flexible) {
    return StartPage<P>(Setup{flexible});
}

// The clipboard text of Copy Method, chosen from the setup panel's right-button menu.
template <class P>
std::string CopiedMethod(P& control) {
    kx::clipboard::Empty();
    const QString item = QString::fromStdString(kx::LanguageService::Instance().Translate("Copy Method", ""));
    EXPECT_TRUE(user_input::ChooseFromContextMenu(control.PnlSetup->Widget(), item, QPoint(5, 5)));
    return kx::clipboard::Text();
}

// What the page stores of its texts into a method: the parameters' and results' captions and units.
template <class P>
std::vector<std::string> StoredTexts(P& control) {
    auto m = std::make_shared<kx::Method>();
    EXPECT_EQ(control.UpdateMethod(m), 0);
    std::vector<std::string> out;
    for (int32_t i = 1; i <= m->ParamCount(); ++i)
        out.push_back("param " + m->Param(i)->Key() + ": " + m->Param(i)->Caption() + " [" + m->Param(i)->Unit() + "]");
    for (int32_t i = 1; i <= m->ResultCount(); ++i)
        out.push_back("result " + m->GetResultDef(i)->Key() + ": " + m->GetResultDef(i)->Caption() + " [" +
                      m->GetResultDef(i)->Unit() + "]");
    return out;
}

template <class P>
std::vector<std::string> Texts(P& control) {
    return page_texts::Collect(control.Surface().Widget());
}

// en -> de -> en and de -> en -> de, in both parameter modes and with a swept parameter whose key
// is an English word: after each switch the page, the text Copy Method gives and the texts the
// page stores read as those of a fresh one.
template <class P>
void ExpectEverySwitchGivesAFreshPage() {
    auto& lang = kx::LanguageService::Instance();
    const std::vector<std::vector<const char*>> sequences = {{"en", "de", "en"}, {"de", "en", "de"}};
    for (const Setup setup : {Setup{false}, Setup{true}, Setup{false, "Time"}}) {
        for (const auto& seq : sequences) {
            lang.SetLanguage(seq[0]);
            std::unique_ptr<P> switched = StartPage<P>(setup);
            std::string path = seq[0];
            for (size_t i = 1; i < seq.size(); ++i) {
                path += std::string(" -> ") + seq[i];
                SCOPED_TRACE(path + ", " + setup.Name());
                lang.SetLanguage(seq[i]);
                switched->LocalizeControl();
                const std::vector<std::string> now = Texts(*switched);
                const std::string copied = CopiedMethod(*switched);
                const std::vector<std::string> stored = StoredTexts(*switched);
                std::unique_ptr<P> fresh = StartPage<P>(setup);
                EXPECT_EQ(now, Texts(*fresh));
                const std::string freshCopy = CopiedMethod(*fresh);
                EXPECT_NE(freshCopy.find(lang.Translate("Scan Mode", "") + "\t"), std::string::npos) << freshCopy;
                EXPECT_EQ(copied, freshCopy);
                EXPECT_EQ(stored, StoredTexts(*fresh));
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
