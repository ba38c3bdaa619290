/*
 * Writes measured spectra as PNG or SVG pictures, either as curves or as a colour map. Curves are
 * handed to a graph control on a surface made for the purpose, which does the export; a map is
 * painted here by PaintMap, into an image or an SVG generator that WriteMapPicture chooses by the
 * file name. PaintMap sorts the spectra, settles the colour scale, and then draws the map,
 * contours, axes and colour bar, so later layers lie on top. Values that are not finite stand for
 * blanks: they are left out of the scale and the curves, and appear grey in the map. Failures to
 * write are raised as errors through PictureFailed.
 */
#include "host/core/Plots.h"

#include "host/core/HostPaths.h"

#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numeric>

#include "platform/controls/Container.h"
#include "platform/controls/KxGraph.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/LanguageService.h"
#include "platform/framework/NumberService.h"

namespace host {

namespace {

// Lowers its own copy of s but not the tail, so the tail must be given in lower case: "PLOT.PNG"
// ends with ".png".
bool EndsWith(std::string s, const std::string& tail) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Registers the message before raising it. Callers have no return after this call and rely on it
// to end them, so Raise must not come back here.
[[noreturn]] void PictureFailed(const std::string& detail) {
    auto& errors = kx::ErrorService::Instance();
    errors.RegisterMessage("Host", "PictureFailed", "The picture could not be written", false);
    errors.Raise("Host", "PictureFailed", detail);
}

// Adds the reason in brackets when WhyNotWritable has one.
std::string CannotWrite(const std::string& path) {
    const std::string why = WhyNotWritable(path);
    return path + ": cannot be written" + (why.empty() ? "" : " (" + why + ")");
}

std::string Tr(std::string_view key, std::string_view def = "") {
    return kx::LanguageService::Instance().Translate(key, def);
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The step decides the decimals, not the value, so the labels of one axis have the same number. A
// step of 2.5 becomes whole after one factor of ten, hence one decimal; six is the limit.
std::string TickText(double v, double step) {
    int decimals = 0;
    while (decimals < 6 && std::fabs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) > 1e-6)
        ++decimals;
    std::string format = decimals == 0 ? "0" : "0." + std::string(static_cast<size_t>(decimals), '0');
    // Ticks are summed up step by step, and rounding can leave a tiny remainder, perhaps negative,
    // where zero is meant; this makes it a true 0.
    if (std::fabs(v) < step * 1e-9) v = 0;
    return kx::NumberService::Instance().FormatDouble(v, format, true);
}

// A perceptually even scale from dark blue through green to yellow.
QColor ColourAt(double t) {
    static const std::array<std::array<int, 3>, 9> stops{{{68, 1, 84},
                                                         {71, 44, 122},
                                                         {59, 81, 139},
                                                         {44, 113, 142},
                                                         {33, 144, 141},
                                                         {39, 173, 129},
                                                         {92, 200, 99},
                                                         {170, 220, 50},
                                                         {253, 231, 37}}};
    // Stretches 0..1 over the eight gaps between the nine stops. For t = 0.3 this gives 2.4: stop
    // 2 and fraction 0.4, so red is 59 + (44 - 59) * 0.4 = 53. Values outside 0..1 take the end
    // colours.
    t = std::clamp(t, 0.0, 1.0) * (stops.size() - 1);
    // At t = 1 the index would be 8 with no stop behind it; held at 7, the fraction becomes 1 and
    // the last colour comes out exactly.
    size_t i = std::min(static_cast<size_t>(t), stops.size() - 2);
    double f = t - static_cast<double>(i);
    auto mix = [&](int k) { return static_cast<int>(std::lround(stops[i][k] + (stops[i + 1][k] - stops[i][k]) * f)); };
    return QColor(mix(0), mix(1), mix(2));
}

// Piecewise-linear position of x among sorted knots: index i and fraction f (x between knots i, i+1).
void Locate(const std::vector<double>& knots, double x, size_t& i, double& f) {
    // Outside the knots the nearest end is taken, without extrapolation. The size is tested first,
    // because an empty list has no front and size() - 2 below would wrap around for fewer than
    // two.
    if (knots.size() < 2 || x <= knots.front()) {
        i = 0;
        f = 0;
        return;
    }
    if (x >= knots.back()) {
        i = knots.size() - 2;
        f = 1;
        return;
    }
    auto it = std::upper_bound(knots.begin(), knots.end(), x);
    // upper_bound finds the first knot above x, so the one before it starts the interval. Knots
    // 10, 20, 40 and x = 25 give index 1 and fraction (25 - 20) / 20 = 0.25.
    i = static_cast<size_t>(it - knots.begin()) - 1;
    const double span = knots[i + 1] - knots[i];
    f = span > 0 ? (x - knots[i]) / span : 0;
}

// A view of a sample in ascending order on both axes. cols points at the sample's own spectra and
// runs parallel to xs, so the sample must outlive it and stay unchanged.
struct MapData {
    std::vector<double> xs;                 // swept values, ascending
    std::vector<const std::vector<double>*> cols;  // spectra in the order of xs
    std::vector<double> ys;                 // wavelengths, ascending
    bool yReversed = false;
    // p counts along the ascending ys. With a reversed axis of five wavelengths, p = 0 reads
    // element 4 of the stored spectrum. A spectrum shorter than the axis is blank where it has no
    // value.
    double Value(size_t c, size_t p) const {
        const auto& v = *cols[c];
        size_t q = yReversed ? ys.size() - 1 - p : p;
        return q < v.size() ? v[q] : kBlank;
    }
    // Interpolates between the four measured points around (x, y). With 10 and 20 in the left
    // column, 30 and 40 in the right one, pf = 0.5 and cf = 0.25, the columns give 15 and 35 and
    // the result is 15 * 0.75 + 35 * 0.25 = 20. Needs at least one column and one wavelength.
    double Sample(double x, double y) const {
        size_t ci = 0, pi = 0;
        double cf = 0, pf = 0;
        Locate(xs, x, ci, cf);
        Locate(ys, y, pi, pf);
        // With a single column or wavelength there is no second neighbour, and the point stands in
        // for it.
        const size_t c2 = std::min(ci + 1, xs.size() - 1), p2 = std::min(pi + 1, ys.size() - 1);
        const double v00 = Value(ci, pi), v01 = Value(ci, p2), v10 = Value(c2, pi), v11 = Value(c2, p2);
        if (std::isfinite(v00) && std::isfinite(v01) && std::isfinite(v10) && std::isfinite(v11))
            return (v00 * (1 - pf) + v01 * pf) * (1 - cf) + (v10 * (1 - pf) + v11 * pf) * cf;
        // Next to a blank point: the nearest point decides, so masked bands keep sharp edges.
        return Value(cf < 0.5 ? ci : c2, pf < 0.5 ? pi : p2);
    }
};

// The finite values of a map, counted and ranked in place: a big sample is not copied to be sorted.
class FiniteValues {
public:
    // Finds minimum, maximum and count in one pass. The list is kept by reference and read again
    // by Percentile, so it must outlive this object and not change.
    explicit FiniteValues(const std::vector<const std::vector<double>*>& cols) : mCols(cols) {
        for (const auto* col : mCols)
            for (double v : *col)
                if (std::isfinite(v)) {
                    mMin = std::min(mMin, v);
                    mMax = std::max(mMax, v);
                    ++mCount;
                }
    }
    bool Empty() const { return mCount == 0; }
    double Min() const { return mMin; }
    double Max() const { return mMax; }
    // The value at `percent` of the sorted values, as indexing the sorted list would give it.
    double Percentile(double percent) const {
        const double pc = std::clamp(percent, 0.0, 100.0) / 100.0;
        // Requires at least one finite value, since mCount - 1 would wrap around at zero. Among
        // five values the 99th percentile is index 0.99 * 4 = 3.96, rounded to 4: the largest.
        return Kth(static_cast<uint64_t>(std::llround(pc * static_cast<double>(mCount - 1))));
    }

private:
    // Doubles as unsigned keys in the same order.
    static uint64_t Key(double v) {
        // In IEEE 754 the bits of positive doubles already sort by value, so setting the top bit
        // lifts them above the negatives. Negatives sort backwards by magnitude, and inverting
        // their bits turns that round: -2, -1 and 1 get keys starting 3FFF, 400F and BFF0 in
        // hexadecimal.
        uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        return (b >> 63) ? ~b : b | (uint64_t{1} << 63);
    }
    // The inverse of Key: a set top bit marks a value that was stored with a positive sign.
    static double FromKey(uint64_t k) {
        const uint64_t b = (k >> 63) ? k & ~(uint64_t{1} << 63) : ~k;
        double v;
        std::memcpy(&v, &b, sizeof v);
        return v;
    }
    // The k-th smallest (from 0), 16 bits of the key a pass.
    double Kth(uint64_t k) const {
        // Four passes settle the key from its top bits down, each counting how often the next 16
        // bits take each value. Memory stays at 65536 counters however large the sample is. k must
        // be below the number of finite values, or the search for the digit would run past the
        // counters.
        uint64_t prefix = 0;
        std::vector<uint64_t> counts(1 << 16);
        for (int shift = 48; shift >= 0; shift -= 16) {
            std::fill(counts.begin(), counts.end(), 0);
            const int known = 48 - shift;  // bits of the prefix already fixed
            for (const auto* col : mCols)
                for (double v : *col) {
                    if (!std::isfinite(v)) continue;
                    const uint64_t key = Key(v);
                    // Keys that differ from the bits settled so far are out of the running. The
                    // first pass must skip this test, because shifting a 64-bit number by 64 is
                    // undefined.
                    if (known > 0 && (key >> (64 - known)) != (prefix >> (64 - known))) continue;
                    ++counts[(key >> shift) & 0xFFFF];
                }
            // Steps over whole groups of smaller keys and takes their counts off k, which leaves
            // the rank within the group found. Counts 3, 0, 4 with k = 4: 4 - 3 = 1, the empty
            // group takes nothing, and digit 2 holds rank 1.
            size_t digit = 0;
            while (k >= counts[digit]) k -= counts[digit++];
            prefix |= static_cast<uint64_t>(digit) << shift;
        }
        return FromKey(prefix);
    }

