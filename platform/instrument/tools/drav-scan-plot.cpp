// drav-scan-plot: runs an emission scan on drav-server and draws it into a PNG with axes.
//
//   drav-scan-plot --out scan.png [--ex 350] [--from 360] [--to 600] [--interval 0.5]
//                  [--scan-speed 1200] [--socket PATH] [--sim-speed max]
//
// Connects like any DrAV object ($DRAV_SOCKET or the default socket) and starts drav-server when
// none listens.

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "platform/automation/Failure.h"
#include "platform/instrument/client/DrAVClient.h"

namespace {

// Formats a number for a command text with a fixed count of decimals, so Fixed(350, 1) gives
// "350.0"; snprintf cuts off what does not fit in the 64 bytes.
std::string Fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Sends a command whose reply is not needed. Failure shows as a non-empty error text and becomes
// an exception that names the command and, when there is one, the client's last detail.
void Exec(drav::DrAVClient& c, const std::string& command) {
    std::string reply, error;
    c.ExecCommand(command, reply, error);
    if (!error.empty()) throw std::runtime_error(command + ": " + error + (c.LastDetail().empty() ? "" : " (" + c.LastDetail() + ")"));
}

std::vector<double> RunEmissionScan(drav::DrAVClient& c, double ex, double from, double to, double interval, double speed) {
    // The settings go out before Enable Scan and Run Scan, and Exec throws on the first error, so
    // no scan starts on half of its settings. With the defaults this command reads "SetM
    // Wl=350.0;360.0".
    Exec(c, "SetM Wl=" + Fixed(ex, 1) + ";" + Fixed(from, 1));
    Exec(c, "Set Scan.Type=2");
    Exec(c, "Set Scan.Start=" + Fixed(from, 1));
    Exec(c, "Set Scan.End=" + Fixed(to, 1));
    Exec(c, "Set Scan.Interval=" + Fixed(interval, 2));
    Exec(c, "Set Scan.Speed=" + Fixed(speed, 0));
    Exec(c, "Enable Scan");
    Exec(c, "Run Scan");
    const std::string endOfData = c.EndOfDataText();
    std::vector<double> values;
    for (;;) {
        std::string reply, error;
        // Called directly and not through Exec, because the end of the data arrives as an error
        // text, which Exec would turn into an exception.
        c.ExecCommand("Get Scan.Intensity", reply, error);
        if (error == endOfData) break;
        if (!error.empty()) throw std::runtime_error("Get Scan.Intensity: " + error);
        // No error and no text means that no new points are ready; the pause keeps the loop from
        // asking without a break.
        if (reply.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        size_t start = 0;
        for (;;) {
            const size_t semi = reply.find(';', start);
            // At the last item semi is npos, and substr clamps the huge length to the rest of the
            // text. "1.5;2;3" gives three values; stod throws on an item that is no number.
            values.push_back(std::stod(reply.substr(start, semi - start)));
            if (semi == std::string::npos) break;
            start = semi + 1;
        }
    }
    return values;
}

// A "nice" step for about n ticks over a span.
double NiceStep(double span, int n) {
    // The raw step is rounded up to 1, 2, 2.5, 5 or 10 times a power of ten. A span of 240 with n
    // = 12 gives raw 20 and mag 10, so the step is 20.
    const double raw = span / n;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (raw <= m * mag) return m * mag;
    return 10 * mag;
}

// Needs wl and y of equal length and at least two points, as the first and last wavelength become
// the ends of the x axis.
QImage Plot(const std::vector<double>& wl, const std::vector<double>& y, double ex, double ramanNm) {
    const int W = 1100, H = 700, left = 100, right = 40, top = 70, bottom = 90;
    QImage img(W, H, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const double xmin = wl.front(), xmax = wl.back();
    double ymax = 0;
    for (double v : y) ymax = std::max(ymax, v);
    const double ystep = NiceStep(ymax * 1.1, 6);
    // The top is a whole number of steps with at least a tenth of headroom: a ymax of 1000 gives a
    // step of 200 and a top of 1200.
    const double ytop = std::ceil(ymax * 1.1 / ystep) * ystep;
    // X and Y turn data values into pixels. Pixel rows count downwards, so Y subtracts: 0 lies at
    // row 610 and ytop at row 70.
    auto X = [&](double v) { return left + (v - xmin) / (xmax - xmin) * (W - left - right); };
    auto Y = [&](double v) { return H - bottom - v / ytop * (H - top - bottom); };

    QFont font = p.font();
    font.setPixelSize(16);
    p.setFont(font);
    p.setPen(QPen(QColor(225, 225, 225), 1));
    // The small slack keeps the last line when repeated adding of the step lands just above the
    // end.
    for (double v = 0; v <= ytop + 1e-9; v += ystep) p.drawLine(QPointF(left, Y(v)), QPointF(W - right, Y(v)));
    const double xstep = NiceStep(xmax - xmin, 12);
    for (double v = std::ceil(xmin / xstep) * xstep; v <= xmax + 1e-9; v += xstep) p.drawLine(QPointF(X(v), top), QPointF(X(v), H - bottom));

    p.setPen(QPen(Qt::black, 1.5));
    p.drawLine(QPointF(left, H - bottom), QPointF(W - right, H - bottom));
    p.drawLine(QPointF(left, top), QPointF(left, H - bottom));
    for (double v = 0; v <= ytop + 1e-9; v += ystep) {
        p.drawLine(QPointF(left - 6, Y(v)), QPointF(left, Y(v)));
        p.drawText(QRectF(0, Y(v) - 10, left - 10, 20), Qt::AlignRight | Qt::AlignVCenter, QString::number(v));
    }
    for (double v = std::ceil(xmin / xstep) * xstep; v <= xmax + 1e-9; v += xstep) {
        p.drawLine(QPointF(X(v), H - bottom), QPointF(X(v), H - bottom + 6));
        p.drawText(QRectF(X(v) - 30, H - bottom + 8, 60, 20), Qt::AlignHCenter | Qt::AlignTop, QString::number(v));
    }
    p.drawText(QRectF(left, H - 40, W - left - right, 24), Qt::AlignCenter, "Emission wavelength (nm)");
    // The turn by -90 degrees makes the caption read upwards; without the restore the title and
    // the curve would be drawn in the turned coordinates too.
    p.save();
    p.translate(24, (top + H - bottom) / 2.0);
    p.rotate(-90);
    p.drawText(QRectF(-150, -12, 300, 24), Qt::AlignCenter, "Intensity");
    p.restore();
    font.setPixelSize(20);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRectF(0, 18, W, 30), Qt::AlignCenter,
               QString("Emission scan at excitation %1 nm, quinine-like sample in water (drav-server)").arg(ex));

    QPainterPath path;
    for (size_t i = 0; i < y.size(); ++i) {
        // The first point only moves the pen; a lineTo there would draw a line from the image's
        // corner.
        if (i == 0) path.moveTo(X(wl[i]), Y(y[i]));
        else path.lineTo(X(wl[i]), Y(y[i]));
    }
    p.setPen(QPen(QColor(20, 70, 190), 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);

    // Marks: the band's maximum and the water Raman band.
    size_t peak = 0;
    // The strict comparison keeps the first of several equal maxima.
    for (size_t i = 1; i < y.size(); ++i)
        if (y[i] > y[peak]) peak = i;
    font.setPixelSize(15);
    font.setBold(false);
    p.setFont(font);
    p.setPen(QPen(QColor(200, 40, 40), 1.5, Qt::DashLine));
    // Takes data values, but the gaps are pixels: the dashed line runs from 60 to 8 pixels above
    // the curve, with the text over it.
    auto mark = [&](double x, double yv, const QString& text) {
        p.drawLine(QPointF(X(x), Y(yv) - 8), QPointF(X(x), Y(yv) - 60));
        p.drawText(QRectF(X(x) - 110, Y(yv) - 90, 220, 22), Qt::AlignCenter, text);
    };
    mark(wl[peak], y[peak], QString("band maximum %1 nm").arg(wl[peak], 0, 'f', 1));
    // The mark stands at the computed Raman wavelength; the nearest measured point only lends it
    // its height.
    size_t ri = 0;
    for (size_t i = 0; i < wl.size(); ++i)
        if (std::fabs(wl[i] - ramanNm) < std::fabs(wl[ri] - ramanNm)) ri = i;
    mark(ramanNm, y[ri], QString("water Raman %1 nm").arg(ramanNm, 0, 'f', 1));
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"drav-scan-plot: an emission scan on drav-server, drawn into a PNG"};
    std::string out = "scan.png";
    double ex = 350, from = 360, to = 600, interval = 0.5, scanSpeed = 1200, ramanShift = 3400;
    drav::DrAVClient::Settings settings = drav::DrAVClient::FromEnvironment();
    // Set before the options are declared, so that "max" is the default that --sim-speed shows and
    // may replace.
    settings.speed = "max";
    app.add_option("--out", out, "PNG file to write")->capture_default_str();
    app.add_option("--ex", ex, "Excitation wavelength, nm")->capture_default_str();
    app.add_option("--from", from, "Scan start, nm")->capture_default_str();
    app.add_option("--to", to, "Scan end, nm")->capture_default_str();
    app.add_option("--interval", interval, "Data interval, nm")->capture_default_str();
    app.add_option("--scan-speed", scanSpeed, "Scan speed, nm/min")->capture_default_str();
    app.add_option("--raman-shift", ramanShift, "Raman shift to mark, cm-1 (the server's --raman-shift)")->capture_default_str();
    app.add_option("--socket", settings.socketPath, "Socket of drav-server")->capture_default_str();
    app.add_option("--sim-speed", settings.speed, "--speed of a server this program starts")->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    // Must come before QGuiApplication, which picks its platform when constructed. "offscreen"
    // needs no display; a value set by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication qapp(argc, argv);
    try {
        drav::DrAVClient client(settings);
        std::string error;
        // Taken before the first scan command and given back after the last read, so plotting runs
        // without it.
        client.Lock(true, error);
        if (!error.empty()) throw std::runtime_error("Lock: " + error);
        const std::vector<double> y = RunEmissionScan(client, ex, from, to, interval, scanSpeed);
        client.Lock(false, error);
        // With one point the x axis would have no width and X would divide by zero; with none,
        // Plot could not read its ends.
        if (y.size() < 2) throw std::runtime_error("the scan delivered fewer than two points");
        std::vector<double> wl(y.size());
        const double dir = to > from ? 1 : -1;
        for (size_t i = 0; i < y.size(); ++i) wl[i] = from + dir * static_cast<double>(i) * interval;
        // Wavenumbers subtract, wavelengths do not: 1e-7 turns cm-1 into 1/nm, and 1/350 - 0.00034
        // gives about 397.3 nm for the default shift.
        const double ramanNm = 1.0 / (1.0 / ex - ramanShift * 1e-7);
        if (!Plot(wl, y, ex, ramanNm).save(QString::fromStdString(out), "PNG")) throw std::runtime_error("cannot write " + out);
        std::cout << out << ": " << y.size() << " points\n";
    } catch (const ax::Failure& f) {
        std::cerr << "drav-scan-plot: " << f.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "drav-scan-plot: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
