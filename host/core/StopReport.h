#pragma once
// What a stopped run kept, told the user from the results file itself: "stopped during entry 4 of
// 43: entries 1-3 are in r.sqlite; entry 4 was being measured and is not kept".
#include <string>

#include "host/core/ResultData.h"
#include "host/core/RunSession.h"
#include "platform/framework/AcqData.h"

namespace host {

// `samples`: how many the run was to measure; `file`: the results file as the user named it.
std::string StopReport(const kx::AcqData& data, const RunResult& result, int samples, const std::string& file);

// Entries of the sample that hold values in the file.
int EntriesKept(const kx::AcqData& data, const SampleRef& sample);

}  // namespace host
