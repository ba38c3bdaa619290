#include "platform/controls/KxGraph.h"

#include <QApplication>
#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGraphicsItem>
#include <QFileInfo>
#include <QGraphicsLayout>
#include <QImage>
#include <QLegend>
#include <QLineSeries>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <QRubberBand>
#include <QSaveFile>
#include <QSvgGenerator>
#include <QTimer>
#include <QValueAxis>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "platform/controls/Container.h"
#include "platform/controls/FileDialog.h"
#include "platform/controls/Internal.h"
#include "platform/controls/MenuCommands.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/LanguageService.h"

namespace kx {

using kit::Q;
using kit::S;

int32_t CurveSelection::Item(int32_t i) const {
    if (i < 1 || i > Count()) kit::KitFail("NoIndex", "selection item " + std::to_string(i) + " of " + std::to_string(Count()));
    return mItems[static_cast<size_t>(i - 1)];
}

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Curve colours in order; the first is the designed blue.
const QColor kCurveColors[] = {QColor(0, 0, 255),   QColor(200, 0, 0),   QColor(0, 140, 0),  QColor(190, 0, 190),
                               QColor(230, 120, 0), QColor(0, 150, 160), QColor(120, 70, 20), QColor(0, 0, 0),
                               QColor(110, 110, 255), QColor(255, 90, 90)};

// The points of a curve, read like a list of QPointF. x is shared between curves with the same x
// (every scan of a run has the same wavelengths), y is the curve's own: 8 bytes a point instead
// of 16. A copy shares both and stays as it was: new points go after the copied ones, other
// changes go into a new y.
class CurvePoints {
public:
    qsizetype size() const { return mCount; }
    bool isEmpty() const { return mCount == 0; }
    QPointF operator[](qsizetype k) const {
        return {(*mX)[static_cast<size_t>(k)], (*mY)[static_cast<size_t>(k)]};
    }
    const std::shared_ptr<const std::vector<double>>& X() const { return mX; }

    // The first n pairs of x and y; x is taken from `sameX` when it holds the same values.
    void Assign(const std::vector<double>& x, const std::vector<double>& y, size_t n,
                const std::shared_ptr<const std::vector<double>>& sameX) {
        if (!(mX && *mX == x)) mX = sameX && *sameX == x ? sameX : std::make_shared<const std::vector<double>>(x);
        if (!mY || mY.use_count() > 1) mY = std::make_shared<std::vector<double>>();
        // Room for the whole x at once, exactly: a live curve grows to it.
        if (mY->capacity() < n) mY->reserve(std::max(n, x.size()));
        mY->assign(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(n));
        mCount = static_cast<qsizetype>(n);
    }
    // Pairs mCount..n-1 added; false (nothing done) when x differs from the one held there.
    bool Append(const std::vector<double>& x, const std::vector<double>& y, size_t n) {
        const auto have = static_cast<size_t>(mCount);
        if (!mX || !mY || n < have || mX->size() < n) return false;
        for (size_t k = have; k < n; ++k)
            if (!((*mX)[k] == x[k] || (std::isnan((*mX)[k]) && std::isnan(x[k])))) return false;
        // Copies read only their first points, which stay; a reallocation keeps their values.
        if (mY->capacity() < n) mY->reserve(std::max(n, x.size()));
        mY->resize(have);
        mY->insert(mY->end(), y.begin() + static_cast<std::ptrdiff_t>(have), y.begin() + static_cast<std::ptrdiff_t>(n));
        mCount = static_cast<qsizetype>(n);
        return true;
    }
    // Points of its own (a reduction for the screen).
    void Own(const QList<QPointF>& points) {
        auto x = std::make_shared<std::vector<double>>(), y = std::make_shared<std::vector<double>>();
        x->reserve(static_cast<size_t>(points.size()));
        y->reserve(static_cast<size_t>(points.size()));
        for (const QPointF& p : points) x->push_back(p.x()), y->push_back(p.y());
        mX = std::move(x);
        mY = std::move(y);
        mCount = points.size();
    }

private:
    std::shared_ptr<const std::vector<double>> mX;
    std::shared_ptr<std::vector<double>> mY;
    qsizetype mCount = 0;
};

struct Curve {
    std::string caption;
    CurvePoints points;  // all the data: copy, save, selection and zoom read these
    CurvePoints shown;   // what the plot draws
    double minX = kInf, maxX = -kInf, minY = kInf, maxY = -kInf;
    bool dirty = false;  // `shown` is not what `points` should show now
    bool selected = false;
    // What `shown` holds: every point (shownColumns 0), or the reduction of `points` to
    // shownColumns columns over the x range shownLo..shownHi.
    int32_t shownColumns = -1;
    double shownLo = 0, shownHi = 0;
    double labelWidth = 0;  // of the caption in the legend, measured once
};

// Live data comes faster than anyone can see: a curve goes to the plot at most this often.
constexpr qint64 kHandOverMs = 30;

// Decimal places a label format shows; -1 when it adapts to the number (empty, exponent).
int LabelDecimals(std::string_view format) {
    while (!format.empty() && format.front() == ' ') format.remove_prefix(1);
    while (!format.empty() && format.back() == ' ') format.remove_suffix(1);
    if (format.empty() || format.find_first_of("eE") != std::string_view::npos) return -1;
    size_t dot = format.find('.');
    int decimals = 0;
    if (dot != std::string_view::npos)
        while (dot + 1 + decimals < format.size() && format[dot + 1 + decimals] == '0') ++decimals;
    return decimals;
}

// A label step of 1, 2, 2.5 or 5 times a power of ten giving about six intervals over the span.
// A step finer than the labels' decimal places would print the same label twice, so none is.
double NiceStep(double span, int decimals = -1) {
    if (!(span > 0) || !std::isfinite(span)) return 1.0;
    const double raw = span / 6.0;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double best = 0, bestDistance = kInf;
    for (double base : {0.5, 1.0, 2.0, 2.5, 5.0, 10.0, 20.0}) {
        double step = base * mag;
        if (decimals >= 0) {
            // 2.5 x 10^n needs one place more than 1, 2 or 5 x 10^n.
            double unit = std::pow(10.0, -decimals);
            bool quarter = base == 2.5;
            if (step < unit * (1 - 1e-9) || (quarter && step < 10 * unit * (1 - 1e-9))) continue;
        }
        double distance = std::abs(std::log(step / raw));
        if (distance < bestDistance) bestDistance = distance, best = step;
    }
    if (best == 0) best = std::pow(10.0, -decimals);  // the range is finer than the labels can show
    return best;
}

// Min/max decimation: for each run of consecutive points in one pixel column, the lowest and the
// highest point in their order, so every peak and dip is drawn at its exact value. Runs left or
// right of the range keep their first and last point, which draws the lines that cross its edge.
template <class Points>
void Decimate(const Points& in, double lo, double hi, int32_t columns, QList<QPointF>& out) {
    out.clear();
    out.reserve(2 * columns + 8);
    const double scale = columns / (hi - lo);
    auto column = [&](double x) -> int64_t {
        if (!(x >= lo)) return x < lo ? -1 : std::numeric_limits<int64_t>::min();  // NaN: a run of its own
        if (x > hi) return columns;
        return std::min<int64_t>(static_cast<int64_t>((x - lo) * scale), columns - 1);
    };
    const qsizetype n = in.size();
    qsizetype i = 0;
    while (i < n) {
        const int64_t col = column(in[i].x());
        qsizetype j = i, lowest = -1, highest = -1;
        for (;;) {
            double y = in[j].y();
            if (std::isfinite(y)) {
                if (lowest < 0 || y < in[lowest].y()) lowest = j;
                if (highest < 0 || y > in[highest].y()) highest = j;
            }
            if (j + 1 >= n || column(in[j + 1].x()) != col || col == std::numeric_limits<int64_t>::min()) break;
            ++j;
        }
        if (col == std::numeric_limits<int64_t>::min()) {
            // A point without a place on the axis is not drawn.
        } else if (col < 0 || col >= columns) {
            out.append(in[i]);
            if (j != i) out.append(in[j]);
        } else if (lowest >= 0) {
            out.append(in[std::min(lowest, highest)]);
            if (lowest != highest) out.append(in[std::max(lowest, highest)]);
        }
        i = j + 1;
    }
}

class GraphView;
class Legend;
class Plot;

}  // namespace

