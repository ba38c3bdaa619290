// The graph on Qt Charts (offscreen): axes, curves, selection, zoom, drawing hold, pictures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QLegend>
#include <QMimeData>
#include <QMouseEvent>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QValueAxis>

#include "platform/controls/Container.h"
#include "platform/controls/FileDialog.h"
#include "platform/controls/KxGraph.h"
#include "platform/controls/MenuCommands.h"

using namespace kx;

namespace {

DataVector Vec(const std::vector<double>& v) {
    DataVector d;
    d.Values() = v;
    return d;
}

// The form owns the graph, so the plain pointer is good as long as the form lives; the form is
// declared first because the graph is added to it.
struct GraphFixture : ::testing::Test {
    UserControl form{"Test#Form", "UCTest"};
    KxGraph* graph = form.Add<KxGraph>("KxGResult");

    // Both hooks are globals that may point at a test's locals, so they are cleared even when a
    // test stops at a failed ASSERT.
    void TearDown() override {
        menu::HostMenu = nullptr;
        ScriptedSaveDialog = nullptr;
    }
    QChartView* View() const { return static_cast<QChartView*>(graph->Widget()); }
    // What the plot draws of curve i.
    QList<QPointF> Shown(int i) const {
        QList<QPointF> out;
        for (auto [x, y] : graph->ShownPoints(i)) out.append(QPointF(x, y));
        return out;
    }
    qsizetype ShownCount(int i) const { return Shown(i).size(); }
    // Takes pixels and converts them to twips. The events are processed so that the layout is
    // settled before a test asks for screen positions.
    void ShowAt(int w, int h) {
        form.Move(0, 0, w * 15, h * 15);
        graph->Move(0, 0, w * 15, h * 15);
        form.Widget()->show();
        QApplication::processEvents();
    }
    // Three spectra over 400..600 nm with peaks of 100, 200, 300.
    void ThreeCurves() {
        std::vector<double> x, y1, y2, y3;
        for (int i = 0; i <= 200; ++i) {
            // There are 201 points, one per nm. At i = 100 the wavelength is 500 and band is
            // exactly 1, so the peaks are exact; at 400 it has fallen to about 0.000015.
            double wl = 400 + i;
            double band = std::exp(-std::pow((wl - 500) / 30, 2));
            x.push_back(wl);
            y1.push_back(100 * band);
            y2.push_back(200 * band);
            y3.push_back(300 * band);
        }
        for (auto* y : {&y1, &y2, &y3}) {
            // The name is built from the count before the curve is added, so a second call would
            // go on with Sample(4).
            int c = graph->AddCurve("Sample(" + std::to_string(graph->CurveCount() + 1) + ")");
            graph->SetCurveData(c, Vec(x), Vec(*y));
        }
    }
    // A QGraphicsView gets its mouse input through the viewport, so events go there. On release
    // the button that changed is the left one, while the state of held buttons is already empty.
    void Mouse(QEvent::Type type, QPointF at) {
        QMouseEvent e(type, at, View()->viewport()->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(View()->viewport(), &e);
    }
    // A paint takes live curve data that still waits to be handed to the chart.
    void Painted() { (void)View()->grab(); }
    // Valid only for the range and size now on show, so positions must be asked for again after a
    // zoom or a resize.
    QPointF OnScreen(double x, double y) const {
        return View()->mapFromScene(View()->chart()->mapToPosition(QPointF(x, y)));
    }
    // Pixels of the plot area on screen near a colour.
    int PlotPixels(QColor color) const {
        const QImage img = View()->grab().toImage();
        const QRect plot = View()->mapFromScene(View()->chart()->plotArea()).boundingRect();
        int n = 0;
        for (int y = plot.top(); y <= plot.bottom(); ++y)
            for (int x = plot.left(); x <= plot.right(); ++x) n += Near(img.pixelColor(x, y), color);
        return n;
    }
    // Each channel may differ by less than 40, which allows for smoothed edges. 200 and 255 are 55
    // apart, so the second curve's red does not count as pure red.
    static bool Near(QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
    }
};

TEST_F(GraphFixture, AxisSettingsReadBackExactlyAsSet) {
    graph->SetResetValue(0);
    graph->SetAxisMin(1, 400);
    graph->SetAxisMax(1, 600.2);
    graph->SetAxisCaption(1, "EmWl");
    graph->SetAxisUnit(1, "nm");
    // This sum is not the double 0.3, so an exact comparison notices a value that went through
    // text or a float on its way.
    graph->SetAxisMax(2, 0.1 + 0.2);
    graph->SetAxisMin(2, -1e-7);
    graph->SetAutoMax(2, true);
    graph->SetAxisFormat(2, "0.0000");
    graph->SetShowGrid(1, true);
    ThreeCurves();  // data and automatic ranges do not change what was set
    EXPECT_EQ(graph->AxisMin(1), 400);
    EXPECT_EQ(graph->AxisMax(1), 600.2);
    EXPECT_EQ(graph->AxisMax(2), 0.1 + 0.2);
    EXPECT_EQ(graph->AxisMin(2), -1e-7);
    EXPECT_TRUE(graph->AutoMax(2));
    EXPECT_FALSE(graph->AutoMax(1));
    EXPECT_EQ(graph->AxisCaption(1), "EmWl");
    EXPECT_EQ(graph->AxisUnit(1), "nm");
    EXPECT_EQ(graph->AxisFormat(2), "0.0000");
    auto f = graph->GraphFormat();
    EXPECT_TRUE(f->ShowGrid(1));
    EXPECT_FALSE(f->ShowGrid(2));
    EXPECT_EQ(f->At(2).max, 0.1 + 0.2);
    graph->SetShowGrid(2, true);
    EXPECT_FALSE(f->ShowGrid(2)) << "GraphFormat is a snapshot";
    // Axis 1 is x and axis 2 is y; 0 and 3 are both refused.
    EXPECT_THROW(graph->AxisMin(3), Failure);
    EXPECT_THROW(graph->SetAxisMax(0, 1), Failure);

    // What the axes show: the automatic maximum follows the data, the rest is as set.
    EXPECT_EQ(graph->ShownMin(1), 400);
    EXPECT_EQ(graph->ShownMax(1), 600.2);
    // The y maximum set above is about 0.3 and still reads back so, but with AutoMax the axis on
    // show has to clear the peak of 300.
    EXPECT_GT(graph->ShownMax(2), 300);
    auto* y = static_cast<QValueAxis*>(View()->chart()->axes(Qt::Vertical).front());
    EXPECT_EQ(y->max(), graph->ShownMax(2));
    // The four zeros after the point become four decimals in the printf format that QValueAxis
    // takes.
    EXPECT_EQ(y->labelFormat(), "%.4f");
    EXPECT_EQ(y->titleText(), "");  // no caption on the y axis yet
    // The unit stands in brackets after the caption.
    EXPECT_EQ(View()->chart()->axes(Qt::Horizontal).front()->titleText(), "EmWl [nm]");
}

TEST_F(GraphFixture, CurveDataReplacesThePointsAndGrowsWithLiveData) {
    std::vector<double> x(4001);
    for (int i = 0; i < 4001; ++i) x[i] = 200 + i * 0.1;
    int c = graph->AddCurve("Quinine(350)");
    EXPECT_EQ(c, 1);
    // There are 4001 x values but three y values; the shorter vector decides, so the curve has
    // three points.
    graph->SetCurveData(c, Vec(x), Vec({1, 2, 3}));  // the first chunk of a scan
    EXPECT_EQ(graph->CurvePointCount(c), 3);
    EXPECT_EQ(ShownCount(1), 3);
    std::vector<double> y(4001, 5.0);
    graph->SetCurveData(c, Vec(x), Vec(y));
    EXPECT_EQ(graph->CurvePointCount(c), 4001);
    // Later data for a curve may wait for the next paint, so the chart is painted before its
    // points are read.
    Painted();
    EXPECT_EQ(ShownCount(1), 4001);
    // The last x is 200 + 4000 x 0.1 = 600.
    EXPECT_EQ(Shown(1).at(4000), QPointF(600, 5));
    EXPECT_EQ(graph->AddCurve("Quinine(360)"), 2);
    EXPECT_EQ(graph->CurveName(2), "Quinine(360)");
    // Two curves exist, so 3 is one past the end; 0 is refused because numbering starts at 1.
    EXPECT_THROW(graph->SetCurveData(3, Vec(x), Vec(y)), Failure);
    EXPECT_THROW(graph->CurveName(0), Failure);
    graph->ClearCurves();
    EXPECT_EQ(graph->CurveCount(), 0);
    EXPECT_THROW(graph->ShownPoints(1), Failure);
    EXPECT_EQ(graph->AddCurve("Quinine(370)"), 1) << "numbering starts again";
    EXPECT_EQ(ShownCount(1), 0);
}

TEST_F(GraphFixture, OneCurveIsSelectedByClickingIt) {
    graph->SetAxisMin(1, 400);
    graph->SetAxisMax(1, 600);
    // The range is fixed above the highest peak of 300, which leaves room for a click beside the
    // curves further down.
    graph->SetAxisMax(2, 350);
    ThreeCurves();
    ShowAt(800, 500);
    auto sel = [&] {
        std::vector<int32_t> v;
        auto s = graph->SelectedCurves();
        // The selection is a 1-based list as well.
        for (int i = 1; i <= s->Count(); ++i) v.push_back(s->Item(i));
        return v;
    };
    // Each curve is drawn where the axes place its values, in its own colour.
    const QColor red(200, 0, 0);
    // At 500 nm the curves stand at 100, 200 and 300, so this point lies on the second one and
    // well away from the others.
    QPointF peak2 = OnScreen(500, 200);
    {
        const QImage img = View()->grab().toImage();
        int hits = 0;
        // The mapped position falls between pixels, so the eight neighbours are looked at too.
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) hits += Near(img.pixelColor(peak2.toPoint() + QPoint(dx, dy)), red);
        EXPECT_GT(hits, 0) << "the second curve's peak";
    }
    // The unselected line gives the measure for the thicker one expected after the click.
    const int thin = PlotPixels(red);
    EXPECT_GT(thin, 100);
    Mouse(QEvent::MouseButtonPress, peak2);
    Mouse(QEvent::MouseButtonRelease, peak2);
    EXPECT_EQ(sel(), std::vector<int32_t>{2});
    EXPECT_GT(PlotPixels(red), 2 * thin) << "drawn as selected";
    graph->SelectCurve(3);
    EXPECT_EQ(sel(), std::vector<int32_t>{3}) << "one at a time";
    // At 420 nm the highest curve is below 1, so 330 is far from all three.
    QPointF empty = OnScreen(420, 330);
    Mouse(QEvent::MouseButtonPress, empty);
    Mouse(QEvent::MouseButtonRelease, empty);
    EXPECT_TRUE(sel().empty()) << "a click beside every curve clears the selection";
    graph->SetMultiSelect(true);
    graph->SelectCurve(1);
    graph->SelectCurve(3);
    // With multiple selection a second call for the same curve takes it out again: 1, then 1 and
    // 3, then 3.
    graph->SelectCurve(1);
    EXPECT_EQ(sel(), std::vector<int32_t>{3});
    EXPECT_THROW(graph->SelectCurve(4), Failure);
    // One curve is selected, so item 2 is past the end.
    EXPECT_THROW(graph->SelectedCurves()->Item(2), Failure);
}

TEST_F(GraphFixture, DraggingARectangleZoomsAndZoomOutReturns) {
    graph->SetAxisMin(1, 400);
    graph->SetAxisMax(1, 600);
    graph->SetAxisMax(2, 350);
    ThreeCurves();
    ShowAt(800, 500);
    // Corners at the upper left and lower right of the screen: x runs from 450 to 550, and y from
    // 250 down to 50.
    QPointF a = OnScreen(450, 250), b = OnScreen(550, 50);
    Mouse(QEvent::MouseButtonPress, a);
    // A move changes no button, so the button is NoButton while the left one is reported as held.
    // The stop halfway makes this a drag.
    QMouseEvent move(QEvent::MouseMove, (a + b) / 2, View()->viewport()->mapToGlobal((a + b) / 2), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(View()->viewport(), &move);
    Mouse(QEvent::MouseButtonRelease, b);
    ASSERT_TRUE(graph->IsZoomed());
    // The corners are screen positions turned back into axis values, so they are compared with a
    // tolerance.
    EXPECT_NEAR(graph->ShownMin(1), 450, 1.0);
    EXPECT_NEAR(graph->ShownMax(1), 550, 1.0);
    EXPECT_NEAR(graph->ShownMin(2), 50, 1.0);
    EXPECT_NEAR(graph->ShownMax(2), 250, 1.0);
    EXPECT_EQ(graph->AxisMin(1), 400) << "the settings stay";
    EXPECT_TRUE(graph->SelectedCurves()->Count() == 0) << "a drag is no click";
    graph->ExecMenuCommand("ZoomOut");
    EXPECT_FALSE(graph->IsZoomed());
    // Zooming out goes back to the set ranges, which the zoom left as they were.
    EXPECT_EQ(graph->ShownMin(1), 400);
    EXPECT_EQ(graph->ShownMax(2), 350);
}

TEST_F(GraphFixture, RedrawOffHoldsRepaintsUntilSwitchedOn) {
    ShowAt(600, 400);
    struct PaintCount : QObject {
        int n = 0;
        // Counts the paint and returns false, so the viewport still gets the event.
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++n;
            return false;
        }
    } paints;
    View()->viewport()->installEventFilter(&paints);
    // Paints left over from showing the form are worked off first; otherwise they would be counted
    // as paints during the hold.
    QApplication::processEvents();
    graph->SetRedraw(false);
    paints.n = 0;
    ThreeCurves();
    // An update asked for by the viewport itself is held back too, not just those caused by new
    // curves.
    View()->viewport()->update();
    QApplication::processEvents();
    EXPECT_EQ(paints.n, 0);
    EXPECT_EQ(ShownCount(1), 0) << "the data waits";
    // The graph has the data already; what waits is handing it to the chart.
    EXPECT_EQ(graph->CurvePointCount(1), 201);
    graph->SetRedraw(true);
    QApplication::processEvents();
    EXPECT_GT(paints.n, 0);
    // Switching drawing on hands over the waiting data of the curves, the last one included.
    EXPECT_EQ(ShownCount(3), 201);
    View()->viewport()->removeEventFilter(&paints);
}

TEST_F(GraphFixture, ExportWritesValidPngAndSvg) {
    QTemporaryDir dir;
    graph->SetAxisMin(1, 400);
    graph->SetAxisMax(1, 600);
    graph->SetAxisMax(2, 350);
    graph->SetAxisCaption(2, "Int");
    ThreeCurves();
    // Never shown: a command-line host exports a graph that no screen ever showed.
    std::string png = QDir(dir.path()).filePath("g.png").toStdString();
    // ExportPicture returns 0 on success and something else on failure, and picks the format from
    // the file extension.
    ASSERT_EQ(graph->ExportPicture(png, 640, 400), 0);
    QImage img(QString::fromStdString(png));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), QSize(640, 400));
    int blue = 0, dark = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            QColor c = img.pixelColor(x, y);
            if (c.blue() > 180 && c.red() < 90 && c.green() < 90) ++blue;
            // Pure blue has a lightness of 127, so the curve itself is not counted as dark.
            if (c.lightness() < 100) ++dark;
        }
    EXPECT_GT(blue, 100) << "the first curve is drawn in blue";
    EXPECT_GT(dark, 200) << "axes and labels";

    std::string svg = QDir(dir.path()).filePath("g.svg").toStdString();
    ASSERT_EQ(graph->ExportPicture(svg), 0);
    QFile f(QString::fromStdString(svg));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("<svg"));
    // The caption can be found in the file because it is written as characters and not as
    // outlines.
    EXPECT_TRUE(text.contains("Sample(1)")) << "the legend is text";
    QSvgRenderer renderer(text);
    EXPECT_TRUE(renderer.isValid());

    // An extension the export does not know and a folder that does not exist are both reported by
    // the return value, without an exception.
    EXPECT_NE(graph->ExportPicture(QDir(dir.path()).filePath("g.bmp").toStdString()), 0);
    EXPECT_NE(graph->ExportPicture(QDir(dir.path()).filePath("no/g.png").toStdString()), 0);
    EXPECT_FALSE(QFile::exists(QDir(dir.path()).filePath("g.bmp")));
}

