#pragma once
// A spectral sample as an excitation-emission matrix for the corrections of analysis/, and back,
// with what the corrections take from outside: the emission correction curve of a results file and
// an absorbance spectrum from a CSV file.
#include <optional>
#include <string>

#include "analysis/Eem.h"
#include "host/core/ResultData.h"

namespace host {

// The matrix of a sweep of ExWl with emission scans, or of EmWl with excitation scans, with both
// axes ascending. Throws analysis::Error for any other sweep, or one that repeats a wavelength.
analysis::Eem ToEem(const SpectralSample& s);
// For the pictures and the matrix text: excitation swept, emission scanned.
SpectralSample FromEem(const analysis::Eem& eem, const std::string& name, const AxisText& valueAxis);

// The correction curve "EMCorrID" the run stored (the last of that name); nullopt when none.
std::optional<analysis::Curve> EmissionCorrectionCurve(const kx::AcqData& data);

// Lines of wavelength (nm) and absorbance (1 cm cell), separated by a comma, semicolon, tab or
// blanks; a first line that is not numbers (a header) and lines starting with '#' are skipped.
// Throws analysis::Error naming the origin and the line.
analysis::Curve ParseAbsorbance(const std::string& text, const std::string& origin);

}  // namespace host