    const std::vector<const std::vector<double>*>& mCols;
    // Starting from the opposite infinities lets the first finite value replace both.
    double mMin = INFINITY, mMax = -INFINITY;
    uint64_t mCount = 0;
};

// The largest value outside the scatter bands: the fluorescence sets the scale, and the much
// brighter (often saturated) Rayleigh and Raman lines take the top colour. A sweep that does not
// fix both wavelengths has no bands to leave out: the 99th percentile then.
double AutomaticTop(const SpectralSample& s, const ScatterMask& bands, const FiniteValues& finite) {
    double top = -INFINITY;
    bool located = false;
    for (size_t e = 0; e < s.values.size(); ++e)
        for (size_t q = 0; q < s.values[e].size(); ++q) {
            double ex = 0, em = 0;
            // A point whose two wavelengths cannot be told cannot be held against the bands, so it
            // has no say in the top.
            if (!PointWavelengths(s, e, q, ex, em)) continue;
            located = true;
            const double v = s.values[e][q];
            if (std::isfinite(v) && !bands.Hit(ex, em)) top = std::max(top, v);
        }
    // Also the way out when the bands or blanks cover the located points entirely. The percentile
    // needs a finite value, and PaintMap calls this only when there is one.
    if (!located || !std::isfinite(top)) return finite.Percentile(99);
    return top;
}

// Contour lines by marching squares over the grid of measured points, each cell's corners in
// pixels; a cell with a missing corner has no line.
void PaintContours(QPainter& p, const MapData& d, const std::vector<double>& levels,
                   const std::function<QPointF(double, double)>& toPixel) {
    // A cell needs two neighbours in each direction.
    if (d.xs.size() < 2 || d.ys.size() < 2) return;
    p.save();
    p.setPen(QPen(QColor(255, 255, 255, 200), 1.0));
    for (double level : levels) {
        for (size_t c = 0; c + 1 < d.xs.size(); ++c)
            for (size_t q = 0; q + 1 < d.ys.size(); ++q) {
                // The corners go round the cell, so side k runs from corner k to the next, and the
                // last side returns to corner 0. The x and y lists below must keep this order.
                const double v[4] = {d.Value(c, q), d.Value(c + 1, q), d.Value(c + 1, q + 1), d.Value(c, q + 1)};
                if (!std::all_of(v, v + 4, [](double x) { return std::isfinite(x); })) continue;
                const double x[4] = {d.xs[c], d.xs[c + 1], d.xs[c + 1], d.xs[c]};
                const double y[4] = {d.ys[q], d.ys[q], d.ys[q + 1], d.ys[q + 1]};
                QPointF cross[4];
                int n = 0;
                for (int k = 0; k < 4; ++k) {
                    const int k2 = (k + 1) % 4;
                    // A side is crossed when one end is below the level and the other is not. The
                    // ends then differ, so the division below cannot be by zero. Corners of 10 and
                    // 30 with level 15 give f = 0.25.
                    if ((v[k] < level) == (v[k2] < level)) continue;
                    const double f = (level - v[k]) / (v[k2] - v[k]);
                    cross[n++] = toPixel(x[k] + (x[k2] - x[k]) * f, y[k] + (y[k2] - y[k]) * f);
                }
                // Going once round the cell gives 0, 2 or 4 crossings. Four occur when opposite
                // corners lie on the same side of the level; the first two are then joined, and
                // the last two.
                if (n >= 2) p.drawLine(cross[0], cross[1]);
                if (n == 4) p.drawLine(cross[2], cross[3]);
            }
    }
    p.restore();
}
}  // namespace

// Paints the whole picture into the rectangle from (0, 0) to (width, height). It reads the sample
// through pointers without copying the spectra, and expects one spectrum in values for each swept
// value.
void PaintMap(QPainter& p, int width, int height, const SpectralSample& s, const MapOptions& o) {
    MapData d;
    std::vector<size_t> order(s.swept.size());
    std::iota(order.begin(), order.end(), 0);
    // Has to come before the sort: a NaN compares false with everything, which breaks the ordering
    // that the sort requires.
    order.erase(std::remove_if(order.begin(), order.end(), [&](size_t e) { return !std::isfinite(s.swept[e]); }),
                order.end());
    // Spectra with equal swept values keep their measured order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return s.swept[a] < s.swept[b]; });
    for (size_t e : order) {
        d.xs.push_back(s.swept[e]);
        d.cols.push_back(&s.values[e]);
    }
    d.ys = s.wl;
    // Only the axis is turned round here; MapData::Value mirrors the index, so the spectra stay as
    // they are.
    if (d.ys.size() >= 2 && d.ys.front() > d.ys.back()) {
        std::reverse(d.ys.begin(), d.ys.end());
        d.yReversed = true;
    }

    // Built once the columns are complete, because it counts them straight away.
    const FiniteValues finite(d.cols);
    double vmin = 0, vmax = 1;
    bool clipped = false;
    if (!finite.Empty()) {
        // The linear scale starts at zero, or at the smallest value when that is negative. The top
        // may lie below the largest value, and clipped then adds a note to the bar's caption.
        vmin = std::min(0.0, finite.Min());
        vmax = o.clipPercentile > 0 ? finite.Percentile(o.clipPercentile) : AutomaticTop(s, o.scatter, finite);
        clipped = vmax < finite.Max();
        // A map of zeros would otherwise give a scale of no height and a division by zero in
        // toUnit.
        if (!(vmax > vmin)) vmax = vmin + 1;
    }
    const bool logScale = o.scale == MapScale::Log;
    // The logarithmic scale reaches down to the smallest value, but at most four decades below the
    // top. With a top of 1000, a minimum of 5 starts it at 5, while 0.01 starts it at 0.1.
    const double logMin = std::log10(std::max(vmax * 1e-4, finite.Empty() ? 1e-3 : std::max(finite.Min(), vmax * 1e-4)));
    const double logMax = std::log10(std::max(vmax, 1e-12));
    // Maps a value to its place on the scale, 0 at the bottom and 1 at the top. Results may fall
    // outside that: ColourAt clamps them and the colour bar skips such ticks. Values without a
    // logarithm take the bottom colour.
    auto toUnit = [&](double v) {
        if (logScale) {
            if (!(v > 0)) return 0.0;
            return logMax > logMin ? (std::log10(v) - logMin) / (logMax - logMin) : 0.0;
        }
        return (v - vmin) / (vmax - vmin);
    };

    QFont font("DejaVu Sans");
    // The text grows with the picture and the margins follow from its measured size, so a larger
    // picture keeps its proportions.
    font.setPixelSize(std::max(11, height / 50));
    p.setFont(font);
    const QFontMetrics fm(font);
    const int lh = fm.height();
    // The left margin holds tick labels and a turned caption, the top the title, the bottom the
    // ticks and a caption, and the right the colour bar with labels and caption.
    const QRect plot(fm.horizontalAdvance("0000.0") + lh * 2 + 10, lh * 2 + 6,
                     width - (fm.horizontalAdvance("0000.0") + lh * 2 + 10) - (lh * 3 + fm.horizontalAdvance("00000.0") + 40),
                     height - (lh * 2 + 6) - (lh * 3 + 14));
    p.fillRect(QRect(0, 0, width, height), Qt::white);
    p.setPen(Qt::black);
    p.drawText(QRect(0, 4, width, lh + 4), Qt::AlignHCenter | Qt::AlignVCenter, Q(s.name));

    double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
    if (!d.xs.empty()) {
        x0 = d.xs.front();
        x1 = d.xs.back();
        // Half a mean step is added on both sides, so the outer spectra get a width of their own:
        // five spectra from 300 to 340 have a step of 10, and the axis runs from 295 to 345. A
        // single spectrum gets one unit of width.
        const double half = d.xs.size() > 1 ? (x1 - x0) / static_cast<double>(d.xs.size() - 1) / 2 : 0.5;
        x0 -= half;
        x1 += half;
    }
    if (!d.ys.empty()) {
        y0 = d.ys.front();
        y1 = d.ys.back();
        if (!(y1 > y0)) y1 = y0 + 1;
    }

    // The map itself, one pixel at a time.
    QImage img(std::max(plot.width(), 1), std::max(plot.height(), 1), QImage::Format_RGB32);
    // Grey does not occur in the colour scale, so a blank cannot be mistaken for a low value.
    const QColor blank(220, 220, 220);
    for (int py = 0; py < img.height(); ++py) {
        // Adding 0.5 samples the middle of the pixel. Rows count downwards while y grows upwards,
        // hence the subtraction from y1.
        const double y = y1 - (y1 - y0) * (py + 0.5) / img.height();
        // Valid because Format_RGB32 stores one 32-bit QRgb per pixel; another image format would
        // need another access.
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(py));
        for (int px = 0; px < img.width(); ++px) {
            const double x = x0 + (x1 - x0) * (px + 0.5) / img.width();
            // Sample needs a column and a wavelength to index, so a map without either is blank
            // throughout.
            const double v = d.cols.empty() || d.ys.empty() ? kBlank : d.Sample(x, y);
            line[px] = (std::isfinite(v) ? ColourAt(toUnit(v)) : blank).rgb();
        }
    }
    p.drawImage(plot.topLeft(), img);
    if (o.contours > 0) {
        std::vector<double> levels;
        for (int k = 1; k <= o.contours; ++k) {
            const double t = static_cast<double>(k) / (o.contours + 1);
            // The levels divide the scale evenly: three contours lie at 1/4, 2/4 and 3/4. On the
            // logarithmic scale this makes equal ratios rather than equal differences.
            levels.push_back(logScale ? std::pow(10.0, logMin + (logMax - logMin) * t) : vmin + (vmax - vmin) * t);
        }
        p.save();
        // Keeps the lines off the margins; save and restore confine the clipping to the contours.
        p.setClipRect(plot);
        PaintContours(p, d, levels, [&](double x, double y) {
            return QPointF(plot.left() + (x - x0) / (x1 - x0) * plot.width(),
                           plot.top() + (y1 - y) / (y1 - y0) * plot.height());
        });
        p.restore();
    }
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::NoBrush);
    // A one-pixel pen outlines a rectangle one pixel beyond its width and height, so it is shrunk
    // to stay on the edge of the map.
    p.drawRect(plot.adjusted(0, 0, -1, -1));

    // Axes with ticks and captions.
    auto xPix = [&](double x) { return plot.left() + (x - x0) / (x1 - x0) * plot.width(); };
    auto yPix = [&](double y) { return plot.bottom() - (y - y0) / (y1 - y0) * plot.height(); };
    const auto xt = NiceTicks(x0, x1, 8);
    for (double t : xt) {
        const int px = static_cast<int>(std::lround(xPix(t)));
        p.drawLine(px, plot.bottom(), px, plot.bottom() + 5);
        // The ticks are evenly spaced, so the first two give the step for the label's decimals; a
        // lone tick is labelled as for a step of 1.
        const double step = xt.size() > 1 ? xt[1] - xt[0] : 1;
        p.drawText(QRect(px - 50, plot.bottom() + 6, 100, lh), Qt::AlignHCenter | Qt::AlignTop, Q(TickText(t, step)));
    }
    p.drawText(QRect(plot.left(), plot.bottom() + lh + 10, plot.width(), lh + 2), Qt::AlignHCenter | Qt::AlignTop,
               Q(s.sweptAxis.Label()));
    const auto yt = NiceTicks(y0, y1, 8);
    for (double t : yt) {
        const int py = static_cast<int>(std::lround(yPix(t)));
        p.drawLine(plot.left() - 5, py, plot.left(), py);
        const double step = yt.size() > 1 ? yt[1] - yt[0] : 1;
        p.drawText(QRect(0, py - lh / 2, plot.left() - 8, lh), Qt::AlignRight | Qt::AlignVCenter, Q(TickText(t, step)));
    }
    p.save();
    // The origin moves to the middle of the caption before the turn, so a text rectangle centred
    // on zero ends up centred beside the axis and reads upwards.
    p.translate(lh / 2 + 2, plot.center().y());
    p.rotate(-90);
    p.drawText(QRect(-plot.height() / 2, -lh / 2, plot.height(), lh + 2), Qt::AlignCenter, Q(s.scanAxis.Label()));
    p.restore();

    // Colour bar.
    const QRect bar(plot.right() + 24, plot.top(), lh + 6, plot.height());
    // Uses the same ColourAt as the map, one row at a time from the top colour down, so the two
    // agree.
    for (int py = 0; py < bar.height(); ++py) {
        const double t = 1.0 - (py + 0.5) / bar.height();
        p.fillRect(QRect(bar.left(), bar.top() + py, bar.width(), 1), ColourAt(t));
    }
    p.setPen(Qt::black);
    p.drawRect(bar.adjusted(0, 0, -1, -1));
    std::vector<double> bt;
    if (logScale) {
        // Marks whole powers of ten within the scale: logarithms from 0.7 to 3.2 give 10, 100 and
        // 1000. A scale that lies between two powers gets no ticks.
        for (int k = static_cast<int>(std::ceil(logMin)); k <= static_cast<int>(std::floor(logMax)); ++k)
            bt.push_back(std::pow(10.0, k));
    } else {
        bt = NiceTicks(vmin, vmax, 6);
    }
    int tickWidth = 0;
    for (double t : bt) {
        const double u = toUnit(t);
        // The tolerance keeps ticks that miss an end of the scale by rounding alone.
        if (u < -1e-9 || u > 1 + 1e-9) continue;
        const int py = static_cast<int>(std::lround(bar.bottom() - u * bar.height()));
        p.drawLine(bar.right(), py, bar.right() + 4, py);
        const double step = bt.size() > 1 ? bt[1] - bt[0] : 1;
        std::string text = logScale ? kx::NumberService::Instance().FormatDouble(t, "", true) : TickText(t, step);
        // The widest label decides how far to the right the turned caption must stand.
        tickWidth = std::max(tickWidth, fm.horizontalAdvance(Q(text)));
        p.drawText(QRect(bar.right() + 7, py - lh / 2, width - bar.right() - 8, lh), Qt::AlignLeft | Qt::AlignVCenter,
                   Q(text));
    }
    std::string barCaption = s.valueAxis.Label();
    if (clipped)
        barCaption += o.clipPercentile > 0
                          ? " (" + kx::NumberService::Instance().FormatDouble(o.clipPercentile, "", true) +
                                "th percentile and above: top colour)"
                          : " (scatter above the scale: top colour)";
    p.save();
    // Wide labels could push the caption off the picture; the second term holds it at the right
    // edge.
    p.translate(std::min(bar.right() + 7 + tickWidth + 6 + lh / 2, width - lh / 2 - 2), bar.center().y());
    p.rotate(-90);
    p.drawText(QRect(-bar.height() / 2, -lh / 2, bar.height(), lh + 2), Qt::AlignCenter, Q(barCaption));
    p.restore();
}

