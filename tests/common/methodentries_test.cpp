// The entry registry against real entry fields on a form.
#include <gtest/gtest.h>

#include <memory>

#include "common/MethodEntries.h"
#include "platform/controls/Container.h"
#include "platform/controls/KxEntry.h"
#include "platform/framework/AppService.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/LanguageService.h"

namespace ombrel {
namespace {

// Finds the registered number by module and key, so the tests compare with whatever number the
// error service holds and not with a literal.
int32_t MessageNumber(const char* key) {
    auto& es = kx::ErrorService::Instance();
    return es.ErrorNumber(es.FindMessage("Method", key));
}

// The form is declared first and the registry last, so the registry is destroyed before the form
// whose entries it points to. The raw entry pointers are good only while the form lives.
class MethodEntriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<kx::UserControl>("Test#UCForm", "UCForm");
        scanType = Choice("KxEScanType", "{Excitation;Emission}");
        start = form->Add<kx::KxEntry>("KxEWLStart");
        end = form->Add<kx::KxEntry>("KxEWLEnd");
        lamp = Choice("KxEAutoLamp", "{On;Off}");
        reg.InitEntries();
    }
    // Drops the bindings while the form and its entries still exist.
    void TearDown() override { reg.ClearEntries(); }

    // The range in braces is the list of choices, separated by semicolons. Its order matters,
    // because translated choices are matched by position.
    kx::KxEntry* Choice(const char* name, const char* range) {
        kx::KxEntry* e = form->Add<kx::KxEntry>(name);
        e->SetCtrlType(kx::ControlType::Choice);
        e->SetRange(range);
        return e;
    }
    // The binding order fixes the 1-based positions other tests count on: ScanType 1, WLStart 2,
    // WLEnd 3, AutoLamp 4. A failed ASSERT here leaves only this helper, and the calling test goes
    // on.
    void BindAll() {
        ASSERT_EQ(reg.BindEntry(*scanType, "ScanType", "Scan Type"), 0);
        ASSERT_EQ(reg.BindEntry(*start, "WLStart", "Scan Start"), 0);
        ASSERT_EQ(reg.BindEntry(*end, "WLEnd", "Scan End"), 0);
        ASSERT_EQ(reg.BindEntry(*lamp, "AutoLamp", "AutoLampOff"), 0);
    }

    std::unique_ptr<kx::UserControl> form;
    kx::KxEntry* scanType = nullptr;
    kx::KxEntry* start = nullptr;
    kx::KxEntry* end = nullptr;
    kx::KxEntry* lamp = nullptr;
    MethodEntries reg;
};

TEST_F(MethodEntriesTest, StoreIntoEmptyMethodAppendsInBindingOrderWithResults) {
    BindAll();
    reg.AddResultDef(kx::AppService::Instance().NewResultDef("Int", kx::DataType::Double, "Int", "#", "t0"), "", 1);
    reg.AddResultDef(std::make_shared<kx::ResultDef>("Temp", kx::DataType::Double, "Temp", "C", "t0"), "given", 7);
    scanType->SetValue(kx::Variant("Emission"));
    start->SetValue(kx::Variant(400.0));
    end->SetValue(kx::Variant(600.0));
    lamp->SetValue(kx::Variant("Off"));

    kx::Method m;
    m.SetResultCount(3);  // replaced by the registry's list
    ASSERT_EQ(reg.StoreEntries(m), 0);

    ASSERT_EQ(m.ResultCount(), 2);
    EXPECT_EQ(m.GetResultDef(1)->Key(), "Int");
    EXPECT_EQ(m.GetResultDef(1)->Flag(), 1);
    EXPECT_EQ(m.GetResultDef(1)->Text(), "t0");  // an empty text keeps the definition's own
    EXPECT_EQ(m.GetResultDef(2)->Text(), "given");
    EXPECT_EQ(m.GetResultDef(2)->Flag(), 7);

    const struct {
        const char* key;
        const char* caption;
        kx::Variant value;
        const char* range;
    } expected[] = {
        {"ScanType", "Scan Type", kx::Variant("Emission"), "{Excitation;Emission}"},
        {"WLStart", "Scan Start", kx::Variant(400.0), ""},
        {"WLEnd", "Scan End", kx::Variant(600.0), ""},
        {"AutoLamp", "AutoLampOff", kx::Variant("Off"), "{On;Off}"},
    };
    ASSERT_EQ(m.ParamCount(), 4);
    // Parameters count from 1 and the table from 0, hence the i - 1.
    for (int32_t i = 1; i <= 4; ++i) {
        const auto& x = expected[i - 1];
        SCOPED_TRACE(x.key);
        EXPECT_EQ(m.Param(i)->Key(), x.key);
        EXPECT_EQ(m.Param(i)->Caption(), x.caption);
        // Comparing as text lets one column hold both numbers and choices. The check after the
        // loop confirms that a number can still be read back as a double.
        EXPECT_EQ(m.ParamValue(i).ToText(), x.value.ToText());
        // An empty range in the table means that the range is not checked, not that it has to be
        // empty.
        if (*x.range != '\0') {
            EXPECT_EQ(m.Param(i)->Range(), x.range);
        }
    }
    EXPECT_DOUBLE_EQ(m.ParamValue(2).ToDouble(), 400.0);
}

