// ombrel eem: one sample's excitation-emission matrix, corrected in the order the literature
// uses (emission correction, inner filter, blank, Raman units, scatter mask), with a sidecar that
// records every step, its map and its indices.
#include <cmath>
#include <cstdio>

#include "analysis/Corrections.h"
#include "analysis/Indices.h"
#include "host/cli/CliHost.h"
#include "host/cli/Commands.h"
#include "host/cli/Common.h"
#include "host/cli/ResultsSelection.h"
#include "host/core/EemMatrix.h"
#include "host/core/Plots.h"
#include "host/core/RunFacts.h"
#include "platform/framework/LanguageService.h"

namespace cli {

namespace {

// One sample ready for correction. The data pointer is kept beside the matrix because the emission
// curve and the sidecar are read from the results file later, and because comparing two pointers
// tells whether sample and blank share a file.
struct Loaded {
    kx::AcqDataPtr data;
    host::SampleRef sample;
    analysis::Eem eem;
};

// The sample at position `n` of a results file as a matrix; false with the message printed.
bool LoadSample(const std::string& path, kx::AcqDataPtr data, int n, const char* what, Loaded& out) {
    // A caller that already has the file open passes its data, and the file is not opened a second
    // time.
    if (!data) data = OpenResults(path);
    if (!data) return false;
    if (!host::IsSpectral(*data)) {
        Fail(kExitUsage, std::string(what) + ": " + path + " holds intensity results, not spectra");
        return false;
    }
    const auto all = host::ListSamples(*data);
    // Positions count from 1, and 0, meaning no choice was made, passes on to ChooseSamples. The
    // message names the option the number came from: "eem" stands for the main sample, so it reads
    // "--sample 5: FILE holds 2 samples".
    if (n > static_cast<int>(all.size())) {
        Fail(kExitUsage, std::string(what == std::string("eem") ? "--sample" : what) + " " + std::to_string(n) + ": " +
                             path + " holds " + std::to_string(all.size()) + " sample" + (all.size() == 1 ? "" : "s"));
        return false;
    }
    std::vector<host::SampleRef> chosen;
    if (!ChooseSamples(all, n, true, path, "an EEM", chosen)) return false;
    out.data = data;
    out.sample = chosen.front();
    try {
        out.eem = host::ToEem(host::ReadSpectral(*data, out.sample));
    } catch (const analysis::Error& e) {
        Fail(kExitUsage, std::string(what) + ": " + path + ": " + e.what());
        return false;
    }
    return true;
}

// "[FILE:]N": the part after the last colon is the position.
bool ParseBlank(const std::string& given, const std::string& results, std::string& file, int& n) {
    // Searching from the right lets the file name hold colons itself: "a:b:3" gives file "a:b" and
    // sample 3, while a bare "3" means sample 3 of the results file being corrected. ":3" is
    // refused for its empty file name.
    const size_t colon = given.rfind(':');
    const std::string number = colon == std::string::npos ? given : given.substr(colon + 1);
    file = colon == std::string::npos ? results : given.substr(0, colon);
    char* end = nullptr;
    const long v = std::strtol(number.c_str(), &end, 10);
    // *end refuses trailing text such as "3x". The upper limit also catches numbers too large for
    // long, which strtol clamps, and makes the cast to int below lossless.
    if (number.empty() || *end || v < 1 || v > 1000000 || file.empty()) {
        Fail(kExitUsage, "--blank " + given + ": expected N or FILE:N, N the blank's sample number as listed "
                                             "(ombrel results list)");
        return false;
    }
    n = static_cast<int>(v);
    return true;
}

// Six significant digits for the printed table, so 0.123456789 shows as 0.123457; the sidecar gets
// the unrounded value.
std::string Shortest(double v) {
    if (!std::isfinite(v)) return "missing";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

}  // namespace

// Checks the options first, then loads the sample and the blank, corrects the matrix in place step
// by step while recording each step, and last writes the indices, the matrix with its sidecar and
// the map. An option error therefore ends the command before a results file is opened. Failures
// end in kExitUsage with a message.
int Eem(const EemOptions& o) {
    if (o.output.empty() && o.plot.empty() && !o.indices)
        return Fail(kExitUsage, "nothing to write: give -o FILE.csv, --plot FILE.png or --indices");
    if (o.output == "-") return Fail(kExitUsage, "-o: the matrix gets a sidecar FILE.json beside it: name a file");
    if (!o.plot.empty() && !host::IsPictureFile(o.plot))
        return Fail(kExitUsage, "--plot " + o.plot + ": the name must end in .png or .svg");
    double givenArea = 0;
    // Written as !(givenArea > 0) so that NaN is refused along with zero and negative numbers; the
    // isfinite test refuses infinity.
    if (o.ramanNormalise && !o.ramanArea.empty() &&
        (!ax::TryParseNumber(o.ramanArea, givenArea) || !(givenArea > 0) || !std::isfinite(givenArea)))
        return Fail(kExitUsage, "--raman-normalise " + o.ramanArea + ": AREA must be a positive number");
    if (o.ramanNormalise && o.ramanArea.empty() && o.blank.empty())
        return Fail(kExitUsage, "--raman-normalise: the Raman area comes from a water blank: give --blank [FILE:]N "
                                "or the AREA");
    std::string blankFile;
    int blankNo = 0;
    if (!o.blank.empty() && !ParseBlank(o.blank, o.results, blankFile, blankNo)) return kExitUsage;
    std::string absorbanceText;
    if (!o.absorbance.empty()) {
        auto text = ReadTextFile(o.absorbance, "--absorbance");
        if (!text) return kExitUsage;
        absorbanceText = *text;
    }

    Loaded sample, blank;
    if (!LoadSample(o.results, nullptr, o.sample, "eem", sample)) return kExitUsage;
    const bool haveBlank = !o.blank.empty();
    // A blank from the same file reuses the sample's open data. The paths are compared as text, so
    // two spellings of one file are opened separately.
    if (haveBlank &&
        !LoadSample(blankFile, blankFile == o.results ? sample.data : nullptr, blankNo, "--blank", blank))
        return kExitUsage;

    try {
        auto& lang = kx::LanguageService::Instance();
        nlohmann::json side = host::SidecarBase(*sample.data, sample.sample);
        nlohmann::json steps = nlohmann::json::array();
        // The unit follows the matrix: it starts as the translated fluorescence unit and becomes
        // R.U. once the Raman normalisation has run. The sidecar and the map axis read it after
        // the corrections.
        std::string unit = lang.Translate("UnitFLIntens", "#");

        // The matrices are changed in place, so the order of the blocks below is part of the
        // result. Moving one changes the numbers as well as the order recorded in the sidecar.
        try {
            if (o.emissionCorrection) {
                auto curve = host::EmissionCorrectionCurve(*sample.data);
                if (!curve)
                    return Fail(kExitUsage, "--emission-correction: " + o.results +
                                                " holds no emission correction curve (EMCorrID): the instrument's "
                                                "EMCorr was off or it has no such curve");
                analysis::CorrectEmission(sample.eem, *curve);
                nlohmann::json step{{"step", "emission_correction"},
                                    {"curve", "EMCorrID"},
                                    {"curve_range_nm", {curve->x.front(), curve->x.back()}},
                                    {"interpolation", "linear"},
                                    {"applied_to", {"sample"}}};
                if (haveBlank) {
                    // The blank needs the same kind of correction before it is subtracted, or the
                    // two matrices would be on different scales. It takes the curve of its own
                    // file, which is the sample's curve when both share one.
                    auto blankCurve = blank.data == sample.data ? curve : host::EmissionCorrectionCurve(*blank.data);
                    if (!blankCurve)
                        return Fail(kExitUsage, "--emission-correction: the blank's file " + blankFile +
                                                    " holds no emission correction curve (EMCorrID)");
                    analysis::CorrectEmission(blank.eem, *blankCurve);
                    step["applied_to"].push_back("blank");
                }
                steps.push_back(step);
            }
            if (!o.absorbance.empty()) {
                const analysis::Curve a = host::ParseAbsorbance(absorbanceText, o.absorbance);
                // Applied to the sample alone; the blank gets no inner-filter correction. By the
                // formula recorded below, A(ex) = 0.3 and A(em) = 0.1 multiply the intensity by
                // 10^0.2, about 1.58. At the 1.5 limit of the note the factor is already about
                // 5.6. The note goes to stderr and the command carries on.
                const double largest = analysis::CorrectInnerFilter(sample.eem, a);
                if (largest > 1.5)
                    std::fprintf(stderr,
                                 "ombrel: note: the absorbance reaches A(ex) + A(em) = %.3g; above about 1.5 the "
                                 "inner-filter correction is not reliable: dilute the sample\n",
                                 largest);
                steps.push_back({{"step", "inner_filter"},
                                 {"absorbance", o.absorbance},
                                 {"path_length_cm", 1},
                                 {"formula", "F * 10^((A(ex) + A(em)) / 2)"},
                                 {"max_total_absorbance", largest}});
            }
            double area = givenArea;
            // Measured on the blank after its emission correction, so the area and the sample
            // share one scale. An area given by the user takes precedence, and the blank then
            // serves for the subtraction only.
            if (o.ramanNormalise && o.ramanArea.empty()) area = analysis::RamanArea(blank.eem);
            if (haveBlank) {
                // Has to come before the normalisation: the blank is still in the original
                // intensity unit, while the sample is about to be divided into Raman units.
                analysis::SubtractBlank(sample.eem, blank.eem);
                steps.push_back({{"step", "blank_subtraction"},
                                 {"blank", {{"results", blankFile},
                                            {"position", blank.sample.position},
                                            {"sample_no", blank.sample.sampleNo},
                                            {"sample", blank.sample.name}}},
                                 {"interpolation", "bilinear where the axes differ"}});
            }
            if (o.ramanNormalise) {
                analysis::NormaliseRaman(sample.eem, area);
                const analysis::RamanWindow w;
                nlohmann::json step{{"step", "raman_normalisation"}, {"area", area}};
                if (o.ramanArea.empty()) {
                    // The window and the integration are recorded only for an area taken from the
                    // blank; for a given number the command does not know how it was measured.
                    step["source"] = "blank";
                    step["ex_nm"] = w.exNm;
                    step["em_nm"] = {w.emLoNm, w.emHiNm};
                    step["integration"] = "trapezoid, no baseline";
                    step["reference"] = "Lawaetz and Stedmon, Applied Spectroscopy 63 (2009) 936";
                } else {
                    step["source"] = "given";
                }
                steps.push_back(step);
                side["raman_area"] = area;
                unit = "R.U.";
            }
            if (o.maskScatter) {
                analysis::ScatterMask mask;
                mask.rayleighNm = o.rayleighNm;
                mask.ramanNm = o.ramanNm;
                mask.ramanShiftCm1 = o.ramanShiftCm1;
                // Masking comes last, so the steps before it work on the unmasked matrix.
                steps.push_back(MaskStep(mask, analysis::MaskScatter(sample.eem, mask)));
            }
        } catch (const analysis::Error& e) {
            return Fail(kExitUsage, e.what());
        }

        side["layout"] = {{"first_row", "ExWl"}, {"first_column", "EmWl"}, {"missing", "NaN"}};
        side["units"]["ExWl"] = "nm";
        side["units"]["EmWl"] = "nm";
        side["units"]["intensity"] = host::ExportUnit(unit);
        // Stored even when no correction was asked for: the empty list then says that the
        // intensities are as measured.
        side["corrections"] = steps;

        if (o.indices) {
            nlohmann::json values = nlohmann::json::object(), missing = nlohmann::json::object();
            std::printf("%-5s  %-12s  %s\n", "Index", "Value", "Definition");
            // Taken from the corrected matrix, and before the output is written, so that the
            // sidecar can hold them too.
            for (const auto& v : analysis::AllIndices(sample.eem)) {
                std::printf("%-5s  %-12s  %s%s\n", v.key.c_str(), Shortest(v.value).c_str(), v.definition.c_str(),
                            v.missing.empty() ? "" : ("; missing: " + v.missing).c_str());
                // JSON has no NaN, so an index without a value is stored as null; its reason, if
                // there is one, goes under indices_missing.
                values[v.key] = std::isfinite(v.value) ? nlohmann::json(v.value) : nlohmann::json(nullptr);
                if (!v.missing.empty()) missing[v.key] = v.missing;
            }
            side["indices"] = values;
            if (!missing.empty()) side["indices_missing"] = missing;
        }

        const host::AxisText valueAxis{"Int", lang.Translate("CapFLIntens", "Int"), unit, ""};
        // One converted copy feeds both the text file and the map, so the two show the same
        // corrected values.
        const host::SpectralSample shown = host::FromEem(sample.eem, sample.sample.name, valueAxis);
        if (!o.output.empty()) {
            if (!WriteMatrix(o.output, host::EemText(shown), side)) return kExitUsage;
        }
        if (!o.plot.empty()) {
            // Qt is started only when a map is asked for; the matrix and the indices do without
            // it.
            EnsureQt();
            host::MapOptions mo;
            // Case does not matter for "log"; other text gives the linear scale.
            mo.scale = Lower(o.scale) == "log" ? host::MapScale::Log : host::MapScale::Linear;
            mo.clipPercentile = o.clipPercent;
            // The scatter widths go to the map whether or not the matrix itself was masked.
            mo.scatter.rayleighNm = o.rayleighNm;
            mo.scatter.ramanNm = o.ramanNm;
            mo.scatter.ramanShiftCm1 = o.ramanShiftCm1;
            mo.contours = o.contours;
            host::WriteMapPicture(shown, o.plot, mo);
        }
    } catch (const ax::Failure& f) {
        // The matrix is written before the map, so a failure while drawing leaves the finished
        // matrix file in place.
        return Fail(kExitUsage, f.Description());
    }
    return kExitOk;
}

}  // namespace cli
