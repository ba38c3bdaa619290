#pragma once
// Opening a results file and choosing its samples by --sample, for every command that reads one.
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "host/core/ResultData.h"

namespace cli {

// nullptr with the message printed.
kx::AcqDataPtr OpenResults(const std::string& path);
// The samples chosen by --sample (0: all, or the only one when `single`); false with the message
// printed.
bool ChooseSamples(const std::vector<host::SampleRef>& all, int sample, bool single, const std::string& file,
                   const char* what, std::vector<host::SampleRef>& out);
// The sidecar's record of a scatter mask.
nlohmann::json MaskStep(const host::ScatterMask& mask, int64_t blanked);
// The matrix and its sidecar FILE.json, the sidecar first, so a matrix never stands without its
// description; false with the message printed (and neither left behind).
bool WriteMatrix(const std::string& path, const std::string& matrix, const nlohmann::json& sidecar);
// The same with the matrix handed over piece by piece.
bool WriteMatrixBy(const std::string& path, const std::function<void(const host::TextSink&)>& produce,
                   const nlohmann::json& sidecar);
std::string Lower(std::string s);
bool EndsWith(const std::string& s, const std::string& tail);  // without regard to case

}  // namespace cli
