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

int32_t PositionOf(const kx::KxEntry& entry) {
    return kx::ListService::Instance().IndexInList(entry.Value().ToText(), entry.Range());
}

void SelectItem(kx::KxEntry& entry, int32_t position) {
    entry.SetValue(kx::Variant(kx::ListService::Instance().ItemOfList(position, entry.Range())));
}

int32_t NumberOf(const std::exception& e) {
    if (auto* f = dynamic_cast<const ax::Failure*>(&e)) return f->Number() != 0 ? f->Number() : ax::err::Unexpected;
    return ax::err::Unexpected;
}

// Sets mLoading for the life of the guard, and back to false however the scope ends.
class LoadingScope {
public:
    explicit LoadingScope(bool& flag) : mFlag(flag) { mFlag = true; }
    ~LoadingScope() { mFlag = false; }
    LoadingScope(const LoadingScope&) = delete;
    LoadingScope& operator=(const LoadingScope&) = delete;

private:
    bool& mFlag;
};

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

int32_t UCOmbrel::LoadMethod(kx::MethodPtr pMethod) {
    try {
        if (!pMethod) kx::ErrorService::Instance().CheckError(ax::err::InvalidArg, "*");
        mMethodName = pMethod->Name();
        Load(*pMethod);  // a partly readable method still shows what it holds
        BuildResultView(*pMethod);
        return 0;
    } catch (const std::exception& e) {
        return NumberOf(e);
    }
}

int32_t UCOmbrel::Load(kx::Method& method) {
    try {
        UCDRAV->LoadSetup(*method.Params());
        LoadingScope loading(mLoading);
        LoadEntries(method);
        mAutoLamp = PositionOf(*KxEAutoLamp) == 1;
        mListMode = PositionOf(*KxEParamMode) == 2;
        ApplyParamMode();
        LoadEntryTable(method, kEntryTable, *KxSScan, *mScanParams, mListMode);
        // The table shows the loaded entry list at once, so a run that follows the load writes
        // its results beside the entries it measures.
        LayoutResultTable();

        const kx::GraphFormatPtr format = KxGResult->GraphFormat();
        KxGResult->SetShowGrid(1, method.GetSetting("ShowGridX", format->ShowGrid(1)).ToBool());
        KxGResult->SetShowGrid(2, method.GetSetting("ShowGridY", format->ShowGrid(2)).ToBool());
        KxGResult->SetAxisMin(2, method.GetSetting("YAxisMin", KxGResult->AxisMin(2)).ToDouble());
        KxGResult->SetAxisMax(2, method.GetSetting("YAxisMax", KxGResult->AxisMax(2)).ToDouble());
        KxGResult->SetAutoMax(2, method.GetSetting("YAutoMax", KxGResult->AutoMax(2)).ToBool());
        return 0;
    } catch (const std::exception& e) {
        return NumberOf(e);
    }
}

int32_t UCOmbrel::UpdateMethod(kx::MethodPtr pMethod) {
    try {
        auto& es = kx::ErrorService::Instance();
        if (!pMethod) es.CheckError(ax::err::InvalidArg, "*");
        // Everything is checked before the first write, so a refused setup leaves the method as it was.
        es.CheckError(ValidateEntries(), "*");
        if (!KxSScan->IsValid()) es.CheckError(InvalidEntryNumber(), "*");
        // A setting the instrument panel shows as invalid would reach the instrument as it stands.
        if (const std::string key = UCDRAV->InvalidKey(); !key.empty()) RaiseInvalidEntry(key);
        CheckScanGrid(*KxSScan, *mScanParams, mListMode);
        es.CheckError(Store(*pMethod), "*");
        BuildResultView(*pMethod);
        return 0;
    } catch (const std::exception& e) {
        return NumberOf(e);
    }
}

int32_t UCOmbrel::Store(kx::Method& method) {
    try {
        StoreEntries(method);

        const kx::GraphFormatPtr format = KxGResult->GraphFormat();
        method.SetSetting("ShowGridX", kx::SettingKind::Boolean, format->ShowGrid(1));
        method.SetSetting("ShowGridY", kx::SettingKind::Boolean, format->ShowGrid(2));
        method.SetSetting("YAxisMin", kx::SettingKind::Double, KxGResult->AxisMin(2));
        method.SetSetting("YAxisMax", kx::SettingKind::Double, KxGResult->AxisMax(2));
        method.SetSetting("YAutoMax", kx::SettingKind::Boolean, KxGResult->AutoMax(2));

        const kx::SampleInfoPtr setup = UCDRAV->CurrentSetup();
        for (int32_t a = 1; a <= setup->Count(); ++a) {
            const kx::ParamDescPtr desc = setup->Item(a);
            int32_t i = method.ParamIndex(desc->Key());
            if (i < 1) {
                i = method.ParamCount() + 1;
                method.SetParamCount(i);
            }
            method.SetParam(i, desc);
            method.Params()->Item(i)->SetSetupFlag(false);
            method.SetParamValue(i, setup->ValueAt(a));
        }

        method.SetTableCount(1);
        StoreEntryTable(method, kEntryTable, *KxSScan, *mScanParams, mListMode);

        method.SetModuleTag(kModuleTag);
        method.SetInstCount(1);
        method.SetInstProps(1, mInstValues->Clone());
        method.SetName(mMethodName);
        method.SetFormatTag(kFormatTag);
        return 0;
    } catch (const std::exception& e) {
        return NumberOf(e);
    }
}

void UCOmbrel::BuildResultView(kx::Method& method) {
    const auto& run = kx::RunService::Instance();
    const std::string axes = method.ColParam(kEntryTable, 1)->Key() + ";" + GetResultDefs()->Item(1)->Key();
    method.SetViewCount(1);
    method.SetView(1, run.NewView(Tr("Online Result"), run.NewCurveSpec("", "Acq", "Any", axes),
                                  KxGResult->GraphFormat(), ""));
}

void UCOmbrel::CopyMethod() {
    try {
        auto method = std::make_shared<kx::Method>();
        Store(*method);  // whatever could be stored is worth showing
        CopyMethodText(*method);
    } catch (const std::exception& e) {
        auto& es = kx::ErrorService::Instance();
        kx::AppService::Instance().ShowError(es.ErrorText(NumberOf(e)));
    }
}

}  // namespace ombrel