bool IsPictureFile(const std::string& path) { return EndsWith(path, ".png") || EndsWith(path, ".svg"); }

// Takes the smallest of 1, 2, 2.5, 5 or 10 times a power of ten that needs no more than about
// count steps. For 200 to 800 with count 8 the raw step is 75 and the power 10, so the step is 100
// and there are seven ticks. An empty or infinite range gives no ticks.
std::vector<double> NiceTicks(double lo, double hi, int count) {
    std::vector<double> out;
    if (!(hi > lo) || count < 1 || !std::isfinite(lo) || !std::isfinite(hi)) return out;
    const double raw = (hi - lo) / count;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double step = mag;
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (m * mag >= raw) {
            step = m * mag;
            break;
        }
    // The small allowance keeps a tick at either end when rounding puts it just outside.
    for (double t = std::ceil(lo / step - 1e-9) * step; t <= hi + step * 1e-9; t += step) out.push_back(t);
    return out;
}

// Draws one curve per spectrum of a spectral result, or one per sample otherwise, on axes fitted
// to the points used. The mask may be null and applies to spectral data alone.
void WriteCurvesPicture(const kx::AcqData& data, const std::vector<SampleRef>& samples, const ScatterMask* mask,
                        const std::string& path, int widthPx, int heightPx) {
    if (!IsPictureFile(path)) PictureFailed(path + ": the name must end in .png or .svg");
    kx::UserControl surface("Host#Plot", "Plot");
    auto* graph = surface.Add<kx::KxGraph>("KxGPlot");
    surface.Move(0, 0, widthPx * kx::kTwipsPerPixel, heightPx * kx::kTwipsPerPixel);
    graph->Move(0, 0, widthPx * kx::kTwipsPerPixel, heightPx * kx::kTwipsPerPixel);
    // Drawing stays off until curves, captions and limits are in place.
    graph->SetRedraw(false);
    double xmin = INFINITY, xmax = -INFINITY, ymax = 0;
    auto addCurve = [&](const std::string& caption, const std::vector<double>& x, const std::vector<double>& y) {
        kx::DataVector xv, yv;
        // Stops at the shorter list and drops a point when either coordinate is blank, so x and y
        // stay paired. The limits grow with the points actually kept.
        for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
            if (!std::isfinite(x[i]) || !std::isfinite(y[i])) continue;
            xv.Values().push_back(x[i]);
            yv.Values().push_back(y[i]);
            xmin = std::min(xmin, x[i]);
            xmax = std::max(xmax, x[i]);
            ymax = std::max(ymax, y[i]);
        }
        graph->SetCurveData(graph->AddCurve(caption), xv, yv);
    };
    AxisText xAxis, yAxis{"Int", Tr("CapFLIntens", "Int"), Tr("UnitFLIntens", "#"), ""};
    if (IsSpectral(data)) {
        for (const auto& ref : samples) {
            SpectralSample s = ReadSpectral(data, ref);
            // Done before the curves are added, so masked points influence neither the drawing nor
            // the axis limits.
            if (mask) MaskScatter(s, *mask);
            xAxis = s.scanAxis;
            for (size_t e = 0; e < s.values.size(); ++e) {
                // A spectrum with nothing left to show gets no curve.
                bool any = std::any_of(s.values[e].begin(), s.values[e].end(), [](double v) { return std::isfinite(v); });
                if (any) addCurve(s.name + "(" + s.sweptTexts[e] + ")", s.wl, s.values[e]);
            }
        }
    } else {
        const kx::Method& m = *data.AcqMethod();
        // The x axis takes its caption and unit from the first column of the method's first table;
        // without one they stay empty.
        if (m.TableCount() >= 1 && m.ColCount(1) >= 1) {
            auto d = m.ColParam(1, 1);
            xAxis = {d->Key(), d->Caption().empty() ? d->Key() : d->Caption(), d->Unit(), d->OutFormat()};
        }
        for (const auto& ref : samples) {
            kx::DataVector x, y;
            data.GetCurve(ref.resType, ref.index, 1, x, y);
            addCurve(ref.name, x.Values(), y.Values());
        }
    }
    graph->SetAxisCaption(1, xAxis.caption.empty() ? xAxis.key : xAxis.caption);
    graph->SetAxisUnit(1, xAxis.unit);
    graph->SetAxisCaption(2, yAxis.caption);
    graph->SetAxisUnit(2, yAxis.unit);
    // Automatic limits are switched off, and the limits found above take their place.
    graph->SetAutoMin(1, false);
    graph->SetAutoMax(1, false);
    graph->SetAutoMin(2, false);
    graph->SetAutoMax(2, false);
    // Without points, or with a single x value, there is no width to set, and the limits of x are
    // left alone.
    if (xmax > xmin) {
        graph->SetAxisMin(1, xmin);
        graph->SetAxisMax(1, xmax);
    }
    graph->SetAxisMin(2, 0);
    // Leaves 5 % of room above the highest point; if none is above zero, the axis goes from 0 to
    // 1.
    graph->SetAxisMax(2, ymax > 0 ? ymax * 1.05 : 1);
    graph->SetRedraw(true);
    // Asked before the export so that the error can carry the reason; the code returned by the
    // export goes to CheckError.
    if (!WhyNotWritable(path).empty()) PictureFailed(CannotWrite(path));
    const int32_t code = graph->ExportPicture(path, widthPx, heightPx);
    kx::ErrorService::Instance().CheckError(code);
}

