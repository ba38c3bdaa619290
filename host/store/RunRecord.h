#pragma once
// RunRecord: everything a results file holds, as rows, for copying a run between a results file
// and the shared store without reinterpreting it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace store {

struct SampleRow {
    int32_t resType = 0, sampleNo = 0, id = 0;
    std::string name, info;
    bool done = false;
};

struct IndexedText {
    int32_t idx = 0;
    std::string text;
};

struct ValueRow {
    int64_t key = 0;
    std::optional<double> value;  // empty: NaN, stored as NULL
};

struct RunRecord {
    std::string runId;  // a UUID
    bool derivedRunId = false;  // the file had none: derived from its content
    std::string containerName, method, methodParams, outcome, created;
    bool hasMethodParams = false;
    std::string methodName, moduleTag, instrument, instrumentId;
    int32_t fileSchema = 0;
    std::vector<IndexedText> instProps, corrections;
    std::vector<SampleRow> samples;
    std::vector<ValueRow> values;  // in key order
};

// Reads a results file that has passed every check of a results file, and whose run has ended
// (a file without an outcome is still being written, or was cut short): a Failure otherwise.
RunRecord ReadRunRecord(const std::filesystem::path& file);

// Writes the run as a new results file at `file` (which must not exist), exactly as it was read.
void WriteResultsFile(const RunRecord& run, const std::filesystem::path& file);

// The final outcomes a host records: "completed", "stopped", "failed: ...".
bool IsFinalOutcome(const std::string& outcome);

}  // namespace store
