// The setup page's events both controls handle alike: the lamp switch, the parameter mode, the entry
// grid and its buttons.
#include "common/AcqModule.h"
#include "common/MethodEntries.h"
#include "common/ScanParams.h"
#include "platform/framework/LanguageService.h"
#include "platform/framework/NumberService.h"

namespace ombrel {

void CAcqModule::NewInstrumentObjects() {
    mInstInfo = std::make_shared<kx::InstInfo>();
    mInstSetupDesc = std::make_shared<kx::ParamDescList>();
    mInstValues = std::make_shared<kx::SampleInfo>();
    BuildInstValues(*mInstValues);
}

// The two keys "ParamMode" and "AutoLamp" tie the selectors to the method's entries, and the two
// bindings don't depend on each other.
void CAcqModule::BindModeEntries() {
    // A failed binding leaves that entry unbound; the page still works.
    mEntries.BindEntry(*KxEParamMode, "ParamMode", LangText{"Scan Mode", ""});
    mEntries.BindEntry(*KxEAutoLamp, "AutoLamp", LangText{"AutoLampOff", ""});
}

// Every handler captures this, so the controls must not raise events once the module is gone. The
// inner lambdas take the arguments by reference, which holds only while Guarded runs them before
// it returns.
void CAcqModule::ConnectGridEvents() {
    KxEAutoLamp->SelectionChanged = [this] { Guarded([this] { OnAutoLampChanged(); }); };
    KxEParamMode->SelectionChanged = [this] { Guarded([this] { OnParamModeChanged(); }); };
    KxSScan->CellChanged = [this](int32_t col, int32_t row) { Guarded([&] { OnScanCellChanged(col, row); }); };
    KxSScan->ColSelChanged = [this](int32_t col) { Guarded([&] { OnScanColSelChanged(col); }); };
    KxSScan->RowSelChanged = [this](int32_t flag) { Guarded([&] { OnScanRowSelChanged(flag); }); };
    for (kx::KxPicButton* b : KxPModScan) {
        // Empty slots in the button array are skipped. The buttons share one handler, which tells
        // them apart by the index passed with the click.
        if (b != nullptr) b->Click = [this](int32_t index) { Guarded([&] { OnModScanClick(index); }); };
    }
}

// mListMode must be current before this call, since it picks the layout.
void CAcqModule::BuildScanGrid() { BuildScanGridLayout(*KxSScan, *mScanParams, mListMode); }

void CAcqModule::OnAutoLampChanged() { mAutoLamp = PositionOf(*KxEAutoLamp) == 1; }

void CAcqModule::OnParamModeChanged() {
    // While mLoading is set, OnScanCellChanged returns at once, so cell changes raised by the
    // rebuild don't touch the result views halfway through.
    mLoading = true;
    try {
        mListMode = PositionOf(*KxEParamMode) == 2;
        ParamModeChanged();
    } catch (...) {
        // The flag is cleared on the failure path too; left set, it would make later cell edits go
        // unnoticed.
        mLoading = false;
        throw;
    }
    mLoading = false;
}

void CAcqModule::OnScanCellChanged(int32_t col, int32_t) {
    if (mLoading) return;
    if (mListMode) {
        ResetResultGraph();
        return;
    }
    if (ApplyScanChoice(*KxSScan, *mScanParams, col)) {
        LayoutResultTable();
        ResetResultGraph();
    }
}

void CAcqModule::OnScanColSelChanged(int32_t col) { OnScanColSelection(*KxSScan, KxPModScan, col); }

void CAcqModule::OnScanRowSelChanged(int32_t flag) { OnScanRowSelection(KxPModScan, flag); }

void CAcqModule::OnModScanClick(int32_t index) {
    mLoading = true;
    try {
        RunScanGridButton(index, *KxSScan, *mScanParams, KxPModScan, Surface());
    } catch (const std::exception&) {
        // The action ends; the views are rebuilt below all the same.
    }
    mLoading = false;
    LayoutResultTable();
    ResetResultGraph();
}

}  // namespace ombrel
