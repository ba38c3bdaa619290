// ombrel results list / export / plot
#include <algorithm>
#include <cstdio>

#include "host/cli/CliHost.h"
#include "host/cli/Commands.h"
#include "host/cli/Common.h"
#include "host/cli/ResultsSelection.h"
#include "host/core/LongTable.h"
#include "host/core/ModuleKinds.h"
#include "host/core/Plots.h"
#include "host/core/ResultData.h"
#include "host/core/RunFacts.h"

namespace cli {

namespace {

// Export and plot both build the mask here, so the same options give the same widths in a matrix,
// a table and a picture. Building it blanks nothing: the values are touched only where
// o.maskScatter is tested.
host::ScatterMask MaskOf(const ResultsOptions& o) {
    host::ScatterMask m;
    m.rayleighNm = o.rayleighNm;
    m.ramanNm = o.ramanNm;
    m.ramanShiftCm1 = o.ramanShiftCm1;
    return m;
}

std::string Yes(bool v) { return v ? "yes" : "no"; }

}  // namespace

int ResultsList(const ResultsOptions& o) {
    auto data = OpenResults(o.results);
    // OpenResults has already printed the reason, so a second message here would report the same
    // failure twice.
    if (!data) return kExitUsage;
    try {
        auto method = data->AcqMethod();
        // Both pointers may be null: a container without a method prints blanks and empty
        // brackets, and a tag that matches no module kind prints without the kind's name.
        const host::ModuleKind* kind = method ? host::FindModuleByTag(method->ModuleTag()) : nullptr;
        // Every text from the file is shown escaped: a name cannot forge a row or drive the terminal.
        std::printf("Container  %s\n", Printable(data->Name()).c_str());
        std::printf("Method     %s (%s%s)\n", method ? Printable(method->Name()).c_str() : "",
                    method ? Printable(method->ModuleTag()).c_str() : "", kind ? (", " + kind->name).c_str() : "");
        std::printf("Outcome    %s\n",
                    data->RunOutcome().empty() ? "(none recorded)" : Printable(data->RunOutcome()).c_str());
        const auto samples = host::ListSamples(*data);
        // The first row is the header. Each sample below must supply the same seven cells in the
        // same order.
        std::vector<std::vector<std::string>> rows{{"#", "Type", "No", "Name", "Done", "Values", "Outcome"}};
        // A recorded outcome wins over the done flag. Without one, done reads as "completed" and
        // not done as "incomplete".
        for (const auto& s : samples)
            rows.push_back({std::to_string(s.position), std::to_string(s.resType), std::to_string(s.sampleNo),
                            Printable(s.name), Yes(s.done), std::to_string(s.values),
                            s.outcome.empty() ? (s.done ? "completed" : "incomplete") : Printable(s.outcome)});
        PrintTable(rows);
        if (samples.empty()) std::printf("(no samples)\n");
    } catch (const ax::Failure& f) {
        return Fail(kExitUsage, o.results + ": " + f.Description());
    }
    return kExitOk;
}

int ResultsExport(const ResultsOptions& o) {
    std::string format = Lower(o.format);
    // With no format given, the output name decides: "a.CSV" gives csv because EndsWith lowers the
    // name, and any other name, "-" included, gives tsv.
    if (format.empty()) format = EndsWith(o.output, ".csv") ? "csv" : "tsv";
    const bool eem = format == "eem";
    if (eem && o.output == "-")
        return Fail(kExitUsage, "--format eem writes a sidecar FILE.json beside the matrix: name a file with -o");
    // The long format takes its separator from the file name, so "--format long -o a.csv" writes
    // commas and "-o a.txt" writes tabs. A delimiter given by the user overrides both rules: any
    // value but "comma" means tabs, even with --format csv.
    bool comma = format == "csv" || (format == "long" && EndsWith(o.output, ".csv"));
    if (!o.delimiter.empty()) comma = Lower(o.delimiter) == "comma";
    auto data = OpenResults(o.results);
    if (!data) return kExitUsage;
    try {
        if (eem && !host::IsSpectral(*data))
            return Fail(kExitUsage, "eem: " + o.results + " holds intensity results, not spectra");
        std::vector<host::SampleRef> chosen;
        // The eem flag is passed as `single`, so a true return leaves exactly one sample in
        // `chosen` and the calls to chosen.front() below have an element to return.
        if (!ChooseSamples(host::ListSamples(*data, false), o.sample, eem, o.results, "eem", chosen)) return kExitUsage;
        host::ScatterMask mask = MaskOf(o);
        if (o.maskScatter && !host::IsSpectral(*data))
            return Fail(kExitUsage, "--mask-scatter: " + o.results + " holds intensity results, not spectra");
        if (o.maskScatter && format == "long")
            return Fail(kExitUsage, "--mask-scatter: the long table holds every stored value; mask the eem or the table");
        std::vector<std::pair<std::string, std::string>> units;
        const auto tableFormat = comma ? host::TableFormat::Csv : host::TableFormat::Tsv;
        // The texts go to the file piece by piece: a big file's export is never held whole.
        if (eem) {
            host::SpectralSample s = host::ReadSpectral(*data, chosen.front());
            // Starts as an explicit array so that an unmasked matrix records "corrections" as []
            // and not as null.
            nlohmann::json corrections = nlohmann::json::array();
            if (o.maskScatter) {
                // Masking changes s in place and returns the count that the sidecar records, so it
                // has to run before both the sidecar and the matrix are written.
                const int64_t n = host::MaskScatter(s, mask);
                corrections.push_back(MaskStep(mask, n));
            }
            nlohmann::json side = host::SidecarBase(*data, chosen.front());
            // Tells a reader of the bare matrix which axis runs down the first column and which
            // along the first row, and how a blanked or absent value is spelt. The units below are
            // filed under the same axis keys.
            side["layout"] = {{"first_row", s.sweptAxis.key}, {"first_column", s.scanAxis.key},
                              {"missing", "NaN"}};
            side["units"][s.sweptAxis.key] = s.sweptAxis.unit;
            side["units"][s.scanAxis.key] = s.scanAxis.unit;
            side["units"]["intensity"] = host::ExportUnit(s.valueAxis.unit);
            side["corrections"] = corrections;
            // The lambda borrows s and runs inside this call, so s need not outlive it. The
            // sidecar must be complete by now, since it is written before the matrix.
            if (!WriteMatrixBy(o.output, [&](const host::TextSink& out) { host::WriteEemText(s, out); }, side))
                return kExitUsage;
            return kExitOk;
        }
        bool written = false;
        if (format == "long") {
            // The header names the units of the columns, which the table finds as it starts.
            (void)host::BuildLongTable(*data, {}, &units);
            written = WriteTextFileBy(o.output, [&](const host::TextSink& out) {
                if (!o.noHeader) out(host::HeaderLines(*data, chosen, units));
                host::WriteLongTable(*data, chosen, tableFormat, out);
            });
        } else {
            // A null mask means the stored values are used as they are. The table is built before
            // the output is opened, so a failure to read the results is raised before any writing
            // begins.
            auto table = host::BuildTable(*data, chosen, o.maskScatter ? &mask : nullptr);
            units = host::TableUnits(*data);
            written = WriteTextFileBy(o.output, [&](const host::TextSink& out) {
                if (!o.noHeader) out(host::HeaderLines(*data, chosen, units));
                host::WriteTableText(table, tableFormat, out);
            });
        }
        if (!written) return kExitUsage;
    } catch (const ax::Failure& f) {
        return Fail(kExitUsage, o.results + ": " + f.Description());
    }
    return kExitOk;
}

int ResultsPlot(const ResultsOptions& o) {
    if (!host::IsPictureFile(o.output)) return Fail(kExitUsage, "-o " + o.output + ": the name must end in .png or .svg");
    int width = 0, height = 0;
    if (!o.size.empty()) {
        char x = 0;
        // All three parts must be read: "800x600" gives 800, 'x' and 600, while "800x" stops at
        // two and "800 x 600" puts the blank where the x belongs. Either side may be at most
        // 10000.
        if (std::sscanf(o.size.c_str(), "%d%c%d", &width, &x, &height) != 3 || (x != 'x' && x != 'X') || width < 200 ||
            height < 150 || width > 10000 || height > 10000)
            return Fail(kExitUsage, "--size " + o.size + ": WIDTHxHEIGHT in pixels, at least 200x150");
    }
    auto data = OpenResults(o.results);
    if (!data) return kExitUsage;
    // Any other kind draws curves.
    const bool map = Lower(o.kind) == "map";
    try {
        // One test serves both options. When both are given, the message names --kind map.
        if ((map || o.maskScatter) && !host::IsSpectral(*data))
            return Fail(kExitUsage, std::string(map ? "--kind map" : "--mask-scatter") + ": " + o.results +
                                        " holds intensity results, not spectra");
        std::vector<host::SampleRef> chosen;
        if (!ChooseSamples(host::ListSamples(*data, false), o.sample, map, o.results, "a map", chosen)) return kExitUsage;
        host::ScatterMask mask = MaskOf(o);
        // Qt is started after the options, the file and the samples have passed their checks, and
        // before either picture is drawn.
        EnsureQt();
        if (map) {
            host::SpectralSample s = host::ReadSpectral(*data, chosen.front());
            if (o.maskScatter) host::MaskScatter(s, mask);
            host::MapOptions mo;
            // Zero can only mean that --size was not given, since accepted widths start at 200.
            // The map then keeps the defaults of MapOptions, while the curves below fall back to
            // 1000x650.
            if (width) {
                mo.widthPx = width;
                mo.heightPx = height;
            }
            mo.scale = Lower(o.scale) == "log" ? host::MapScale::Log : host::MapScale::Linear;
            mo.clipPercentile = o.clipPercent;
            // The mask's widths are handed on whether or not the values were blanked above.
            mo.scatter = mask;
            mo.contours = o.contours;
            host::WriteMapPicture(s, o.output, mo);
        } else {
            host::WriteCurvesPicture(*data, chosen, o.maskScatter ? &mask : nullptr, o.output, width ? width : 1000,
                                     height ? height : 650);
        }
    } catch (const ax::Failure& f) {
        return Fail(kExitUsage, f.Description());
    }
    return kExitOk;
}

}  // namespace cli
