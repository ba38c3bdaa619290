// ombrel eem and the self-describing exports as a user runs them: a quinine-like standard and a
// water blank measured on drav-servers of the test's own, with known answers worked out here from
// the raw exports.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QImage>

#include <cmath>

#include "tests/host/HostProcess.h"

using namespace hosttest;

namespace {

// Row i of v belongs to em[i] and column j to ex[j]. The tests index v directly as well as through
// At, so the three containers must stay parallel.
struct Matrix {
    std::vector<double> ex, em;
    std::vector<std::vector<double>> v;  // v[em row][ex column]
    // The exact comparison of doubles works because the wavelengths asked for are whole numbers,
    // which a double holds exactly. A point that is not on the grid records a failure without
    // stopping the test, and the NaN it returns makes a numeric comparison at the call fail too.
    double At(double exNm, double emNm) const {
        for (size_t j = 0; j < ex.size(); ++j)
            for (size_t i = 0; i < em.size(); ++i)
                if (ex[j] == exNm && em[i] == emNm) return v[i][j];
        ADD_FAILURE() << "no point " << exNm << "/" << emNm;
        return NAN;
    }
};

// An empty field between commas becomes NaN, so a blanked cell keeps its column instead of
// shifting the cells after it. Text that is not a number makes std::stod throw, so lines with
// names in them must be cut before they come here.
std::vector<double> Numbers(const std::string& line) {
    std::vector<double> out;
    std::stringstream ss(line);
    std::string f;
    while (std::getline(ss, f, ',')) out.push_back(f.empty() ? NAN : std::stod(f));
    return out;
}

Matrix ReadMatrix(const fs::path& p) {
    Matrix m;
    std::istringstream in(ReadFile(p));
    std::string line;
    std::getline(in, line);
    m.ex = Numbers(line);
    // The first field of the header stands above the emission column and is no excitation. Without
    // removing it, ex[j] would be one place off from column j of each row.
    m.ex.erase(m.ex.begin());
    while (std::getline(in, line)) {
        auto row = Numbers(line);
        m.em.push_back(row.front());
        row.erase(row.begin());
        // The check does not stop the reading: a row of the wrong length is reported and still
        // stored.
        EXPECT_EQ(row.size(), m.ex.size());
        m.v.push_back(row);
    }
    return m;
}

nlohmann::json ReadJson(const fs::path& p) { return nlohmann::json::parse(ReadFile(p)); }

// The runs every test here reads: a quinine-like standard and a water blank of the same method
// (excitation 340-360 nm, emission 360-500 nm), and a water blank without excitation 350 nm.
class EemCli : public ::testing::Test {
protected:
    // Runs once before the tests of the suite, so the three measurements are shared. The tests
    // only read these results files and write their own output beside them. An ASSERT in here
    // returns from this function alone.
    static void SetUpTestSuite() {
        dir = new TempDir;
        // The methods differ only in their excitation sweep. Emission from 360 to 500 nm in steps
        // of 2 nm gives (500 - 360) / 2 + 1 = 71 points per scan.
        auto method = [](const std::string& sweep, const fs::path& out) {
            return std::vector<std::string>{"method", "new", "--module", "spectral", "--set", "WLStart=360", "--set",
                                            "WLEnd=500", "--set", "WLStep=2", "--set", "WLSpeed=1200", "--sweep",
                                            sweep, "-o", out.string()};
        };
        {
            // The block bounds the life of this server: it is destroyed before the water server is
            // constructed.
            Server quinine(*dir);
            ASSERT_EQ(RunProgram(*dir, "ombrel", method("ExWl:340:360:10", *dir / "m.json")).status, 0);
            ASSERT_EQ(RunProgram(*dir, "ombrel", method("ExWl:300:340:20", *dir / "m2.json")).status, 0);
            auto run = RunProgram(*dir, "ombrel", {"run", (*dir / "m.json").string(), "-o", Q(), "--sample",
                                                   "Quinine=100", "--restype", "1", "--speed", "max"});
            ASSERT_EQ(run.status, 0) << run.err;
        }
        // The water server gets a directory of its own, while the methods and results stay in
        // *dir. The blank can therefore be measured with the very m.json of the standard, which
        // puts both matrices on the same grid.
        TempDir waterDir;
        Server water(waterDir, "max", {"--sample", "water"});
        // m.json sweeps 340, 350 and 360 nm. m2.json sweeps 300, 320 and 340 nm, so W2 shares only
        // 340 nm with the standard and has no 350 nm scan; the refusal cases need both.
        for (const auto& [m, out] : {std::pair{"m.json", W()}, std::pair{"m2.json", W2()}}) {
            // A standard of concentration 100 keeps the simulated cell at the instrument's own scale
            // (other result types get a random strength per sample).
            auto run = RunProgram(*dir, "ombrel", {"run", (*dir / m).string(), "-o", out, "--sample", "Water=100",
                                                   "--restype", "1", "--speed", "max"});
            ASSERT_EQ(run.status, 0) << run.err;
        }
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static std::string Q() { return (*dir / "q.sqlite").string(); }
    static std::string W() { return (*dir / "w.sqlite").string(); }
    static std::string W2() { return (*dir / "w2.sqlite").string(); }
    static Outcome Ombrel(std::vector<std::string> args) { return RunProgram(*dir, "ombrel", std::move(args)); }
    // Each call overwrites the same raw.csv. That does not disturb an earlier result, because the
    // matrix is read into memory before the function returns.
    static Matrix Raw(const std::string& results) {
        const fs::path out = *dir / "raw.csv";
        auto r = Ombrel({"results", "export", results, "--format", "eem", "-o", out.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        return ReadMatrix(out);
    }
    // Q, W, W2, Ombrel and Raw all dereference this pointer, so they can be used only between the
    // suite's set-up and tear-down.
    static inline TempDir* dir = nullptr;
};

}  // namespace

TEST_F(EemCli, CorrectionsGiveTheKnownAnswers) {
    const Matrix q = Raw(Q()), w = Raw(W());
    ASSERT_EQ(q.ex, (std::vector<double>{340, 350, 360}));
    ASSERT_EQ(q.em.size(), 71u);

    // The Raman area of the blank: trapezoids over its ex 350 spectrum from 371 to 428 nm, the ends
    // interpolated between the 2 nm points.
    auto blankAt = [&](double em) {
        // Column 1 is excitation 350 nm, as the axis is 340, 350, 360. For 371 nm the neighbours
        // are 370 and 372, f is 0.5 and the result is their mean. A wavelength outside the axis
        // gives NaN, which would carry through to the area.
        for (size_t i = 0; i + 1 < w.em.size(); ++i)
            if (w.em[i] <= em && em <= w.em[i + 1]) {
                const double f = (em - w.em[i]) / (w.em[i + 1] - w.em[i]);
                return w.v[i][1] * (1 - f) + w.v[i + 1][1] * f;
            }
        return std::nan("");
    };
    // The nodes are 371, 372, 374 and so on to 426, then 428, so the first trapezoid is 1 nm wide
    // and the others 2 nm. The strict comparisons matter at 428, which is a grid point and would
    // otherwise enter twice.
    std::vector<double> xs{371};
    for (double e : w.em)
        if (e > 371 && e < 428) xs.push_back(e);
    xs.push_back(428);
    double area = 0;
    for (size_t k = 1; k < xs.size(); ++k) area += (xs[k] - xs[k - 1]) * (blankAt(xs[k]) + blankAt(xs[k - 1])) / 2;
    // The area is the divisor of the expected value below, so a blank without a Raman band must
    // stop the test here.
    ASSERT_GT(area, 100) << "the water Raman band is there";

    const fs::path out = *dir / "ru.csv";
    auto ru = Ombrel({"eem", Q(), "--blank", W() + ":1", "--raman-normalise", "-o", out.string()});
    ASSERT_EQ(ru.status, 0) << ru.err;
    const auto side = ReadJson(out.string() + ".json");
    // The tolerance is relative, a factor of 1e-12 of the area, and leaves room only for rounding
    // in the sums.
    EXPECT_NEAR(side["raman_area"].get<double>(), area, area * 1e-12);
    EXPECT_EQ(side["units"]["intensity"], "R.U.");
    const Matrix m = ReadMatrix(out);
    // The order counts: the blank is subtracted first, then the difference is divided by the area
    // of the raw blank.
    EXPECT_NEAR(m.At(350, 450), (q.At(350, 450) - w.At(350, 450)) / area, 1e-12);

    // A blank minus itself is zero everywhere.
    auto zero = Ombrel({"eem", W(), "--blank", "1", "-o", (*dir / "zero.csv").string()});
    ASSERT_EQ(zero.status, 0) << zero.err;
    // Exact zero is right here, since a finite value minus itself has no rounding error, and a NaN
    // would fail. The loop may run over .v of a temporary because binding to a data member keeps
    // the whole Matrix alive.
    for (const auto& row : ReadMatrix(*dir / "zero.csv").v)
        for (double v : row) EXPECT_EQ(v, 0);

    // A flat absorbance of 0.1 scales every value by 10^0.1.
    {
        // The inner block closes the stream, so the text is on disk before ombrel reads it. The
        // two points span 200 to 800 nm and so cover both axes of the matrix.
        std::ofstream a(*dir / "flat.csv");
        a << "wavelength,absorbance\n200,0.1\n800,0.1\n";
    }
    auto ife = Ombrel({"eem", Q(), "--absorbance", (*dir / "flat.csv").string(), "-o", (*dir / "ife.csv").string()});
    ASSERT_EQ(ife.status, 0) << ife.err;
    const Matrix f = ReadMatrix(*dir / "ife.csv");
    // The usual inner-filter factor is 10^((Aex + Aem) / 2). With 0.1 at both wavelengths that is
    // 10^0.1, about 1.2589, so a raw value of 100 becomes about 125.89.
    for (size_t i = 0; i < q.em.size(); ++i)
        for (size_t j = 0; j < q.ex.size(); ++j) EXPECT_NEAR(f.v[i][j], q.v[i][j] * std::pow(10.0, 0.1), 1e-9);
}

TEST_F(EemCli, TheWholeChainRunsInTheLiteraturesOrderAndIsRecorded) {
    const fs::path out = *dir / "chain.csv", png = *dir / "chain.png";
    {
        // This spectrum is tab-separated with a comment line, where flat.csv has commas and a
        // heading, so both layouts are read. Its 300 to 600 nm cover the 340 to 500 nm needed.
        std::ofstream a(*dir / "abs.csv");
        a << "# 1 cm cell\n300\t0.02\n600\t0.05\n";
    }
    // The options are given in a different order from the steps expected below, which shows that
    // the command line does not decide the order.
    auto r = Ombrel({"eem", Q(), "--sample", "1", "--mask-scatter", "--raman-shift", "3300", "--raman-normalise",
                     "--absorbance", (*dir / "abs.csv").string(), "--blank", W() + ":1", "--emission-correction",
                     "--indices", "-o", out.string(), "--plot", png.string(), "--contours", "5"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto side = ReadJson(out.string() + ".json");
    std::vector<std::string> steps;
    for (const auto& s : side["corrections"]) steps.push_back(s["step"]);
    // Masking comes last, so blanked cells cannot reach the subtraction or the Raman area. The
    // numbered lookups into corrections below depend on this order.
    EXPECT_EQ(steps, (std::vector<std::string>{"emission_correction", "inner_filter", "blank_subtraction",
                                               "raman_normalisation", "scatter_mask"}));
    EXPECT_EQ(side["corrections"][1]["absorbance"], (*dir / "abs.csv").string());
    EXPECT_EQ(side["corrections"][4]["raman_shift_cm1"], 3300.0);
    EXPECT_EQ(side["corrections"][0]["applied_to"], nlohmann::json({"sample", "blank"}));
    EXPECT_EQ(side["sample"], "Quinine");
    EXPECT_EQ(side["sample_no"], 1);
    EXPECT_EQ(side["instrument"]["InstID"], "SIM-0001");
    EXPECT_EQ(side["settings"]["ExSlit"], 5.0);
    EXPECT_EQ(side["settings"]["WLStep"], 2.0);
    EXPECT_EQ(side["units"]["Voltage"], "V");
    // The Raman area is that of the corrected blank, larger than the raw one where the curve is above 1.
    const double rawArea = [&] {
        // The same chain without emission correction yields the area to compare with. The
        // sidecar's name is the full output name plus .json. The lambda returns a double, so it
        // must use EXPECT: ASSERT would need a void return.
        auto plain = Ombrel({"eem", Q(), "--blank", W() + ":1", "--raman-normalise", "-o", (*dir / "p.csv").string()});
        EXPECT_EQ(plain.status, 0) << plain.err;
        return ReadJson((*dir / "p.csv.json").string())["raman_area"].get<double>();
    }();
    EXPECT_GT(side["raman_area"].get<double>(), rawArea);

    // The Raman band of a 3300 cm-1 shift at ex 350 nm lies at 396 nm: blanked there, and kept at
    // 450 nm where the band of the sample is.
    const Matrix m = ReadMatrix(out);
    // The shift is taken in wavenumbers: 10^7 / 350 is 28571 cm-1, less 3300 leaves 25271 cm-1,
    // and 10^7 / 25271 is 395.7 nm. The nearest point of the 2 nm grid is 396.
    EXPECT_TRUE(std::isnan(m.At(350, 396)));
    EXPECT_TRUE(std::isnan(m.At(360, 366))) << "Rayleigh";
    EXPECT_FALSE(std::isnan(m.At(350, 450)));
    EXPECT_GT(m.At(350, 450), 0);

    // Indices on a matrix of 340-360 nm excitation: those that need other wavelengths are missing.
    EXPECT_NE(r.out.find("HIX    missing"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("excitation 254 nm lies outside the EEM's 340-360 nm"), std::string::npos) << r.out;
    // An index that cannot be computed is stored as null, so a reader can tell it from a measured
    // zero.
    EXPECT_TRUE(side["indices"]["HIX"].is_null());
    EXPECT_TRUE(side["indices"]["C"].is_number());
    // The exact comparison also requires that the CSV and the JSON both carry enough digits to
    // read back as the same double.
    EXPECT_EQ(side["indices"]["C"].get<double>(), [&] {
        double best = 0;
        // Takes the highest value at excitation 350 nm (column 1) from 420 to 480 nm, both ends
        // included. A NaN cell is passed over, because std::max returns its first argument when
        // the comparison with NaN is false.
        for (size_t i = 0; i < m.em.size(); ++i)
            if (m.em[i] >= 420 && m.em[i] <= 480) best = std::max(best, m.v[i][1]);
        return best;
    }());
    // A QImage that fails to load is null, so this checks that the plot exists and decodes, not
    // what it shows.
    QImage img(QString::fromStdString(png.string()));
    EXPECT_FALSE(img.isNull());
}

TEST_F(EemCli, AStepWhoseInputIsMissingStopsAndSaysWhich) {
    {
        std::ofstream a(*dir / "short.csv");
        a << "300,0.1\n450,0.1\n";
        // Opening the stream and letting it close is enough to create a file of zero length.
        std::ofstream e(*dir / "empty.csv");
    }
    const std::string shortAbs = (*dir / "short.csv").string(), emptyAbs = (*dir / "empty.csv").string();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // W2 appears twice: with normalisation the message is about the missing 350 nm scan, without
    // it about the excitation range. A --blank value without a file name refers to a sample of the
    // EEM's own file, hence Q() in the message for "2".
    const std::vector<Case> cases{
        {{"--raman-normalise"}, "the Raman area comes from a water blank: give --blank"},
        {{"--raman-normalise", "0"}, "--raman-normalise 0: AREA must be a positive number"},
        {{"--blank", W2() + ":1", "--raman-normalise"},
         "Raman normalisation: the blank holds no excitation 350 nm (its excitation axis is 300-340 nm)"},
        {{"--blank", W2() + ":1"}, "blank subtraction: the blank covers excitation 300-340 nm"},
        {{"--absorbance", shortAbs},
         "inner-filter correction: the absorbance spectrum covers 300-450 nm, the EEM needs 340-500 nm"},
        {{"--absorbance", emptyAbs}, "needs at least two lines of wavelength and absorbance"},
        {{"--absorbance", (*dir / "none.csv").string()}, "no such file"},
        {{"--blank", "2"}, "--blank 2: " + Q() + " holds 1 sample"},
        {{"--blank", "x:"}, "expected N or FILE:N"},
        {{"--blank", (*dir / "none.sqlite").string() + ":1"}, "no such file"},
        {{"--sample", "4"}, "--sample 4: " + Q() + " holds 1 sample"},
    };
    for (const auto& c : cases) {
        // All cases share this output name, so a file left by one case would make the later ones
        // fail as well.
        const fs::path out = *dir / "bad.csv";
        auto args = std::vector<std::string>{"eem", Q(), "-o", out.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = Ombrel(args);
        EXPECT_EQ(r.status, 2) << c.args.front();
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args.front() << ": " << r.err;
        EXPECT_FALSE(fs::exists(out)) << c.args.front();
        EXPECT_FALSE(fs::exists(out.string() + ".json")) << c.args.front();
    }

    // An instrument whose emission correction is off hands no curve to the run.
    auto inst = nlohmann::json::parse(ReadFile(BinDir().parent_path() / "share" / "instrument" / "simulated.json"));
    // Only the value of the EMCorr property changes. If no property had that key, the run would
    // store its curve as usual and the refusal expected below would not come.
    for (auto& p : inst["properties"])
        if (p["desc"]["key"] == "EMCorr") p["value"] = "Off";
    {
        std::ofstream f(*dir / "off.json");
        f << inst.dump();
    }
    // The servers of the suite's set-up ended with it, so this new run needs one of its own.
    Server quinine(*dir);
    auto run = Ombrel({"run", (*dir / "m.json").string(), "-o", (*dir / "off.sqlite").string(), "--instrument",
                       (*dir / "off.json").string(), "--speed", "max"});
    ASSERT_EQ(run.status, 0) << run.err;
    auto r = Ombrel({"eem", (*dir / "off.sqlite").string(), "--emission-correction", "-o", (*dir / "bad.csv").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("holds no emission correction curve (EMCorrID)"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(*dir / "bad.csv"));
}

TEST_F(EemCli, ExportsDescribeThemselves) {
    // The long table: one row per stored value, the metadata lines first (or none).
    auto longTsv = Ombrel({"results", "export", Q(), "--format", "long", "-o", (*dir / "long.tsv").string()});
    ASSERT_EQ(longTsv.status, 0) << longTsv.err;
    const std::string text = ReadFile(*dir / "long.tsv");
    // The lines are looked for as substrings. Those ending in a newline also fix where the line
    // stops, while the others leave the rest open, such as the version after the program's name.
    for (const char* line : {"# method: ", "# module: Ombrel3D (spectral)\n", "# instrument: Simulated spectrometer",
                             "# sample: 1 Quinine (type 1, no 1, concentration 100, completed)\n",
                             "# sweep: ExWl 340 ... 360 step 10: 3 entries\n", "# units: ExWl=nm, x=nm, Int=a.u.\n",
                             "# settings: ", "ExSlit=5.0 nm", "# program: ombrel "})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    auto bare = Ombrel({"results", "export", Q(), "--format", "long", "--no-header", "-o", (*dir / "long.csv").string()});
    ASSERT_EQ(bare.status, 0) << bare.err;
    std::istringstream in(ReadFile(*dir / "long.csv"));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "sample_no,sample,restype,entry,ExWl [nm],x [nm],Int [a.u.]");
    int rows = 0;
    std::string last;
    while (std::getline(in, line)) {
        ++rows;
        last = line;
    }
    // Three excitation entries with 71 emission points each make 213 rows.
    EXPECT_EQ(rows, 3 * 71);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The last row must be entry 3 at 360 nm and 500 nm; its intensity is left open.
    EXPECT_EQ(last.rfind("1,Quinine,1,3,360,500,", 0), 0u) << last;

    // The matrix gets its sidecar beside it.
    auto eem = Ombrel({"results", "export", Q(), "--format", "eem", "--mask-scatter", "-o", (*dir / "e.csv").string()});
    ASSERT_EQ(eem.status, 0) << eem.err;
    const auto side = ReadJson(*dir / "e.csv.json");
    EXPECT_EQ(side["layout"]["first_row"], "ExWl");
    EXPECT_EQ(side["corrections"][0]["step"], "scatter_mask");
    EXPECT_EQ(side["units"]["intensity"], "a.u.");
    // The matrix format refuses "-" as its output, although the long table accepts it.
    EXPECT_EQ(Ombrel({"results", "export", Q(), "--format", "eem", "-o", "-"}).status, 2);
    // A matrix that cannot be written leaves no sidecar behind, and the other way round.
    fs::create_directory(*dir / "taken.csv");
    // The first target is a directory, so the matrix fails while a sidecar beside it could still
    // be created. In the second the folder is missing and neither file can be written.
    for (const fs::path& target : {*dir / "taken.csv", *dir / "no-such-folder" / "e.csv"}) {
        auto r = Ombrel({"eem", Q(), "-o", target.string()});
        EXPECT_EQ(r.status, 2) << target;
        EXPECT_NE(r.err.find("cannot be written"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(target.string() + ".json")) << target;
    }
}

TEST(EemCliIntensity, TheLongTableCarriesTheMeasuredTemperature) {
    TempDir dir;
    Server server(dir);
    {
        std::ofstream csv(dir / "entries.csv");
        csv << "Temp,ExWl\n15,350\n25,350\n";
    }
    // The entries come from a file instead of a sweep: two temperatures, 15 and 25, at the same
    // excitation of 350 nm.
    ASSERT_EQ(RunProgram(dir, "ombrel", {"method", "new", "--module", "intensity", "--entries",
                                         (dir / "entries.csv").string(), "-o", (dir / "m.json").string()})
                  .status,
              0);
    auto run = RunProgram(dir, "ombrel", {"run", (dir / "m.json").string(), "-o", (dir / "r.sqlite").string(),
                                          "--sample", "A", "--speed", "max"});
    ASSERT_EQ(run.status, 0) << run.err;
    auto out = RunProgram(dir, "ombrel", {"results", "export", (dir / "r.sqlite").string(), "--format", "long",
                                          "--delimiter", "comma", "--no-header", "-o", "-"});
    ASSERT_EQ(out.status, 0) << out.err;
    std::istringstream in(out.out);
    std::string line;
    std::getline(in, line);
    // The set point and the measured temperature are separate columns: Temp_set stands with the
    // entry's inputs, Temp after the intensity.
    EXPECT_EQ(line, "sample_no,sample,restype,entry,Temp_set [\u00b0C],ExWl [nm],Int [a.u.],Temp [\u00b0C]");
    for (double setPoint : {15.0, 25.0}) {
        ASSERT_TRUE(std::getline(in, line));
        // The sample's name would make Numbers throw, so the line is cut behind ",A,", which is
        // three characters long. What remains is restype, entry, Temp_set, ExWl, Int and Temp, at
        // indices 0 to 5.
        const auto f = Numbers(line.substr(line.find(",A,") + 3));  // restype onwards
        ASSERT_EQ(f.size(), 6u) << line;
        EXPECT_EQ(f[2], setPoint);
        EXPECT_GT(f[4], 0) << "intensity";
        // The two checks belong together: the reading must be within 0.2 of the set point yet not
        // equal to it, so a column that merely repeated Temp_set would fail.
        EXPECT_NEAR(f[5], setPoint, 0.2) << "the cell temperature as measured";
        EXPECT_NE(f[5], setPoint) << "measured, not the set point";
    }
}