struct KxGraph::Impl {
    KxGraph* self = nullptr;
    GraphView* view = nullptr;
    QChart* chart = nullptr;
    QValueAxis* axes[2] = {nullptr, nullptr};
    QObject guard;
    kx::GraphFormat format;
    // Per axis, the language keys its caption and unit were translated from ("" for a text no
    // key gives, which Localize leaves as it is).
    std::array<std::string, 2> captionKeys, unitKeys;
    // Designed looks: curve k takes style k, further curves the kit's colours.
    std::vector<KxGraph::CurveStyle> styles;
    int32_t legendPosition = 1;
    std::array<double, 2> tickSpacing{0.0, 0.0};
    std::array<bool, 2> autoTickSpacing{true, true};
    std::vector<Curve> curves;
    bool zoomed = false;
    QRectF zoom;  // value range shown while zoomed
    bool redraw = true;
    int32_t popupCode = 0;
    bool enablePopup = true;
    int32_t resetValue = 0;
    bool multiSelect = false;
    std::string pending;
    QList<QPointF> scratch;  // reused for the reduced points
    std::shared_ptr<const std::vector<double>> lastX;  // the x of the curve set last, for the next
    bool axesChanging = false;
    Legend* legend = nullptr;
    // The curves are drawn by one item of the kit's own: a chart series per curve made the chart
    // and its hidden legend do work for every curve present each time one was added or removed.
    Plot* plot = nullptr;
    // An empty series on both axes, so the chart maps between values and positions.
    QLineSeries* anchor = nullptr;
    QFont legendFont;
    std::optional<QFontMetricsF> legendMetrics;  // of legendFont: every new curve measures its caption
    double legendLabelWidth = 0;  // the widest caption
    int legendMargin = -1;       // the room kept right of the plot
    QTimer handOverTimer;
    QElapsedTimer handedOver;  // since curves last went to the plot
    bool deferred = false;     // curve data waits for the timer

    void PlaceLegend();
    // New data of a curve the plot already shows goes to it now, or kHandOverMs after the last
    // hand-over; a curve's first data goes at once.
    void CurveDataChanged(bool live) {
        if (live && redraw && handedOver.isValid() && handedOver.elapsed() < kHandOverMs) {
            deferred = true;
            if (!handOverTimer.isActive()) handOverTimer.start(static_cast<int>(kHandOverMs - handedOver.elapsed()));
            return;
        }
        HandOver();
    }
    void HandOver() {
        deferred = false;
        handOverTimer.stop();
        if (format.At(1).autoMin || format.At(1).autoMax || format.At(2).autoMin || format.At(2).autoMax)
            ApplyAxes();
        else
            SyncCurves();
        if (redraw) handedOver.start();
    }

    GraphFormat::Axis& Axis(int32_t a) {
        if (a != 1 && a != 2) kit::KitFail("NoAxis", std::to_string(a));
        return format.At(a);
    }
    // The pen of curve i (0-based) and the symbol drawn at its points (1: none).
    QPen PenOf(size_t i, double width) const {
        QPen pen(kCurveColors[i % std::size(kCurveColors)]);
        if (i < styles.size()) {
            const KxGraph::CurveStyle& st = styles[i];
            if (auto c = kit::ColorFromBgr(st.colorBgr)) pen.setColor(*c);
            switch (st.pattern) {
                case KxGraph::kPatternNone: pen.setStyle(Qt::NoPen); break;
                case KxGraph::kPatternDash: pen.setStyle(Qt::DashLine); break;
                case KxGraph::kPatternDot: pen.setStyle(Qt::DotLine); break;
                default: pen.setStyle(Qt::SolidLine); break;
            }
        }
        pen.setWidthF(width);
        pen.setCosmetic(true);
        return pen;
    }
    Curve& CurveAt(int32_t i) {
        if (i < 1 || i > static_cast<int32_t>(curves.size()))
            kit::KitFail("NoCurve", std::to_string(i) + " of " + std::to_string(curves.size()));
        return curves[static_cast<size_t>(i - 1)];
    }

    struct Shown {
        double lo, hi, step;
    };
    // The range an axis shows and its label step: zoom first, then the set limits with the
    // automatic ends applied.
    Shown ShownRange(int32_t a) const {
        const auto& ax = format.At(a);
        const int decimals = LabelDecimals(ax.format);
        if (zoomed) {
            double lo = a == 1 ? zoom.left() : zoom.top(), hi = a == 1 ? zoom.right() : zoom.bottom();
            return {lo, hi, NiceStep(hi - lo, decimals)};
        }
        double lo = ax.min, hi = ax.max;
        const auto [dmin0, dmax0] = DataRange(a);
        double dmin = dmin0, dmax = dmax0;
        bool haveData = dmin <= dmax;
        if (haveData && a == 2) {
            dmin = std::min(dmin, static_cast<double>(resetValue));
            dmax = std::max(dmax, static_cast<double>(resetValue));
        }
        bool autoLo = ax.autoMin && haveData, autoHi = ax.autoMax && haveData;
        if (autoLo) lo = dmin;
        if (autoHi) hi = dmax + (a == 2 ? 0.05 * (dmax - dmin) : 0.0);
        if (!(hi > lo)) hi = lo + (lo == 0 ? 1.0 : std::abs(lo) * 0.1);
        // An automatic end stops at the next label, so the axis ends on a round number.
        double step = NiceStep(hi - lo, decimals);
        // A set spacing, unless it would draw a crowd of ticks.
        const double spacing = tickSpacing[static_cast<size_t>(a - 1)];
        if (!autoTickSpacing[static_cast<size_t>(a - 1)] && spacing > 0 && (hi - lo) / spacing <= 100) step = spacing;
        if (a == 2 && (autoLo || autoHi)) {
            if (autoLo) lo = std::floor(lo / step + 1e-9) * step;
            if (autoHi) hi = std::ceil(hi / step - 1e-9) * step;
        }
        return {lo, hi, step};
    }

    // The range of all curves' data on an axis, kept as curves grow; worked out again over every
    // curve only after a curve's range has shrunk.
    mutable bool rangeKnown = false;
    mutable double rangeMin[2] = {kInf, kInf}, rangeMax[2] = {-kInf, -kInf};
    std::pair<double, double> DataRange(int32_t a) const {
        if (!rangeKnown) {
            rangeMin[0] = rangeMin[1] = kInf;
            rangeMax[0] = rangeMax[1] = -kInf;
            for (const auto& c : curves) IncludeRange(c);
            rangeKnown = true;
        }
        return {rangeMin[a - 1], rangeMax[a - 1]};
    }
    void IncludeRange(const Curve& c) const {
        rangeMin[0] = std::min(rangeMin[0], c.minX), rangeMax[0] = std::max(rangeMax[0], c.maxX);
        rangeMin[1] = std::min(rangeMin[1], c.minY), rangeMax[1] = std::max(rangeMax[1], c.maxY);
    }
    // A curve's data changed from the range `before`; O(1) while ranges only grow.
    void CurveRangeChanged(const Curve& c, double minX, double maxX, double minY, double maxY) {
        const bool grew = c.minX <= minX && c.maxX >= maxX && c.minY <= minY && c.maxY >= maxY;
        if (grew && rangeKnown) IncludeRange(c);
        else rangeKnown = false;
    }

