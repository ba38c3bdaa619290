// The hosts' own logic: reading what users type, the scatter bands, the matrix layout and the
// run-time estimate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "host/core/PageDriver.h"
#include "host/core/EemMatrix.h"
#include "host/core/LongTable.h"
#include "host/core/ResultData.h"
#include "host/core/RunEstimate.h"
#include "host/core/RunSession.h"
#include "host/core/StopReport.h"
#include "platform/framework/AppService.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/RunService.h"

using namespace host;

TEST(HostInput, SweepsSettingsAndSamples) {
    Sweep s;
    std::string error;
    EXPECT_TRUE(ParseSweep("ExWl:250:400:5", s, error));
    EXPECT_EQ(s.key, "ExWl");
    EXPECT_EQ(s.step, "5");
    // In turn: no step, a start that is no number, an empty key, one field too many.
    for (const char* bad : {"ExWl:250:400", "ExWl:a:400:5", ":1:2:3", "ExWl:1:2:3:4"}) EXPECT_FALSE(ParseSweep(bad, s, error)) << bad;

    std::string key, value;
    // Blanks around the key and around the value are dropped.
    EXPECT_TRUE(ParseSetting(" WLStart = 360 ", key, value, error));
    EXPECT_EQ(key, "WLStart");
    EXPECT_EQ(value, "360");
    EXPECT_FALSE(ParseSetting("WLStart", key, value, error));
    EXPECT_FALSE(ParseSetting("=3", key, value, error));

    SampleSpec spec;
    EXPECT_TRUE(ParseSampleSpec("Quinine=100", spec, error));
    EXPECT_EQ(spec.name, "Quinine");
    ASSERT_TRUE(spec.concentration);
    EXPECT_EQ(*spec.concentration, 100);
    EXPECT_TRUE(ParseSampleSpec("Blank", spec, error));
    // The same spec held 100 a moment ago, so this also shows that parsing a bare name clears an
    // earlier concentration.
    EXPECT_FALSE(spec.concentration);
    // Nothing at all, no name, "=" without a number, a negative number, a word.
    for (const char* bad : {"", "=1", "Q=", "Q=-1", "Q=ten"}) EXPECT_FALSE(ParseSampleSpec(bad, spec, error)) << bad;

    std::vector<SampleSpec> list;
    // The comment and the blank line make no sample, and the blanks around B are trimmed, which
    // leaves two.
    EXPECT_TRUE(ParseSampleList("# samples\nA=10\n\n  B  \n", list, error));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].name, "B");
    EXPECT_FALSE(ParseSampleList("A\n=3\n", list, error));
    // Lines count from 1, and the message has to point at the line and not just at the bad text.
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
}

TEST(HostInput, EntryTables) {
    // One table is reused for a comma, a tab and a semicolon as separator. Each parse must replace
    // what the last one left: were keys appended, keys[1] would still be EmWl at the end. The
    // first text also has CRLF line ends and a quoted field.
    EntryTable t;
    std::string error;
    ASSERT_TRUE(ParseEntryTable("ExWl,EmWl\r\n350,450\n\"360\",460\n", t, error)) << error;
    EXPECT_EQ(t.keys, (std::vector<std::string>{"ExWl", "EmWl"}));
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[1][0], "360");
    ASSERT_TRUE(ParseEntryTable("ExWl\tEmFilter\n350\tOpen\n", t, error)) << error;
    EXPECT_EQ(t.rows[0][1], "Open");
    ASSERT_TRUE(ParseEntryTable("ExWl;Temp\n350;20\n", t, error)) << error;
    EXPECT_EQ(t.keys[1], "Temp");

    struct Bad {
        const char* text;
        const char* says;
    };
    // "exwl" counts as a repeat of ExWl, so keys are compared without regard to case.
    for (const Bad& b : {Bad{"", "no header"}, Bad{"ExWl,EmWl\n", "no entries"}, Bad{"ExWl,EmWl\n350\n", "line 2"},
                         Bad{"ExWl,exwl\n1,2\n", "twice"}, Bad{"ExWl,,EmWl\n1,2,3\n", "empty parameter key"}}) {
        EXPECT_FALSE(ParseEntryTable(b.text, t, error)) << b.text;
        EXPECT_NE(error.find(b.says), std::string::npos) << error;
    }
}

