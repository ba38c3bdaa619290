/*
 * Opens a results file twice, first to read and then to write, and checks the container's
 * behaviour at each stage. The first pass walks methods, samples and curves, then compares the
 * file's bytes with a copy taken beforehand. The second pass stores one sample, and if that
 * succeeds the file is opened and walked once more. Registered read and write errors are accepted
 * answers to a damaged file, while other exceptions end in Fail. Error numbers are looked up once
 * and shared by all stages.
 */
#include "fuzz/ResultsWalk.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "fuzz/FuzzSupport.h"
#include "platform/framework/AcqData.h"
#include "platform/framework/ErrorService.h"

namespace kxfuzz {

namespace {

// Caps the walk for each result type, so a file with a huge sample count can't stretch a single
// run.
constexpr int32_t kMaxSamplesWalked = 16;

struct Numbers {
    int32_t badFile = kx::ErrorService::Instance().NumberOf("Files", "BadResultsFile");
    int32_t writeFailed = kx::ErrorService::Instance().NumberOf("Files", "ResultsWriteFailed");
    int32_t tooLarge = kx::ErrorService::Instance().NumberOf("Framework", "TooLarge");
};

const Numbers& Errors() {
    static const Numbers n;
    return n;
}

// Many results are thrown away on purpose: the reading itself is the test, and a fault shows up as
// an exception that the caller sorts.
void Walk(std::string_view target, const kx::AcqData& d) {
    (void)d.Name();
    (void)d.RunOutcome();
    const kx::MethodPtr m = d.AcqMethod();
    if (!m) Fail(target, "an opened file has no method copy");
    (void)m->ToJson();
    for (int32_t i = 1; i <= 4; ++i)
        if (auto p = d.InstProps(i)) (void)p->Count();
    for (int32_t i = 1; i <= d.CorrectionCount(); ++i) {
        auto c = d.Correction(i);
        if (c->XData()->Values().size() != c->YData()->Values().size())
            Fail(target, "a correction curve has x and y of different lengths");
    }
    // The count is cut to 3 and the loop below runs from 0 to one past it. A method with 2 results
    // is asked for 0 to 3, one with 5 for 0 to 4, so an index beyond the cut count is tried as
    // well.
    const int32_t results = std::min<int32_t>(m->ResultCount(), 3);
    for (kx::ResType rt : {1, 3}) {
        const int32_t n = std::min(d.SampleCount(rt), kMaxSamplesWalked);
        for (int32_t i = 1; i <= n; ++i) {
            (void)d.SampleName(rt, i);
            kx::SampleInfo info;
            d.GetSampleInfo(rt, i, info);
            for (int32_t r = 0; r <= results + 1; ++r) {
                kx::DataVector x, y;
                kx::VectorList ys;
                d.GetCurveSet(rt, i, r, x, ys);
                // The lengths are compared only when the method has at least two tables; a
                // spectrum may be shorter than its axis but not longer.
                for (int32_t k = 1; k <= ys.Count(); ++k)
                    if (m->TableCount() >= 2 && ys.Item(k)->Values().size() > x.Values().size())
                        Fail(target, "a spectrum is longer than its wavelength axis");
                d.GetCurve(rt, i, r, x, y);
                if (x.Values().size() != y.Values().size() && m->TableCount() >= 1)
                    Fail(target, "GetCurve gives x and y of different lengths");
            }
        }
    }
}

// The host's own write into a file it opened: a new sample with values and its completion mark.
void StoreOneSample(kx::AcqData& d) {
    // The number grows with the samples already there: 2 of type 1 and 1 of type 3 give 1000004.
    const int32_t sampleNo = 1000001 + d.SampleCount(1) + d.SampleCount(3);
    kx::SampleInfo info;
    info.SetValue("SampleName", "fuzz");
    d.AddSample(1, sampleNo, info);
    kx::DataVector v;
    // A NaN beside an ordinary number makes the write and the later walk handle both.
    v.Values() = {1.5, std::nan("")};
    d.StoreValue(sampleNo, 1, 1, 1, v, 0);
    d.SetDone1(sampleNo, true);
}

// Triggers in a file from outside would run with the container's own statements.
int64_t TriggerCount(const std::filesystem::path& path) {
    // The count stays 0 unless open, prepare and step all succeed. SQLite can hand out a
    // connection even when opening fails, so the close runs on every path; finalize and close
    // accept null.
    sqlite3* db = nullptr;
    sqlite3_stmt* s = nullptr;
    int64_t n = 0;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'", -1, &s, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
        n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    sqlite3_close_v2(db);
    return n;
}

std::string FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

void OpenAndWalkResults(std::string_view target, const std::filesystem::path& path) {
    const Numbers& err = Errors();
    // Taken before the first open, so that any change made while opening or reading shows in the
    // comparison below.
    const std::string before = FileBytes(path);
    kx::AcqDataPtr d;
    try {
        d = kx::AcqData::Open(path);
    } catch (const ax::Failure& f) {
        if (f.Number() != err.badFile && f.Number() != err.writeFailed)
            Fail(target, "open failed with an unexpected error: " + f.Description());
        return;
    } catch (const std::exception& e) {
        Fail(target, std::string("open threw a foreign exception: ") + e.what());
    }
    if (TriggerCount(path) > 0) Fail(target, "a results file holding triggers was opened");
    try {
        Walk(target, *d);
    } catch (const CheckFailed&) {
        // CheckFailed derives from std::exception, so without this handler a failed check in
        // replay mode would be reported again as a foreign exception.
        throw;
    } catch (const ax::Failure& f) {
        // Values are read lazily: a fault deeper in the file may only show now, as a read error.
        if (f.Number() != err.badFile) Fail(target, "reading an opened file failed unexpectedly: " + f.Description());
    } catch (const std::exception& e) {
        Fail(target, std::string("reading an opened file threw a foreign exception: ") + e.what());
    }
    // Lets go of the container before the bytes are compared and the file is opened again.
    d.reset();
    if (FileBytes(path) != before) Fail(target, "reading a results file changed it");
    // The host's own write, into the file opened for writing.
    try {
        d = kx::AcqData::Open(path, kx::AcqData::Access::Write);
    } catch (const ax::Failure& f) {
        if (f.Number() != err.badFile && f.Number() != err.writeFailed)
            Fail(target, "open for writing failed with an unexpected error: " + f.Description());
        return;
    }
    // Stays false when the store is refused with an accepted error; the file is then not read
    // again, as only a completed store has to be readable.
    bool stored = false;
    try {
        StoreOneSample(*d);
        stored = true;
    } catch (const ax::Failure& f) {
        if (f.Number() != err.writeFailed && f.Number() != err.tooLarge && f.Number() != err.badFile)
            Fail(target, "writing into an opened file failed unexpectedly: " + f.Description());
    } catch (const std::exception& e) {
        Fail(target, std::string("writing into an opened file threw a foreign exception: ") + e.what());
    }
    d.reset();
    if (!stored) return;
    // What this program wrote and committed it must be able to read again.
    try {
        // Stricter than the first pass: here even the bad-file error counts as a failure, because
        // the store has succeeded.
        auto again = kx::AcqData::Open(path);
        Walk(target, *again);
    } catch (const CheckFailed&) {
        throw;
    } catch (const std::exception& e) {
        Fail(target, std::string("a file written by this program no longer opens: ") + e.what());
    }
}

}  // namespace kxfuzz