    // Each change of an axis property lays the whole chart out again: set only what differs.
    void SetAxes() {
        // A range change may lay the chart out at once; the curves follow after both axes.
        const bool held = axesChanging;
        axesChanging = true;
        SetAxesNow();
        axesChanging = held;
    }
    void SetAxesNow() {
        for (int32_t a = 1; a <= 2; ++a) {
            const auto& f = format.At(a);
            QValueAxis* axis = axes[a - 1];
            auto [lo, hi, step] = ShownRange(a);
            double anchor = std::floor(lo / step + 1e-9) * step;
            // Never a wide range with a fine step on the way: that draws thousands of ticks.
            bool coarser = step >= axis->tickInterval();
            if (coarser && axis->tickInterval() != step) axis->setTickInterval(step);
            if (axis->min() != lo || axis->max() != hi) axis->setRange(lo, hi);
            if (!coarser) axis->setTickInterval(step);
            if (axis->tickAnchor() != anchor) axis->setTickAnchor(anchor);
            if (axis->tickType() != QValueAxis::TicksDynamic) axis->setTickType(QValueAxis::TicksDynamic);
            std::string title = f.caption;
            if (!f.unit.empty()) title += (title.empty() ? "[" : " [") + f.unit + "]";
            QString qtitle = Q(title);
            if (axis->titleText() != qtitle) axis->setTitleText(qtitle);
            QString labels = kit::LabelFormatOf(f.format);
            if (axis->labelFormat() != labels) axis->setLabelFormat(labels);
            if (axis->isGridLineVisible() != f.showGrid) axis->setGridLineVisible(f.showGrid);
        }
    }

    void ApplyAxes() {
        SetAxes();
        SyncCurves();
        UpdatePlot();
    }
    void UpdatePlot();
    void CurveChanged(size_t i);

    // The pixel columns of the plot area; 0 before the chart has been laid out.
    int32_t PlotColumns() const;

    // Value to chart position. Both axes are linear, so the plot area and the two ranges place
    // every point, as the chart itself does.
    struct Mapping {
        double left, bottom, xlo, ylo, sx, sy;
        QPointF operator()(const QPointF& v) const { return {left + (v.x() - xlo) * sx, bottom - (v.y() - ylo) * sy}; }
    };
    Mapping ValueToChart() const {
        const QRectF area = chart->plotArea();
        const double xlo = axes[0]->min(), xhi = axes[0]->max(), ylo = axes[1]->min(), yhi = axes[1]->max();
        return {area.left(), area.bottom(), xlo, ylo, area.width() / (xhi - xlo), area.height() / (yhi - ylo)};
    }

    // The columns a curve is reduced to: kept while they still cover every pixel column without
    // being more than twice as many, so a resize by a few pixels does not reduce every curve again.
    int32_t DecimationColumns(const Curve& c, int32_t pixels) const {
        if (pixels == 0) return 0;
        if (c.shownColumns > 0 && pixels <= c.shownColumns && 2 * pixels > c.shownColumns) return c.shownColumns;
        constexpr int32_t kGrain = 64;
        return (pixels + kGrain - 1) / kGrain * kGrain;
    }

    // Whether `shown` is no longer what the curve should show at this size and range.
    bool Stale(const Curve& c, int32_t columns, double lo, double hi) const {
        if (c.dirty || c.shownColumns < 0) return true;
        const bool whole = columns == 0 || c.points.size() <= 2 * columns;
        if (whole) return c.shownColumns != 0;
        return c.shownColumns != columns || c.shownLo != lo || c.shownHi != hi;
    }

    // Hands the plot what can be seen: the whole curve when it has no more points than two per
    // column, else its min/max reduction over the x range on screen.
    void Push(Curve& c, int32_t columns, double lo, double hi) {
        CurveChanged(static_cast<size_t>(&c - curves.data()));
        if (columns == 0 || c.points.size() <= 2 * columns) {
            c.shown = c.points;
            c.shownColumns = 0;
        } else {
            Decimate(c.points, lo, hi, columns, scratch);
            c.shown.Own(scratch);
            c.shownColumns = columns;
            c.shownLo = lo;
            c.shownHi = hi;
        }
        c.dirty = false;
    }

    // Brings every curve up to date with its data, the plot size and the x range; while drawing
    // is held, only marks what has to follow.
    // With the plot size and x range of the last pass, only the curves touched since can be stale.
    void SyncCurves() {
        const int32_t pixels = PlotColumns();
        auto [lo, hi, step] = ShownRange(1);
        (void)step;
        auto sync = [&](Curve& c) {
            const int32_t columns = DecimationColumns(c, pixels);
            if (!Stale(c, columns, lo, hi)) return;
            if (redraw)
                Push(c, columns, lo, hi);
            else
                c.dirty = true;
        };
        const bool sameView = synced && syncedPixels == pixels && syncedLo == lo && syncedHi == hi;
        if (sameView) {
            for (size_t i : touched)
                if (i < curves.size()) sync(curves[i]);
        } else {
            for (auto& c : curves) sync(c);
        }
        touched.clear();
        // Curves held back while drawing is off stay to be handed over.
        for (size_t i = 0; i < curves.size() && !redraw; ++i)
            if (curves[i].dirty) touched.push_back(i);
        synced = true, syncedPixels = pixels, syncedLo = lo, syncedHi = hi;
    }
    void Touch(size_t i) { touched.push_back(i); }
    std::vector<size_t> touched;  // curves whose data or existence changed since the last pass
    bool synced = false;
    int32_t syncedPixels = 0;
    double syncedLo = 0, syncedHi = 0;

    void FlushPending() {
        const bool held = redraw;
        redraw = true;
        SyncCurves();
        redraw = held;
    }

    void StyleCurve(size_t i) {
        CurveChanged(i);
        UpdateLegend();
    }
    void UpdateLegend();

    std::shared_ptr<CurveSelection> Selection() const {
        std::vector<int32_t> items;
        for (size_t i = 0; i < curves.size(); ++i)
            if (curves[i].selected) items.push_back(static_cast<int32_t>(i + 1));
        return std::make_shared<CurveSelection>(std::move(items));
    }

    void Select(int32_t index) {
        if (index != 0) CurveAt(index);
        for (size_t i = 0; i < curves.size(); ++i) {
            bool hit = static_cast<int32_t>(i + 1) == index;
            bool now = multiSelect ? (hit ? !curves[i].selected : curves[i].selected) : hit;
            if (now != curves[i].selected) {
                curves[i].selected = now;
                StyleCurve(i);
            }
        }
    }

    // The curve drawn nearest to a point of the view, within a few pixels; 0 for none.
    int32_t CurveNear(const QPointF& viewPos) const;
    void RenderTo(QPainter& painter, const QSize& size);
    QSize ExportSize(int32_t w, int32_t h) const;
    std::string DataText() const;
};

namespace {

constexpr int kLegendMaxColumns = 4;
constexpr double kLegendMaxColumnPx = 200, kLegendSwatchPx = 22;

// The curves' captions beside the plot. Qt's own legend measures every caption again, through a
// rich-text document, whenever one curve is added, so the k-th curve of a run cost k captions;
// here a caption is measured once, as plain text, and a new curve costs a repaint.
class Legend : public QGraphicsItem {
public:
    Legend(KxGraph::Impl* impl, QGraphicsItem* parent) : QGraphicsItem(parent), mImpl(impl) { setZValue(5); }
    QRectF boundingRect() const override { return QRectF(QPointF(0, 0), mSize); }
    void paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) override {
        const auto& curves = mImpl->curves;
        if (rows < 1) return;
        p->setFont(mImpl->legendFont);
        QFontMetricsF fm(mImpl->legendFont);
        for (size_t i = 0; i < curves.size(); ++i) {
            const int col = static_cast<int>(i) / rows, row = static_cast<int>(i) % rows;
            if (col >= kLegendMaxColumns) break;
            const double x = col * columnPx, y = row * rowPx;
            QPen pen = mImpl->PenOf(i, curves[i].selected ? 3.0 : 1.5);
            if (pen.style() == Qt::NoPen) pen.setStyle(Qt::SolidLine);  // the swatch shows the colour
            p->setPen(pen);
            p->drawLine(QPointF(x + 3, y + rowPx / 2), QPointF(x + kLegendSwatchPx - 5, y + rowPx / 2));
            p->setPen(Qt::black);
            const double textPx = columnPx - kLegendSwatchPx;
            p->drawText(QRectF(x + kLegendSwatchPx, y, textPx, rowPx), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                        fm.elidedText(Q(curves[i].caption), Qt::ElideRight, textPx));
        }
    }
    void SetSize(QSizeF size) {
        if (size != mSize) {
            prepareGeometryChange();
            mSize = size;
        }
        update();
    }
    int32_t EntryAt(QPointF local) const {
        if (rows < 1 || !boundingRect().contains(local)) return 0;
        const int col = static_cast<int>(local.x() / columnPx), row = static_cast<int>(local.y() / rowPx);
        if (row >= rows || col >= kLegendMaxColumns) return 0;
        const size_t i = static_cast<size_t>(col) * static_cast<size_t>(rows) + static_cast<size_t>(row);
        return i < mImpl->curves.size() ? static_cast<int32_t>(i + 1) : 0;
    }
    int rows = 0;
    double rowPx = 0, columnPx = 0;

private:
    KxGraph::Impl* mImpl;
    QSizeF mSize;
};