namespace {

// An emission scan 250..800 nm in 1 nm steps at a fixed excitation per entry.
SpectralSample EmissionScan(std::vector<double> ex) {
    SpectralSample s;
    s.scanType = 2;
    for (double w = 250; w <= 800; w += 1) s.wl.push_back(w);
    for (double e : ex) {
        s.swept.push_back(e);
        s.exNm.push_back(e);
        s.emNm.push_back(kBlank);
        s.values.emplace_back(s.wl.size(), 1.0);
        s.sweptTexts.push_back("");
    }
    return s;
}

// The exact comparison works because the axes are built from whole numbers in steps of 1, which a
// double holds exactly. A wavelength that is not on the axis is reported as a failure, so a
// mistyped point cannot pass as "not blank".
bool Blank(const SpectralSample& s, size_t entry, double wl) {
    for (size_t p = 0; p < s.wl.size(); ++p)
        if (s.wl[p] == wl) return std::isnan(s.values[entry][p]);
    ADD_FAILURE() << "no point at " << wl;
    return false;
}

}  // namespace

TEST(HostScatter, BandsOfBothOrdersAreBlankedWithTheirWidths) {
    SpectralSample s = EmissionScan({350});
    ScatterMask mask;  // 10 nm Rayleigh, 15 nm Raman
    // A Raman shift is a difference of wavenumbers: 1e7 / (1e7 / 350 - 3400) is about 397.3 nm.
    const double raman = RamanNm(350, 3400);
    EXPECT_NEAR(raman, 397.2, 0.1);
    MaskScatter(s, mask);
    struct Point {
        double wl;
        bool blank;
    };
    // Edges of the four bands. Rayleigh is 350 ± 10, edges included, so 340 and 360 go and 339 and
    // 361 stay. Raman is 397.3 ± 15, about 382.3 to 412.3. Second order doubles the centres but
    // not the widths: 700 ± 10, and 794.6 ± 15, which starts at about 779.6, between 779 and 780.
    for (const Point& p : {Point{340, true}, Point{360, true}, Point{339, false}, Point{361, false}, Point{383, true},
                           Point{411, true}, Point{381, false}, Point{413, false}, Point{450, false}, Point{690, true},
                           Point{710, true}, Point{689, false}, Point{780, true}, Point{779, false}, Point{800, true}})
        EXPECT_EQ(Blank(s, 0, p.wl), p.blank) << p.wl;

    // An excitation scan at a fixed emission: the same bands, seen along excitation.
    SpectralSample x;
    x.scanType = 1;
    for (double w = 200; w <= 500; w += 1) x.wl.push_back(w);
    x.swept = {450};
    // Emission is the fixed side now and excitation the blank one, the reverse of EmissionScan; wl
    // holds excitation wavelengths.
    x.emNm = {450};
    x.exNm = {kBlank};
    x.values.emplace_back(x.wl.size(), 1.0);
    x.sweptTexts = {""};
    MaskScatter(x, mask);
    EXPECT_TRUE(Blank(x, 0, 450)) << "Rayleigh at ex = em";
    EXPECT_TRUE(Blank(x, 0, 225)) << "second order at em = 2 ex";
    EXPECT_TRUE(Blank(x, 0, 390)) << "Raman of 390 nm lies at 450 nm";
    // Light at 350 nm scatters to 350, 397.3, 700 and 794.6 nm, all far from the 450 nm observed.
    EXPECT_FALSE(Blank(x, 0, 350));
}

TEST(HostExport, MatrixHasSweptValuesInRowOneAndWavelengthsInColumnOne) {
    SpectralSample s;
    s.wl = {400, 400.5};
    s.swept = {350, 360};
    // The outer index is the entry, so each inner list becomes a column of the text: 1.5 and the
    // blank stand under 350.
    s.values = {{1.5, kBlank}, {3, 4}};
    EXPECT_EQ(EemText(s), ",350,360\n400,1.5,3\n400.5,NaN,4\n");

    // The same blank is written differently here: NaN in the matrix above, an empty field in a
    // table.
    ResultTable t;
    t.columns.push_back({"WL [nm]", "0.0", {400, 400.5}});
    t.columns.push_back({"Int(350)", "", {1.5, kBlank}});
    t.columns.push_back({"Int(\"a\",b)", "", {2, 3}});
    // The "0.0" format turns 400 into 400.0, while columns without a format print 2 as it is. The
    // quotes and the comma in the last heading need no quoting between tabs, but in CSV the field
    // is quoted and its quotes doubled.
    EXPECT_EQ(TableText(t, TableFormat::Tsv), "WL [nm]\tInt(350)\tInt(\"a\",b)\n400.0\t1.5\t2\n400.5\t\t3\n");
    EXPECT_EQ(TableText(t, TableFormat::Csv), "WL [nm],Int(350),\"Int(\"\"a\"\",b)\"\n400.0,1.5,2\n400.5,,3\n");
}

