/*
 * Words the report of a stopped run from what the results container holds. StopReport reads the
 * recorded sample outcomes to find the stopped sample and the completed ones before it, has
 * EntriesKept count the stopped sample's entries, and uses the run's error number to tell a stop
 * between entries from one during an entry.
 */
#include "host/core/StopReport.h"

#include <cmath>

#include "host/core/ResultData.h"
#include "platform/framework/AppService.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/RunService.h"

namespace host {

namespace {

// "entry 1", "entries 1-3", "samples 1-2"
std::string Range(const std::string& one, const std::string& many, int from, int to) {
    // An empty range such as 1 to 0 gives no text, which callers test for.
    if (to < from) return "";
    return from == to ? one + " " + std::to_string(from) : many + " " + std::to_string(from) + "-" + std::to_string(to);
}

}  // namespace

int EntriesKept(const kx::AcqData& data, const SampleRef& sample) {
    int kept = 0;
    if (IsSpectral(data)) {
        // One finite value is enough for an entry to count; the break keeps it from counting once
        // per value.
        for (const auto& entry : ReadSpectral(data, sample).values)
            for (double v : entry)
                if (std::isfinite(v)) {
                    ++kept;
                    break;
                }
        return kept;
    }
    // For readings, the last column of a table built for this sample alone decides; cells that are
    // not finite are not counted.
    const ResultTable t = BuildTable(data, {sample}, nullptr);
    if (t.columns.empty()) return 0;
    for (double v : t.columns.back().values) kept += std::isfinite(v) ? 1 : 0;
    return kept;
}

std::string StopReport(const kx::AcqData& data, const RunResult& result, int samples, const std::string& file) {
    const auto list = ListSamples(data);
    const kx::MethodPtr m = data.AcqMethod();
    const int32_t table = IsSpectral(data) ? 2 : 1;
    const int entries = m && m->TableCount() >= table ? m->RowCount(table) : 0;
    // The sample the stop ended, and how many were measured in full before it.
    const SampleRef* stopped = nullptr;
    int before = 0;
    for (const auto& s : list) {
        // Points into list, which must therefore outlive it. If several samples are marked
        // stopped, the last one wins.
        if (s.outcome == "stopped") stopped = &s;
        else if (s.outcome == "completed") ++before;
    }
    const std::string ofSample =
        samples > 1 && stopped ? " of sample " + std::to_string(stopped->sampleNo) + " of " + std::to_string(samples) : "";
    // RunSession measures the samples in order, so the completed ones are numbered 1 to before.
    const std::string earlier = before > 0 ? Range("sample", "samples", 1, before) : "";
    if (!stopped) {
        if (before == 0) return "stopped before the first entry: nothing was measured; " + file + " holds the method";
        return "stopped before sample " + std::to_string(before + 1) + " of " + std::to_string(samples) + ": " +
               earlier + (before == 1 ? " is" : " are") + " in " + file;
    }
    const int kept = EntriesKept(data, *stopped);
    // A run that ends after the current entry (the pending stop) leaves nothing half measured;
    // the user's stop ends the entry that runs, and that entry is not stored.
    auto& errors = kx::ErrorService::Instance();
    // The last test covers a stop that comes after the final entry: with 43 of 43 kept, no entry
    // can have been running.
    const bool betweenEntries =
        result.error == errors.ErrorNumber(kx::RunService::Instance().StopCode()) ||
        (!IsSpectral(data) && result.error == errors.ErrorNumber(kx::AppService::Instance().AbortCode())) ||
        kept >= entries;
    const std::string ofThis = samples > 1 ? " of sample " + std::to_string(stopped->sampleNo) : "";
    std::string keptText = kept > 0 ? Range("entry", "entries", 1, kept) + ofThis : "";
    if (!earlier.empty()) keptText = earlier + (keptText.empty() ? "" : " and " + keptText);
    // The verb follows the total: 2 samples and 3 entries give "samples 1-2 and entries 1-3 of
    // sample 3 are in", a lone sample or entry gives "is".
    const std::string inFile = keptText.empty() ? "nothing of the run is in " + file
                                                : keptText + (before + kept == 1 ? " is" : " are") + " in " + file;
    if (betweenEntries)
        return "stopped after entry " + std::to_string(kept) + " of " + std::to_string(entries) + ofSample + ": " + inFile;
    const std::string current = std::to_string(kept + 1);
    return "stopped during entry " + current + " of " + std::to_string(entries) + ofSample + ": " + inFile + "; entry " +
           current + " was being measured and is not kept";
}

}  // namespace host
