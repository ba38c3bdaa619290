/*
 * Converts a spectral sample to an excitation-emission matrix and back, and supplies two curves
 * used to correct such a matrix. ToEem accepts either direction of measurement, sorts both axes
 * and puts excitation first, so code after it need not know how the sample was scanned; FromEem
 * returns the matrix in one fixed form, with emission scanned. The emission curve comes from the
 * stored run data and the absorbance curve from text. Both leave here with ascending x values that
 * do not repeat. Input that does not fit is refused with analysis::Error.
 */
#include "host/core/EemMatrix.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>

#include "platform/framework/LanguageService.h"

namespace host {

namespace {

// Uses the stream's default of six significant digits without trailing zeros: 350.0 gives "350",
// 350.5 gives "350.5".
std::string Shortest(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// Positions of the axis in ascending order; throws for a repeated value.
std::vector<size_t> Ascending(const std::vector<double>& axis, const char* what) {
    std::vector<size_t> order(axis.size());
    std::iota(order.begin(), order.end(), 0);
    // Sorts positions instead of values, so the caller can reorder the data along with the axis:
    // 300, 250, 275 gives 1, 2, 0.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return axis[a] < axis[b]; });
    for (size_t k = 1; k < order.size(); ++k)
        if (axis[order[k]] == axis[order[k - 1]])
            throw analysis::Error(std::string("the ") + what + " wavelength " + Shortest(axis[order[k]]) +
                                  " nm appears twice: an excitation-emission matrix needs each once");
    return order;
}

}  // namespace

analysis::Eem ToEem(const SpectralSample& s) {
    // Scan type 2 is an emission scan, so the excitation must be what is swept; any other type is
    // treated as an excitation scan.
    const std::string fixedKey = s.scanType == 2 ? "ExWl" : "EmWl";
    if (!kx::KeyEquals(s.sweptAxis.key, fixedKey))
        throw analysis::Error("not an excitation-emission matrix: the method sweeps " +
                              (s.sweptAxis.key.empty() ? std::string("nothing") : s.sweptAxis.key) + " with " +
                              (s.scanType == 2 ? "emission" : "excitation") + " scans; a matrix needs a sweep of " +
                              fixedKey);
    // Must precede the sorting: a NaN has no place in an order, and the comparison would not be
    // valid with it.
    for (double v : s.swept)
        if (!std::isfinite(v)) throw analysis::Error("not an excitation-emission matrix: an entry has no " + fixedKey);
    const auto so = Ascending(s.swept, s.scanType == 2 ? "excitation" : "emission");
    const auto wo = Ascending(s.wl, s.scanType == 2 ? "emission" : "excitation");
    std::vector<double> swept, wl;
    for (size_t e : so) swept.push_back(s.swept[e]);
    for (size_t p : wo) wl.push_back(s.wl[p]);
    analysis::Eem m = s.scanType == 2 ? analysis::Eem(swept, wl) : analysis::Eem(wl, swept);
    for (size_t a = 0; a < so.size(); ++a) {
        const auto& row = s.values[so[a]];
        for (size_t b = 0; b < wo.size(); ++b) {
            // wo[b] is the position in the stored row, b the one in the sorted axis. A row shorter
            // than the axis is filled up with blanks, so the matrix stays rectangular.
            const double v = wo[b] < row.size() ? row[wo[b]] : kBlank;
            if (s.scanType == 2) m.At(a, b) = v;
            else m.At(b, a) = v;
        }
    }
    return m;
}

SpectralSample FromEem(const analysis::Eem& eem, const std::string& name, const AxisText& valueAxis) {
    auto& lang = kx::LanguageService::Instance();
    SpectralSample s;
    s.name = name;
    s.scanType = 2;
    s.scanAxis = {"EmWl", lang.Translate("EmWl", ""), lang.Translate("UnitNM", "nm"), "0.0"};
    s.sweptAxis = {"ExWl", lang.Translate("ExWl", ""), lang.Translate("UnitNM", "nm"), "0.0"};
    s.valueAxis = valueAxis;
    s.wl = eem.em;
    s.swept = eem.ex;
    s.exNm = eem.ex;
    // The emission is scanned, so no entry has a fixed emission wavelength.
    s.emNm.assign(eem.ex.size(), kBlank);
    for (size_t i = 0; i < eem.ex.size(); ++i) {
        s.sweptTexts.push_back(Shortest(eem.ex[i]));
        // The matrix holds one excitation after the other: with 3 emission points, row 1 is values
        // 3 to 5.
        s.values.emplace_back(eem.values.begin() + static_cast<std::ptrdiff_t>(i * eem.em.size()),
                              eem.values.begin() + static_cast<std::ptrdiff_t>((i + 1) * eem.em.size()));
    }
    return s;
}

std::optional<analysis::Curve> EmissionCorrectionCurve(const kx::AcqData& data) {
    std::optional<analysis::Curve> out;
    for (int32_t i = 1; i <= data.CorrectionCount(); ++i) {
        auto c = data.Correction(i);
        if (!c || !kx::KeyEquals(c->Name(), "EMCorrID")) continue;
        const auto& x = c->XData()->Values();
        const auto& y = c->YData()->Values();
        // A value without a partner in the other list is dropped.
        std::vector<size_t> order(std::min(x.size(), y.size()));
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return x[a] < x[b]; });
        analysis::Curve curve;
        for (size_t k : order) {
            // The first stored point of a repeated x is kept, which relies on the stable sort: x
            // 300, 250, 300 with y 1, 2, 3 gives (250, 2) and (300, 1).
            if (!curve.x.empty() && x[k] == curve.x.back()) continue;
            curve.x.push_back(x[k]);
            curve.y.push_back(y[k]);
        }
        // No break here: a later curve of the same name replaces this one.
        out = std::move(curve);
    }
    return out;
}