namespace {

// An emission scan from 400 to 600 nm at 1200 nm/min, with one entry per element of `times`.
kx::MethodPtr SpectralMethod(const std::vector<double>& times) {
    auto m = std::make_shared<kx::Method>();
    // Parameters are numbered from 1, so after the count has grown by one the count itself is the
    // index of the new slot.
    auto set = [&](const char* key, kx::Variant v) {
        m->SetParamCount(m->ParamCount() + 1);
        m->SetParam(m->ParamCount(), std::make_shared<kx::ParamDesc>(key, 2, key, "", 1, "", "", "", false, false, false));
        m->SetParamValue(m->ParamCount(), v);
    };
    set("ScanType", "Emission");
    set("WLStart", 400.0);
    set("WLEnd", 600.0);
    set("WLSpeed", 1200.0);
    // Table 2 holds the entries. Counts are set before the columns and cells they make room for,
    // and rows and columns count from 1, hence i + 1 below.
    m->SetTableCount(2);
    m->SetColCount(2, 2);
    m->SetColParam(2, 1, std::make_shared<kx::ParamDesc>("ExWl", 2, "", "", 1, "", "", "", false, false, false));
    m->SetColParam(2, 2, std::make_shared<kx::ParamDesc>("Time", 2, "", "", 1, "", "", "", false, false, false));
    m->SetRowCount(2, static_cast<int32_t>(times.size()));
    for (size_t i = 0; i < times.size(); ++i) {
        // Excitation stays at 350 in every entry, so between entries just the emission side has to
        // move.
        m->SetCell(2, 1, static_cast<int32_t>(i) + 1, 350.0);
        m->SetCell(2, 2, static_cast<int32_t>(i) + 1, times[i]);
    }
    return m;
}

}  // namespace

// The long export written an entry at a time is the text of the whole table: numbers and text in
// the swept columns, NaN, a gap, an entry never measured, names that need quoting.
TEST(HostExport, StreamedLongTableIsTheWholeTablesText) {
    auto desc = [](const std::string& key, int32_t type) {
        return std::make_shared<kx::ParamDesc>(key, type, key, type == kx::DataType::Text ? "" : "nm", 1, "0.0", "",
                                               "", true, false, false);
    };
    kx::Method m;
    m.SetTableCount(2);
    m.SetColCount(1, 1);
    m.SetColParam(1, 1, desc("WL", kx::DataType::Double));
    m.SetRowCount(1, 6);
    for (int32_t p = 1; p <= 6; ++p) m.SetCell(1, 1, p, 400.0 + 0.5 * p);
    m.SetColCount(2, 2);
    m.SetColParam(2, 1, desc("ExWl", kx::DataType::Double));
    m.SetColParam(2, 2, desc("EmFilter", kx::DataType::Text));
    m.SetRowCount(2, 4);
    for (int32_t e = 1; e <= 4; ++e) {
        m.SetCell(2, 1, e, 300.0 + 10 * e);
        // The even entries carry a comma and quotes, which CSV must escape in a swept column as
        // well as in names.
        m.SetCell(2, 2, e, e % 2 ? "Open" : "WG 320, \"long\"");
    }
    kx::AcqData data;
    data.SetMethod(m);
    for (int32_t no = 1; no <= 2; ++no) {
        kx::SampleInfo info;
        // The tab tries the TSV writer, the comma and quotes the CSV writer.
        info.SetValue("SampleName", no == 1 ? "Q\tone, \"a\"" : "Blank");
        data.AddSample(3, no, info);
        kx::DataVector v;
        v.SetCount(1);
        for (int32_t e = 1; e <= 4; ++e)
            for (int32_t p = 1; p <= 6; ++p) {
                if (e == 3 || (e == 2 && p == 4)) continue;  // never measured; a gap
                // Thirds give values without a short decimal form, so the two writers must also
                // agree on how numbers are printed.
                v.SetValue(1, p == 2 && e == 1 ? std::nan("") : e * 100.0 + p / 3.0 - no);
                data.StoreValue(no, p, e, 3, v, 0);
            }
    }
    const auto samples = ListSamples(data);
    for (auto format : {TableFormat::Tsv, TableFormat::Csv}) {
        std::string streamed;
        size_t pieces = 0;
        // The piece is a view, so it is copied into `streamed` within the callback.
        WriteLongTable(data, samples, format, [&](std::string_view piece) {
            streamed += piece;
            ++pieces;
        });
        const std::string whole = TableText(BuildLongTable(data, samples), format);
        EXPECT_EQ(streamed, whole);
        // A writer that built the whole text and handed it over at once would pass the comparison
        // above; this demands real pieces.
        EXPECT_GT(pieces, 1u);
        // A header, then per sample 6 rows for entry 1, 3 for entry 2 and 6 for entry 4, 31 in
        // all. Entry 2 ends at its gap at point 4, entry 3 has no rows, and the NaN in entry 1
        // still counts as a row.
        EXPECT_EQ(std::count(whole.begin(), whole.end(), '\n'), 1 + 2 * (6 + 3 + 6)) << whole;
    }
}