TEST_F(MethodEntriesTest, StoreRewritesAnExistingParameterInPlace) {
    BindAll();
    kx::Method m;
    m.SetParamCount(2);
    // No entry is bound to this key, so the store must leave it at position 1 with its value.
    m.SetParam(1, std::make_shared<kx::ParamDesc>("Other", kx::DataType::Double, "Other", "u", 1, "0.0", "", "", true, false, false));
    m.SetParamValue(1, kx::Variant(5.0));
    // The key differs from the bound "ScanType" only in case, so it has to be found and not
    // appended again. Caption, range and value come from the entry; the key's spelling, the unit
    // and the description stay as they were.
    auto old = std::make_shared<kx::ParamDesc>("scantype", kx::DataType::Text, "Old caption", "unit kept", 5, "", "{A;B}", "desc kept", true, false, false);
    m.SetParam(2, old);
    m.SetParamValue(2, kx::Variant("A"));
    scanType->SetValue(kx::Variant("Excitation"));

    ASSERT_EQ(reg.StoreEntries(m), 0);
    ASSERT_EQ(m.ParamCount(), 5);  // Other, ScanType in place, then the three new ones
    EXPECT_EQ(m.Param(1)->Key(), "Other");
    EXPECT_DOUBLE_EQ(m.ParamValue(1).ToDouble(), 5.0);
    EXPECT_EQ(m.Param(2)->Key(), "scantype");
    EXPECT_EQ(m.Param(2)->Unit(), "unit kept");
    EXPECT_EQ(m.Param(2)->Description(), "desc kept");
    EXPECT_EQ(m.Param(2)->Caption(), "Scan Type");
    EXPECT_EQ(m.Param(2)->Range(), "{Excitation;Emission}");
    EXPECT_EQ(m.ParamValue(2).ToText(), "Excitation");
    EXPECT_EQ(m.Param(3)->Key(), "WLStart");

    // A second store into the same method changes no count.
    ASSERT_EQ(reg.StoreEntries(m), 0);
    EXPECT_EQ(m.ParamCount(), 5);
}

