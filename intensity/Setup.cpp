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

}  // namespace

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
    mEntries.AddResultDef(app.NewResultDef("Int", kx::DataType::Double, Tr("CapFLIntens", "Intens"), Tr("UnitFLIntens", "#"), ""),
                 "", 1);
    mEntries.AddResultDef(app.NewResultDef("Temp", kx::DataType::Double, Tr("Temp"), Tr("UnitC", "\u00b0C"), ""), "", 1);

    ConnectGridEvents();
}

// The result graph keeps its curves and axes across the switch; the table is re-laid.
void UCOmbrel::ParamModeChanged() { ApplyParamMode(); }

}  // namespace ombrel
