// Sweepable parameters, the setup entries and the entry grid.
#include "common/MethodEntries.h"
#include "common/ScanParams.h"
#include "intensity/UCOmbrel.h"
#include "platform/framework/AppService.h"
#include "platform/framework/LanguageService.h"
#include "platform/framework/NumberService.h"

namespace ombrel {
void UCOmbrel::BuildScanParams() {
    NewInstrumentObjects();
    mScanParams = BuildScanParamList(ScanParamOptions::Intensity());
}

void UCOmbrel::AdoptInstrumentRanges(kx::ParamDescList& instrumentDesc) {
    AdoptScanRanges(*mScanParams, *KxSScan, instrumentDesc);
}

void UCOmbrel::LocalizeOwnTexts() { LocalizeScanParams(*mScanParams, ScanParamOptions::Intensity(), {KxSScan, KxSResult}); }

void UCOmbrel::BindScanSettings() {
    BindModeEntries();
    const auto& app = kx::AppService::Instance();
    mEntries.AddResultDef(app.NewResultDef("Int", kx::DataType::Double, "", "", ""), "", 1, {"CapFLIntens", "Intens"},
                          {"UnitFLIntens", "#"});
    mEntries.AddResultDef(app.NewResultDef("Temp", kx::DataType::Double, "", "", ""), "", 1, {"Temp", ""},
                          {"UnitC", "\u00b0C"});

    ConnectGridEvents();
}

// The result graph keeps its curves and axes across the switch; the table is re-laid.
void UCOmbrel::ParamModeChanged() { ApplyParamMode(); }

}  // namespace ombrel
