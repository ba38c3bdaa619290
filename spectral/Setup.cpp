// Sweepable parameters, scan settings and the entry grid.
#include "common/MethodEntries.h"
#include "common/ScanParams.h"
#include "platform/framework/AppService.h"
#include "platform/framework/LanguageService.h"
#include "platform/framework/NumberService.h"
#include "spectral/UCOmbrel3D.h"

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

void UCOmbrel3D::BuildScanParams() {
    mInstInfo = std::make_shared<kx::InstInfo>();
    mInstSetupDesc = std::make_shared<kx::ParamDescList>();
    mInstValues = std::make_shared<kx::SampleInfo>();
    BuildInstValues(*mInstValues);
    mScanParams = BuildScanParamList(ScanParamOptions::Spectral());
}

void UCOmbrel3D::AdoptInstrumentRanges(kx::ParamDescList& instrumentDesc) {
    AdoptScanRanges(*mScanParams, *KxSScan, instrumentDesc);
    KxEWLSpeed->SetRange("[10;1500]");
}

void UCOmbrel3D::BindScanSettings() {
    // A failed binding leaves that entry unbound; the page still works.
    BindEntry(*KxEScanType, "ScanType", Tr("Scan Type"));
    BindEntry(*KxEWLStart, "WLStart", Tr("Scan Start"));
    BindEntry(*KxEWLEnd, "WLEnd", Tr("Scan End"));
    BindEntry(*KxEWLSpeed, "WLSpeed", Tr("Scan Speed"));
    BindEntry(*KxEWLStep, "WLStep", Tr("Scan Step"));
    BindEntry(*KxEParamMode, "ParamMode", Tr("Scan Mode"));
    BindEntry(*KxEAutoLamp, "AutoLamp", Tr("AutoLampOff"));
    AddResultDef(kx::AppService::Instance().NewResultDef("Int", kx::DataType::Double, Tr("CapFLIntens", "Int"),
                                                         Tr("UnitFLIntens", "#"), ""),
                 "", 1);

    for (kx::KxEntry* e : {KxEWLStart, KxEWLEnd, KxEWLStep, KxEWLSpeed}) {
        e->ValueChanged = [this] { Guarded([this] { OnRangeValueChanged(); }); };
    }
    KxEScanType->SelectionChanged = [this] { Guarded([this] { OnScanTypeChanged(); }); };
    KxEAutoLamp->SelectionChanged = [this] { Guarded([this] { OnAutoLampChanged(); }); };
    KxEParamMode->SelectionChanged = [this] { Guarded([this] { OnParamModeChanged(); }); };
    KxSScan->CellChanged = [this](int32_t col, int32_t row) { Guarded([&] { OnScanCellChanged(col, row); }); };
    KxSScan->ColSelChanged = [this](int32_t col) { Guarded([&] { OnScanColSelChanged(col); }); };
    KxSScan->RowSelChanged = [this](int32_t flag) { Guarded([&] { OnScanRowSelChanged(flag); }); };
    for (kx::KxPicButton* b : KxPModScan) {
        if (b != nullptr) b->Click = [this](int32_t index) { Guarded([&] { OnModScanClick(index); }); };
    }
}

void UCOmbrel3D::BuildScanGrid() { BuildScanGridLayout(*KxSScan, *mScanParams, mListMode); }

void UCOmbrel3D::OnRangeValueChanged() { ClearAcqData(); }

void UCOmbrel3D::OnScanTypeChanged() {
    mScanType = PositionOf(*KxEScanType);
    ClearAcqData();
}

void UCOmbrel3D::OnAutoLampChanged() { mAutoLamp = PositionOf(*KxEAutoLamp) == 1; }

void UCOmbrel3D::OnParamModeChanged() {
    mLoading = true;
    try {
        mListMode = PositionOf(*KxEParamMode) == 2;
        BuildScanGrid();
        LayoutResultTable();
        ResetResultGraph();
        LayoutParamMode();
        ClearAcqData();
    } catch (...) {
        mLoading = false;
        throw;
    }
    mLoading = false;
}

void UCOmbrel3D::OnScanCellChanged(int32_t col, int32_t) {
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

void UCOmbrel3D::OnScanColSelChanged(int32_t col) { OnScanColSelection(*KxSScan, KxPModScan, col); }

void UCOmbrel3D::OnScanRowSelChanged(int32_t flag) { OnScanRowSelection(KxPModScan, flag); }

void UCOmbrel3D::OnModScanClick(int32_t index) {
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