TEST(HostEstimate, ScansMovesAndTimedEntries) {
    // 200 nm at 1200 nm/min is a 10 s scan, read once a second, then the end of its data; from the
    // second entry on the emission monochromator first goes back 200 nm at 50 nm/s.
    RunEstimate e = EstimateRun(*SpectralMethod({0, 0, 0}), true);
    ASSERT_EQ(e.entryS.size(), 3u);
    // 10 s of scan and 1 s for the end of its data make 11; 200 nm at 50 nm/s is 4 s, with 0.2 s
    // to settle.
    EXPECT_NEAR(e.entryS[1], 11 + 4.2 + 0.04, 0.3);
    // Both entries start where the scan before them ended, so they cost the same.
    EXPECT_NEAR(e.entryS[2], e.entryS[1], 1e-9);

    // "Time" values count from the start of the sample: an entry waits when it comes early.
    RunEstimate timed = EstimateRun(*SpectralMethod({0, 60, 120}), true);
    EXPECT_NEAR(timed.entryS[0], e.entryS[0], 1e-9);
    // The wait is part of the entry's own time: the second entry begins at 60 s and then takes
    // what it takes without a Time column, so the two together end at 60 + entryS[1].
    EXPECT_NEAR(timed.entryS[0] + timed.entryS[1], 60 + e.entryS[1], 0.3);
    EXPECT_NEAR(timed.entryS[0] + timed.entryS[1] + timed.entryS[2], 120 + e.entryS[2], 0.3);
}

TEST(HostEstimate, ProgressFollowsWhatTheEntriesTook) {
    RunEstimate e;
    e.setupS = 0;
    // Four entries of 10 s in two samples make 80 s of estimated work, the denominator of the
    // fractions below.
    e.entryS = {10, 10, 10, 10};
    RunProgress p(e, 2);
    p.Start(0);
    p.SampleStarted(1, 0);
    EXPECT_NEAR(p.RemainingS(0), 80, 1e-9);
    p.EntryDone(20);  // twice as long as estimated
    EXPECT_NEAR(p.Correction(), 2.0, 1e-9);
    // 70 estimated seconds are left, and each has so far taken two real ones.
    EXPECT_NEAR(p.RemainingS(20), 70 * 2.0, 1e-9);
    // The fraction counts estimated seconds, not elapsed ones: 10 of 80 are done although 20 s
    // have passed.
    EXPECT_NEAR(p.Fraction(20), 10.0 / 80, 1e-9);
    // Inside an entry the bar moves with time but stops short of the entry's end.
    EXPECT_NEAR(p.Fraction(30), 15.0 / 80, 1e-9);
    // Ten seconds into the second entry count as 5 estimated ones at the correction of 2, as
    // above. However long it drags on, it counts for at most 9.5 of its 10 until EntryDone is
    // called.
    EXPECT_NEAR(p.Fraction(1000), (10 + 9.5) / 80, 1e-9);
    for (int i = 0; i < 3; ++i) p.EntryDone(40 + 20 * i);
    p.SampleStarted(2, 80);
    for (int i = 0; i < 4; ++i) p.EntryDone(100 + 20 * i);
    EXPECT_EQ(p.EntriesDone(), 8);
    EXPECT_NEAR(p.Fraction(160), 1.0, 1e-9);
    EXPECT_NEAR(p.RemainingS(160), 0, 1e-9);
    EXPECT_EQ(FormatDuration(3725), "1:02:05");
    EXPECT_EQ(FormatDuration(65), "1:05");
    // Hours appear once there are any, and a negative time, which is no duration, becomes dashes.
    EXPECT_EQ(FormatDuration(-1), "--");
}