// Every curve in one item: adding or removing a curve costs the chart nothing. On screen, the
// curves before the last are kept in a picture, so a repaint while the newest curve grows draws
// that curve and one picture instead of every curve again.
class Plot : public QGraphicsItem {
public:
    Plot(KxGraph::Impl* impl, QGraphicsItem* parent) : QGraphicsItem(parent), mImpl(impl) { setZValue(4); }
    QRectF boundingRect() const override { return mArea; }
    void SetArea(const QRectF& area) {
        if (area != mArea) {
            prepareGeometryChange();
            mArea = area;
        }
        update();
    }
    // Curve i (0-based) is drawn differently now; without one, every curve is.
    void Changed(size_t i = 0) {
        if (i < mCached) mCached = 0;
        update();
    }
    void paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget* widget) override {
        const auto& curves = mImpl->curves;
        if (curves.empty() || mArea.isEmpty()) return;
        const auto map = mImpl->ValueToChart();
        if (!std::isfinite(map.sx) || !std::isfinite(map.sy)) return;
        p->save();
        p->setClipRect(mArea, Qt::IntersectClip);
        size_t from = 0;
        // Pictures and copies are drawn whole, and so is a screen that scales: only a whole-pixel
        // shift draws the same pixels into the picture as onto the screen.
        const QTransform device = p->deviceTransform();
        if (widget && device.type() <= QTransform::TxTranslate && device.dx() == std::round(device.dx()) &&
            device.dy() == std::round(device.dy())) {
            const Key key{device.mapRect(mArea).toAlignedRect(), device.dx(), device.dy(), p->renderHints(), map};
            if (!(key == mKey)) {
                mKey = key;
                mCached = 0;
            }
            if (mCache.size() != key.pixels.size()) {
                mCache = QImage(key.pixels.size(), QImage::Format_ARGB32_Premultiplied);
                mCached = 0;
            }
            if (mCached > curves.size()) mCached = 0;
            if (!mCache.isNull()) {  // else, without memory for the picture, every curve is drawn
                if (mCached == 0) mCache.fill(Qt::transparent);
                if (mCached + 1 < curves.size()) {
                    QPainter cp(&mCache);
                    cp.setRenderHints(key.hints);
                    cp.setTransform(QTransform::fromTranslate(key.dx - key.pixels.x(), key.dy - key.pixels.y()));
                    cp.setClipRect(mArea);
                    Draw(cp, map, mCached, curves.size() - 1);
                    mCached = curves.size() - 1;
                }
                p->drawImage(QPointF(key.pixels.x() - key.dx, key.pixels.y() - key.dy), mCache);
                from = mCached;
            }
        }
        Draw(*p, map, from, curves.size());
        p->restore();
    }

private:
    using Mapping = KxGraph::Impl::Mapping;
    struct Key {
        QRect pixels;  // of the plot on the device
        double dx = 0, dy = 0;
        QPainter::RenderHints hints;
        Mapping map{};
        bool operator==(const Key& o) const {
            return pixels == o.pixels && dx == o.dx && dy == o.dy && hints == o.hints && map.left == o.map.left &&
                   map.bottom == o.map.bottom &&
                   map.xlo == o.map.xlo && map.ylo == o.map.ylo && map.sx == o.map.sx && map.sy == o.map.sy;
        }
    };
    void Draw(QPainter& p, const Mapping& map, size_t from, size_t to) {
        // Far outside the plot only the side matters; huge coordinates would overflow the rasteriser.
        const double limit = 1e5 + std::max(mArea.width(), mArea.height());
        const auto& curves = mImpl->curves;
        for (size_t i = from; i < to; ++i) {
            const CurvePoints& shown = curves[i].shown;
            if (shown.size() < 2) continue;
            const QPen pen = mImpl->PenOf(i, curves[i].selected ? 3.0 : 1.0);
            p.setPen(pen);
            DrawSymbols(p, map, i, limit);
            if (pen.style() == Qt::NoPen) continue;
            // A point without a value breaks the line.
            mLine.clear();
            for (qsizetype k = 0; k < shown.size(); ++k) {
                const QPointF v = shown[k];
                if (std::isfinite(v.x()) && std::isfinite(v.y())) {
                    const QPointF at = map(v);
                    mLine.append(QPointF(std::clamp(at.x(), -limit, limit), std::clamp(at.y(), -limit, limit)));
                    continue;
                }
                if (mLine.size() >= 2) p.drawPolyline(mLine);
                mLine.clear();
            }
            if (mLine.size() >= 2) p.drawPolyline(mLine);
        }
    }

    void DrawSymbols(QPainter& p, const Mapping& map, size_t i, double limit) {
        const auto& styles = mImpl->styles;
        if (i >= styles.size() || styles[i].symbol <= KxGraph::kSymbolNone) return;
        const double r = std::max(1, styles[i].symbolSize) / 2.0;
        QPen pen = p.pen();
        pen.setStyle(Qt::SolidLine);
        p.save();
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const CurvePoints& shown = mImpl->curves[i].shown;
        for (qsizetype k = 0; k < shown.size(); ++k) {
            const QPointF v = shown[k];
            if (!std::isfinite(v.x()) || !std::isfinite(v.y())) continue;
            const QPointF at = map(v);
            if (std::abs(at.x()) > limit || std::abs(at.y()) > limit) continue;
            const QRectF box(at.x() - r, at.y() - r, 2 * r, 2 * r);
            if (styles[i].symbol == KxGraph::kSymbolSquare)
                p.drawRect(box);
            else
                p.drawEllipse(box);
        }
        p.restore();
    }

    KxGraph::Impl* mImpl;
    QRectF mArea;
    QPolygonF mLine;  // reused from curve to curve
    QImage mCache;    // curves 0..mCached-1 as the screen shows them at mKey
    size_t mCached = 0;
    Key mKey;
};

double SegmentDistance(const QPointF& p, const QPointF& a, const QPointF& b) {
    QPointF ab = b - a;
    double len2 = QPointF::dotProduct(ab, ab);
    double t = len2 > 0 ? std::clamp(QPointF::dotProduct(p - a, ab) / len2, 0.0, 1.0) : 0.0;
    QPointF d = p - (a + t * ab);
    return std::hypot(d.x(), d.y());
}

