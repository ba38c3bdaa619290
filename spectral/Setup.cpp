// Sweepable parameters, scan settings and the entry grid.
#include "common/MethodEntries.h"
#include "common/ScanParams.h"
#include "platform/framework/AppService.h"
#include "platform/framework/LanguageService.h"
#include "platform/framework/NumberService.h"
#include "spectral/UCOmbrel3D.h"

namespace ombrel {
// mScanParams has to be filled here before AdoptInstrumentRanges or LocalizeOwnTexts runs, because
// both dereference it without a check.
void UCOmbrel3D::BuildScanParams() {
    NewInstrumentObjects();
    mScanParams = BuildScanParamList(ScanParamOptions::Spectral());
}

void UCOmbrel3D::AdoptInstrumentRanges(kx::ParamDescList& instrumentDesc) {
    AdoptScanRanges(*mScanParams, *KxSScan, instrumentDesc);
    // The speed limits are fixed at 10 to 1500 here rather than read from instrumentDesc, and they
    // are set after the shared ranges have been adopted.
    KxEWLSpeed->SetRange("[10;1500]");
}

// The options must be the same Spectral() set that BuildScanParams used, so that the texts belong
// to the list that was built.
void UCOmbrel3D::LocalizeOwnTexts() { LocalizeScanParams(*mScanParams, ScanParamOptions::Spectral(), {KxSScan}); }

void UCOmbrel3D::BindScanSettings() {
    // A failed binding leaves that entry unbound; the page still works.
    mEntries.BindEntry(*KxEScanType, "ScanType", LangText{"Scan Type", ""});
    mEntries.BindEntry(*KxEWLStart, "WLStart", LangText{"Scan Start", ""});
    mEntries.BindEntry(*KxEWLEnd, "WLEnd", LangText{"Scan End", ""});
    mEntries.BindEntry(*KxEWLSpeed, "WLSpeed", LangText{"Scan Speed", ""});
    mEntries.BindEntry(*KxEWLStep, "WLStep", LangText{"Scan Step", ""});
    BindModeEntries();
    mEntries.AddResultDef(kx::AppService::Instance().NewResultDef("Int", kx::DataType::Double, "", "", ""), "", 1,
                          {"CapFLIntens", "Int"}, {"UnitFLIntens", "#"});

    // All four entries share one handler, since a change to any of them means the acquired curves
    // no longer match the settings.
    for (kx::KxEntry* e : {KxEWLStart, KxEWLEnd, KxEWLStep, KxEWLSpeed}) {
        e->ValueChanged = [this] { Guarded([this] { OnRangeValueChanged(); }); };
    }
    KxEScanType->SelectionChanged = [this] { Guarded([this] { OnScanTypeChanged(); }); };
    ConnectGridEvents();
}

void UCOmbrel3D::OnRangeValueChanged() { ClearAcqData(); }

void UCOmbrel3D::OnScanTypeChanged() {
    // The stored value is a position in the choice list set by the constructor, so reordering that
    // list changes what mScanType means.
    mScanType = PositionOf(*KxEScanType);
    ClearAcqData();
}

// The grid, table and graph are rebuilt for the new mode before the panel is laid out, and the
// acquired data is dropped last.
void UCOmbrel3D::ParamModeChanged() {
    BuildScanGrid();
    LayoutResultTable();
    ResetResultGraph();
    LayoutParamMode();
    ClearAcqData();
}

}  // namespace ombrel
