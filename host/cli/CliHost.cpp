#include "host/cli/CliHost.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QApplication>

#include <atomic>
#include <cmath>
#include <cstdio>

#include "host/cli/Common.h"
#include "host/core/QtNotices.h"
#include "platform/framework/RunService.h"

namespace cli {

namespace {

volatile sig_atomic_t gStops = 0;
struct sigaction gOldInt, gOldTerm;

extern "C" void OnStopSignal(int sig) {
    gStops = gStops + 1;
    if (gStops >= 3) {
        // A third request ends the program at once; what was committed stays in the file.
        ::signal(sig, SIG_DFL);
        ::raise(sig);
    }
}

int TerminalWidth() {
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) return ws.ws_col;
    return 80;
}

}  // namespace

void EnsureQt() {
    if (QCoreApplication::instance()) return;
    host::QuietQtNotices();
    // The command line never opens a window.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "ombrel";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives until the process ends
}

ProgressPrinter::ProgressPrinter()
    : mTty(::isatty(STDERR_FILENO) != 0), mStart(std::chrono::steady_clock::now()), mClockStart(mStart) {
    mClockStartS = kx::AppService::Instance().GetTime() / 100.0;
}

double ProgressPrinter::ElapsedRealS() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count();
}

void ProgressPrinter::RestartClock() {
    mClockStartS = kx::AppService::Instance().GetTime() / 100.0;
    mClockStart = std::chrono::steady_clock::now();
}

double ProgressPrinter::ClockS() const { return kx::AppService::Instance().GetTime() / 100.0 - mClockStartS; }

// Until the run has shown its own rate, the clock's speed tells how real time relates to it. The
// rate counts from the clock's start, not the program's: loading the plug-in and reaching the
// instrument take real time that no clock second stands for.
double ProgressPrinter::RealPerClock() const {
    const double clock = ClockS();
    const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - mClockStart).count();
    if (clock > 2.0 || mSpeed <= 0) return clock > 0.01 ? real / clock : 0.0;
    return 1.0 / mSpeed;
}

std::string ProgressPrinter::Stamp() const { return "[" + host::FormatDuration(ElapsedRealS()) + "] "; }

std::string ProgressPrinter::BarLine() const {
    std::string line;
    if (mProgress) {
        const double now = ClockS();
        const double f = mProgress->Fraction(now);
        const int width = 24;
        const int fill = static_cast<int>(std::lround(f * width));
        line = "[" + std::string(static_cast<size_t>(fill), '#') + std::string(static_cast<size_t>(width - fill), '.') + "] ";
        char pct[16];
        std::snprintf(pct, sizeof pct, "%3d%% ", static_cast<int>(std::floor(f * 100)));
        line += pct;
        line += " entry " + std::to_string(std::min(mProgress->EntriesDone() + 1, std::max(mProgress->EntriesTotal(), 1))) +
                "/" + std::to_string(mProgress->EntriesTotal());
        if (mProgress->Samples() > 1)
            line += "  sample " + std::to_string(std::max(mProgress->Sample(), 1)) + "/" + std::to_string(mProgress->Samples());
        line += "  " + host::FormatDuration(ElapsedRealS()) + " elapsed  ~" +
                host::FormatDuration(mProgress->RemainingS(now) * RealPerClock()) + " left";
    } else {
        line = host::FormatDuration(ElapsedRealS());
    }
    if (!mStatus.empty()) line += "  " + mStatus;
    return line;
}

void ProgressPrinter::Tick(bool force) {
    if (!mTty || !mProgress) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - mLastDraw < std::chrono::milliseconds(100)) return;
    mLastDraw = now;
    std::string line = BarLine();
    const size_t width = static_cast<size_t>(TerminalWidth() - 1);
    if (line.size() > width) line.resize(width);
    std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
    std::fflush(stderr);
    mBarShown = true;
}

