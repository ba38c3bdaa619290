// What both controls do alike with a method: load, the checks before an update, the graph settings,
// the instrument setup, the identity, the result view and the copy to the clipboard.
#include "common/AcqModule.h"
#include "common/ClipboardText.h"
#include "common/MethodEntries.h"
#include "common/ScanParams.h"
#include "platform/framework/AppService.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/LanguageService.h"
#include "platform/framework/RunService.h"

namespace ombrel {

int32_t CAcqModule::NumberOf(const std::exception& e) const {
    if (auto* f = dynamic_cast<const ax::Failure*>(&e)) return f->Number() != 0 ? f->Number() : ax::err::Unexpected;
    return ax::err::Unexpected;
}

int32_t CAcqModule::LoadMethod(kx::MethodPtr pMethod) {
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

int32_t CAcqModule::UpdateMethod(kx::MethodPtr pMethod) {
    try {
        auto& es = kx::ErrorService::Instance();
        if (!pMethod) es.CheckError(ax::err::InvalidArg, "*");
        // Everything is checked before the first write, so a refused setup leaves the method as it was.
        es.CheckError(mEntries.ValidateEntries(), "*");
        ValidateInstrumentGrain();
        if (!KxSScan->IsValid()) es.CheckError(InvalidEntryNumber(), "*");
        // A setting the instrument panel shows as invalid would reach the instrument as it stands.
        if (const std::string key = UCDRAV->InvalidKey(); !key.empty()) RaiseInvalidEntry(key);
        CheckScanGrid(*KxSScan, *mScanParams, mListMode);
        ValidateOwnSettings();
        es.CheckError(Store(*pMethod), "*");
        BuildResultView(*pMethod);
        return 0;
    } catch (const std::exception& e) {
        return NumberOf(e);
    }
}

void CAcqModule::LoadGraphSettings(const kx::Method& method) {
    const kx::GraphFormatPtr format = KxGResult->GraphFormat();
    KxGResult->SetShowGrid(1, method.GetSetting("ShowGridX", format->ShowGrid(1)).ToBool());
    KxGResult->SetShowGrid(2, method.GetSetting("ShowGridY", format->ShowGrid(2)).ToBool());
    KxGResult->SetAxisMin(2, method.GetSetting("YAxisMin", KxGResult->AxisMin(2)).ToDouble());
    KxGResult->SetAxisMax(2, method.GetSetting("YAxisMax", KxGResult->AxisMax(2)).ToDouble());
    KxGResult->SetAutoMax(2, method.GetSetting("YAutoMax", KxGResult->AutoMax(2)).ToBool());
}

void CAcqModule::StoreGraphSettings(kx::Method& method) const {
    const kx::GraphFormatPtr format = KxGResult->GraphFormat();
    method.SetSetting("ShowGridX", kx::SettingKind::Boolean, format->ShowGrid(1));
    method.SetSetting("ShowGridY", kx::SettingKind::Boolean, format->ShowGrid(2));
    method.SetSetting("YAxisMin", kx::SettingKind::Double, KxGResult->AxisMin(2));
    method.SetSetting("YAxisMax", kx::SettingKind::Double, KxGResult->AxisMax(2));
    method.SetSetting("YAutoMax", kx::SettingKind::Boolean, KxGResult->AutoMax(2));
}

void CAcqModule::StoreInstrumentSetup(kx::Method& method, const kx::SampleInfo& setup) const {
    for (int32_t a = 1; a <= setup.Count(); ++a) {
        const kx::ParamDescPtr desc = setup.Item(a);
        int32_t i = method.ParamIndex(desc->Key());
        if (i < 1) {
            i = method.ParamCount() + 1;
            method.SetParamCount(i);
        }
        method.SetParam(i, desc);
        method.Params()->Item(i)->SetSetupFlag(false);
        method.SetParamValue(i, setup.ValueAt(a));
    }
}

void CAcqModule::StoreIdentity(kx::Method& method, const std::string& moduleTag, const std::string& formatTag) const {
    method.SetModuleTag(moduleTag);
    method.SetInstCount(1);
    method.SetInstProps(1, mInstValues->Clone());
    method.SetName(mMethodName);
    method.SetFormatTag(formatTag);
}

void CAcqModule::SetOnlineView(kx::Method& method, const std::string& xKey) const {
    const auto& run = kx::RunService::Instance();
    const std::string axes = xKey + ";" + mEntries.GetResultDefs()->Item(1)->Key();
    method.SetViewCount(1);
    method.SetView(1, run.NewView(kx::LanguageService::Instance().Translate("Online Result", ""),
                                  run.NewCurveSpec("", "Acq", "Any", axes), KxGResult->GraphFormat(), ""));
}

void CAcqModule::CopyMethod() {
    try {
        auto method = std::make_shared<kx::Method>();
        Store(*method);  // whatever could be stored is worth showing
        CopyMethodText(*method);
    } catch (const std::exception& e) {
        // The failure's own text names what could not be copied ("4o0" is no number); the
        // number's text alone would say only "Type mismatch".
        const auto* f = dynamic_cast<const ax::Failure*>(&e);
        const std::string text =
            f && !f->Description().empty() ? f->Description() : kx::ErrorService::Instance().ErrorText(NumberOf(e));
        kx::AppService::Instance().ShowError(text);
    }
}

}  // namespace ombrel
