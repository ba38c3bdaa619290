#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "platform/framework/AcqData.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/RunService.h"

namespace kx {
namespace {
namespace fs = std::filesystem;

ParamDescPtr Col(std::string key) {
    return std::make_shared<ParamDesc>(key, DataType::Double, key, "nm", ControlType::Number, "0.0", "", "", true,
                                       false, false);
}

// Spectral method: table 1 = wavelengths, table 2 = entries (one column).
Method SpectralMethod(int32_t points, int32_t entries) {
    Method m;
    m.SetName("spectral");
    m.Params()->AddEntry(Col("ExWl"), 0.0);
    m.SetTableCount(2);
    m.SetColCount(1, 1);
    m.SetColParam(1, 1, Col("WL"));
    m.SetRowCount(1, points);
    for (int32_t p = 1; p <= points; ++p) m.SetCell(1, 1, p, 400.0 + p);
    m.SetColCount(2, 1);
    m.SetColParam(2, 1, Col("ExWl"));
    m.SetRowCount(2, entries);
    for (int32_t e = 1; e <= entries; ++e) m.SetCell(2, 1, e, 300.0 + 10 * e);
    return m;
}

// Intensity method: one table, the entries.
Method IntensityMethod(int32_t entries) {
    Method m;
    m.SetTableCount(1);
    m.SetColCount(1, 1);
    m.SetColParam(1, 1, Col("EmWl"));
    m.SetRowCount(1, entries);
    for (int32_t e = 1; e <= entries; ++e) m.SetCell(1, 1, e, 500.0 + e);
    return m;
}

SampleInfo Named(const std::string& name) {
    SampleInfo s;
    s.SetValue(RunService::Instance().SampleNameKey(), name);
    s.SetValue("Concentration", 250.0);
    return s;
}

double Value(int32_t entry, int32_t point) { return entry * 1000.0 + point + 0.25; }

void StoreEntry(AcqData& d, int32_t sampleNo, ResType resType, int32_t entry, int32_t points) {
    DataVector one;
    one.SetCount(1);
    for (int32_t p = 1; p <= points; ++p) {
        one.SetValue(1, Value(entry, p));
        d.StoreValue(sampleNo, p, entry, resType, one, 0);
    }
}

class Results : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kx-results-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = dir / "run.kxr";
    }
    void TearDown() override { fs::remove_all(dir); }
    int32_t Number(const char* key) { return ErrorService::Instance().NumberOf("Files", key); }
    fs::path dir, file;
};

TEST_F(Results, SpectralRoundTripThroughTheFile) {
    {
        auto d = AcqData::Create(file, "Run 1");
        d->SetMethod(SpectralMethod(5, 3));
        SampleInfo inst;
        inst.SetValue("InstName", "Bench");
        EXPECT_EQ(d->SetInstProps(1, inst), 0);
        d->AddSample(1, 1, Named("Quinine"));
        d->AddSample(3, 2, Named("Blank"));
        StoreEntry(*d, 1, 1, 1, 5);
        d->AcqMethod()->SetParamValue(1, 320.0);  // the measurement notes each entry's value in the copy
        StoreEntry(*d, 1, 1, 2, 3);               // a scan cut short after 3 points
        d->SetDone1(1, true);
        StoreEntry(*d, 2, 3, 1, 5);
        d->SetCorrectionCount(1);
        d->Correction(1)->SetName("EmCorr");
        d->Correction(1)->XData()->Values() = {400, 500};
        d->Correction(1)->YData()->Values() = {1.1, 0.9};
        d->SetRunOutcome("stopped");
    }
    auto d = AcqData::Open(file);
    EXPECT_EQ(d->Name(), "Run 1");
    EXPECT_EQ(d->RunOutcome(), "stopped");
    EXPECT_EQ(d->Count1(), 1);
    EXPECT_EQ(d->Count3(), 1);
    EXPECT_EQ(d->Name1(1), "Quinine");
    EXPECT_EQ(d->Name3(1), "Blank");
    EXPECT_TRUE(d->Done(1, 1));
    EXPECT_FALSE(d->Done(3, 2));
    EXPECT_EQ(d->ValueCount(1, 1), 8);
    EXPECT_EQ(d->AcqMethod()->ParamValue(1), Variant(320.0));
    EXPECT_EQ(d->RowCount(2), 3);
    EXPECT_EQ(d->Cell(2, 1, 2), Variant(320.0));
    ASSERT_NE(d->InstProps(1), nullptr);
    EXPECT_EQ(d->InstProps(1)->Value("InstName"), Variant("Bench"));
    EXPECT_EQ(d->InstProps(2), nullptr);
    ASSERT_EQ(d->CorrectionCount(), 1);
    EXPECT_EQ(d->Correction(1)->Name(), "EmCorr");
    EXPECT_EQ(d->Correction(1)->YData()->Values(), (std::vector<double>{1.1, 0.9}));

    DataVector x;
    VectorList ys;
    d->GetCurveSet(1, 1, 1, x, ys);
    EXPECT_EQ(x.Values(), (std::vector<double>{401, 402, 403, 404, 405}));
    ASSERT_EQ(ys.Count(), 2) << "one spectrum per measured entry; entry 3 was never measured";
    EXPECT_EQ(ys.Item(1)->Count(), 5);
    EXPECT_EQ(ys.Item(1)->GetValue(5), Value(1, 5));
    EXPECT_EQ(ys.Item(2)->Values(), (std::vector<double>{Value(2, 1), Value(2, 2), Value(2, 3)}));

    DataVector cx, cy;
    d->GetCurve(1, 1, 1, cx, cy);
    EXPECT_EQ(cy.Values(), ys.Item(1)->Values());
    EXPECT_EQ(cx.Values(), x.Values());
    SampleInfo info;
    d->GetSampleInfo(1, 1, info);
    EXPECT_EQ(info.Value("concentration"), Variant(250.0));
    EXPECT_THROW(d->GetCurveSet(1, 2, 1, x, ys), Failure);
}

