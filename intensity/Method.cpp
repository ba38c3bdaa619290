// Method defaults, load and store: one entry table, no scan settings.
#include "common/ClipboardText.h"
#include "common/MethodEntries.h"
#include "common/ScanParams.h"
#include "intensity/UCOmbrel.h"
#include "platform/framework/AppService.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/LanguageService.h"
#include "platform/framework/NumberService.h"
#include "platform/framework/RunService.h"

namespace ombrel {
namespace {

constexpr const char* kModuleTag = "Ombrel";
constexpr const char* kFormatTag = "DRAVOmbrel:1.00.00";
constexpr int32_t kEntryTable = 1;

std::string Tr(std::string_view key, std::string_view def = "") {
    return kx::LanguageService::Instance().Translate(key, def);
}

}  // namespace

void UCOmbrel::ClearMethod() {
    try {
        mMethodName = Tr("New") + " " + Tr("Ombrel");
        mAutoLamp = true;
        SelectItem(*KxEAutoLamp, 1);
        UCDRAV->ResetSetup();
        Defaults();
        ClearAcqData();
    } catch (const std::exception&) {
        // A new method has no error result; what was reset stays reset.
    }
}

void UCOmbrel::Defaults() {
    mListMode = false;
    LoadingScope loading(mLoading);
    SelectItem(*KxEParamMode, 1);
    ApplyParamMode();
}

int32_t UCOmbrel::Load(kx::Method& method) {
    try {
        UCDRAV->LoadSetup(*method.Params());
        LoadingScope loading(mLoading);
        mEntries.LoadEntries(method);
        mAutoLamp = PositionOf(*KxEAutoLamp) == 1;
        mListMode = PositionOf(*KxEParamMode) == 2;
        ApplyParamMode();
        LoadEntryTable(method, kEntryTable, *KxSScan, *mScanParams, mListMode);
        // The table shows the loaded entry list at once, so a run that follows the load writes
        // its results beside the entries it measures.
        LayoutResultTable();

        LoadGraphSettings(method);
        return 0;
    } catch (const std::exception& e) {
        return NumberOf(e);
    }
}

int32_t UCOmbrel::Store(kx::Method& method) {
    try {
        mEntries.StoreEntries(method);

        StoreGraphSettings(method);

        StoreInstrumentSetup(method, *UCDRAV->CurrentSetup());

        method.SetTableCount(1);
        StoreEntryTable(method, kEntryTable, *KxSScan, *mScanParams, mListMode);

        StoreIdentity(method, kModuleTag, kFormatTag);
        return 0;
    } catch (const std::exception& e) {
        return NumberOf(e);
    }
}

void UCOmbrel::BuildResultView(kx::Method& method) {
    SetOnlineView(method, method.ColParam(kEntryTable, 1)->Key());
}

}  // namespace ombrel
