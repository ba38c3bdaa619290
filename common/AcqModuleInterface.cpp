/*
 * Builds the type descriptions of the module's default interface and of its event interface. Small
 * helpers turn a name, a DISPID, arguments and a result type into one member entry, and the two
 * Make functions put these entries into a table under the name and GUID that the caller passes in.
 * The tables hold descriptions only, with no link to the C++ functions, so a change to IAcqModule
 * must be repeated here by hand.
 */
#include "common/AcqModuleInterface.h"

namespace ombrel {

namespace {

// Describes an argument passed by value; an argument the callee writes back needs its ArgKind
// spelled out, as pSetupIdx does below.
ax::ArgInfo In(std::string name, std::string type) { return {std::move(name), std::move(type), ax::ArgKind::ByValue}; }

// An empty result type stands for a method that returns nothing, so leaving the last argument out
// is how a void member is declared.
ax::MemberInfo Method(std::string name, int32_t dispid, std::vector<ax::ArgInfo> args, std::string result = {}) {
    return {std::move(name), dispid, ax::MemberKind::Method, std::move(args), std::move(result)};
}

// Unlike Method, the result type has no default here, because a property read without a value
// makes no sense.
ax::MemberInfo PropGet(std::string name, int32_t dispid, std::vector<ax::ArgInfo> args, std::string result) {
    return {std::move(name), dispid, ax::MemberKind::PropertyGet, std::move(args), std::move(result)};
}

}  // namespace

ax::InterfaceInfo MakeDefaultInterfaceInfo(const std::string& name, const ax::Guid& iid) {
    ax::InterfaceInfo info;
    info.name = name;
    info.iid = iid;
    // The rows follow the order of the virtual functions in IAcqModule, not the DISPID values:
    // NrUsedInstruments (0x68030001) stands before UsedInstType (0x68030000). Argument types and
    // results must agree with the C++ declarations too.
    info.members = {
        Method("AvailPages", dispid::AvailPages, {}, "PageList"),
        Method("DisplayPage", dispid::DisplayPage, {In("pPageID", "I4"), In("pLocked", "Bool")}),
        Method("SetupModule", dispid::SetupModule, {In("pUserCfg", "UserCfg"), In("pRights", "Rights")}, "I4"),
        PropGet("NrUsedInstruments", dispid::NrUsedInstruments, {}, "I4"),
        PropGet("UsedInstType", dispid::UsedInstType, {In("pIndex", "I4")}, "String"),
        Method("SetInstrument", dispid::SetInstrument, {In("pIndex", "I4"), In("pInstInfo", "InstInfo")}, "I4"),
        Method("LocalizeControl", dispid::LocalizeControl, {}),
        Method("UpdateConfigDisplay", dispid::UpdateConfigDisplay, {}, "I4"),
        Method("ClearMethod", dispid::ClearMethod, {}),
        Method("LoadMethod", dispid::LoadMethod, {In("pMethod", "Method")}, "I4"),
        Method("UpdateMethod", dispid::UpdateMethod, {In("pMethod", "Method")}, "I4"),
        Method("InitMeasurement", dispid::InitMeasurement, {In("pMethod", "Method"), In("pAcqData", "AcqData")}, "I4"),
        Method("ExitMeasurement", dispid::ExitMeasurement, {In("pMethod", "Method")}, "I4"),
        Method("MeasureSample", dispid::MeasureSample,
               {In("pMethod", "Method"), In("pResType", "ResType"), In("pSampleNo", "I4"),
                In("pSampleInfo", "SampleInfo")},
               "I4"),
        Method("MeasureSetup", dispid::MeasureSetup,
               {In("pResType", "ResType"), In("pSampleNo", "I4"), In("pSampleInfo", "SampleInfo"),
                {"pSetupIdx", "I4", ax::ArgKind::InOut}},
               "I4"),
        Method("CorrectionRequired", dispid::CorrectionRequired, {In("pMethod", "Method"), In("pData", "AcqData")},
               "Bool"),
        Method("MeasureCorrection", dispid::MeasureCorrection, {In("pMethod", "Method"), In("pData", "AcqData")},
               "I4"),
        Method("ClearAcqData", dispid::ClearAcqData, {}),
        Method("LoadAcqData", dispid::LoadAcqData, {In("pData", "AcqData")}, "I4"),
        Method("GetSelectedCurves", dispid::GetSelectedCurves, {In("pInfo", "KeyedList"), In("pCurve", "KeyedList")}),
        Method("HandleMenuCommand", dispid::HandleMenuCommand, {In("pType", "String"), In("pCommand", "String")}),
        Method("Terminate", dispid::Terminate, {}, "I4"),
        Method("ReleaseExtender", dispid::ReleaseExtender, {}),
    };
    return info;
}

ax::InterfaceInfo MakeEventInterfaceInfo(const std::string& name, const ax::Guid& iid) {
    ax::InterfaceInfo info;
    info.name = name;
    info.iid = iid;
    // Events have no result type, and their small DISPIDs 1 to 3 are separate from those of the
    // default interface.
    info.members = {
        Method("GraphSelected", dispid::GraphSelected, {In("pMenuCode", "I4")}),
        Method("SpreadSelected", dispid::SpreadSelected, {In("pMenuCode", "I4")}),
        Method("NewDataAvail", dispid::NewDataAvail, {}),
    };
    return info;
}

}  // namespace ombrel