// The looks a form designs: each one shows on the screen, not only in a property.
TEST_F(GraphFixture, DesignedLooksShowOnTheScreen) {
    ShowAt(640, 400);
    graph->SetAxisMin(1, 400);
    graph->SetAxisMax(1, 600);
    graph->SetAxisMax(2, 350);
    ThreeCurves();
    const QColor red(255, 0, 0), paper(0xF0, 0xF8, 0xFF);
    // The second curve's red of 200 is outside the tolerance, so the count starts from 0 and later
    // hits belong to the new style.
    ASSERT_EQ(PlotPixels(red), 0);
    KxGraph::CurveStyle look;
    // The low byte is red: 0x0000FF gives red 255, green 0 and blue 0.
    look.colorBgr = 0x0000FF;  // red
    graph->SetCurveStyle(1, look);
    EXPECT_GT(PlotPixels(red), 100) << "curve 1 in its style's colour";
    look.pattern = KxGraph::kPatternNone;
    look.symbol = KxGraph::kSymbolSquare;
    // Changing look has no effect on the graph before SetCurveStyle, so this still counts the
    // plain red line of the first style.
    const int line = PlotPixels(red);
    graph->SetCurveStyle(1, look);
    EXPECT_GT(PlotPixels(red), 0) << "symbols without a line";
    EXPECT_NE(PlotPixels(red), line);
    // One style has been set so far, so 2 would be the next; 3 would leave a gap.
    EXPECT_THROW(graph->SetCurveStyle(3, look), Failure) << "styles are added one after the other";
    look.pattern = 9;
    EXPECT_THROW(graph->SetCurveStyle(1, look), Failure);

    // Read from the high byte: blue FF, green F8, red F0, which is the paper colour above.
    graph->SetGraphBackColor(0xFFF8F0);  // BGR of a pale blue
    EXPECT_GT(PlotPixels(paper), 1000);
    EXPECT_EQ(graph->GraphBackColor(), 0xFFF8F0);
    graph->SetShowGrid(1, true);
    graph->SetGridColor(0x00FF00);
    EXPECT_GT(PlotPixels(QColor(0, 255, 0)), 50) << "grid lines in their colour";

    // A set spacing holds when automatic spacing is off.
    graph->SetTickSpacing(1, 50, false);
    auto* x = static_cast<QValueAxis*>(View()->chart()->axes(Qt::Horizontal).first());
    EXPECT_DOUBLE_EQ(x->tickInterval(), 50);
    // The last argument switches automatic spacing on. The 0.2 is remembered and reads back, but
    // the axis does not use it.
    graph->SetTickSpacing(1, 0.2, true);
    EXPECT_DOUBLE_EQ(graph->TickSpacing(1), 0.2);
    EXPECT_NE(x->tickInterval(), 0.2) << "automatic spacing chooses its own";
    EXPECT_THROW(graph->SetAxisType(1, 1), Failure) << "only linear axes";

    // Measured before the border is set, because the border takes its width from the contents.
    const QRect whole = View()->rect();
    graph->SetLegendPosition(0);
    const QImage without = View()->grab().toImage();
    graph->SetLegendPosition(1);
    const QImage with = View()->grab().toImage();
    EXPECT_NE(without, with);
    graph->SetBorderStyle(1);
    EXPECT_EQ(graph->BorderStyle(), 1);
    EXPECT_LT(View()->contentsRect().width(), whole.width()) << "a line around the graph";
}

