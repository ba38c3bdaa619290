// Sweepable parameters, the setup entries and the entry grid.
#include "common/MethodEntries.h"
#include "common/ScanParams.h"
#include "intensity/UCOmbrel.h"
#include "platform/framework/AppService.h"
#include "platform/framework/LanguageService.h"
#include "platform/framework/NumberService.h"

namespace ombrel {
namespace {

std::string Tr(std::string_view key, std::string_view def = "") {
    return kx::LanguageService::Instance().Translate(key, def);
}

int32_t PositionOf(const kx::KxEntry& entry) {
    return kx::ListService::Instance().IndexInList(entry.Value().ToText(), entry.Range());
}

// Event handlers run inside the kit's event dispatch, which must never see an exception; a failed
// reaction leaves the page as it was.
template <class F>
void Guarded(F&& f) {
    try {
        f();
    } catch (const std::exception&) {
    }
}

}  // namespace

void UCOmbrel::BuildScanParams() {
    mInstInfo = std::make_shared<kx::InstInfo>();
    mInstSetupDesc = std::make_shared<kx::ParamDescList>();
    mInstValues = std::make_shared<kx::SampleInfo>();
    BuildInstValues(*mInstValues);
    mScanParams = BuildScanParamList(ScanParamOptions::Intensity());
}

void UCOmbrel::AdoptInstrumentRanges(kx::ParamDescList& instrumentDesc) {
    AdoptScanRanges(*mScanParams, *KxSScan, instrumentDesc);
}

void UCOmbrel::BindScanSettings() {
    // A failed binding leaves that entry unbound; the page still works.
    BindEntry(*KxEParamMode, "ParamMode", Tr("Scan Mode"));
    BindEntry(*KxEAutoLamp, "AutoLamp", Tr("AutoLampOff"));
    const auto& app = kx::AppService::Instance();
    AddResultDef(app.NewResultDef("Int", kx::DataType::Double, Tr("CapFLIntens", "Intens"), Tr("UnitFLIntens", "#"), ""),
                 "", 1);
    AddResultDef(app.NewResultDef("Temp", kx::DataType::Double, Tr("Temp"), Tr("UnitC", "\u00b0C"), ""), "", 1);

    KxEAutoLamp->SelectionChanged = [this] { Guarded([this] { OnAutoLampChanged(); }); };
    KxEParamMode->SelectionChanged = [this] { Guarded([this] { OnParamModeChanged(); }); };
    KxSScan->CellChanged = [this](int32_t col, int32_t row) { Guarded([&] { OnScanCellChanged(col, row); }); };
    KxSScan->ColSelChanged = [this](int32_t col) { Guarded([&] { OnScanColSelChanged(col); }); };
    KxSScan->RowSelChanged = [this](int32_t flag) { Guarded([&] { OnScanRowSelChanged(flag); }); };
    for (kx::KxPicButton* b : KxPModScan) {
        if (b != nullptr) b->Click = [this](int32_t index) { Guarded([&] { OnModScanClick(index); }); };
    }
}

void UCOmbrel::BuildScanGrid() { BuildScanGridLayout(*KxSScan, *mScanParams, mListMode); }

void UCOmbrel::OnAutoLampChanged() { mAutoLamp = PositionOf(*KxEAutoLamp) == 1; }

void UCOmbrel::OnParamModeChanged() {
    // The result graph keeps its curves and axes across the switch; the table is re-laid.
    mLoading = true;
    try {
        mListMode = PositionOf(*KxEParamMode) == 2;
        ApplyParamMode();
    } catch (...) {
        mLoading = false;
        throw;
    }
    mLoading = false;
}

void UCOmbrel::OnScanCellChanged(int32_t col, int32_t) {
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

void UCOmbrel::OnScanColSelChanged(int32_t col) { OnScanColSelection(*KxSScan, KxPModScan, col); }

void UCOmbrel::OnScanRowSelChanged(int32_t flag) { OnScanRowSelection(KxPModScan, flag); }

void UCOmbrel::OnModScanClick(int32_t index) {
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