TEST(HostEem, ExcitationScansAreTurnedSoExcitationRunsAcross) {
    // An emission sweep 460, 450 (descending) in excitation scans 300, 310: the matrix has both
    // axes ascending, excitation across.
    SpectralSample s;
    s.scanType = 1;
    s.sweptAxis.key = "EmWl";
    s.wl = {300, 310};
    // Descending on purpose: sorting emission has to carry the rows of values along, so {3, 4},
    // measured at 450, moves in front of {1, 2}.
    s.swept = {460, 450};
    s.values = {{1, 2}, {3, 4}};  // values[emission entry][excitation point]
    const analysis::Eem m = ToEem(s);
    EXPECT_EQ(m.ex, (std::vector<double>{300, 310}));
    EXPECT_EQ(m.em, (std::vector<double>{450, 460}));
    // At takes the excitation index first and the emission index second, the reverse of values in
    // this scan type.
    EXPECT_EQ(m.At(0, 0), 3);  // ex 300, em 450
    EXPECT_EQ(m.At(1, 1), 2);  // ex 310, em 460
    EXPECT_EQ(EemText(FromEem(m, "x", {})), ",300,310\n450,3,4\n460,1,2\n");

    struct Bad {
        std::string key;
        std::vector<double> swept;
        const char* message;
    };
    // An excitation scan fills a matrix only if the sweep runs over emission, and a repeated
    // emission wavelength would give two rows for one place on the axis.
    for (const auto& b : {Bad{"Voltage", {600, 700}, "the method sweeps Voltage with excitation scans"},
                          Bad{"EmWl", {450, 450}, "the emission wavelength 450 nm appears twice"}}) {
        // A copy of the good sample with key and sweep replaced, so the refusal can come from
        // nothing else.
        SpectralSample t = s;
        t.sweptAxis.key = b.key;
        t.swept = b.swept;
        try {
            ToEem(t);
            ADD_FAILURE() << b.key;
        } catch (const analysis::Error& e) {
            EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
        }
    }
}

