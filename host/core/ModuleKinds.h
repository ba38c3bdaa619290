#pragma once
// The two acquisition plug-ins a host can load: how a user names them, the tag their methods carry,
// and the class id the host creates them by.
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/Guid.h"

namespace host {

struct ModuleKind {
    std::string name;         // "spectral", "intensity": what users type
    std::string moduleTag;    // Method::ModuleTag of its methods
    std::string library;      // plug-in library name
    std::string className;
    ax::Guid clsid;
    bool scans;               // runs a spectral scan at every entry
};

const std::vector<ModuleKind>& ModuleKinds();
const ModuleKind* FindModuleByName(std::string_view name);  // case-insensitive; nullptr when unknown
const ModuleKind* FindModuleByTag(std::string_view tag);    // case-insensitive; nullptr when unknown

// DISPIDs of the acquisition controls' default and event interfaces (the same for both plug-ins).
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
constexpr int32_t ClearAcqData = 0x60030011;
constexpr int32_t LoadAcqData = 0x60030012;
constexpr int32_t GetSelectedCurves = 0x60030013;
constexpr int32_t HandleMenuCommand = 0x60030015;
constexpr int32_t Terminate = 0x60030016;
constexpr int32_t ReleaseExtender = 0x60030017;
constexpr int32_t GraphSelected = 1;
constexpr int32_t SpreadSelected = 2;
constexpr int32_t NewDataAvail = 3;
}  // namespace dispid

}  // namespace host