class GraphView : public QChartView {
public:
    GraphView(QChart* chart, QWidget* parent) : QChartView(chart, parent) {
        setRenderHint(QPainter::Antialiasing, false);
        setRubberBand(QChartView::NoRubberBand);
        setDragMode(QGraphicsView::NoDrag);
    }
    KxGraph::Impl* impl = nullptr;

protected:
    void paintEvent(QPaintEvent* e) override {
        // What is painted is what was handed over last: live data waiting for its timer comes now.
        if (impl && impl->deferred && impl->redraw) impl->HandOver();
        QChartView::paintEvent(e);
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && impl && OnLegend(e->position())) {
            int32_t hit = LegendEntryAt(e->position());
            if (hit > 0) {
                try {
                    impl->self->SelectCurve(hit);
                } catch (const Failure& f) {
                    kit::ReportUserError(f);
                }
            }
            e->accept();
            return;
        }
        if (e->button() == Qt::LeftButton) {
            mOrigin = e->position().toPoint();
            mDragging = true;
            e->accept();
            return;
        }
        QChartView::mousePressEvent(e);
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (mDragging) {
            QRect r = QRect(mOrigin, e->position().toPoint()).normalized();
            if (r.width() > 3 || r.height() > 3) {
                if (!mBand) mBand = new QRubberBand(QRubberBand::Rectangle, viewport());
                mBand->setGeometry(r);
                mBand->show();
            }
            e->accept();
            return;
        }
        QChartView::mouseMoveEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (!mDragging || e->button() != Qt::LeftButton) {
            QChartView::mouseReleaseEvent(e);
            return;
        }
        mDragging = false;
        if (mBand) mBand->hide();
        QRect r = QRect(mOrigin, e->position().toPoint()).normalized();
        if (!impl) return;
        try {
            if (r.width() > 4 && r.height() > 4) {
                QPointF a = chart()->mapToValue(mapToScene(r.topLeft()));
                QPointF b = chart()->mapToValue(mapToScene(r.bottomRight()));
                impl->self->ZoomRect(a.x(), a.y(), b.x(), b.y());
            } else {
                int32_t hit = impl->CurveNear(e->position());
                if (hit > 0 || !impl->multiSelect) impl->self->SelectCurve(hit);
            }
        } catch (const Failure& f) {
            kit::ReportUserError(f);
        }
        e->accept();
    }
    void contextMenuEvent(QContextMenuEvent* e) override {
        if (!impl || !impl->enablePopup || impl->popupCode == 0) return;
        std::string cmd = kit::ViewMenuChoice(*impl->self, true, impl->popupCode, e->globalPos());
        if (cmd.empty()) return;
        try {
            impl->self->ExecMenuCommand(cmd);
        } catch (const Failure& f) {
            kit::ReportUserError(f);
        }
    }

private:
    bool OnLegend(const QPointF& pos);
    int32_t LegendEntryAt(const QPointF& pos);
    QPoint mOrigin;
    bool mDragging = false;
    QRubberBand* mBand = nullptr;
};

}  // namespace

bool GraphView::OnLegend(const QPointF& pos) {
    return impl->legend && impl->legend->isVisible() && impl->legend->sceneBoundingRect().contains(mapToScene(pos.toPoint()));
}

int32_t GraphView::LegendEntryAt(const QPointF& pos) {
    return impl->legend->EntryAt(impl->legend->mapFromScene(mapToScene(pos.toPoint())));
}

void KxGraph::Impl::UpdateLegend() {
    if (legend) legend->update();
}

void KxGraph::Impl::UpdatePlot() {
    if (plot) plot->update();
}

void KxGraph::Impl::CurveChanged(size_t i) {
    if (plot) plot->Changed(i);
}

// Columns of captions as tall as the chart; the room they take changes only when a wider caption
// or another column comes, so most new curves lay nothing out.
void KxGraph::Impl::PlaceLegend() {
    if (!legend) return;
    const QSizeF size = chart->size();
    const double rowPx = std::ceil(legendMetrics->height() + 3);
    const int rows = std::max(1, static_cast<int>((size.height() - 8) / rowPx));
    const int columns = legendPosition == 0 ? 0
                                            : std::min(kLegendMaxColumns, static_cast<int>((curves.size() + rows - 1) / rows));
    legend->setVisible(legendPosition != 0);
    const double columnPx =
        std::min(kLegendMaxColumnPx, std::ceil((legendLabelWidth + kLegendSwatchPx + 6) / 8) * 8);
    const double width = columns * columnPx;
    const int shownRows = std::min<int>(rows, static_cast<int>(curves.size()));
    legend->rows = rows;
    legend->rowPx = rowPx;
    legend->columnPx = columnPx;
    legend->SetSize(QSizeF(width, shownRows * rowPx));
    const int margin = 4 + (columns > 0 ? static_cast<int>(width) + 6 : 0);
    if (margin != legendMargin) {
        legendMargin = margin;
        chart->setMargins(QMargins(4, 4, margin, 4));
    }
    legend->setPos(size.width() - 4 - width, std::max(4.0, chart->plotArea().top()));
}

int32_t KxGraph::Impl::PlotColumns() const {
    const double width = chart->plotArea().width() * view->devicePixelRatioF();
    return width >= 8 ? static_cast<int32_t>(std::ceil(width)) : 0;
}

int32_t KxGraph::Impl::CurveNear(const QPointF& viewPos) const {
    const QPointF p = chart->mapFromScene(view->mapToScene(viewPos.toPoint()));
    constexpr double kTolerancePx = 6.0;
    double best = kTolerancePx;
    int32_t hit = 0;
    // Every point of every curve is tested, not only those drawn.
    const Mapping place = ValueToChart();
    for (size_t i = 0; i < curves.size(); ++i) {
        const auto& pts = curves[i].points;
        if (pts.isEmpty()) continue;
        QPointF prev = place(pts[0]);
        if (pts.size() == 1) {
            double d = std::hypot(prev.x() - p.x(), prev.y() - p.y());
            if (d < best) best = d, hit = static_cast<int32_t>(i + 1);
        }
        for (qsizetype k = 1; k < pts.size(); ++k) {
            QPointF cur = place(pts[k]);
            // Only a segment that comes near the point in x can be near it.
            if (std::min(prev.x(), cur.x()) - best <= p.x() && p.x() <= std::max(prev.x(), cur.x()) + best) {
                double d = SegmentDistance(p, prev, cur);
                if (d < best) best = d, hit = static_cast<int32_t>(i + 1);
            }
            prev = cur;
        }
    }
    return hit;
}

QSize KxGraph::Impl::ExportSize(int32_t w, int32_t h) const {
    QSize s = view->size();
    if (w > 0 && h > 0) return {w, h};
    if (s.width() < 50 || s.height() < 50) s = QSize(800, 500);
    if (w > 0) s = QSize(w, w * s.height() / s.width());
    if (h > 0) s = QSize(h * s.width() / s.height(), h);
    return s;
}

// Draws the chart at a size of its own without changing what the screen shows.
void KxGraph::Impl::RenderTo(QPainter& painter, const QSize& size) {
    if (deferred) HandOver();
    QSizeF oldSize = chart->size();
    QPointF oldPos = chart->pos();
    chart->setPos(0, 0);
    chart->resize(size);
    if (chart->layout()) chart->layout()->activate();
    FlushPending();  // the picture's own plot width decides what is drawn of each curve
    QGraphicsScene* scene = chart->scene();
    scene->render(&painter, QRectF(QPointF(0, 0), QSizeF(size)), QRectF(QPointF(0, 0), QSizeF(size)));
    chart->resize(oldSize);
    chart->setPos(oldPos);
    if (chart->layout()) chart->layout()->activate();
    SyncCurves();
}