void ProgressPrinter::Line(const std::string& text) {
    if (mTty && mBarShown) std::fprintf(stderr, "\r\x1b[K");
    std::fprintf(stderr, "%s\n", Printable(text).c_str());
    std::fflush(stderr);
    mBarShown = false;
    Tick(true);
}

void ProgressPrinter::Status(const std::string& text) {
    // The module shows the entry's text while it reads; the reading has ended when another follows.
    if (!mEntryStatus.empty() && mStatus == Printable(mEntryStatus) && text != mEntryStatus) EntryStored();
    // Status texts carry sample names.
    const std::string shown = Printable(text);
    if (shown == mStatus) return;
    mStatus = shown;
    if (mTty) {
        Tick(true);
    } else if (!shown.empty()) {
        std::fprintf(stderr, "%s%s\n", Stamp().c_str(), shown.c_str());
        std::fflush(stderr);
    }
}

void ProgressPrinter::EntryMeasured() {
    if (!mProgress) return;
    mTimedByMeasure = true;
    mProgress->EntryDone(ClockS());
    Tick(true);
}

void ProgressPrinter::EntryStored() {
    if (!mProgress) return;
    ++mStored;
    if (!mTimedByMeasure) mProgress->EntryDone(ClockS());
    if (mTty) {
        Tick(true);
        return;
    }
    const double clock = ClockS();
    const double rate = RealPerClock();
    char pct[16];
    std::snprintf(pct, sizeof pct, "%d%%", static_cast<int>(std::floor(mProgress->Fraction(clock) * 100)));
    // A module that announces its data per sample is reading the entry: the file takes it at its
    // next commit (within a second, and at the end of the sample), so it is not called stored.
    const char* done = mEntryStatus.empty() ? " stored" : "";
    std::fprintf(stderr, "%sentry %d/%d%s, %s done, about %s left\n", Stamp().c_str(), mStored,
                 mProgress->EntriesTotal(), done, pct, host::FormatDuration(mProgress->RemainingS(clock) * rate).c_str());
    std::fflush(stderr);
}

void ProgressPrinter::SampleStarted(int sample, const std::string& name) {
    if (mProgress) mProgress->SampleStarted(sample, ClockS());
    if (!mTty) {
        std::fprintf(stderr, "%ssample %d/%d: %s\n", Stamp().c_str(), sample, mProgress ? mProgress->Samples() : sample,
                     Printable(name).c_str());
        std::fflush(stderr);
    }
    Tick(true);
}

void ProgressPrinter::Finish() {
    if (mTty && mBarShown) {
        Tick(true);
        std::fprintf(stderr, "\n");
        std::fflush(stderr);
    }
    mBarShown = false;
}

void CliHost::ShowStatus(const std::string& text) { mPrinter.Status(text); }

void CliHost::ShowError(const std::string& text) { mPrinter.Line("ombrel: error: " + text); }

void CliHost::ProcessEvents(int maxMs) {
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, maxMs);
    if (mSignals) mSignals->Poll(&mPrinter);
    mPrinter.Tick();
}

StopSignals::StopSignals() {
    gStops = 0;
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, &gOldInt);
    sigaction(SIGTERM, &sa, &gOldTerm);
}

StopSignals::~StopSignals() {
    sigaction(SIGINT, &gOldInt, nullptr);
    sigaction(SIGTERM, &gOldTerm, nullptr);
}

int StopSignals::Count() { return gStops; }

int StopSignals::Poll(ProgressPrinter* printer) {
    const int n = gStops;
    while (mApplied < n) {
        ++mApplied;
        if (mApplied == 1) {
            // The module's stop acts on a running command; one that comes between two commands
            // (at high speed nearly always) would be lost, so the run also ends after this entry.
            kx::AppService::Instance().RequestStop(true);
            kx::RunService::Instance().SetStopPending(true);
            if (printer) printer->Line("ombrel: stop requested: the run ends now or after the current entry");
        } else if (mApplied == 2) {
            if (printer) printer->Line("ombrel: stopping (Ctrl-C again: quit at once)");
        }
    }
    return n;
}

}  // namespace cli