// The streamed spectra are those of GetCurveSet, on a sample big enough to be read ahead by several
// connections: gaps, a missing entry, an entry without its first point, NaN, an entry past
// the list and the neighbouring sample's values around every split.
TEST_F(Results, StreamedSpectraAreThoseOfTheCurveSet) {
    constexpr int32_t kPoints = 2000, kEntries = 2100;
    {
        auto d = AcqData::Create(file, "Big");
        d->SetMethod(SpectralMethod(kPoints, kEntries));
        d->AddSample(3, 1, Named("Before"));
        d->AddSample(3, 2, Named("Big"));
        d->AddSample(3, 3, Named("After"));
        StoreEntry(*d, 1, 3, 1, 10);
        DataVector one, two;
        one.SetCount(1);
        two.SetCount(2);
        for (int32_t e = 1; e <= kEntries + 1; ++e) {
            if (e == 7) continue;  // never measured
            for (int32_t p = 1; p <= kPoints; ++p) {
                if ((e == 5 && p == 11) || (e == 9 && p == 1)) continue;  // a gap; no first point
                const double v = e == 3 && p == 4 ? std::nan("") : Value(e, p);
                if (e % 500 == 0) {
                    two.SetValue(1, v);
                    two.SetValue(2, -v);  // a second value per point
                    d->StoreValue(2, p, e, 3, two, 0);
                } else {
                    one.SetValue(1, v);
                    d->StoreValue(2, p, e, 3, one, 0);
                }
            }
        }
        StoreEntry(*d, 3, 3, 1, 10);
    }
    auto d = AcqData::Open(file);
    DataVector x;
    VectorList ys;
    d->GetCurveSet(3, 2, 1, x, ys);
    ASSERT_EQ(ys.Count(), kEntries);
    auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](double u, double v) { return u == v || (u != u && v != v); });
    };
    std::map<int32_t, std::vector<double>> got;
    std::vector<int32_t> order;
    DataVector sx;
    d->ForEachSpectrum(3, 2, 1, sx, [&](int32_t e, const std::vector<double>& y) {
        EXPECT_TRUE(got.emplace(e, y).second) << "entry " << e << " twice";
        order.push_back(e);
    });
    EXPECT_EQ(sx.Values(), x.Values());
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(got.count(7), 0u);
    EXPECT_EQ(got.rbegin()->first, kEntries) << "the entry past the list is left out";
    for (int32_t e = 1; e <= kEntries; ++e) {
        const std::vector<double> y = got.count(e) ? got[e] : std::vector<double>{};
        ASSERT_TRUE(same(y, ys.Item(e)->Values())) << "entry " << e;
    }
    EXPECT_EQ(got[5].size(), 10u);
    EXPECT_TRUE(got[9].empty());
    EXPECT_TRUE(std::isnan(got[3][3]));

    // A small sample is read on the container's own connection, the same way.
    got.clear();
    d->ForEachSpectrum(3, 3, 1, sx, [&](int32_t e, const std::vector<double>& y) { got.emplace(e, y); });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[1].size(), 10u);
    EXPECT_EQ(got[1][9], Value(1, 10));

    // A reader that gives up part way stops the readers ahead of it.
    int32_t seen = 0;
    EXPECT_THROW(d->ForEachSpectrum(3, 2, 1, sx,
                                    [&](int32_t, const std::vector<double>&) {
                                        if (++seen == 300) throw std::runtime_error("enough");
                                    }),
                 std::runtime_error);
    EXPECT_EQ(seen, 300);
}

