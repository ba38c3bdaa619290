#pragma once
// DlgAddParam: the modal dialog "Add Scan Parameter" that offers the sweepable parameters not yet
// used as a column of the entry grid. Use: construct (the form is translated on load), Setup,
// ShowModal, then read OkPressed and SelectedID; the dialog goes away with the object. Both
// plug-ins share it, so its text-table form is "DlgAddParam".

#include <string>

#include "platform/controls/Container.h"
#include "platform/controls/KxEntry.h"
#include "platform/framework/ParamDescList.h"

namespace ombrel {

class DlgAddParam : public kx::DialogForm {
public:
    DlgAddParam();

    // The choices: the keys of pAvailParams that pUsedParams lacks, in pAvailParams' order.
    void Setup(const kx::ParamDescList& pAvailParams, const kx::ParamDescList& pUsedParams);
    std::string SelectedID() const;  // the chosen key
    bool OkPressed() const { return mOkPressed; }

    kx::KxEntry* KxEAvailParam = nullptr;
    kx::Button* OKButton = nullptr;
    kx::Button* CancelButton = nullptr;

private:
    void OnOK();
    void OnCancel();
    bool mOkPressed = false;
};

}  // namespace ombrel
