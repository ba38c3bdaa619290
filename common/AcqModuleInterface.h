#pragma once
// The dual default interface of both acquisition controls (_UCOmbrel3D / _UCOmbrel): the same
// members, DISPIDs and events; only names and GUIDs differ per library.
//
// Members with an I4 result follow the result convention (0 or the first error number) and never
// throw. Members without an error result let a failure fail the call itself: they throw
// ax::Failure, which the dispatch call passes to the host.

#include <cstdint>
#include <string>

#include "platform/automation/TypeInfo.h"
#include "platform/framework/AcqData.h"
#include "platform/framework/InstInfo.h"
#include "platform/framework/Method.h"

namespace ombrel {

namespace dispid {
constexpr int32_t AvailPages = 0x60030002;
constexpr int32_t DisplayPage = 0x60030003;
constexpr int32_t SetupModule = 0x60030004;
constexpr int32_t NrUsedInstruments = 0x68030001;
constexpr int32_t UsedInstType = 0x68030000;
constexpr int32_t SetInstrument = 0x60030005;
constexpr int32_t LocalizeControl = 0x60030006;
constexpr int32_t UpdateConfigDisplay = 0x60030007;
constexpr int32_t ClearMethod = 0x60030008;
constexpr int32_t LoadMethod = 0x60030009;
constexpr int32_t UpdateMethod = 0x6003000A;
constexpr int32_t InitMeasurement = 0x6003000B;
constexpr int32_t ExitMeasurement = 0x6003000C;
constexpr int32_t MeasureSample = 0x6003000D;
constexpr int32_t MeasureSetup = 0x6003000E;
constexpr int32_t CorrectionRequired = 0x6003000F;
constexpr int32_t MeasureCorrection = 0x60030010;
constexpr int32_t ClearAcqData = 0x60030011;
constexpr int32_t LoadAcqData = 0x60030012;
constexpr int32_t GetSelectedCurves = 0x60030013;
constexpr int32_t HandleMenuCommand = 0x60030015;
constexpr int32_t Terminate = 0x60030016;
constexpr int32_t ReleaseExtender = 0x60030017;
// Events.
constexpr int32_t GraphSelected = 1;
constexpr int32_t SpreadSelected = 2;
constexpr int32_t NewDataAvail = 3;
}  // namespace dispid

// Member table of the default interface and the event interface, in interface order.
ax::InterfaceInfo MakeDefaultInterfaceInfo(const std::string& name, const ax::Guid& iid);
ax::InterfaceInfo MakeEventInterfaceInfo(const std::string& name, const ax::Guid& iid);

// The C++ face of the default interface: virtual functions in interface order.
class IAcqModule {
public:
    virtual ~IAcqModule() = default;
    virtual kx::PageListPtr AvailPages() = 0;
    virtual void DisplayPage(int32_t pPageID, bool pLocked) = 0;
    virtual int32_t SetupModule(kx::UserCfgPtr pUserCfg, kx::RightsPtr pRights) = 0;
    virtual int32_t NrUsedInstruments() = 0;
    virtual std::string UsedInstType(int32_t pIndex) = 0;
    virtual int32_t SetInstrument(int32_t pIndex, kx::InstInfoPtr pInstInfo) = 0;
    virtual void LocalizeControl() = 0;
    virtual int32_t UpdateConfigDisplay() = 0;
    virtual void ClearMethod() = 0;
    virtual int32_t LoadMethod(kx::MethodPtr pMethod) = 0;
    virtual int32_t UpdateMethod(kx::MethodPtr pMethod) = 0;
    virtual int32_t InitMeasurement(kx::MethodPtr pMethod, kx::AcqDataPtr pAcqData) = 0;
    virtual int32_t ExitMeasurement(kx::MethodPtr pMethod) = 0;
    virtual int32_t MeasureSample(kx::MethodPtr pMethod, kx::ResType pResType, int32_t pSampleNo,
                                  kx::SampleInfoPtr pSampleInfo) = 0;
    virtual int32_t MeasureSetup(kx::ResType pResType, int32_t pSampleNo, kx::SampleInfoPtr pSampleInfo,
                                 int32_t& pSetupIdx) = 0;
    virtual bool CorrectionRequired(kx::MethodPtr pMethod, kx::AcqDataPtr pData) = 0;
    virtual int32_t MeasureCorrection(kx::MethodPtr pMethod, kx::AcqDataPtr pData) = 0;
    virtual void ClearAcqData() = 0;
    virtual int32_t LoadAcqData(kx::AcqDataPtr pData) = 0;
    virtual void GetSelectedCurves(kx::KeyedListPtr pInfo, kx::KeyedListPtr pCurve) = 0;
    virtual void HandleMenuCommand(const std::string& pType, const std::string& pCommand) = 0;
    virtual int32_t Terminate() = 0;
    virtual void ReleaseExtender() = 0;
};

}  // namespace ombrel