TEST(GraphFont, TheDesignedFontIsTheRealOneWhereItIsInstalled) {
    UserControl form{"Test#Form", "UCTest"};
    KxGraph* graph = form.Add<KxGraph>("KxGResult");
    graph->SetFont("Tahoma", 9);
    EXPECT_EQ(graph->FontName(), "Tahoma");
    EXPECT_DOUBLE_EQ(graph->FontSize(), 9);
    if (!QFile::exists("/usr/share/wine/fonts/tahoma.ttf")) GTEST_SKIP() << "fonts-wine is not installed";
    auto* axis = static_cast<QValueAxis*>(static_cast<QChartView*>(graph->Widget())->chart()->axes().first());
    // QFont repeats the family that was asked for; QFontInfo names the one really used, so a
    // substitute would show here.
    EXPECT_EQ(QFontInfo(axis->labelsFont()).family(), "Tahoma") << "not a substitute";
}

// Axis labels fall on round steps (1, 2, 2.5 or 5 times a power of ten) for any range, and never
// finer than the label format can print.
TEST_F(GraphFixture, AxisLabelsFallOnRoundSteps) {
    // The format can coarsen the step: 0 to 15 is labelled every 2.5 with "0.0", but every 2 with
    // "0", which cannot print 2.5. In the same way 0 to 1 with "0" leaves the two labels 0 and 1.
    struct Case {
        double min, max;
        const char* format;
        double step;
    } cases[] = {
        {360, 600, "", 50},       {0, 1000, "", 200},   {200, 1000, "0", 100}, {0, 15, "0.0", 2.5},
        {0, 15, "0", 2},          {0, 1, "0", 1},       {0, 1, "", 0.2},       {0, 0.003, "", 0.0005},
        {-50, 50, "", 20},        {250, 350, "", 20},   {0, 2.5e6, "", 5e5},   {0.1, 0.35, "0.00", 0.05},
    };
    auto* x = static_cast<QValueAxis*>(View()->chart()->axes(Qt::Horizontal).front());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.min) + ".." + std::to_string(c.max) + " \"" + c.format + "\"");
        graph->SetAxisFormat(1, c.format);
        graph->SetAxisMin(1, c.min);
        graph->SetAxisMax(1, c.max);
        ASSERT_EQ(x->tickType(), QValueAxis::TicksDynamic);
        EXPECT_DOUBLE_EQ(x->tickInterval(), c.step);
        // Finds the first label at or above the minimum. For 360 to 600 with step 50 and anchor 0,
        // 360 / 50 = 7.2 goes up to 8, so it is 400. The 1e-9 keeps a minimum that is itself a
        // label from being skipped through rounding.
        double first = x->tickAnchor() + std::ceil((c.min - x->tickAnchor()) / c.step - 1e-9) * c.step;
        EXPECT_NEAR(std::remainder(first, c.step), 0.0, 1e-9 * c.step) << "labels are multiples of the step";
        // Counts the steps that still fit below the maximum, plus the first label: (600 - 400) /
        // 50 + 1 = 5.
        int labels = static_cast<int>(std::floor((c.max - first) / c.step + 1e-9)) + 1;
        EXPECT_GE(labels, 2);
        EXPECT_LE(labels, 11);
    }
    // An automatic y range ends on a label.
    graph->SetAxisMin(1, 400);
    graph->SetAxisMax(1, 600);
    graph->SetAutoMax(2, true);
    ThreeCurves();  // the highest peak is 300
    EXPECT_EQ(graph->ShownMin(2), 0);
    // The peak of 300 is itself on a label, yet the axis goes one step of 50 further, so the curve
    // does not touch the top.
    EXPECT_EQ(graph->ShownMax(2), 350);
    auto* y = static_cast<QValueAxis*>(View()->chart()->axes(Qt::Vertical).front());
    EXPECT_EQ(y->tickInterval(), 50);
    EXPECT_EQ(y->max(), 350);
}