std::string KxGraph::Impl::DataText() const {
    std::string out;
    auto header = [](const GraphFormat::Axis& a) {
        return a.unit.empty() ? a.caption : a.caption + " [" + a.unit + "]";
    };
    bool sharedX = true;
    for (const auto& c : curves)
        if (c.points.size() != curves.front().points.size()) sharedX = false;
    if (sharedX)
        for (const auto& c : curves)
            for (qsizetype k = 0; k < c.points.size() && sharedX; ++k)
                if (c.points[k].x() != curves.front().points[k].x()) sharedX = false;
    auto field = [](std::string s) {
        for (char& ch : s)
            if (ch == '\t' || ch == '\n') ch = ' ';
        return s;
    };
    const std::string xHead = field(header(format.At(1)));
    qsizetype rows = 0;
    for (const auto& c : curves) rows = std::max(rows, c.points.size());
    if (sharedX && !curves.empty()) {
        out += xHead;
        for (const auto& c : curves) {
            out += '\t';
            out += field(c.caption);
        }
        out += "\n";
        for (qsizetype k = 0; k < rows; ++k) {
            out += ax::FormatShortest(curves.front().points[k].x());
            for (const auto& c : curves) {
                out += '\t';
                out += ax::FormatShortest(c.points[k].y());
            }
            out += "\n";
        }
        return out;
    }
    for (size_t i = 0; i < curves.size(); ++i) {
        if (i) out += '\t';
        out += xHead;
        out += " (";
        out += field(curves[i].caption);
        out += ")\t";
        out += field(curves[i].caption);
    }
    out += "\n";
    for (qsizetype k = 0; k < rows; ++k) {
        for (size_t i = 0; i < curves.size(); ++i) {
            if (i) out += '\t';
            const auto& pts = curves[i].points;
            if (k < pts.size()) {
                out += ax::FormatShortest(pts[k].x());
                out += '\t';
                out += ax::FormatShortest(pts[k].y());
            } else {
                out += '\t';
            }
        }
        out += "\n";
    }
    return out;
}

KxGraph::KxGraph(Container* parent, std::string name, int32_t index)
    : Control(parent, std::move(name), index, new GraphView(new QChart, ParentWidget(parent))),
      mImpl(std::make_unique<Impl>()) {
    auto* view = static_cast<GraphView*>(Widget());
    Impl* impl = mImpl.get();
    impl->self = this;
    impl->view = view;
    view->impl = impl;
    impl->chart = view->chart();
    QChart* chart = impl->chart;
    chart->setBackgroundBrush(Qt::white);
    chart->setBackgroundRoundness(0);
    chart->setMargins(QMargins(4, 4, 4, 4));
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    // Qt's legend stays out of the chart's layout: attached, even hidden, a new caption or pen of
    // any curve would lay the whole chart out again.
    chart->legend()->detachFromChart();
    chart->legend()->setVisible(false);
    QFont font = chart->font();
    font.setPointSize(9);
    impl->legendFont = font;
    impl->legendMetrics.emplace(font);
    impl->legend = new Legend(impl, chart);
    impl->plot = new Plot(impl, chart);
    impl->handOverTimer.setSingleShot(true);
    QObject::connect(&impl->handOverTimer, &QTimer::timeout, &impl->guard, [impl] {
        if (impl->deferred) impl->HandOver();
    });
    for (int a = 0; a < 2; ++a) {
        auto* axis = new QValueAxis;
        axis->setLabelsFont(font);
        axis->setTitleFont(font);
        axis->setGridLineColor(QColor(0xE0, 0xE0, 0xE0));
        axis->setTickCount(6);
        chart->addAxis(axis, a == 0 ? Qt::AlignBottom : Qt::AlignLeft);
        impl->axes[a] = axis;
    }
    impl->anchor = new QLineSeries;
    chart->addSeries(impl->anchor);
    impl->anchor->attachAxis(impl->axes[0]);
    impl->anchor->attachAxis(impl->axes[1]);
    impl->ApplyAxes();
    // A new plot size may need more of each curve, or far less.
    QObject::connect(chart, &QChart::plotAreaChanged, &impl->guard, [impl] {
        impl->plot->SetArea(impl->chart->plotArea());
        impl->PlaceLegend();
        if (!impl->axesChanging) impl->SyncCurves();
    });
    impl->plot->SetArea(chart->plotArea());
    impl->PlaceLegend();
}

KxGraph::~KxGraph() {
    if (Widget()) mImpl->view->impl = nullptr;
}

GraphFormatPtr KxGraph::GraphFormat() const { return mImpl->format.Clone(); }

bool KxGraph::ShowGrid(int32_t axis) const { return mImpl->Axis(axis).showGrid; }
void KxGraph::SetShowGrid(int32_t axis, bool v) {
    mImpl->Axis(axis).showGrid = v;
    mImpl->ApplyAxes();
}
double KxGraph::AxisMin(int32_t axis) const { return mImpl->Axis(axis).min; }
void KxGraph::SetAxisMin(int32_t axis, double v) {
    mImpl->Axis(axis).min = v;
    mImpl->zoomed = false;
    mImpl->ApplyAxes();
}
double KxGraph::AxisMax(int32_t axis) const { return mImpl->Axis(axis).max; }
void KxGraph::SetAxisMax(int32_t axis, double v) {
    mImpl->Axis(axis).max = v;
    mImpl->zoomed = false;
    mImpl->ApplyAxes();
}
bool KxGraph::AutoMax(int32_t axis) const { return mImpl->Axis(axis).autoMax; }
void KxGraph::SetAutoMax(int32_t axis, bool v) {
    mImpl->Axis(axis).autoMax = v;
    mImpl->ApplyAxes();
}
bool KxGraph::AutoMin(int32_t axis) const { return mImpl->Axis(axis).autoMin; }
void KxGraph::SetAutoMin(int32_t axis, bool v) {
    mImpl->Axis(axis).autoMin = v;
    mImpl->ApplyAxes();
}
std::string KxGraph::AxisCaption(int32_t axis) const { return mImpl->Axis(axis).caption; }
void KxGraph::SetAxisCaption(int32_t axis, const std::string& text) {
    mImpl->Axis(axis).caption = text;
    mImpl->captionKeys[static_cast<size_t>(axis - 1)] = LanguageService::Instance().TextKey(text);
    mImpl->ApplyAxes();
}
void KxGraph::SetAxisKeyCaption(int32_t axis, const std::string& key) {
    mImpl->Axis(axis).caption = key;
    mImpl->captionKeys[static_cast<size_t>(axis - 1)].clear();
    mImpl->ApplyAxes();
}
std::string KxGraph::AxisUnit(int32_t axis) const { return mImpl->Axis(axis).unit; }
void KxGraph::SetAxisUnit(int32_t axis, const std::string& text) {
    mImpl->Axis(axis).unit = text;
    mImpl->unitKeys[static_cast<size_t>(axis - 1)] = LanguageService::Instance().TextKey(text);
    mImpl->ApplyAxes();
}

void KxGraph::SetFont(const std::string& family, double pointSize) {
    const QFont font = kit::DesignFont(family, pointSize);
    mImpl->legendFont = font;
    for (QValueAxis* axis : mImpl->axes) {
        axis->setLabelsFont(font);
        axis->setTitleFont(font);
    }
    for (auto& c : mImpl->curves) c.labelWidth = QFontMetricsF(font).horizontalAdvance(Q(c.caption));
    mImpl->legendLabelWidth = 0;
    for (const auto& c : mImpl->curves) mImpl->legendLabelWidth = std::max(mImpl->legendLabelWidth, c.labelWidth);
    mImpl->PlaceLegend();
    mImpl->legend->update();
}

std::string KxGraph::FontName() const { return kit::S(mImpl->legendFont.family()); }
double KxGraph::FontSize() const { return mImpl->legendFont.pointSizeF(); }

void KxGraph::SetBorderStyle(int32_t style) {
    if (style != 0 && style != 1) kit::KitFail("BadValue", "border style " + std::to_string(style) + " (0 or 1)");
    mImpl->view->setFrameShape(style == 1 ? QFrame::Box : QFrame::NoFrame);
    mImpl->view->setLineWidth(1);
}
int32_t KxGraph::BorderStyle() const { return mImpl->view->frameShape() == QFrame::NoFrame ? 0 : 1; }

void KxGraph::SetGraphBackColor(int32_t bgr) {
    const auto c = kit::ColorFromBgr(bgr);
    mImpl->chart->setBackgroundBrush(c ? *c : QColor(Qt::white));
    mImpl->chart->setPlotAreaBackgroundVisible(false);
}
int32_t KxGraph::GraphBackColor() const { return kit::BgrOf(mImpl->chart->backgroundBrush().color()); }