TEST_F(Results, IntensityCurvesPairEachEntryWithItsSweptValue) {
    auto d = AcqData::Create(file, "Intensity");
    d->SetMethod(IntensityMethod(4));
    d->AddSample(1, 1, Named("S"));
    for (int32_t e : {1, 2, 4}) {  // entry 3 missing
        DataVector v;
        v.SetCount(2);
        v.SetValue(1, 100.0 * e);
        v.SetValue(2, 20.0 + e);
        d->StoreValues(1, e, 1, v, 0);
    }
    d->SetDone1(1, true);
    for (auto data : {d, AcqData::Open(file)}) {
        DataVector x, y;
        data->GetCurve(1, 1, 1, x, y);
        EXPECT_EQ(x.Values(), (std::vector<double>{501, 502, 504}));
        EXPECT_EQ(y.Values(), (std::vector<double>{100, 200, 400}));
        data->GetCurve(1, 1, 2, x, y);
        EXPECT_EQ(y.Values(), (std::vector<double>{21, 22, 24}));
        data->GetCurve(1, 1, 3, x, y);  // no third result stored
        EXPECT_TRUE(x.Values().empty());
        EXPECT_TRUE(y.Values().empty());
    }
}

TEST_F(Results, SamplesAreAddressedByPositionInSampleNumberOrder) {
    AcqData d;  // memory only, same rules
    d.SetMethod(SpectralMethod(2, 1));
    d.AddSample(1, 7, Named("Seventh"));
    d.AddSample(1, 5, Named("Fifth"));
    StoreEntry(d, 9, 1, 1, 2);  // values for a sample nobody announced
    EXPECT_EQ(d.Count1(), 3);
    EXPECT_EQ(d.Name1(1), "Fifth");
    EXPECT_EQ(d.Name1(2), "Seventh");
    EXPECT_EQ(d.Name1(3), "Sample 9");
    try {
        d.Name1(4);
        FAIL();
    } catch (const Failure& f) {
        EXPECT_EQ(f.Number(), Number("NoSuchSample"));
    }
    // Storing a point again replaces it (a repeated entry), NaN survives.
    DataVector one;
    one.SetCount(1);
    one.SetValue(1, std::nan(""));
    d.StoreValue(9, 2, 1, 1, one, 0);
    DataVector x;
    VectorList ys;
    d.GetCurveSet(1, 3, 1, x, ys);
    ASSERT_EQ(ys.Count(), 1);
    ASSERT_EQ(ys.Item(1)->Count(), 2);
    EXPECT_TRUE(std::isnan(ys.Item(1)->GetValue(2)));
    EXPECT_EQ(d.ValueCount(1, 9), 2);
}

// Values go in statements of many rows and the rest one by one: every value, NaN and a point
// stored again (the later value wins) come back exactly, on either side of those seams.
TEST_F(Results, ManyValuesOfOneCommitComeBackExactly) {
    constexpr int32_t kPoints = 200;
    {
        auto d = AcqData::Create(file, "rows");
        d->SetMethod(SpectralMethod(kPoints, 1));
        StoreEntry(*d, 1, 1, 1, kPoints);
        DataVector one;
        one.SetCount(1);
        for (int32_t p : {10, 130}) {
            one.SetValue(1, std::nan(""));
            d->StoreValue(1, p, 1, 1, one, 0);
        }
        for (int32_t p : {64, 65, 66, 199, 200}) {
            one.SetValue(1, -p);
            d->StoreValue(1, p, 1, 1, one, 0);
        }
        d->Commit();
    }
    auto d = AcqData::Open(file);
    DataVector x;
    VectorList ys;
    d->GetCurveSet(1, 1, 1, x, ys);
    ASSERT_EQ(ys.Count(), 1);
    ASSERT_EQ(ys.Item(1)->Count(), kPoints);
    for (int32_t p = 1; p <= kPoints; ++p) {
        const double v = ys.Item(1)->GetValue(p);
        if (p == 10 || p == 130) EXPECT_TRUE(std::isnan(v)) << p;
        else if (p == 64 || p == 65 || p == 66 || p >= 199) EXPECT_EQ(v, -p) << p;
        else EXPECT_EQ(v, Value(1, p)) << p;
    }
    EXPECT_EQ(d->ValueCount(1, 1), kPoints);
}