// Chooses the paint device by the file name and leaves the drawing to PaintMap, so both formats
// have the same layout. Sizes below 200 by 150 are raised to that.
void WriteMapPicture(const SpectralSample& sample, const std::string& path, const MapOptions& options) {
    const int w = std::max(options.widthPx, 200), h = std::max(options.heightPx, 150);
    if (EndsWith(path, ".svg")) {
        QSvgGenerator gen;
        gen.setFileName(Q(path));
        gen.setSize(QSize(w, h));
        gen.setViewBox(QRect(0, 0, w, h));
        gen.setTitle(Q(sample.name));
        QPainter p;
        if (!p.begin(&gen)) PictureFailed(CannotWrite(path));
        PaintMap(p, w, h, sample, options);
        // The output is finished by end(), so both its result and the file's existence are tested
        // after it.
        if (!p.end() || !QFileInfo::exists(Q(path))) PictureFailed(CannotWrite(path));
        return;
    }
    if (!EndsWith(path, ".png")) PictureFailed(path + ": the name must end in .png or .svg");
    QImage img(w, h, QImage::Format_RGB32);
    {
        // The painter lives in its own block, because it has to be finished with the image before
        // the image is saved.
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        PaintMap(p, w, h, sample, options);
    }
    if (!img.save(Q(path), "PNG")) PictureFailed(CannotWrite(path));
}

}  // namespace host