void KxGraph::SetGridColor(int32_t bgr) {
    const auto c = kit::ColorFromBgr(bgr);
    for (QValueAxis* axis : mImpl->axes) axis->setGridLineColor(c ? *c : QColor(0xE0, 0xE0, 0xE0));
}
int32_t KxGraph::GridColor() const { return kit::BgrOf(mImpl->axes[0]->gridLineColor()); }

void KxGraph::SetAxisType(int32_t axis, int32_t type) {
    mImpl->Axis(axis);
    if (type != kAxisLinear) kit::KitFail("BadValue", "axis type " + std::to_string(type) + " (2: linear)");
}

void KxGraph::SetTickSpacing(int32_t axis, double spacing, bool automatic) {
    mImpl->Axis(axis);
    if (!(spacing >= 0) || !std::isfinite(spacing)) kit::KitFail("BadValue", "tick spacing " + std::to_string(spacing));
    mImpl->tickSpacing[static_cast<size_t>(axis - 1)] = spacing;
    mImpl->autoTickSpacing[static_cast<size_t>(axis - 1)] = automatic;
    mImpl->ApplyAxes();
}
double KxGraph::TickSpacing(int32_t axis) const {
    mImpl->Axis(axis);
    return mImpl->tickSpacing[static_cast<size_t>(axis - 1)];
}
bool KxGraph::AutoTickSpacing(int32_t axis) const {
    mImpl->Axis(axis);
    return mImpl->autoTickSpacing[static_cast<size_t>(axis - 1)];
}

void KxGraph::SetLegendPosition(int32_t position) {
    if (position != 0 && position != 1) kit::KitFail("BadValue", "legend position " + std::to_string(position) + " (0 or 1)");
    mImpl->legendPosition = position;
    mImpl->PlaceLegend();
}
int32_t KxGraph::LegendPosition() const { return mImpl->legendPosition; }

void KxGraph::SetCurveStyle(int32_t style, const CurveStyle& look) {
    if (style < 1 || style > static_cast<int32_t>(mImpl->styles.size()) + 1)
        kit::KitFail("NoIndex", "curve style " + std::to_string(style) + " of " + std::to_string(mImpl->styles.size()));
    if (look.pattern < kPatternNone || look.pattern > kPatternDot || look.symbol < kSymbolNone ||
        look.symbol > kSymbolSquare || look.symbolSize < 1)
        kit::KitFail("BadValue", "curve style " + std::to_string(style));
    if (style > static_cast<int32_t>(mImpl->styles.size()))
        mImpl->styles.push_back(look);
    else
        mImpl->styles[static_cast<size_t>(style - 1)] = look;
    mImpl->plot->Changed();
    mImpl->legend->update();
}
int32_t KxGraph::CurveStyleCount() const { return static_cast<int32_t>(mImpl->styles.size()); }
KxGraph::CurveStyle KxGraph::CurveStyleAt(int32_t style) const {
    if (style < 1 || style > static_cast<int32_t>(mImpl->styles.size()))
        kit::KitFail("NoIndex", "curve style " + std::to_string(style));
    return mImpl->styles[static_cast<size_t>(style - 1)];
}

void KxGraph::Localize() {
    auto& lang = LanguageService::Instance();
    for (size_t a = 0; a < 2; ++a) {
        GraphFormat::Axis& axis = mImpl->format.At(static_cast<int32_t>(a + 1));
        if (!mImpl->captionKeys[a].empty()) axis.caption = lang.Translate(mImpl->captionKeys[a], mImpl->captionKeys[a]);
        if (!mImpl->unitKeys[a].empty()) axis.unit = lang.Translate(mImpl->unitKeys[a], mImpl->unitKeys[a]);
    }
    mImpl->ApplyAxes();
}
std::string KxGraph::AxisFormat(int32_t axis) const { return mImpl->Axis(axis).format; }
void KxGraph::SetAxisFormat(int32_t axis, const std::string& format) {
    mImpl->Axis(axis).format = format;
    mImpl->ApplyAxes();
}
int32_t KxGraph::PopupCode() const { return mImpl->popupCode; }
void KxGraph::SetPopupCode(int32_t code) { mImpl->popupCode = code; }
bool KxGraph::EnablePopup() const { return mImpl->enablePopup; }
void KxGraph::SetEnablePopup(bool v) { mImpl->enablePopup = v; }
void KxGraph::SetResetValue(int32_t v) {
    mImpl->resetValue = v;
    mImpl->ApplyAxes();
}
int32_t KxGraph::ResetValue() const { return mImpl->resetValue; }
void KxGraph::SetMultiSelect(bool v) {
    mImpl->multiSelect = v;
    if (!v) {
        // Keep only the first of several selected curves.
        bool seen = false;
        for (size_t i = 0; i < mImpl->curves.size(); ++i)
            if (mImpl->curves[i].selected) {
                if (seen) {
                    mImpl->curves[i].selected = false;
                    mImpl->StyleCurve(i);
                }
                seen = true;
            }
    }
}

void KxGraph::ClearCurves() {
    mImpl->curves.clear();
    mImpl->lastX.reset();
    mImpl->touched.clear();
    mImpl->synced = false;
    mImpl->rangeKnown = false;
    mImpl->CurveChanged(0);
    mImpl->legendLabelWidth = 0;
    mImpl->deferred = false;
    mImpl->zoomed = false;
    mImpl->PlaceLegend();
    mImpl->ApplyAxes();
}

int32_t KxGraph::AddCurve(const std::string& caption) {
    Curve c;
    c.caption = caption;
    c.labelWidth = mImpl->legendMetrics->horizontalAdvance(Q(caption));
    mImpl->legendLabelWidth = std::max(mImpl->legendLabelWidth, c.labelWidth);
    mImpl->curves.push_back(std::move(c));
    size_t i = mImpl->curves.size() - 1;
    mImpl->Touch(i);
    mImpl->StyleCurve(i);
    mImpl->PlaceLegend();
    return static_cast<int32_t>(i + 1);
}

void KxGraph::SetCurveData(int32_t index, const DataVector& x, const DataVector& y) {
    Curve& c = mImpl->CurveAt(index);
    const bool live = c.shownColumns >= 0;
    const auto& xs = x.Values();
    const auto& ys = y.Values();
    // Live data: y grows while x is already complete, so only the pairs present are drawn.
    size_t n = std::min(xs.size(), ys.size());
    c.points.Assign(xs, ys, n, mImpl->lastX);
    mImpl->lastX = c.points.X();
    double minX = kInf, maxX = -kInf, minY = kInf, maxY = -kInf;
    for (size_t k = 0; k < n; ++k) {
        double xv = xs[k], yv = ys[k];
        if (std::isfinite(xv)) minX = std::min(minX, xv), maxX = std::max(maxX, xv);
        if (std::isfinite(yv)) minY = std::min(minY, yv), maxY = std::max(maxY, yv);
    }
    const double was[4] = {c.minX, c.maxX, c.minY, c.maxY};
    c.minX = minX, c.maxX = maxX, c.minY = minY, c.maxY = maxY;
    mImpl->CurveRangeChanged(c, was[0], was[1], was[2], was[3]);
    mImpl->Touch(static_cast<size_t>(index - 1));
    c.dirty = true;
    mImpl->CurveDataChanged(live);
}

void KxGraph::AppendCurveData(int32_t index, const DataVector& x, const DataVector& y) {
    Curve& c = mImpl->CurveAt(index);
    const auto& xs = x.Values();
    const auto& ys = y.Values();
    const size_t n = std::min(xs.size(), ys.size());
    const auto have = static_cast<size_t>(c.points.size());
    if (!c.points.Append(xs, ys, n)) return SetCurveData(index, x, y);
    const bool live = c.shownColumns >= 0;
    const double was[4] = {c.minX, c.maxX, c.minY, c.maxY};
    for (size_t k = have; k < n; ++k) {
        const double xv = xs[k], yv = ys[k];
        if (std::isfinite(xv)) c.minX = std::min(c.minX, xv), c.maxX = std::max(c.maxX, xv);
        if (std::isfinite(yv)) c.minY = std::min(c.minY, yv), c.maxY = std::max(c.maxY, yv);
    }
    mImpl->CurveRangeChanged(c, was[0], was[1], was[2], was[3]);
    mImpl->Touch(static_cast<size_t>(index - 1));
    c.dirty = true;
    mImpl->CurveDataChanged(live);
}

