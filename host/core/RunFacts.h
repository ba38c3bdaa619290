#pragma once
// What a results file says about its run, gathered once for everything that describes it: the
// text of `results show`, the "# key: value" header lines of the table exports and the sidecar of
// an exported matrix.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "host/core/ResultData.h"

namespace host {

// Keys the host keeps in each sample's information: when its measurement started and ended (UTC).
inline constexpr const char* kStartedKey = "Started";
inline constexpr const char* kEndedKey = "Ended";
std::string NowIsoUtc();  // "2026-12-18T22:40:11Z"
std::string ProgramVersion();

struct Setting {
    std::string key, caption, value, unit;
    std::string Text() const;  // "ExSlit=5.0 nm"
};

struct RunFacts {
    std::string file, container, method, moduleTag, moduleName, outcome;
    std::vector<Setting> scanSettings;        // the setup entries: ScanType, WLStart, ..., ParamMode, AutoLamp
    std::vector<Setting> instrumentSettings;  // the instrument panel's values
    std::vector<Setting> instrument;          // the instrument description's identity (InstName, ...)
    std::string sweep;                        // "ExWl 250 ... 400 step 5: 31 entries"
    int32_t entries = 0;
    std::string InstrumentText() const;       // "Simulated spectrometer (ID SIM-0001, Type DRAV)"
};
RunFacts GatherFacts(const kx::AcqData& data);

// The sample's information value of a key as text ("" when absent).
std::string SampleValue(const kx::AcqData& data, const SampleRef& s, const std::string& key);

// Key and unit of each kind of column of the result table (BuildTable).
std::vector<std::pair<std::string, std::string>> TableUnits(const kx::AcqData& data);

// The lines that start every table export: "# key: value", one line each.
std::string HeaderLines(const kx::AcqData& data, const std::vector<SampleRef>& samples,
                        const std::vector<std::pair<std::string, std::string>>& units);

// The sidecar of a matrix: sample, instrument, settings, units; the caller adds corrections.
nlohmann::json SidecarBase(const kx::AcqData& data, const SampleRef& sample);

}  // namespace host
