// ombrel results show: a run as a person reads it.
#include <algorithm>
#include <cstdio>

#include "host/cli/Commands.h"
#include "host/cli/Common.h"
#include "host/cli/ResultsSelection.h"
#include "host/core/RunFacts.h"
#include "platform/framework/NumberService.h"
#include "platform/framework/RunService.h"

namespace cli {

namespace {

// Control characters of stored texts are shown as blanks, so no name can rewrite the terminal.
std::string Printable(std::string s) {
    // Compared as unsigned, so bytes from 0x80 up, as in UTF-8 letters, are kept.
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return s;
}

// Labels are padded to 12 columns; the longest in use, "Corrections", has 11, so the values line
// up with a blank between. Values are cleaned here, so callers pass stored texts as they are.
void Line(const char* label, const std::string& value) {
    std::printf("%-12s%s\n", label, Printable(value).c_str());
}

std::string Join(const std::vector<host::Setting>& list) {
    std::string out;
    for (const auto& s : list) out += (out.empty() ? "" : ", ") + s.Text();
    return out;
}

// Entries of the sample that hold values (they are measured in order).
int32_t StoredEntries(const kx::AcqData& data, const host::SampleRef& s) {
    kx::DataVector x;
    kx::VectorList ys;
    data.GetCurveSet(s.resType, s.index, 1, x, ys);
    if (host::IsSpectral(data)) {
        int32_t n = 0;
        // Takes the position of the last curve with values, not a count of filled ones: with
        // curves 1-4 filled and 5-10 empty, the result is 4.
        for (int32_t e = 1; e <= ys.Count(); ++e)
            if (!ys.Item(e)->Values().empty()) n = e;
        return n;
    }
    // Intensity results keep one value per entry in a single curve, so its length is the number of
    // entries. No curve at all counts as none stored.
    return ys.Count() > 0 ? static_cast<int32_t>(ys.Item(1)->Values().size()) : 0;
}

}  // namespace

int ResultsShow(const ResultsOptions& o) {
    auto data = OpenResults(o.results);
    if (!data) return kExitUsage;
    try {
        // The facts describe the run as a whole; f.entries is used again below as the number of
        // entries a full sample should have.
        const host::RunFacts f = host::GatherFacts(*data);
        Line("Container", f.container);
        Line("File", data->Path().string());
        Line("Method", f.method + " (" + f.moduleTag + (f.moduleName.empty() ? "" : ", " + f.moduleName) + ")");
        Line("Outcome", f.outcome.empty() ? "(none recorded)" : f.outcome);
        if (!f.scanSettings.empty()) Line(host::IsSpectral(*data) ? "Scan" : "Setup", Join(f.scanSettings));
        Line("Sweep", f.sweep);
        Line("Instrument", f.InstrumentText().empty() ? "(not recorded)" : f.InstrumentText());
        Line("Settings", Join(f.instrumentSettings));
        std::string corrections;
        // Corrections count from 1, and a missing one is skipped without leaving an empty place in
        // the list.
        for (int32_t i = 1; i <= data->CorrectionCount(); ++i) {
            auto c = data->Correction(i);
            if (!c) continue;
            const auto& x = c->XData()->Values();
            std::string range;
            // Without points there is no smallest or largest value to dereference, so the text
            // stops at "0 points".
            if (!x.empty()) {
                // The range comes from the smallest and largest x, so a curve stored from 600 down
                // to 250 still reads low to high.
                const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
                auto& n = kx::NumberService::Instance();
                range = ", " + n.FormatDouble(*lo, "", true) + "-" + n.FormatDouble(*hi, "", true) + " nm";
            }
            corrections += (corrections.empty() ? "" : "; ") + c->Name() + " (" + std::to_string(x.size()) +
                           " points" + range + ")";
        }
        Line("Corrections", corrections.empty() ? "none" : corrections);

        const auto samples = host::ListSamples(*data);
        // A container without samples is a valid answer and not an error, so the command ends with
        // success.
        if (samples.empty()) {
            Line("Samples", "none");
            return kExitOk;
        }
        std::printf("Samples\n");
        const std::string concKey = kx::RunService::Instance().ConcentrationKey();
        std::vector<std::vector<std::string>> rows{
            {"#", "Type", "No", "Name", "Conc.", "Outcome", "Done", "Started", "Ended", "Values"}};
        // Remarks on unfinished samples are collected during the loop and printed after the table,
        // so they do not break up its rows.
        std::vector<std::string> notes;
        auto m = data->AcqMethod();
        // The method table whose rows are the measured entries: the second for spectral results,
        // the first for intensity.
        const int32_t entryTable = host::IsSpectral(*data) ? 2 : 1;
        for (const auto& s : samples) {
            // The same rule as in the list command: the recorded text first, then the done flag.
            const std::string outcome = s.outcome.empty() ? (s.done ? "completed" : "incomplete") : s.outcome;
            const std::string started = host::SampleValue(*data, s, host::kStartedKey);
            const std::string ended = host::SampleValue(*data, s, host::kEndedKey);
            rows.push_back({std::to_string(s.position), std::to_string(s.resType), std::to_string(s.sampleNo), s.name,
                            host::SampleValue(*data, s, concKey), outcome, s.done ? "yes" : "no",
                            started.empty() ? "-" : started, ended.empty() ? "-" : ended, std::to_string(s.values)});
            // A completed sample needs no remark, and without a method there is no table to name
            // the entry from.
            if (outcome == "completed" || !m) continue;
            const int32_t stored = StoredEntries(*data, s);
            // With every entry stored, no interrupted one is left to name, whatever the outcome
            // says.
            if (stored >= f.entries) continue;
            // Entries are measured in order, so the one under way is the next after the last
            // stored: with 4 of 10 stored, the remark names entry 5 and says that entries 1-4 of
            // 10 are stored.
            std::string entry = "entry " + std::to_string(stored + 1);
            // The entry is described by the first column of its row, in that column's own format
            // and unit. If the method lacks the table or the column, the bare number has to do.
            if (m->TableCount() >= entryTable && m->ColCount(entryTable) >= 1) {
                auto d = m->ColParam(entryTable, 1);
                entry += " (" + d->Key() + " " +
                         kx::NumberService::Instance().FormatValue(m->Cell(entryTable, 1, stored + 1), d->DataType(),
                                                                   d->OutFormat(), 1) +
                         (d->Unit().empty() ? "" : " " + d->Unit()) + ")";
            }
            notes.push_back("Sample " + std::to_string(s.position) + " (" + s.name + "): " + outcome + " at " + entry +
                            ", which was being measured and is not kept; " +
                            (stored == 0 ? std::string("no entry is stored")
                                         : "entries 1-" + std::to_string(stored) + " of " +
                                               std::to_string(f.entries) + " are stored"));
        }
        PrintTable(rows);
        // The remarks contain sample names from the file, so they are cleaned like the values
        // above.
        for (const auto& n : notes) std::printf("%s\n", Printable(n).c_str());
    } catch (const ax::Failure& f) {
        return Fail(kExitUsage, o.results + ": " + f.Description());
    }
    return kExitOk;
}

}  // namespace cli