// A long curve is drawn from a reduction to what the plot can show, but every peak stays exact and
// everything else (point count, copied text, zoom, a larger plot, the exported picture, clicking)
// works on all the data.
TEST_F(GraphFixture, LongCurvesAreReducedForTheScreenOnly) {
    constexpr int kPoints = 20001;  // 0..2000 in steps of 0.1
    constexpr int kTall = 10000, kShort = 10020, kDip = 15000;
    std::vector<double> x(kPoints), y(kPoints);
    for (int i = 0; i < kPoints; ++i) {
        x[i] = i * 0.1;
        // The base line stays between 80 and 120, so 900, 600 and -150 are clear extremes.
        y[i] = 100 + 20 * std::sin(i * 0.01);
    }
    y[kTall] = 900;  // at 1000.0
    y[kShort] = 600;  // at 1002.0: the same screen column as the tall one on a narrow plot
    y[kDip] = -150;
    graph->SetAxisMin(1, 0);
    graph->SetAxisMax(1, 2000);
    graph->SetAxisMin(2, -200);
    graph->SetAxisMax(2, 1000);
    ShowAt(400, 300);
    graph->SetCurveData(graph->AddCurve("Spiky"), Vec(x), Vec(y));
    // The comparison is exact, so a reduction passes only if it keeps original points and does not
    // average them.
    auto has = [&](int i) { return Shown(1).contains(QPointF(x[i], y[i])); };

    // Kept from the narrow plot, and used again below as the measure after the zoom, the export
    // and the resize.
    const double plotPx = View()->chart()->plotArea().width();
    ASSERT_GT(plotPx, 100);
    // For a plot 300 pixels wide this allows 2 x 364 + 4 = 732 points out of 20001.
    EXPECT_LE(ShownCount(1), 2 * (plotPx + 64) + 4) << "about two points per pixel column";
    EXPECT_TRUE(has(kTall));
    EXPECT_TRUE(has(kDip));
    EXPECT_EQ(graph->CurvePointCount(1), kPoints);

    // Copying the data gives every point.
    graph->ExecMenuCommand("Copy");
    QString text = QApplication::clipboard()->mimeData()->text();
    // One line per point and a header line above them.
    EXPECT_EQ(text.count('\n'), kPoints + 1);
    // Point 10020, the short spike, which the narrow plot cannot show apart from the tall one, is
    // in the text.
    EXPECT_TRUE(text.contains("\n1002\t600\n"));

    // Zoomed in, the series holds every point of the range on show.
    graph->ZoomRect(995, -200, 1005, 1000);
    for (int i = kTall - 50; i <= kTall + 50; ++i) EXPECT_TRUE(has(i)) << i;
    EXPECT_LT(ShownCount(1), 120);
    graph->ZoomOut();
    // Back at the full range the curve is reduced again; the dense points of the zoom do not stay.
    EXPECT_LE(ShownCount(1), 2 * (plotPx + 64) + 4);

    // The exported picture is drawn from a reduction for its own width, and the screen gets its
    // own back afterwards.
    // There the spike at 1002 stands apart from the one at 1000: right of the tallest column the
    // line comes down, then rises again.
    QTemporaryDir dir;
    const QString wide = QDir(dir.path()).filePath("wide.png");
    // The 2000 units now have nearly 4000 pixels, so the spikes, 2 units apart, are up to four
    // columns apart and no longer share one.
    ASSERT_EQ(graph->ExportPicture(wide.toStdString(), 4000, 400), 0);
    {
        const QImage img(wide);
        ASSERT_EQ(img.width(), 4000);
        // Rows count downwards, so a column without blue keeps the image height, which is lower
        // than anything drawn.
        std::vector<int> top(img.width(), img.height());  // the highest blue pixel of each column
        for (int col = 0; col < img.width(); ++col)
            for (int row = 0; row < img.height(); ++row)
                if (Near(img.pixelColor(col, row), QColor(0, 0, 255))) {
                    top[col] = row;
                    break;
                }
        // The spikes are near the middle; the legend's blue swatch is not.
        const int tallest = static_cast<int>(std::min_element(top.begin() + 1000, top.begin() + 3000) - top.begin());
        int deepest = top[tallest], rise = 0;
        for (int col = tallest + 1; col < std::min(img.width(), tallest + 16); ++col) {
            // deepest is the lowest point the line has reached since the tall spike, and rise is
            // how far it has climbed back from there. Tops of 50, 200 and 120 give a deepest of
            // 200 and a rise of 80.
            deepest = std::max(deepest, top[col]);
            rise = std::max(rise, deepest - top[col]);
        }
        EXPECT_GT(rise, 40) << "the short spike has a column of its own";
    }
    // The export worked on a reduction for 4000 pixels; the screen must not be left with that one.
    EXPECT_LE(ShownCount(1), 2 * (plotPx + 64) + 4);

    // A wider plot shows more of the curve.
    ShowAt(3000, 300);
    // With less than 3000 pixels for 2000 units the spikes are still more than one column apart,
    // so the short one gets its own points.
    EXPECT_TRUE(has(kShort));
    EXPECT_GT(ShownCount(1), 2 * (plotPx + 64) + 4);

    // Clicking the tip of a spike selects the curve.
    ShowAt(400, 300);
    QPointF tip = OnScreen(x[kDip], y[kDip]);
    Mouse(QEvent::MouseButtonPress, tip);
    Mouse(QEvent::MouseButtonRelease, tip);
    ASSERT_EQ(graph->SelectedCurves()->Count(), 1);
}