int32_t KxGraph::CurveCount() const { return static_cast<int32_t>(mImpl->curves.size()); }
std::string KxGraph::CurveName(int32_t index) const { return mImpl->CurveAt(index).caption; }
int32_t KxGraph::CurvePointCount(int32_t index) const {
    return static_cast<int32_t>(mImpl->CurveAt(index).points.size());
}
std::vector<std::pair<double, double>> KxGraph::ShownPoints(int32_t index) const {
    const Curve& c = mImpl->CurveAt(index);
    std::vector<std::pair<double, double>> out;
    out.reserve(static_cast<size_t>(c.shown.size()));
    for (qsizetype k = 0; k < c.shown.size(); ++k) out.emplace_back(c.shown[k].x(), c.shown[k].y());
    return out;
}
std::shared_ptr<CurveSelection> KxGraph::SelectedCurves() const { return mImpl->Selection(); }
void KxGraph::SelectCurve(int32_t index) { mImpl->Select(index); }

void KxGraph::ZoomRect(double x1, double y1, double x2, double y2) {
    if (!(std::isfinite(x1) && std::isfinite(x2) && std::isfinite(y1) && std::isfinite(y2)) || x1 == x2 || y1 == y2)
        return;
    mImpl->zoom = QRectF(QPointF(std::min(x1, x2), std::min(y1, y2)), QPointF(std::max(x1, x2), std::max(y1, y2)));
    mImpl->zoomed = true;
    mImpl->ApplyAxes();
}

void KxGraph::ZoomOut() {
    mImpl->zoomed = false;
    mImpl->ApplyAxes();
}

bool KxGraph::IsZoomed() const { return mImpl->zoomed; }
double KxGraph::ShownMin(int32_t axis) const {
    mImpl->Axis(axis);
    return mImpl->ShownRange(axis).lo;
}
double KxGraph::ShownMax(int32_t axis) const {
    mImpl->Axis(axis);
    return mImpl->ShownRange(axis).hi;
}

bool KxGraph::Redraw() const { return mImpl->redraw; }

void KxGraph::SetRedraw(bool on) {
    if (on == mImpl->redraw) return;
    mImpl->redraw = on;
    if (!on) {
        mImpl->view->setUpdatesEnabled(false);
        return;
    }
    // Axes and legend settle before the curves take their points, so each curve is laid out once
    // for the plot area it is drawn in.
    mImpl->deferred = false;
    mImpl->handOverTimer.stop();
    mImpl->SetAxes();
    if (mImpl->chart->layout()) mImpl->chart->layout()->activate();
    mImpl->SyncCurves();
    mImpl->handedOver.start();
    mImpl->view->setUpdatesEnabled(true);
    mImpl->view->viewport()->update();
}

void KxGraph::ExecMenuCommand(const std::string& command) {
    using kit::Is;
    auto announce = [this](const char* action) {
        mImpl->pending = action;
        if (ActionRequest)
            ActionRequest();
        else
            RunAction();
    };
    if (Is(command, "Copy")) {
        announce("Copy");
    } else if (Is(command, "Save")) {
        announce("Save");
    } else if (Is(command, "ZoomOut")) {
        ZoomOut();
    } else if (Is(command, "ExportPicture")) {
        announce("ExportPicture");
    } else if (Is(command, "ShowTable")) {
        if (ShowTableRequest) ShowTableRequest();
    } else {
        kit::KitFail("UnknownCommand", "\"" + command + "\" (graph)");
    }
}

namespace {
std::string AskFileName(QWidget* owner, const std::vector<std::pair<const char*, const char*>>& filters, const char* ext) {
    SaveFileRequest req;
    req.owner = owner;
    req.title = LanguageService::Instance().Translate("Save File", "Save File");
    for (const auto& [caption, pattern] : filters) {
        req.filter += caption;
        req.filter += '\0';
        req.filter += pattern;
        req.filter += '\0';
    }
    req.filter += '\0';
    req.file.assign(512, '\0');
    req.flags = ofn::OverwritePrompt | ofn::PathMustExist;
    req.defExt = ext;
    if (GetSaveFileName(req) != 1) return {};
    return std::string(req.file.data());
}
}  // namespace

void KxGraph::RunAction() {
    std::string action;
    action.swap(mImpl->pending);
    if (action == "Copy") {
        QImage img(mImpl->ExportSize(0, 0), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        {
            QPainter p(&img);
            mImpl->RenderTo(p, img.size());
        }
        auto* mime = new QMimeData;
        mime->setImageData(img);
        mime->setText(Q(mImpl->DataText()));
        QApplication::clipboard()->setMimeData(mime);
    } else if (action == "Save") {
        std::string path = AskFileName(Widget(), {{"Text (*.txt)", "*.txt"}, {"All Files (*.*)", "*.*"}}, "txt");
        if (path.empty()) return;
        QSaveFile file(Q(path));
        std::string text = mImpl->DataText();
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
            !file.commit())
            kit::KitFail("SaveFailed", path + ": " + S(file.errorString()));
    } else if (action == "ExportPicture") {
        std::string path = AskFileName(Widget(), {{"PNG picture (*.png)", "*.png"}, {"SVG drawing (*.svg)", "*.svg"}}, "png");
        if (path.empty()) return;
        ErrorService::Instance().CheckError(ExportPicture(path));
    }
}

int32_t KxGraph::ExportPicture(const std::string& path, int32_t widthPx, int32_t heightPx) {
    try {
        QString suffix = QFileInfo(Q(path)).suffix().toLower();
        if (suffix != "png" && suffix != "svg")
            kit::KitFail("ExportFailed", path + ": the name must end in .png or .svg");
        QSize size = mImpl->ExportSize(widthPx, heightPx);
        QSaveFile file(Q(path));
        if (!file.open(QIODevice::WriteOnly)) kit::KitFail("ExportFailed", path + ": " + S(file.errorString()));
        if (suffix == "png") {
            QImage img(size, QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::white);
            {
                QPainter p(&img);
                mImpl->RenderTo(p, size);
            }
            if (!img.save(&file, "PNG")) kit::KitFail("ExportFailed", path + ": " + S(file.errorString()));
        } else {
            QSvgGenerator gen;
            gen.setOutputDevice(&file);
            gen.setSize(size);
            gen.setViewBox(QRect(QPoint(0, 0), size));
            gen.setTitle(Q(Name()));
            QPainter p;
            if (!p.begin(&gen)) kit::KitFail("ExportFailed", path + ": the drawing could not be started");
            mImpl->RenderTo(p, size);
            p.end();
        }
        if (!file.commit()) kit::KitFail("ExportFailed", path + ": " + S(file.errorString()));
        return 0;
    } catch (const Failure& f) {
        return f.Number();
    } catch (const std::exception&) {
        return kit::KitErrorNumber("ExportFailed");
    }
}

void KxGraph::SetProperty(std::string_view name, const Variant& value) {
    using kit::Is;
    if (Is(name, "PopupCode")) return SetPopupCode(value.ToI4());
    if (Is(name, "EnablePopup")) return SetEnablePopup(value.ToBool());
    if (Is(name, "ResetValue")) return SetResetValue(value.ToI4());
    if (Is(name, "Redraw")) return SetRedraw(value.ToBool());
    if (Is(name, "MultiSelect")) return SetMultiSelect(value.ToBool());
    Control::SetProperty(name, value);
}

void KxGraph::ReleaseExtender() {
    ShowTableRequest = nullptr;
    ActionRequest = nullptr;
}

}  // namespace kx