TEST_F(Results, WhatCannotBeSavedIsRefusedAndLaterValuesStillGoIn) {
    auto d = AcqData::Create(file, "objects");
    d->SetMethod(SpectralMethod(3, 1));
    SampleInfo bad = Named("B");
    bad.SetValue("Attachment", std::make_shared<SampleInfo>());  // an object reference
    try {
        d->AddSample(1, 1, bad);
        FAIL();
    } catch (const Failure& f) {
        EXPECT_EQ(f.Number(), Number("ResultsWriteFailed"));
        EXPECT_NE(f.Description().find("Attachment"), std::string::npos) << f.Description();
    }
    EXPECT_EQ(d->Count1(), 0);
    EXPECT_NE(d->SetInstProps(1, bad), 0);
    Method m = SpectralMethod(3, 1);
    m.SetParamValue(1, std::make_shared<SampleInfo>());
    EXPECT_THROW(d->SetMethod(m), Failure);
    StoreEntry(*d, 1, 1, 1, 3);
    d->SetDone1(1, true);
    d->Commit();
    EXPECT_EQ(AcqData::Open(file)->ValueCount(1, 1), 3);
}

TEST_F(Results, CreateRefusesAnExistingFileUnlessAskedToOverwrite) {
    AcqData::Create(file, "first");
    try {
        AcqData::Create(file, "second");
        FAIL();
    } catch (const Failure& f) {
        EXPECT_EQ(f.Number(), Number("FileExists"));
        EXPECT_NE(f.Description().find(file.string()), std::string::npos);
    }
    EXPECT_EQ(AcqData::Open(file)->Name(), "first");
    AcqData::Create(file, "second", true);
    EXPECT_EQ(AcqData::Open(file)->Name(), "second");
    try {
        AcqData::Create(dir / "no-such-dir" / "x.kxr", "x");
        FAIL();
    } catch (const Failure& f) {
        EXPECT_EQ(f.Number(), Number("ResultsWriteFailed"));
        EXPECT_NE(f.Description().find("no-such-dir"), std::string::npos) << f.Description();
    }
}

// Reads n bytes the child writes to the pipe as its progress signal.
bool WaitForChild(int fd) {
    char c;
    return ::read(fd, &c, 1) == 1;
}

TEST_F(Results, AKilledWriterLeavesExactlyWhatWasCommitted) {
    int pipeFd[2];
    ASSERT_EQ(::pipe(pipeFd), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFd[0]);
        try {
            auto d = AcqData::Create(file, "killed");
            d->SetMethod(SpectralMethod(50, 10));
            d->AddSample(1, 1, Named("K"));
            for (int32_t e = 1; e <= 3; ++e) {
                d->AcqMethod()->SetParamValue(1, 300.0 + 10 * e);  // the swept value, as a run sets it
                StoreEntry(*d, 1, 1, e, 50);
                d->Commit();
            }
            d->SetDone1(1, false);
            d->AcqMethod()->SetParamValue(1, 340.0);
            StoreEntry(*d, 1, 1, 4, 20);  // pending, never committed
            (void)!::write(pipeFd[1], "c", 1);
            while (true) ::pause();
        } catch (...) {
            ::_exit(3);
        }
    }
    ::close(pipeFd[1]);
    ASSERT_TRUE(WaitForChild(pipeFd[0]));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipeFd[0]);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto d = AcqData::Open(file, AcqData::Access::Write);
    EXPECT_EQ(d->Name1(1), "K");
    EXPECT_EQ(d->ValueCount(1, 1), 150);
    EXPECT_EQ(d->AcqMethod()->ParamValueOf("ExWl", 0.0).ToDouble(), 330.0);
    EXPECT_EQ(d->RowCount(1), 50);
    DataVector x;
    VectorList ys;
    d->GetCurveSet(1, 1, 1, x, ys);
    ASSERT_EQ(ys.Count(), 3);
    for (int32_t e = 1; e <= 3; ++e) {
        ASSERT_EQ(ys.Item(e)->Count(), 50);
        EXPECT_EQ(ys.Item(e)->GetValue(50), Value(e, 50));
    }
    // The reopened file takes new values after the recovered ones.
    StoreEntry(*d, 1, 1, 4, 50);
    d->SetDone1(1, true);
    d->Commit();
    EXPECT_EQ(AcqData::Open(file)->ValueCount(1, 1), 200);
}

