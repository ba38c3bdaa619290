// The instrument panel: setup entries from descriptors, current setup, defaults, loading, texts.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/controls/Container.h"
#include "platform/controls/KxEntry.h"
#include "platform/controls/UCDRAV.h"
#include "platform/framework/LanguageService.h"
#include "tests/support/UserInput.h"

using namespace kx;

namespace {

// Language tables of this test, in place before the language service first starts.
const std::filesystem::path kLangDir = [] {
    // The process id in the directory name keeps test processes that run at the same time from
    // sharing tables.
    auto dir = std::filesystem::temp_directory_path() / ("kit_lang_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Each temporary stream closes at the end of its own statement, so both tables are complete on
    // disk before the variable names the directory. The English table holds no texts, so captions
    // written in English have nothing to look up there.
    std::ofstream(dir / "en.json") << R"({"language": "en", "name": "English", "texts": {}})";
    std::ofstream(dir / "de.json")
        << R"({"language": "de", "name": "Deutsch", "texts": {"Ex. Slit": "Anr.-Spalt", "Instrument": "Gerät", "Open": "Offen"}})";
    ::setenv("KX_LANG_DIR", dir.c_str(), 1);
    return dir;
}();

ParamDescPtr Desc(const std::string& key, int32_t type, const std::string& caption, const std::string& unit,
                  const std::string& range) {
    // Only the first character of the range decides the control: "{Open;290 nm;350 nm}" gives a
    // Choice, while "[1;20]" and an empty range give a Number, even for a Text parameter.
    return std::make_shared<ParamDesc>(key, type, caption, unit,
                                       range.rfind('{', 0) == 0 ? ControlType::Choice : ControlType::Number, "0.0",
                                       range, "", false, false, false);
}

// GoogleTest builds a new fixture for each test, so no setup carries over. The form must stay
// declared before the panel, because members are initialised in that order and the panel is added
// to the form.
struct PanelFixture : ::testing::Test {
    UserControl form{"T#U", "U"};
    UCDRAV* panel = form.Add<UCDRAV>("UCDRAV");

    // The language service is shared by the whole process, so a test that ends in German would
    // change the captions the next one sees. TearDown also runs after a failed ASSERT.
    void TearDown() override { LanguageService::Instance().SetLanguage("en"); }

    // ExWl is left out on purpose of this list, which lets the tests see that the panel keeps that
    // entry by itself and puts it last.
    ParamDescListPtr Description() const {
        auto list = std::make_shared<ParamDescList>();
        list->Add(Desc("ExSlit", DataType::Double, "Ex. Slit", "nm", "[1;20]"));
        list->Add(Desc("EmWl", DataType::Double, "Em. WL", "nm", "[200;900]"));
        list->Add(Desc("EmFilter", DataType::Text, "Em. Filter", "", "{Open;290 nm;350 nm}"));
        list->Add(Desc("Voltage", DataType::Double, "Voltage", "V", "[200;1000]"));
        return list;
    }
    // Has values for ExSlit and Voltage only, so EmWl and EmFilter must get theirs from elsewhere.
    // The captions are empty here, and the texts shown come from the description.
    InstInfoPtr Instrument() const {
        auto info = std::make_shared<InstInfo>();
        info->SetInstType("DRAV");
        info->SetInstSerial("SIM-0001");
        info->Setup()->AddEntry(Desc("ExSlit", DataType::Double, "", "", ""), 5.0);
        info->Setup()->AddEntry(Desc("Voltage", DataType::Double, "", "", ""), 700.0);
        return info;
    }
    // Flattens a setup into key and value pairs in its own order, so one comparison checks keys,
    // values and sequence together. Item and ValueAt count from 1.
    static std::vector<std::pair<std::string, Variant>> Items(const SampleInfo& s) {
        std::vector<std::pair<std::string, Variant>> out;
        for (int32_t i = 1; i <= s.Count(); ++i) out.emplace_back(s.Item(i)->Key(), s.ValueAt(i));
        return out;
    }
    // Relies on each entry's widget carrying its key as object name. The search goes through all
    // levels below the panel, is case-sensitive and gives null when no such entry exists.
    QWidget* EntryWidget(const std::string& key) const {
        return panel->Widget()->findChild<QWidget*>(QString::fromStdString(key));
    }
};

TEST_F(PanelFixture, TheWavelengthsAreThereBeforeAnyDescription) {
    auto setup = panel->CurrentSetup();
    EXPECT_EQ(Items(*setup), (std::vector<std::pair<std::string, Variant>>{{"ExWl", 350.0}, {"EmWl", 450.0}}));
    EXPECT_EQ(setup->Item(1)->Unit(), "nm");
    EXPECT_THROW(panel->SetParamValue("ExSlit", 5.0), Failure);
    // Keys match without regard to case: "emwl" changes the entry that is read back as "EmWl".
    panel->SetParamValue("emwl", 400.0);
    EXPECT_EQ(panel->CurrentSetup()->Value("EmWl"), Variant(400.0));
}

TEST_F(PanelFixture, OneEntryPerDescriptorWithTheInstrumentsValues) {
    // Set before the description arrives and different from the built-in 450, so the 480 expected
    // below can only be a value that was kept.
    panel->SetParamValue("EmWl", 480.0);
    panel->SetInstInfo(Instrument());
    panel->SetSetupDesc(Description());
    panel->SetViewMode(2);
    // Known keys keep their value; new ones take the instrument's, else a value in range.
    EXPECT_EQ(Items(*panel->CurrentSetup()),
              (std::vector<std::pair<std::string, Variant>>{{"ExSlit", 5.0},
                                                           {"EmWl", 480.0},
                                                           {"EmFilter", "Open"},
                                                           {"Voltage", 700.0},
                                                           {"ExWl", 350.0}}));
    for (const char* key : {"ExSlit", "EmWl", "EmFilter", "Voltage", "ExWl"})
        EXPECT_NE(EntryWidget(key), nullptr) << key;
    EXPECT_EQ(EntryWidget("EmFilter")->findChild<QComboBox*>()->count(), 3);
    EXPECT_TRUE(panel->Widget()->findChild<QLabel*>()->text().contains("SIM-0001"));
    EXPECT_EQ(form.ControlCount(), 1) << "the entries are the panel's own";

    // A user's typing reaches the current setup; the set handed out is a copy.
    auto* edit = EntryWidget("Voltage")->findChild<QLineEdit*>();
    // 850 lies inside the range [200;1000] and differs from the instrument's 700, so the value
    // read next must come from the typing.
    user_input::Type(edit, "850");
    auto setup = panel->CurrentSetup();
    EXPECT_EQ(setup->Value("Voltage"), Variant(850.0));
    // Caption and value are both changed, since a copy that still shared its descriptors would
    // protect the value but not the caption.
    setup->Item(1)->SetCaption("changed");
    setup->SetValue("ExSlit", 1.0);
    EXPECT_EQ(panel->CurrentSetup()->Item(1)->Caption(), "Ex. Slit");
    EXPECT_EQ(panel->CurrentSetup()->Value("ExSlit"), Variant(5.0));

    // A second description drops what it no longer has, except the wavelengths.
    auto list = std::make_shared<ParamDescList>();
    list->Add(Desc("Voltage", DataType::Double, "Voltage", "V", "[200;1000]"));
    // Voltage keeps the typed 850 instead of going back to the instrument's 700. The wavelengths
    // missing from the list follow the described entries, EmWl before ExWl.
    panel->SetSetupDesc(list);
    EXPECT_EQ(Items(*panel->CurrentSetup()),
              (std::vector<std::pair<std::string, Variant>>{{"Voltage", 850.0}, {"EmWl", 480.0}, {"ExWl", 350.0}}));
    // No events are processed after the second description, so the old widget must have left the
    // panel's children by the time the call returns; one merely waiting for deferred deletion
    // would still be found.
    EXPECT_EQ(EntryWidget("ExSlit"), nullptr);
}

TEST_F(PanelFixture, ResetAndLoadSetTheValues) {
    panel->SetInstInfo(Instrument());
    panel->SetSetupDesc(Description());
    // Both values are moved off their defaults first, otherwise the reset would have nothing to
    // show. The two keys cover both sources: the instrument gives ExSlit, the panel itself gives
    // EmWl.
    panel->SetParamValue("ExSlit", 10.0);
    panel->SetParamValue("EmWl", 500.0);
    panel->ResetSetup();
    auto reset = panel->CurrentSetup();
    EXPECT_EQ(reset->Value("ExSlit"), Variant(5.0)) << "the instrument's default";
    EXPECT_EQ(reset->Value("EmWl"), Variant(450.0)) << "built in";

    SampleInfo method;
    method.AddEntry(Desc("ScanType", DataType::Text, "Scan Type", "", ""), "Emission");
    // The lower-case key has to reach the EmFilter entry, as it does in SetParamValue.
    method.AddEntry(Desc("emfilter", DataType::Text, "", "", ""), "350 nm");
    method.AddEntry(Desc("ExWl", DataType::Double, "", "", ""), 365.0);
    panel->LoadSetup(method);
    auto loaded = panel->CurrentSetup();
    EXPECT_EQ(loaded->Value("EmFilter"), Variant("350 nm"));
    EXPECT_EQ(loaded->Value("ExWl"), Variant(365.0));
    EXPECT_EQ(loaded->IndexOf("ScanType"), -1) << "keys the panel does not know are not taken";
    // Checks the control as well as the setup, because a load that changed only the stored value
    // would leave the old choice on screen.
    EXPECT_EQ(EntryWidget("EmFilter")->findChild<QComboBox*>()->currentText(), "350 nm");
}

TEST_F(PanelFixture, LocalizeTranslatesTheCaptions) {
    panel->SetInstInfo(Instrument());
    panel->SetSetupDesc(Description());
    LanguageService::Instance().SetLanguage("de");
    panel->Localize();
    EXPECT_EQ(EntryWidget("ExSlit")->findChild<QLabel*>()->text(), "Anr.-Spalt");
    EXPECT_EQ(EntryWidget("Voltage")->findChild<QLabel*>()->text(), "Voltage") << "no translation: as described";
    // The search stops at direct children, so the labels inside the entries cannot be taken for
    // the panel's own heading.
    EXPECT_TRUE(panel->Widget()->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly)->text().startsWith("Gerät"));
    // As the setup of a panel described in German reads.
    EXPECT_EQ(panel->CurrentSetup()->Item(1)->Caption(), "Anr.-Spalt");
    // The key stays as it is in every language, since values are found by it; only the caption
    // follows the language.
    EXPECT_EQ(panel->CurrentSetup()->Item(1)->Key(), "ExSlit");
}

// A panel described in one language and switched to another reads as one described in that one;
// its choices show translated while the setup keeps the instrument's own.
TEST_F(PanelFixture, SwitchingBackAndForthGivesThePanelOfThatLanguage) {
    // Takes a snapshot of all labels and combo boxes in child order, with the current choice ahead
    // of the full list. Widgets are looked up again on each call, so it holds no pointers to
    // entries that may have been rebuilt.
    auto texts = [this] {
        std::vector<std::string> out;
        for (QWidget* w : panel->Widget()->findChildren<QWidget*>()) {
            if (auto* l = qobject_cast<QLabel*>(w)) out.push_back(l->text().toStdString());
            if (auto* c = qobject_cast<QComboBox*>(w)) {
                out.push_back(c->currentText().toStdString());
                for (int i = 0; i < c->count(); ++i) out.push_back(c->itemText(i).toStdString());
            }
        }
        return out;
    };
    auto& lang = LanguageService::Instance();
    for (const char* start : {"en", "de"}) {
        // The conversion to std::string makes this compare the characters; two plain char pointers
        // would be compared by address.
        const char* other = std::string(start) == "en" ? "de" : "en";
        lang.SetLanguage(start);
        panel->SetInstInfo(Instrument());
        // Described as the instrument proxy hands it over: captions in the language of the moment.
        ParamDescListPtr desc = Description();
        // Only the captions are translated. The choices inside the range stay in the instrument's
        // words, so "Open" is still "Open" in a German description.
        for (int32_t i = 1; i <= desc->Count(); ++i) desc->Item(i)->SetCaption(lang.Translate(desc->Item(i)->Caption()));
        panel->SetSetupDesc(desc);
        panel->SetParamValue("EmFilter", "290 nm");
        const std::vector<std::string> first = texts();
        lang.SetLanguage(other);
        panel->Localize();
        lang.SetLanguage(start);
        // After the full round trip every text must match the first snapshot. A caption such as
        // "Anr.-Spalt" has no entry in the English table, so translating whatever is on screen
        // would not bring "Ex. Slit" back.
        panel->Localize();
        EXPECT_EQ(texts(), first) << start;
    }
    lang.SetLanguage("de");
    // Unlike in the loop, the captions arrive in English while German is active. EmFilter is
    // already known, so it keeps "290 nm", which the table does not translate.
    panel->SetSetupDesc(Description());
    panel->Localize();
    auto* filter = EntryWidget("EmFilter")->findChild<QComboBox*>();
    EXPECT_EQ(filter->itemText(0), "Offen");
    EXPECT_EQ(filter->currentText(), "290 nm");
    ASSERT_TRUE(user_input::PickWithMouse(filter, 0));  // the translated choice goes back as the instrument names it
    EXPECT_EQ(panel->CurrentSetup()->Value("EmFilter"), Variant("Open"));
}

}  // namespace