// The reduction keeps the extremes whichever way a scan runs and across points without a value.
TEST_F(GraphFixture, ReducedCurvesKeepTheirExtremesDescendingAndWithGaps) {
    constexpr int kPoints = 20001;
    graph->SetAxisMin(1, 0);
    graph->SetAxisMax(1, 2000);
    graph->SetAxisMax(2, 1000);
    ShowAt(400, 300);
    for (bool descending : {false, true}) {
        SCOPED_TRACE(descending ? "descending" : "with gaps");
        std::vector<double> x(kPoints), y(kPoints);
        for (int i = 0; i < kPoints; ++i) {
            // Descending, point 7000 lies at 1300; ascending, it lies at 700.
            x[i] = descending ? 2000 - i * 0.1 : i * 0.1;
            y[i] = 100 + 20 * std::sin(i * 0.01);
        }
        y[7000] = 800;
        // The rest of the curve does not go below 80, so 5 is the lowest value.
        y[12000] = 5;
        if (!descending)
            for (int i = 9000; i < 9100; ++i) y[i] = std::numeric_limits<double>::quiet_NaN();
        // The second round starts again at curve 1, which the checks below rely on.
        graph->ClearCurves();
        graph->SetCurveData(graph->AddCurve("Scan"), Vec(x), Vec(y));
        const QList<QPointF> shown = Shown(1);
        EXPECT_LT(shown.size(), 2000);
        EXPECT_TRUE(shown.contains(QPointF(x[7000], 800)));
        EXPECT_TRUE(shown.contains(QPointF(x[12000], 5)));
        // The hundred points without a value are left out of what is drawn, although
        // CurvePointCount still includes them.
        for (const QPointF& p : shown) ASSERT_TRUE(std::isfinite(p.y()));
        EXPECT_EQ(graph->CurvePointCount(1), kPoints);
    }
}