TEST_F(Results, ValuesAndMarksAreWrittenAtLeastOnceASecondNotAtEveryMark) {
    int pipeFd[2];
    ASSERT_EQ(::pipe(pipeFd), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFd[0]);
        try {
            auto d = AcqData::Create(file, "timed");
            d->SetMethod(SpectralMethod(50, 2));
            StoreEntry(*d, 1, 1, 1, 30);
            d->SetDone1(1, false);  // a completion mark waits for the next commit too
            const int64_t mark = d->StoreMark();
            d->CommitIfDue();  // not due: the last commit is not a second old
            if (d->Written(mark)) ::_exit(4);
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
            StoreEntry(*d, 1, 1, 2, 1);  // a second later: this store writes everything so far
            if (!d->Written(mark)) ::_exit(5);
            (void)!::write(pipeFd[1], "c", 1);
            while (true) ::pause();
        } catch (...) {
            ::_exit(3);
        }
    }
    ::close(pipeFd[1]);
    ASSERT_TRUE(WaitForChild(pipeFd[0]));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(pipeFd[0]);
    EXPECT_EQ(AcqData::Open(file)->ValueCount(1, 1), 31);
}

TEST_F(Results, AFailingWriteSaysSoAndLosesNothingCommitted) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit codes: 0 as expected, 1..9 which check failed.
        try {
            auto d = AcqData::Create(file, "full");
            d->SetMethod(SpectralMethod(1000, 100));
            d->AddSample(1, 1, Named("F"));
            StoreEntry(*d, 1, 1, 1, 1000);
            d->Commit();
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit lim{};
            ::getrlimit(RLIMIT_FSIZE, &lim);
            rlim_t old = lim.rlim_cur;
            uintmax_t size = fs::file_size(file) + (fs::exists(file.string() + "-wal") ? fs::file_size(file.string() + "-wal") : 0);
            lim.rlim_cur = size + 4096;  // the disk is full from here on
            ::setrlimit(RLIMIT_FSIZE, &lim);
            for (int32_t e = 2; e <= 60; ++e) StoreEntry(*d, 1, 1, e, 1000);
            bool failed = false;
            try {
                d->Commit();
            } catch (const Failure& f) {
                failed = true;
                if (f.Number() != ErrorService::Instance().NumberOf("Files", "ResultsWriteFailed")) ::_exit(2);
                if (f.Description().find(file.string()) == std::string::npos) ::_exit(3);
                if (f.Description().find("Cannot write the results file") == std::string::npos) ::_exit(4);
            }
            if (!failed) ::_exit(1);
            lim.rlim_cur = old;  // space again: the values kept in memory go in now
            ::setrlimit(RLIMIT_FSIZE, &lim);
            d->Commit();
            if (d->ValueCount(1, 1) != 60000) ::_exit(5);
            ::_exit(0);
        } catch (...) {
            ::_exit(9);
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(AcqData::Open(file)->ValueCount(1, 1), 60000);
}

