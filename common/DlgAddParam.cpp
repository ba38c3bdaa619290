// The add-parameter dialog.
#include "common/DlgAddParam.h"

#include "platform/framework/LanguageService.h"
#include "platform/framework/NumberService.h"

namespace ombrel {

// Builds a form with one choice field and two buttons, and records which button closed it. Setup
// fills the field with the keys still free and must run before the dialog is shown, since the
// constructor sets no choices. The button handlers only set a flag and hide the form, so the
// selection can still be read from the field afterwards.
DlgAddParam::DlgAddParam() : kx::DialogForm("DlgAddParam", "DlgAddParam", "Add Scan Parameter") {
    SetFont("Tahoma");
    Move(0, 0, 4500, 1500);

    KxEAvailParam = Add<kx::KxEntry>("KxEAvailParam");
    KxEAvailParam->SetCaption("Parameter");
    KxEAvailParam->SetLabelWidth(1100);
    KxEAvailParam->SetDataType(kx::DataType::Text);
    KxEAvailParam->SetCtrlType(kx::ControlType::Choice);
    KxEAvailParam->Move(120, 120, 4200, 315);

    OKButton = Add<kx::Button>("OKButton");
    OKButton->SetCaption("OK");
    OKButton->SetDefault(true);
    OKButton->Move(1800, 720, 1200, 375);
    OKButton->Click = [this] { OnOK(); };

    CancelButton = Add<kx::Button>("CancelButton");
    CancelButton->SetCaption("Cancel");
    CancelButton->SetCancel(true);
    CancelButton->Move(3120, 720, 1200, 375);
    CancelButton->Click = [this] { OnCancel(); };

    // A missing text table entry leaves the design captions, which are usable as they stand.
    try {
        const auto& language = kx::LanguageService::Instance();
        SetCaption(language.Translate("Add Scan Parameter", "Add Scan Parameter"));
        language.LocalizeForm(*this);
    } catch (const std::exception&) {
    }
}

void DlgAddParam::Setup(const kx::ParamDescList& pAvailParams, const kx::ParamDescList& pUsedParams) {
    const auto& lists = kx::ListService::Instance();
    std::string list = lists.EmptyList();
    for (int32_t i = 1; i <= pAvailParams.Count(); ++i) {
        const std::string& key = pAvailParams.Item(i)->Key();
        // With A, B and C available and B used, "A;" and then "C;" are appended.
        if (pUsedParams.IndexOf(key) < 0) list += key + ";";
    }
    list = lists.CloseList(list);
    // Set before the test below, which keeps a current value that is among the new choices and
    // otherwise takes item 1.
    KxEAvailParam->SetRange(list);
    // Open with a choice made, so OK adds what the field shows.
    if (lists.ListCount(list) > 0 && lists.IndexInList(SelectedID(), list) < 1) {
        KxEAvailParam->SetValue(kx::Variant(lists.ItemOfList(1, list)));
    }
}

std::string DlgAddParam::SelectedID() const { return KxEAvailParam->Value().ToText(); }

void DlgAddParam::OnOK() {
    mOkPressed = true;
    Hide();
}

void DlgAddParam::OnCancel() {
    // Cleared again because the same object may have been closed with OK before.
    mOkPressed = false;
    Hide();
}

}  // namespace ombrel