// Counts how often an object is asked to lay itself out. It returns false, so the request still
// takes effect.
struct LayoutRequests : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        count += e->type() == QEvent::LayoutRequest;
        return false;
    }
};

TEST_F(GraphFixture, TheLegendNamesEveryCurveAndAClickOnItSelectsOne) {
    graph->SetAxisMin(1, 400);
    graph->SetAxisMax(1, 600);
    ShowAt(800, 500);
    ThreeCurves();
    QApplication::processEvents();
    // Taken with three curves whose captions are as long as the six that follow, so the legend
    // column is already wide enough.
    const QRectF plot = View()->chart()->plotArea();
    LayoutRequests layouts, hiddenLegend;
    View()->chart()->installEventFilter(&layouts);
    View()->chart()->legend()->installEventFilter(&hiddenLegend);
    for (int i = 4; i <= 9; ++i) {
        // The new curves have no data, so neither the range nor the axis labels give a reason for
        // a new layout.
        graph->AddCurve("Sample(" + std::to_string(i) + ")");
        QApplication::processEvents();
    }
    // The counting stops here, because the longer caption and the clearing further down do change
    // the layout.
    View()->chart()->removeEventFilter(&layouts);
    View()->chart()->legend()->removeEventFilter(&hiddenLegend);
    EXPECT_EQ(View()->chart()->plotArea(), plot) << "captions no wider than the widest take no new room";
    EXPECT_EQ(layouts.count, 0) << "new curves on an unchanged range lay the chart out no more";
    EXPECT_EQ(hiddenLegend.count, 0) << "nor the chart's own hidden legend";

    QTemporaryDir dir;
    std::string svg = QDir(dir.path()).filePath("many.svg").toStdString();
    ASSERT_EQ(graph->ExportPicture(svg), 0);
    QFile f(QString::fromStdString(svg));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    for (const char* name : {"Sample(1)", "Sample(5)", "Sample(9)"}) EXPECT_TRUE(text.contains(name)) << name;

    // Captions stand in a column right of the plot, in the order the curves came.
    QFont font = View()->chart()->font();
    font.setPointSize(9);
    // Repeats the row height of the legend: the height of the 9 point font plus 3, rounded up. A
    // change to the legend's rows has to be made here as well.
    const double rowPx = std::ceil(QFontMetricsF(font).height() + 3);
    for (int i : {7, 2}) {
        // Aims 36 pixels right of the plot at the middle of row i; for curve 7 that is 6.5 rows
        // below the top of the column, which starts no higher than 4.
        QPointF at = View()->mapFromScene(QPointF(plot.right() + 36, std::max(4.0, plot.top()) + (i - 0.5) * rowPx));
        Mouse(QEvent::MouseButtonPress, at);
        Mouse(QEvent::MouseButtonRelease, at);
        auto sel = graph->SelectedCurves();
        // The click on curve 2 replaces the selection of curve 7.
        ASSERT_EQ(sel->Count(), 1);
        EXPECT_EQ(sel->Item(1), i);
    }
    EXPECT_FALSE(graph->IsZoomed());

    graph->AddCurve("A far longer caption than the others");
    QApplication::processEvents();
    EXPECT_LT(View()->chart()->plotArea().width(), plot.width()) << "a wider caption takes its room";
    graph->ClearCurves();
    QApplication::processEvents();
    EXPECT_GT(View()->chart()->plotArea().width(), plot.width()) << "no legend, no room kept for it";
}