TEST_F(MethodEntriesTest, ChoicesTravelInTheBaseLanguageByPosition) {
    // Binding keeps the list shown at that moment as the base list, so it has to happen before the
    // range is replaced by the translated one.
    BindAll();
    // The page was translated after binding: the entry now shows other texts at the same positions.
    scanType->SetRange("{Anregung;Emissionsscan}");
    // "Emissionsscan" is the second choice shown, so the store writes the second text of the base
    // list, "Emission". Loading goes the other way, from the position in the base list to the text
    // shown.
    scanType->SetValue(kx::Variant("Emissionsscan"));
    kx::Method m;
    ASSERT_EQ(reg.StoreEntries(m), 0);
    EXPECT_EQ(m.ParamValue(m.ParamIndex("ScanType")).ToText(), "Emission");
    EXPECT_EQ(m.Param(m.ParamIndex("ScanType"))->Range(), "{Excitation;Emission}");

    m.SetParamValue(m.ParamIndex("ScanType"), kx::Variant("Excitation"));
    ASSERT_EQ(reg.LoadEntries(m), 0);
    EXPECT_EQ(scanType->Value().ToText(), "Anregung");
    // The value is looked up in the base list without regard to case: "EMISSION" matches item 2,
    // and the entry shows its own item 2.
    m.SetParamValue(m.ParamIndex("ScanType"), kx::Variant("EMISSION"));
    ASSERT_EQ(reg.LoadEntries(m), 0);
    EXPECT_EQ(scanType->Value().ToText(), "Emissionsscan");
}

TEST_F(MethodEntriesTest, LoadMatchesKeysWithoutCaseAndIgnoresOthers) {
    BindAll();
    start->SetValue(kx::Variant(1.0));
    end->SetValue(kx::Variant(2.0));
    kx::Method m;
    m.SetParamCount(2);
    m.SetParam(1, std::make_shared<kx::ParamDesc>("wlSTART", kx::DataType::Double, "", "", 1, "", "", "", true, false, false));
    m.SetParamValue(1, kx::Variant(350.0));
    m.SetParam(2, std::make_shared<kx::ParamDesc>("Unknown", kx::DataType::Double, "", "", 1, "", "", "", true, false, false));
    m.SetParamValue(2, kx::Variant(9.0));

    EXPECT_EQ(reg.LoadEntries(m), 0);
    EXPECT_DOUBLE_EQ(start->Value().ToDouble(), 350.0);
    EXPECT_DOUBLE_EQ(end->Value().ToDouble(), 2.0);  // no parameter: keeps its value
    // FindEntry gives the 1-based binding position, here 3 for the third entry bound, and -1 for a
    // key no entry has, even though the method just loaded contains that key.
    EXPECT_EQ(reg.FindEntry("wlend"), 3);
    EXPECT_EQ(reg.FindEntry("Unknown"), -1);
}

TEST_F(MethodEntriesTest, BindingFailuresBindNothing) {
    auto& es = kx::ErrorService::Instance();
    ASSERT_EQ(reg.BindEntry(*start, "WLStart", "Scan Start"), 0);

    // The key differs from the bound one only in case and still counts as a duplicate. The number
    // returned is the registered message's, and the count stays at 1.
    const int32_t dup = reg.BindEntry(*end, "wlstart", "again");
    EXPECT_EQ(dup, MessageNumber("DupID"));
    EXPECT_EQ(es.ErrorText(dup), "Duplicate ID detected");
    EXPECT_EQ(reg.EntryCount(), 1);

    kx::KxEntry* unnamed = form->Add<kx::KxEntry>("KxEUnnamed");
    // This entry was given no ID either, so there is nothing to fall back on for the empty key.
    const int32_t empty = reg.BindEntry(*unnamed, "", "no key");
    EXPECT_EQ(empty, MessageNumber("EmptyID"));
    EXPECT_EQ(es.ErrorText(empty), "Empty ID detected");
    EXPECT_EQ(reg.EntryCount(), 1);

    // An empty key argument binds under the entry's own ID.
    end->SetID("WLEnd");
    // The refused attempt with this same entry left nothing behind, so it can be bound now and
    // takes position 2.
    EXPECT_EQ(reg.BindEntry(*end, "", "Scan End"), 0);
    EXPECT_EQ(reg.FindEntry("WLEND"), 2);
    EXPECT_EQ(reg.EntryAt(2).caption, "Scan End");
    // The entry has no list of choices, so there is no base list to keep.
    EXPECT_TRUE(reg.EntryAt(2).baseList.empty());
    EXPECT_EQ(reg.EntryAt(1).entry, start);
}

