// The add-parameter dialog with its real controls, answered through the scripted modal loop.
#include <gtest/gtest.h>

#include <functional>

#include "common/DlgAddParam.h"
#include "common/ScanParams.h"
#include "platform/controls/Container.h"
#include "platform/framework/LanguageService.h"
#include "platform/framework/NumberService.h"

namespace ombrel {
namespace {

// Builds the list of parameters already in use. The tests vary only the keys; the other arguments
// are the same for every entry.
kx::ParamDescListPtr Used(std::initializer_list<const char*> keys) {
    auto list = std::make_shared<kx::ParamDescList>();
    for (const char* k : keys) list->Add(std::make_shared<kx::ParamDesc>(k, 2, k, "", 1, "", "", "", true, false, false));
    return list;
}

class DlgAddParamTest : public ::testing::Test {
protected:
    // ScriptedModal is static and outlives the fixture, so without this reset the next test would
    // inherit the last script.
    void TearDown() override { kx::DialogForm::ScriptedModal = nullptr; }
    // Shows the dialog modal; `user` acts on it while it is open.
    void Show(DlgAddParam& dlg, std::function<void(DlgAddParam&)> user) {
        // The cast to a reference throws std::bad_cast if a form of another type is shown, so a
        // wrong dialog cannot pass unnoticed.
        kx::DialogForm::ScriptedModal = [user](kx::DialogForm& form) { user(dynamic_cast<DlgAddParam&>(form)); };
        dlg.ShowModal(&owner);
    }
    // GoogleTest creates a new fixture for each test, so every test starts with its own full list.
    kx::ParamDescListPtr scan = BuildScanParamList(ScanParamOptions::Spectral());
    kx::UserControl owner{"Test#UCOwner", "UCOwner"};
};

TEST_F(DlgAddParamTest, DesignValues) {
    DlgAddParam dlg;
    EXPECT_EQ(dlg.FormKey(), "DlgAddParam");
    EXPECT_EQ(dlg.Caption(), "Add Scan Parameter");
    EXPECT_EQ(dlg.KxEAvailParam->Caption(), "Parameter");
    EXPECT_EQ(dlg.KxEAvailParam->CtrlType(), 5);
    EXPECT_EQ(dlg.KxEAvailParam->DataType(), 4);
    EXPECT_EQ(dlg.OKButton->Caption(), "OK");
    EXPECT_EQ(dlg.CancelButton->Caption(), "Cancel");
    EXPECT_FALSE(dlg.OkPressed());
}

TEST_F(DlgAddParamTest, OffersTheUnusedKeysInListOrder) {
    // The second case shows that keys match without regard to case: "exwl" and "TEMP" remove ExWl
    // and Temp. The twelve keys shrink to nine, and those left keep the order of the scan list,
    // whatever the order of the used keys.
    const struct {
        std::initializer_list<const char*> used;
        const char* range;
    } cases[] = {
        {{"ExWl"}, "{EmWl;ExSlit;EmSlit;EmCutFilter;ExFilter;EmFilter;Voltage;IntTime;Temp;Time;PhosDelay}"},
        {{"exwl", "TEMP", "PhosDelay"}, "{EmWl;ExSlit;EmSlit;EmCutFilter;ExFilter;EmFilter;Voltage;IntTime;Time}"},
        {{}, "{ExWl;EmWl;ExSlit;EmSlit;EmCutFilter;ExFilter;EmFilter;Voltage;IntTime;Temp;Time;PhosDelay}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        DlgAddParam dlg;
        dlg.Setup(*scan, *Used(c.used));
        EXPECT_EQ(dlg.KxEAvailParam->Range(), c.range);
        // Setup already leaves an offered key selected, before anyone picks from the list.
        EXPECT_EQ(kx::ListService::Instance().IndexInList(dlg.SelectedID(), c.range), 1);
    }
}

TEST_F(DlgAddParamTest, EverythingUsedLeavesNoChoice) {
    DlgAddParam dlg;
    // The same list serves as both available and used, so every key is filtered out.
    dlg.Setup(*scan, *scan);
    EXPECT_EQ(dlg.KxEAvailParam->Range(), "{}");
    Show(dlg, [](DlgAddParam& d) { d.OKButton->Press(); });
    // OK counts as pressed even with nothing to choose, so a caller cannot rely on OkPressed alone
    // and has to look the key up as well.
    EXPECT_TRUE(dlg.OkPressed());
    EXPECT_EQ(scan->IndexOf(dlg.SelectedID()), -1);  // the caller finds nothing to insert
}

TEST_F(DlgAddParamTest, OkAndCancelReportTheChoice) {
    DlgAddParam dlg;
    dlg.Setup(*scan, *Used({"ExWl"}));
    Show(dlg, [](DlgAddParam& d) {
        // Choices count from one. With ExWl used the range starts EmWl, ExSlit, EmSlit,
        // EmCutFilter, ExFilter, EmFilter, Voltage, so the eighth is IntTime.
        d.KxEAvailParam->PickChoice(8);
        d.OKButton->Press();
    });
    EXPECT_TRUE(dlg.OkPressed());
    EXPECT_EQ(dlg.SelectedID(), "IntTime");

    // The same dialog object is shown again on purpose: OkPressed is still true from the first
    // round and must turn false on Cancel.
    Show(dlg, [](DlgAddParam& d) {
        d.KxEAvailParam->PickChoice(2);
        d.CancelButton->Press();
    });
    EXPECT_FALSE(dlg.OkPressed());
}

TEST_F(DlgAddParamTest, TranslatedOnLoad) {
    auto& language = kx::LanguageService::Instance();
    // The language has to be set before the dialog is constructed, since the captions are checked
    // without showing it.
    language.SetLanguage("de");
    DlgAddParam dlg;
    EXPECT_EQ(dlg.CancelButton->Caption(), "Abbrechen");
    EXPECT_EQ(dlg.Caption(), language.Translate("Add Scan Parameter", ""));
    // Without this check, a Translate that merely returned its input would satisfy the comparison
    // above.
    EXPECT_NE(dlg.Caption(), "Add Scan Parameter");
    // The language service is shared by the whole process, and other tests such as DesignValues
    // compare English captions. The checks above are EXPECTs, which do not end the test, so a
    // failed one still lets this line run.
    language.SetLanguage("en");
}

}  // namespace
}  // namespace ombrel