// The screen keeps the older curves as a picture; whatever changes, it shows what drawing every
// curve afresh shows.
TEST_F(GraphFixture, TheScreenShowsWhatAFreshDrawingShows) {
    graph->SetAxisMin(1, 400);
    graph->SetAxisMax(1, 600);
    graph->SetAxisMax(2, 350);
    ShowAt(700, 450);
    QTemporaryDir dir;
    const QString fresh = QDir(dir.path()).filePath("fresh.png");
    // Counts the plot pixels in which the screen and a new export differ. The export draws from
    // the curve data, so 0 means that the kept picture of older curves is up to date.
    auto differing = [&] {
        QApplication::processEvents();  // the layout a new caption asks for
        const QImage screen = View()->viewport()->grab().toImage();
        const QSizeF chartSize = View()->chart()->size();
        // The export has the chart's own size, so both pictures have the same layout and can be
        // compared pixel by pixel.
        EXPECT_EQ(graph->ExportPicture(fresh.toStdString(), static_cast<int>(chartSize.width()),
                                       static_cast<int>(chartSize.height())),
                  0);
        const QImage picture(fresh);
        // One pixel is left out along each side, so the edge of the plot is not compared.
        const QRectF plot = View()->chart()->plotArea().adjusted(1, 1, -1, -1);
        // The grab covers the whole viewport while the export starts at the chart, so screen
        // positions are shifted by this offset.
        const QPoint offset = View()->mapFromScene(QPointF(0, 0));
        int n = 0;
        for (int y = static_cast<int>(plot.top()); y < plot.bottom(); ++y)
            for (int x = static_cast<int>(plot.left()); x < plot.right(); ++x)
                n += screen.pixel(x + offset.x(), y + offset.y()) != picture.pixel(x, y);
        return n;
    };
    auto band = [](double peak, double centre) {
        std::vector<double> y;
        for (int i = 0; i <= 200; ++i) y.push_back(peak * std::exp(-std::pow((400 + i - centre) / 30, 2)));
        return Vec(y);
    };
    std::vector<double> xs;
    for (int i = 0; i <= 200; ++i) xs.push_back(400 + i);
    const DataVector x = Vec(xs);
    for (int c = 1; c <= 4; ++c) {
        graph->SetCurveData(graph->AddCurve("Sample(" + std::to_string(c) + ")"), x, band(60.0 * c, 500));
        // Painting after each curve lets the earlier ones become part of the kept picture; without
        // it the checks below would not meet an outdated one.
        Painted();
    }
    EXPECT_EQ(differing(), 0) << "curves added one by one";
    // Curve 1 is the oldest, so its former shape is in the kept picture and has to disappear from
    // it.
    graph->SetCurveData(1, x, band(330, 450));
    EXPECT_EQ(differing(), 0) << "an older curve's new data";
    graph->SelectCurve(2);
    EXPECT_EQ(differing(), 0) << "an older curve selected";
    graph->ZoomRect(450, 0, 550, 200);
    EXPECT_EQ(differing(), 0) << "zoomed";
    graph->ZoomOut();
    // The old curves are painted once more at the full range before they are cleared, so a picture
    // that survived the clear would show under the new ones.
    Painted();
    graph->ClearCurves();
    for (int c = 1; c <= 5; ++c) graph->SetCurveData(graph->AddCurve("Sample(" + std::to_string(c) + ")"), x, band(50.0 * c, 430));
    EXPECT_EQ(differing(), 0) << "new curves after a clear";
    ShowAt(500, 400);
    EXPECT_EQ(differing(), 0) << "another size";
}