TEST(HostEem, AbsorbanceFilesAreReadOrRefusedWithTheLine) {
    // Semicolons with and without blanks, a tab, CRLF, a comment, a header and a blank line in one
    // text. The points come as 500, 300, 400 and must be sorted with each absorbance kept beside
    // its wavelength.
    const auto curve = ParseAbsorbance("# 1 cm\r\nnm;A\r\n500;0.2\r\n300 ; 0.1\r\n\r\n400\t0.15\r\n", "a.csv");
    EXPECT_EQ(curve.x, (std::vector<double>{300, 400, 500}));
    EXPECT_EQ(curve.y, (std::vector<double>{0.1, 0.15, 0.2}));
    const std::vector<std::pair<std::string, std::string>> bad{
        {"300,0.1\nx,0.2\n", "a.csv:2: expected a wavelength in nm and an absorbance, got \"x,0.2\""},
        {"300,0.1,7\n400,0.2\n", "a.csv:1:"},
        {"300,0.1\n300,0.2\n", "the wavelength 300 nm appears twice"},
        {"wl,abs\n300,0.1\n", "needs at least two lines"},
        {"300,nan\n400,0.2\n", "a.csv:1:"},
    };
    for (const auto& [text, message] : bad) {
        try {
            ParseAbsorbance(text, "a.csv");
            ADD_FAILURE() << text;
        } catch (const analysis::Error& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

TEST(HostEstimate, TheInstrumentsMechanicsAndLaterSamples) {
    // The description's slew rate and poll interval, not the simulator's defaults.
    auto inst = std::make_shared<kx::InstInfo>();
    // Adds a property under the key that MechanicsOf looks up; the description holds just the
    // three set below.
    auto number = [&](const char* key, double v) {
        inst->AddProperty(std::make_shared<kx::ParamDesc>(key, 2, key, "", 1, "", "", "", false, false, false), v);
    };
    number("SlewRate", 25);
    number("SettleTime", 0.5);
    number("PollInterval", 2);
    const InstrumentMechanics k = MechanicsOf(*inst);
    EXPECT_EQ(k.slewNmPerS, 25);
    EXPECT_EQ(k.settleS, 0.5);
    EXPECT_EQ(k.filterChangeS, InstrumentMechanics{}.filterChangeS) << "what the description leaves out";
    EXPECT_EQ(k.pollS, 2);
    // Reading every 2 s makes the end of the data cost 2 s, so 12 where the default has 11; the
    // way back is 200 / 25 + 0.5 = 8.5 s.
    RunEstimate e = EstimateRun(*SpectralMethod({0, 0, 0}), true, k);
    // A 10 s scan read every 2 s, then the end of its data; 200 nm back at 25 nm/s.
    EXPECT_NEAR(e.entryS[1], 12 + 8.5 + 0.04, 0.3);
    // The next sample starts at the scan's end: the method's own wavelengths (EmWl 450) come first.
    EXPECT_NEAR(e.laterSampleS, 150.0 / 25 + 0.5, 1e-9);
    // Three samples have two changes between them, so the move is counted twice; the first sample
    // has none.
    EXPECT_NEAR(e.TotalS(3), e.setupS + 3 * e.SampleS() + 2 * e.laterSampleS, 1e-9);
    RunProgress p(e, 2);
    p.Start(0);
    p.SampleStarted(1, 0);
    // The entries end exactly when estimated, so the correction stays near 1 and what remains is
    // one plain sample plus the move to it.
    for (int i = 0; i < 3; ++i) p.EntryDone(e.entryS[0] + i * e.entryS[1]);
    p.SampleStarted(2, 100);
    EXPECT_NEAR(p.RemainingS(100), e.SampleS() + e.laterSampleS, 0.01 * e.SampleS());
}

// What a stop kept, told from the container: entries with values, and whether one was cut off.
TEST(HostStopReport, SaysWhichEntriesTheFileHolds) {
    auto m = std::make_shared<kx::Method>();
    m->SetTableCount(2);
    m->SetColCount(1, 1);
    m->SetColParam(1, 1, std::make_shared<kx::ParamDesc>("WL", 2, "", "", 1, "", "", "", false, false, false));
    m->SetRowCount(1, 3);
    for (int32_t p = 1; p <= 3; ++p) m->SetCell(1, 1, p, 400.0 + p);
    m->SetColCount(2, 1);
    m->SetColParam(2, 1, std::make_shared<kx::ParamDesc>("ExWl", 2, "", "", 1, "", "", "", false, false, false));
    m->SetRowCount(2, 4);
    for (int32_t e = 1; e <= 4; ++e) m->SetCell(2, 1, e, 340.0 + 10 * e);
    auto data = std::make_shared<kx::AcqData>();
    data->SetMethod(*m);
    // Captures `data` by reference, so after the pointer is replaced below it fills the new
    // container. The first `entries` entries get all three points; with 0 the sample exists but
    // holds no values.
    auto add = [&](int32_t no, const char* outcome, int entries) {
        kx::SampleInfo info;
        info.SetValue("SampleName", std::string("S") + std::to_string(no));
        info.SetValue(kSampleNoKey, no);
        info.SetValue(kOutcomeKey, std::string(outcome));
        data->AddSample(3, no, info);
        kx::DataVector v;
        v.SetCount(1);
        v.SetValue(1, 5.0);
        for (int32_t e = 1; e <= entries; ++e)
            for (int32_t p = 1; p <= 3; ++p) data->StoreValue(no, p, e, 3, v, 0);
    };
    add(1, "stopped", 2);
    RunResult cut;
    cut.outcome = RunOutcome::Stopped;
    cut.error = -1;  // the scan's own failure: the entry that ran is lost
    EXPECT_EQ(StopReport(*data, cut, 1, "r.sqlite"),
              "stopped during entry 3 of 4: entries 1-2 are in r.sqlite; entry 3 was being measured and is not kept");
    RunResult between = cut;
    // The same outcome as `cut`, but the error is now the number of the stop code itself: the run
    // ended between entries and none was lost, so the report says "after" and names no entry as
    // discarded.
    between.error = kx::ErrorService::Instance().ErrorNumber(kx::RunService::Instance().StopCode());
    EXPECT_EQ(StopReport(*data, between, 1, "r.sqlite"), "stopped after entry 2 of 4: entries 1-2 are in r.sqlite");

    auto second = std::make_shared<kx::AcqData>();
    // A fresh container, since sample 1 is now to be complete and a second sample follows it.
    data = second;
    data->SetMethod(*m);
    add(1, "completed", 4);
    add(2, "stopped", 0);
    // The 3 is the number of samples planned, not the number in the file, which has two. A
    // finished sample is named as a whole, without its entries, and the stopped one kept nothing,
    // so entry 1 is the one lost.
    EXPECT_EQ(StopReport(*data, cut, 3, "r.sqlite"),
              "stopped during entry 1 of 4 of sample 2 of 3: sample 1 is in r.sqlite; entry 1 was being measured and is "
              "not kept");
}