void Sql(const fs::path& p, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

Method StoredMethodCopy(const fs::path& p) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(p.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT method FROM container", -1, &st, nullptr);
    std::string text = sqlite3_step(st) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : "";
    sqlite3_finalize(st);
    sqlite3_close(db);
    return *Method::FromJson(text, p.string());
}

// Parameters change at every entry; the method copy with its tables is written when it is set and
// when the run ends, so a reader that knows only the method copy still finds a finished run whole.
TEST_F(Results, TheMethodsParametersFollowTheRunInFilesOfBothLayouts) {
    fs::path older = dir / "older.kxr";
    {
        auto d = AcqData::Create(older, "older");
        d->SetMethod(SpectralMethod(20, 3));
    }
    Sql(older, "DROP TABLE method_params;");  // as written before the parameters had a row of their own
    for (const fs::path& p : {file, older}) {
        auto d = fs::exists(p) ? AcqData::Open(p, AcqData::Access::Write) : AcqData::Create(p, "run");
        if (p == file) d->SetMethod(SpectralMethod(20, 3));
        for (int32_t e = 1; e <= 2; ++e) {
            d->AcqMethod()->SetParamValue(1, 300.0 + 10 * e);
            StoreEntry(*d, 1, 1, e, 20);
            d->SetDone1(1, e == 2);
            d->Commit();
            auto reread = AcqData::Open(p);
            EXPECT_EQ(reread->AcqMethod()->ParamValueOf("ExWl", 0.0).ToDouble(), 300.0 + 10 * e) << p;
            EXPECT_EQ(reread->RowCount(1), 20) << p;
            EXPECT_EQ(reread->ValueCount(1, 1), 20 * e) << p;
        }
        d->AcqMethod()->Param(1)->SetCaption("Excitation");  // a descriptor changed in place
        d->Commit();
        EXPECT_EQ(AcqData::Open(p)->AcqMethod()->Param(1)->Caption(), "Excitation") << p;
        d->SetRunOutcome("completed");
        Method copy = StoredMethodCopy(p);
        EXPECT_EQ(copy.ParamValueOf("ExWl", 0.0).ToDouble(), 320.0) << p;
        EXPECT_EQ(copy.RowCount(2), 3) << p;
    }
}

TEST_F(Results, DamagedFilesFailWithTheFileAndTheProblem) {
    fs::path good = dir / "good.kxr";
    {
        auto d = AcqData::Create(good, "good");
        d->SetMethod(SpectralMethod(400, 20));
        d->AddSample(1, 1, Named("G"));
        for (int32_t e = 1; e <= 20; ++e) StoreEntry(*d, 1, 1, e, 400);
        d->SetDone1(1, true);
    }
    ASSERT_FALSE(fs::exists(good.string() + "-wal")) << "closing checkpoints the journal";
    const auto size = fs::file_size(good);
    auto copyTo = [&](const char* name) {
        fs::path p = dir / name;
        fs::copy_file(good, p);
        return p;
    };
    struct Case {
        const char* name;
        std::function<fs::path()> make;
        const char* expected;
    };
    const Case cases[] = {
        {"missing", [&] { return dir / "missing.kxr"; }, "no such file"},
        {"empty", [&] { fs::path p = dir / "empty.kxr"; std::ofstream{p}; return p; }, "empty"},
        {"text", [&] { fs::path p = dir / "text.kxr"; std::ofstream(p) << "hello, this is no database at all, honestly"; return p; },
         "not an SQLite database"},
        {"foreign", [&] { fs::path p = dir / "foreign.kxr"; Sql(p, "CREATE TABLE t(x); INSERT INTO t VALUES (1);"); return p; },
         "another program"},
        {"blank database", [&] { fs::path p = dir / "blank.kxr"; Sql(p, "PRAGMA user_version=0; VACUUM;"); std::ofstream(p, std::ios::app); return p; },
         "empty"},
        {"later schema", [&] { fs::path p = copyTo("later.kxr"); Sql(p, "PRAGMA user_version=3;"); return p; },
         "later program version"},
        {"truncated", [&] { fs::path p = copyTo("cut.kxr"); fs::resize_file(p, size / 2); return p; }, "truncated"},
        {"overwritten pages", [&] {
             fs::path p = copyTo("garbage.kxr");
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(static_cast<std::streamoff>(size / 2));
             std::string junk(16384, '\xA5');
             f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
             return p;
         }, "damaged"},
        {"method copy", [&] { fs::path p = copyTo("method.kxr"); Sql(p, "UPDATE container SET method = '{\"format\": 5';"); return p; },
         "method copy is damaged"},
        {"parameters", [&] { fs::path p = copyTo("params.kxr"); Sql(p, "UPDATE method_params SET params = '[{\"desc\": 1}]';"); return p; },
         "parameters are damaged"},
        {"wrong schema", [&] { fs::path p = copyTo("schema.kxr"); Sql(p, "DROP TABLE vals;"); return p; }, "wrong schema"},
    };
    for (const auto& c : cases) {
        fs::path p = c.make();
        try {
            AcqData::Open(p);
            ADD_FAILURE() << c.name << " opened";
        } catch (const Failure& f) {
            EXPECT_EQ(f.Number(), Number("BadResultsFile")) << c.name;
            EXPECT_NE(f.Description().find(p.string()), std::string::npos) << c.name << ": " << f.Description();
            EXPECT_NE(f.Description().find(c.expected), std::string::npos) << c.name << ": " << f.Description();
        }
    }
    EXPECT_EQ(AcqData::Open(good)->ValueCount(1, 1), 8000) << "the good file is untouched";
    EXPECT_EQ(fs::file_size(dir / "foreign.kxr"), fs::file_size(dir / "foreign.kxr"));
}

}  // namespace
}  // namespace kx