TEST_F(GraphFixture, LiveDataReachesTheChartAtMostEveryFewMillisecondsAndAlwaysItsLast) {
    constexpr int kReadings = 200;  // few enough to be drawn whole
    graph->SetAxisMin(1, 0);
    graph->SetAxisMax(1, kReadings);
    graph->SetAutoMax(2, true);
    ShowAt(400, 300);
    std::vector<double> x(kReadings), y;
    for (int i = 0; i < kReadings; ++i) x[i] = i;
    const int c = graph->AddCurve("Live");
    for (int i = 0; i < kReadings; ++i) {
        y.push_back(10 + i);
        // x is complete from the start, so the growing y decides how many points the curve has.
        graph->SetCurveData(c, Vec(x), Vec(y));
        ASSERT_EQ(graph->CurvePointCount(c), i + 1) << "the data is exact at once";
    }
    // No events are processed during the loop, so nothing but the calls themselves can have handed
    // data over so far.
    EXPECT_LT(ShownCount(1), kReadings) << "a burst of readings is not handed over one by one";
    QElapsedTimer waited;
    waited.start();
    // The wait lets the graph's own delayed handover run, without a paint forced by the test. The
    // limit of two seconds turns a missing handover into a failure instead of an endless loop.
    while (ShownCount(1) != kReadings && waited.elapsed() < 2000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    ASSERT_EQ(ShownCount(1), kReadings) << "the last data follows without another call";
    // The last reading has x = 199 and y = 10 + 199 = 209.
    EXPECT_EQ(Shown(1).at(kReadings - 1), QPointF(kReadings - 1, 10 + kReadings - 1));
    auto* axis = static_cast<QValueAxis*>(View()->chart()->axes(Qt::Vertical).front());
    EXPECT_EQ(axis->max(), graph->ShownMax(2)) << "the axis follows the last data too";
    EXPECT_GE(axis->max(), 10 + kReadings - 1);
}

TEST_F(GraphFixture, AppendedReadingsGiveTheCurveThatWholeDataGives) {
    // One curve grown a reading at a time (NaN and a new extreme on the way), one set whole.
    graph->SetAutoMin(2, true);
    graph->SetAutoMax(2, true);
    ShowAt(400, 300);
    std::vector<double> x(300), y;
    for (int i = 0; i < 300; ++i) x[i] = 400 + i;
    const int grown = graph->AddCurve("Grown");
    for (int i = 0; i < 300; ++i) {
        // The sine stays within 40 either way, so the -50 at reading 200 is a new minimum that an
        // append has to notice. Reading 120 has no value.
        y.push_back(i == 120 ? std::nan("") : i == 200 ? -50.0 : std::sin(i / 9.0) * 40);
        // Both vectors hold the curve from its start and not just the new reading; the pairs
        // beyond those it already has are the ones appended.
        graph->AppendCurveData(grown, Vec(x), Vec(y));
    }
    Painted();
    // Read before the second curve exists, because its data would set the automatic range by
    // itself and hide a missed extreme.
    const auto grownMin = graph->ShownMin(2), grownMax = graph->ShownMax(2);
    const QList<QPointF> grownShown = Shown(grown);
    const int whole = graph->AddCurve("Whole");
    graph->SetCurveData(whole, Vec(x), Vec(y));
    Painted();
    ASSERT_EQ(graph->CurvePointCount(grown), 300);
    ASSERT_EQ(grownShown.size(), Shown(whole).size());
    for (qsizetype i = 0; i < grownShown.size(); ++i) {
        const QPointF a = grownShown[i], b = Shown(whole)[i];
        // NaN is not equal to itself, so two missing values have to be matched separately.
        EXPECT_TRUE(a.x() == b.x() && (a.y() == b.y() || (std::isnan(a.y()) && std::isnan(b.y())))) << i;
    }
    EXPECT_EQ(graph->ShownMin(2), grownMin) << "the axis took the extreme of an appended reading";
    EXPECT_EQ(graph->ShownMax(2), grownMax);
    EXPECT_LE(grownMin, -50.0);

    // Fewer pairs than the curve has: the data is replaced.
    graph->AppendCurveData(grown, Vec(x), Vec({1, 2}));
    EXPECT_EQ(graph->CurvePointCount(grown), 2);
}

TEST_F(GraphFixture, CurvesOfOneAxisKeepTheirOwnValuesThroughChanges) {
    ShowAt(400, 300);
    // A and B are given the same x values and C differs in the middle one, so a mix-up of x values
    // between curves would show.
    std::vector<double> x{400, 450, 500}, other{400, 460, 500};
    const int a = graph->AddCurve("A"), b = graph->AddCurve("B"), c = graph->AddCurve("C");
    graph->SetCurveData(a, Vec(x), Vec({1, 2, 3}));
    graph->SetCurveData(b, Vec(x), Vec({4, 5, 6}));
    graph->SetCurveData(c, Vec(other), Vec({7, 8, 9}));
    Painted();
    // B stands on the same x values and must keep its 4, 5, 6 while A is rewritten.
    graph->SetCurveData(a, Vec(x), Vec({10, 20, 30}));  // rewritten after the screen had it
    graph->AppendCurveData(b, Vec(x), Vec({4, 5, 6}));  // nothing new
    Painted();
    EXPECT_EQ(Shown(a), (QList<QPointF>{{400, 10}, {450, 20}, {500, 30}}));
    EXPECT_EQ(Shown(b), (QList<QPointF>{{400, 4}, {450, 5}, {500, 6}}));
    EXPECT_EQ(Shown(c), (QList<QPointF>{{400, 7}, {460, 8}, {500, 9}}));
    // New pairs on an x the curve does not hold: the data is replaced.
    graph->AppendCurveData(b, Vec({400, 460, 500, 550}), Vec({4, 5, 6, 7}));
    Painted();
    EXPECT_EQ(Shown(b), (QList<QPointF>{{400, 4}, {460, 5}, {500, 6}, {550, 7}}));
    // B changed its x values, and A, which had the same ones, keeps its own.
    EXPECT_EQ(Shown(a), (QList<QPointF>{{400, 10}, {450, 20}, {500, 30}}));
}

TEST_F(GraphFixture, MenuCommandsAndTheHostOwnedMenu) {
    ThreeCurves();
    int table = 0, action = 0;
    graph->ShowTableRequest = [&] { ++table; };
    graph->ActionRequest = [&] { ++action; };
    // Command names are matched without regard to case, and this one reaches its handler at once.
    graph->ExecMenuCommand("showtable");
    EXPECT_EQ(table, 1);
    // A command the graph does not have is refused and not ignored.
    EXPECT_THROW(graph->ExecMenuCommand("InsertRow"), Failure);
    QApplication::clipboard()->clear();
    graph->ExecMenuCommand("Copy");
    // With ActionRequest set, Copy asks the host and leaves the work to RunAction. Without a
    // handler it copies at once, as the test with the long curve relies on.
    EXPECT_EQ(action, 1);
    graph->RunAction();
    const QMimeData* m = QApplication::clipboard()->mimeData();
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->hasImage());
    // The header starts with a tab because the x column has no name; the first row begins with
    // 400.
    EXPECT_TRUE(m->text().startsWith("\tSample(1)\tSample(2)\tSample(3)\n400\t"));

    // Export through the menu asks for a name; a name without extension gets the chosen type's.
    QTemporaryDir dir;
    ScriptedSaveDialog = [&](SaveDialogView& v) -> std::optional<std::string> {
        // The filter is chosen in the dialog, and the name returned below has no extension, so
        // .svg has to come from this choice.
        v.filterIndex = 2;  // SVG
        return QDir(dir.path()).filePath("menu").toStdString();
    };
    graph->ExecMenuCommand("ExportPicture");
    // The export waits for RunAction like the copy, so the file dialog comes up here.
    graph->RunAction();
    EXPECT_TRUE(QFile::exists(QDir(dir.path()).filePath("menu.svg")));

    // A right click goes to the host when it owns the menu.
    graph->SetPopupCode(124);
    int asked = 0;
    menu::HostMenu = [&](const menu::MenuRequest& r) {
        ++asked;
        EXPECT_TRUE(r.graph);
        EXPECT_EQ(r.popupCode, 124);
        // True tells the graph that the host has taken over the menu.
        return true;
    };
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(10, 10), View()->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(View()->viewport(), &e);
    graph->SetEnablePopup(false);
    QApplication::sendEvent(View()->viewport(), &e);
    // The same event was sent twice. With the popup disabled, the second one did not reach the
    // host.
    EXPECT_EQ(asked, 1);
}

}  // namespace