TEST_F(MethodEntriesTest, ValidationReportsOneErrorForAnyNumberOfInvalidEntries) {
    BindAll();
    // Square brackets give a numeric interval, unlike the braces of a choice list. With [200;900],
    // 400 and 600 pass, while 100 is below it and 1000 above it.
    start->SetRange("[200;900]");
    end->SetRange("[200;900]");
    start->SetValue(kx::Variant(400.0));
    end->SetValue(kx::Variant(600.0));
    EXPECT_EQ(reg.ValidateEntries(), 0);

    start->SetValue(kx::Variant(100.0));
    end->SetValue(kx::Variant(1000.0));
    // Both entries are invalid now, yet the call returns a single number, the same one
    // InvalidEntryNumber gives.
    const int32_t n = reg.ValidateEntries();
    EXPECT_EQ(n, MessageNumber("InvalidEntry"));
    EXPECT_EQ(n, InvalidEntryNumber());
    EXPECT_EQ(kx::ErrorService::Instance().ErrorText(n), "Invalid entry detected");
}

TEST_F(MethodEntriesTest, InitClearAndDropForgetBindings) {
    BindAll();
    reg.AddResultDef(std::make_shared<kx::ResultDef>("Int", 2, "Int", "#", ""), "", 1);
    auto defs = reg.GetResultDefs();
    EXPECT_EQ(defs->Count(), 1);
    EXPECT_EQ(reg.GetResultDefs(), defs);  // the list itself, not a copy

    reg.InitEntries();  // starts over
    EXPECT_EQ(reg.EntryCount(), 0);
    // Starting over empties the result definitions as well as the entries.
    EXPECT_EQ(reg.GetResultDefs()->Count(), 0);

    BindAll();
    kx::UserControl other("Test#UCOther", "UCOther");
    kx::KxEntry* foreign = other.Add<kx::KxEntry>("KxEForeign");
    // Bound after the form's four entries, this one stands at position 5. Once those are dropped
    // it moves up to 1, so a position must not be kept across a drop.
    ASSERT_EQ(reg.BindEntry(*foreign, "Foreign", ""), 0);
    reg.DropEntriesOf(*form);  // the form goes away; only its own entries leave
    EXPECT_EQ(reg.EntryCount(), 1);
    EXPECT_EQ(reg.FindEntry("Foreign"), 1);

    // The other form is a local of this test and is destroyed before TearDown runs, so its entry
    // has to leave the registry here.
    reg.ClearEntries();
    EXPECT_EQ(reg.EntryCount(), 0);
    kx::Method m;
    EXPECT_EQ(reg.StoreEntries(m), 0);  // nothing bound, nothing written
    EXPECT_EQ(m.ParamCount(), 0);
}

TEST_F(MethodEntriesTest, LoadGoesOnPastParametersItCannotTakeAndReportsTheFailure) {
    BindAll();
    start->SetValue(kx::Variant(1.0));
    lamp->SetValue(kx::Variant("On"));
    // A host may hand over a method whose values are objects: no entry can show one.
    auto object = std::make_shared<kx::ParamDesc>();
    kx::Method m;
    // Appends one parameter: the count grows by one, then the new last slot is filled. The order
    // of the calls below is therefore the order in the method, with a good value after each bad
    // one.
    auto param = [&](const char* key, const kx::Variant& value) {
        const int32_t n = m.ParamCount() + 1;
        m.SetParamCount(n);
        m.SetParam(n, std::make_shared<kx::ParamDesc>(key, kx::DataType::Text, "", "", 1, "", "", "", true, false, false));
        m.SetParamValue(n, value);
    };
    param("ScanType", kx::Variant(object));  // a choice entry
    param("WLEnd", kx::Variant(650.0));
    param("WLStart", kx::Variant(object));  // a number entry
    param("AutoLamp", kx::Variant("Off"));

    const int32_t rc = reg.LoadEntries(m);

    // The last parameter loads without trouble, so the number returned shows that a later success
    // does not wipe out an earlier failure.
    EXPECT_EQ(rc, ax::err::TypeMismatch);
    EXPECT_DOUBLE_EQ(end->Value().ToDouble(), 650.0);  // between the failures
    EXPECT_EQ(lamp->Value().ToText(), "Off");            // after the last one
    EXPECT_DOUBLE_EQ(start->Value().ToDouble(), 1.0);    // a failed one keeps its value
}

