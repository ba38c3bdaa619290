/*
 * Checks text lookup, language switching, reverse lookup from text to key, and the translation of
 * form controls. Tests run the service in a new thread, because it is per thread and reads its
 * environment variables when first used there; a language chosen in one test therefore can't reach
 * the next. Most expectations depend on the wording of the shipped English and German tables,
 * while the environment test writes small tables of its own. Fake controls and forms stand in for
 * the user interface and record the properties that were set.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "platform/framework/ErrorService.h"
#include "platform/framework/LanguageService.h"

namespace kx {
namespace {

// A control with a fixed set of properties, as the kit's controls expose them by name.
class FakeControl : public NamedControl {
public:
    FakeControl(std::string name, int32_t index, std::vector<std::string> props)
        : mName(std::move(name)), mIndex(index) {
        // The names given here are the only properties the control accepts; SetProperty never adds
        // one.
        for (auto& p : props) values[p] = "";
    }
    std::string Name() const override { return mName; }
    int32_t Index() const override { return mIndex; }
    void SetProperty(std::string_view name, const Variant& value) override {
        auto it = values.find(std::string(name));
        // Throws the kind of Failure that LocalizeForm has to absorb and ApplyText has to let
        // through.
        if (it == values.end()) throw Failure(ax::err::MemberNotFound, "no property " + std::string(name));
        it->second = value.ToText();
    }
    std::map<std::string, std::string> values;

private:
    std::string mName;
    int32_t mIndex;
};

class FakeForm : public ControlContainer {
public:
    explicit FakeForm(std::string key) : mKey(std::move(key)) {}
    std::string FormKey() const override { return mKey; }
    int32_t ControlCount() const override { return static_cast<int32_t>(controls.size()); }
    // Indexes from 0, and at() throws for an index out of range. The reference points into the
    // vector, so adding a control may invalidate it.
    NamedControl& ControlAt(int32_t i) override { return controls.at(static_cast<size_t>(i)); }
    std::vector<FakeControl> controls;

private:
    std::string mKey;
};

// The service of a fresh thread, so environment variables are read again.
template <class F>
void InFreshThread(F f) {
    std::thread t(f);
    // Joining first keeps the caller from changing the environment or deleting the tables while f
    // still uses them. An exception that escapes f would end the whole test program, and a failed
    // ASSERT inside f leaves only f.
    t.join();
}

TEST(LanguageService, TranslatesFromTheShippedTables) {
    InFreshThread([] {
        auto& l = LanguageService::Instance();
        EXPECT_EQ(l.Language(), "en");
        EXPECT_EQ(l.Translate("UnitSec", "s"), "s");
        EXPECT_EQ(l.Translate("Setting up instrument...", ""), "Setting up instrument...");
        EXPECT_EQ(l.Translate("NoSuchKey", "Fallback"), "Fallback");
        // With no entry and an empty fallback, the key itself is shown.
        EXPECT_EQ(l.Translate("NoSuchKey", ""), "NoSuchKey");
        auto langs = l.AvailableLanguages();
        EXPECT_NE(std::find(langs.begin(), langs.end(), "de"), langs.end());

        l.SetLanguage("de");
        EXPECT_EQ(l.Language(), "de");
        EXPECT_EQ(l.Translate("Setting up instrument...", ""), "Gerät wird eingerichtet...");
        EXPECT_EQ(l.Translate("Measure sample:", ""), "Messe Probe:");
        EXPECT_EQ(l.Translate("NoSuchKey", "Fallback"), "Fallback");
        // Framework messages follow the language too.
        auto& e = ErrorService::Instance();
        // The message is looked up by number after the switch, so it comes out in German.
        EXPECT_EQ(e.ErrorText(e.NumberOf("Run", "Stop")), "Lauf angehalten");

        try {
            l.SetLanguage("xx");
            FAIL() << "a missing table must fail";
        } catch (const Failure& f) {
            EXPECT_EQ(f.Number(), e.NumberOf("Framework", "BadLanguage"));
            EXPECT_NE(f.Description().find("xx.json"), std::string::npos) << f.Description();
        }
        EXPECT_THROW(l.SetLanguage("../en"), Failure);
        // Neither failed switch may disturb the language in use: a table has to load before it
        // replaces the current one.
        EXPECT_EQ(l.Language(), "de");
    });
}

// What a language switch needs: the menu names the languages, and a text shown in one language
// leads back to the key it was translated from.
TEST(LanguageService, LanguagesHaveNamesAndTextsLeadBackToTheirKeys) {
    InFreshThread([] {
        auto& l = LanguageService::Instance();
        EXPECT_EQ(l.LanguageName("en"), "English");
        EXPECT_EQ(l.LanguageName("de"), "Deutsch");
        EXPECT_EQ(l.LanguageName("xx"), "xx") << "no table: the code";
        l.SetLanguage("de");
        // Several keys can share one German text, so the reverse lookup needs a fixed preference;
        // the cases cover ties, a text equal to its key, and texts with no key.
        const struct {
            const char* text;
            const char* key;
        } cases[] = {
            {"Em.Kantenfilter", "Em.Cutoff"},
            {"Anr.WL", "Ex.WL"},   // "ExWl" gives it too; the key that is its own English text wins
            {"Ende", "End"},       // and "ScanEnd"
            {"Lampe", "Lamp"},
            {"Em.WL", "Em.WL"},    // a text that is its own key
            {"ExWl", ""},          // no key gives it
            {"", ""},
        };
        for (const auto& c : cases) EXPECT_EQ(l.TextKey(c.text), c.key) << c.text;
        l.SetLanguage("en");
        // Reverse lookup follows the current language, so a caller switching languages must find
        // the key before the switch and translate it afterwards.
        EXPECT_EQ(l.TextKey("Ex.WL"), "Ex.WL");
        EXPECT_EQ(l.Translate(l.TextKey("Em.Cutoff"), ""), "Em.Cutoff");
    });
}

TEST(LanguageService, EnvironmentPicksLanguageAndFolder) {
    namespace fs = std::filesystem;
    // The process id keeps test programs running at the same time out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("kx-lang-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the table is complete on disk
    // before a service reads it.
    std::ofstream(dir / "en.json") << R"({"texts": {"UnitSec": "sec"}})";
    std::ofstream(dir / "fr.json") << R"({"texts": {"Setup": "Configuration"}})";
    // A number where a text belongs makes this table invalid, although it is valid JSON.
    std::ofstream(dir / "bad.json") << R"({"texts": {"Setup": 5}})";
    ::setenv("KX_LANG_DIR", dir.c_str(), 1);
    ::setenv("KX_LANG", "fr", 1);
    InFreshThread([] {
        auto& l = LanguageService::Instance();
        EXPECT_EQ(l.Language(), "fr");
        EXPECT_EQ(l.Translate("Setup", ""), "Configuration");
        EXPECT_EQ(l.Translate("UnitSec", ""), "sec") << "a key missing in French reads as English";
        EXPECT_THROW(l.SetLanguage("bad"), Failure);
        EXPECT_EQ(l.Language(), "fr");
    });
    ::setenv("KX_LANG", "bad", 1);
    // An unusable table named by the environment falls back to English at startup, whereas
    // SetLanguage throws for the same table.
    InFreshThread([] { EXPECT_EQ(LanguageService::Instance().Language(), "en"); });
    ::unsetenv("KX_LANG");
    ::unsetenv("KX_LANG_DIR");
    // The variables are cleared before the folder goes, so services started by later tests don't
    // look for tables here.
    fs::remove_all(dir);
}

TEST(LanguageService, TextTableAndLocalizeForm) {
    InFreshThread([] {
        auto& l = LanguageService::Instance();
        l.SetLanguage("de");
        TextNodePtr root = l.GetTextTable();
        // Form positions count from 1 and -1 means not found, so 0 is never a valid answer.
        int32_t f = root->FindForm("dravombrel3d#ucombrel3d");
        ASSERT_GT(f, 0);
        EXPECT_EQ(root->FindForm("NoSuchForm#X"), -1);
        TextNodePtr form = root->FormNode(f);
        TextNodePtr button = form->ControlNode("KxPModScan", "1");
        ASSERT_TRUE(button);
        ASSERT_EQ(button->TextCount(), 1);
        EXPECT_EQ(button->PropName(1), "Caption");
        EXPECT_EQ(button->PropText(1), "Param. hinzu");
        // The control index is part of the lookup: an entry stored under index "1" isn't found
        // with an empty index.
        EXPECT_FALSE(form->ControlNode("KxPModScan", ""));
        // Property positions also count from 1, so with a single text, 2 is already out of range.
        EXPECT_THROW(button->PropName(2), Failure);

        FakeForm dlg("DlgAddParam");
        dlg.controls.emplace_back("OKButton", -1, std::vector<std::string>{"Caption"});
        // Placed before KxEAvailParam on purpose: that later control gets its caption only if the
        // loop carries on after this one fails.
        dlg.controls.emplace_back("CancelButton", -1, std::vector<std::string>{});  // lacks the property
        dlg.controls.emplace_back("KxEAvailParam", -1, std::vector<std::string>{"Caption"});
        dlg.controls.emplace_back("Unlisted", -1, std::vector<std::string>{"Caption"});
        l.LocalizeForm(dlg);
        EXPECT_EQ(dlg.controls[0].values["Caption"], "OK");
        EXPECT_EQ(dlg.controls[2].values["Caption"], "Parameter");
        // A control without an entry in the table keeps the text it had.
        EXPECT_EQ(dlg.controls[3].values["Caption"], "");

        FakeControl c("X", -1, {"Caption"});
        l.ApplyText(c, "Caption", "Abbrechen");
        EXPECT_EQ(c.values["Caption"], "Abbrechen");
        // Called directly, ApplyText reports the missing property that LocalizeForm passes over.
        EXPECT_THROW(l.ApplyText(c, "ToolTip", "x"), Failure);
    });
}

}  // namespace
}  // namespace kx