analysis::Curve ParseAbsorbance(const std::string& text, const std::string& origin) {
    std::vector<std::pair<double, double>> points;
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    // Cleared by the first line that is neither blank nor a comment, so a second line of text is
    // an error and not another header.
    bool headerAllowed = true;
    while (std::getline(in, line)) {
        ++lineNo;
        // getline leaves the carriage return of Windows line ends in place.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        std::string t = line;
        // With all separators turned into blanks, one split serves every format. A decimal comma
        // is not understood: "350;0,12" becomes three fields and is refused.
        for (char& c : t)
            if (c == ',' || c == ';' || c == '\t') c = ' ';
        std::istringstream fields(t);
        std::string a, b, extra;
        fields >> a >> b >> extra;
        double wl = 0, abs = 0;
        const bool numbers = !b.empty() && ax::TryParseNumber(a, wl) && ax::TryParseNumber(b, abs);
        // A header names its columns; a line that starts with a number is data.
        if (!numbers && headerAllowed && !ax::TryParseNumber(a, wl)) {
            headerAllowed = false;
            continue;
        }
        headerAllowed = false;
        if (!numbers || !extra.empty() || !std::isfinite(wl) || !std::isfinite(abs) || wl <= 0)
            throw analysis::Error(origin + ":" + std::to_string(lineNo) +
                                  ": expected a wavelength in nm and an absorbance, got \"" + line + "\"");
        points.emplace_back(wl, abs);
    }
    if (points.size() < 2) throw analysis::Error(origin + ": an absorbance spectrum needs at least two lines of wavelength and absorbance");
    // Sorting brings equal wavelengths together, so comparing with the last point kept finds every
    // repeat.
    std::sort(points.begin(), points.end());
    analysis::Curve c;
    for (const auto& [x, y] : points) {
        if (!c.x.empty() && x == c.x.back())
            throw analysis::Error(origin + ": the wavelength " + Shortest(x) + " nm appears twice");
        c.x.push_back(x);
        c.y.push_back(y);
    }
    return c;
}

}  // namespace host