// After a switch the registry holds the texts a registry bound in the new language holds:
// captions from the language tables are translated again, captions given as they are stay, and
// a result made with a definition before the switch keeps its texts.
TEST_F(MethodEntriesTest, LocalizeTextsGivesTheTextsOfARegistryBoundInTheNewLanguage) {
    auto& lang = kx::LanguageService::Instance();
    // The same steps bind both registries, so any difference between them can only come from the
    // language switch. LangText marks a caption to be looked up in the language tables; a plain
    // string is taken as it is.
    auto bind = [&](MethodEntries& r) {
        ASSERT_EQ(r.BindEntry(*scanType, "ScanType", LangText{"Scan Type", ""}), 0);
        ASSERT_EQ(r.BindEntry(*start, "WLStart", "as given"), 0);
        ASSERT_EQ(r.BindEntry(*lamp, "AutoLamp", LangText{"AutoLampOff", ""}), 0);
        const auto& app = kx::AppService::Instance();
        r.AddResultDef(app.NewResultDef("Int", kx::DataType::Double, "", "", ""), "", 1, {"Time", ""}, {"Setup", ""});
        r.AddResultDef(app.NewResultDef("Temp", kx::DataType::Double, "Temp", "C", ""), "", 1);
    };
    // Reads the texts through a store into a throwaway method, since that is where they end up.
    // Parameter captions come first in binding order, then each result as "caption [unit]", so
    // index 1 is the caption of WLStart. The lambda returns a value, which rules out ASSERT and
    // leaves EXPECT.
    auto texts = [](const MethodEntries& r) {
        kx::Method m;
        EXPECT_EQ(r.StoreEntries(m), 0);
        std::vector<std::string> out;
        for (int32_t i = 1; i <= m.ParamCount(); ++i) out.push_back(m.Param(i)->Caption());
        for (int32_t i = 1; i <= m.ResultCount(); ++i)
            out.push_back(m.GetResultDef(i)->Caption() + " [" + m.GetResultDef(i)->Unit() + "]");
        return out;
    };
    // Both directions are run, so the test does not depend on the base language being the one the
    // registry was bound in.
    for (const auto& [from, to] : {std::pair{"en", "de"}, std::pair{"de", "en"}}) {
        SCOPED_TRACE(std::string(from) + " -> " + to);
        lang.SetLanguage(from);
        reg.InitEntries();
        bind(reg);
        const std::vector<std::string> before = texts(reg);
        // The shared pointer keeps this definition alive across the switch. For its caption to
        // stay the same, LocalizeTexts has to put another definition into the list and not rewrite
        // this one.
        const kx::ResultDefPtr heldBefore = reg.GetResultDefs()->Item(1);
        const std::string heldCaption = heldBefore->Caption();

        lang.SetLanguage(to);
        reg.LocalizeTexts();
        // Bound only after the switch, this registry gives the texts to compare with.
        MethodEntries fresh;
        fresh.InitEntries();
        bind(fresh);
        EXPECT_EQ(texts(reg), texts(fresh));
        // Guards the comparison above: if the texts were the same in both languages, it would pass
        // without anything being translated.
        EXPECT_NE(texts(reg), before) << "the tables differ for these keys";
        EXPECT_EQ(texts(reg)[1], "as given");
        EXPECT_EQ(heldBefore->Caption(), heldCaption) << "a definition taken before the switch is left as it was";
        // The definition now in the list must still carry the flag given when it was added.
        EXPECT_EQ(reg.GetResultDefs()->Item(1)->Flag(), 1);
        fresh.ClearEntries();
    }
    // The language service is shared by the whole process, so the language is put back for the
    // tests that follow.
    lang.SetLanguage("en");
}

}  // namespace
}  // namespace ombrel
