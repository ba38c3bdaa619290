// The hosts as a user runs them: ombrel and ombrel-gui as processes against a drav-server of the
// test's own, checking the files they write and their exit status.
#include <gtest/gtest.h>

#include <QImage>
#include <QSvgRenderer>

#include <cmath>

#include "tests/host/HostProcess.h"

using namespace hosttest;

namespace {

// Splits with getline, so "a\nb\n" gives two lines, not three: the final line break adds no empty
// element, while blank lines in between are kept. The row counts in the tests below rely on this.
// An empty text gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// Cuts at each separator and keeps empty fields, so n separators give n + 1 fields: "a  b" cut at
// a space gives "a", "" and "b". Quotes have no special meaning here, so a separator inside a
// quoted field would cut it too.
std::vector<std::string> Fields(const std::string& line, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : line) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The last field has no separator after it and must be added here. "400.0\t" thus gives two
    // fields, the second empty, which is how a cell without a value stays visible to the tests.
    out.push_back(cur);
    return out;
}

// The lines of an export after its "# key: value" metadata lines, which are checked to be there.
std::vector<std::string> TableLines(const std::string& text) {
    auto lines = Lines(text);
    // Counts only the unbroken block of "# " lines at the top; a line of that form further down
    // stays in the table. After the erase, element 0 is the row of column heads.
    size_t meta = 0;
    while (meta < lines.size() && lines[meta].rfind("# ", 0) == 0) ++meta;
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and do
    // not compile in a function that returns one. A text without metadata is reported and the rest
    // still runs.
    EXPECT_GE(meta, 10u) << text.substr(0, 400);
    EXPECT_NE(text.find("# program: ombrel "), std::string::npos);
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(meta));
    return lines;
}

// Checks the 8-byte PNG signature first and then has Qt decode the file, so a file with the right
// start but a broken body fails too. The ASSERT leaves only this helper: the calling test goes on
// after it.
void ExpectPng(const fs::path& p) {
    const std::string bytes = ReadFile(p);
    ASSERT_GE(bytes.size(), 8u) << p;
    // The length 8 is given for both sides, so the comparison covers exactly the signature bytes
    // and nothing of the chunk that follows.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << p;
    QImage img(QString::fromStdString(p.string()));
    EXPECT_FALSE(img.isNull()) << p;
}

// The renderer counts as valid once it has loaded a document, so this proves the file parses as
// SVG. It says nothing about what is drawn.
void ExpectSvg(const fs::path& p) {
    QSvgRenderer svg(QString::fromStdString(p.string()));
    EXPECT_TRUE(svg.isValid()) << p;
}

// The value of a (row, column) cell of a tab-separated table, by the wavelength in column 1.
std::string CellAt(const std::vector<std::string>& lines, const std::string& wl, size_t column) {
    // The wavelength is compared as text, so the caller must write it as the export does: "450.0"
    // finds its row, "450" does not. The first matching row that is long enough wins; column
    // counts from 0, where 0 is the wavelength itself.
    for (const auto& l : lines) {
        auto f = Fields(l, '\t');
        if (!f.empty() && f[0] == wl && column < f.size()) return f[column];
    }
    // A marker instead of "", so that a check for a blanked cell cannot pass because the row is
    // missing. std::stod throws on this text.
    return "<no row " + wl + ">";
}

// Ends in "-o" on purpose: a test copies the list and appends the path of the method file. 400 to
// 500 nm in steps of 2 makes 51 points, and the sweep 340:360:10 makes 3 entries (340, 350, 360).
// The expected 153 values, 52 table lines and 7 columns below all come from these numbers.
const std::vector<std::string> kSpectralMethod{
    "method", "new", "--module", "spectral", "--set", "WLStart=400", "--set", "WLEnd=500", "--set", "WLStep=2",
    "--set", "WLSpeed=1200", "--set", "Voltage=700", "--set", "ExSlit=5", "--set", "EmSlit=5",
    "--sweep", "ExWl:340:360:10", "-o"};

}  // namespace

TEST(HostCli, SpectralSweepRunsAndItsFilesReadBack) {
    TempDir dir;
    // Declared after the folder, so it is destroyed before it: the server ends while its folder
    // still exists. The other tests that use a Server keep the same order.
    Server server(dir);
    auto args = kSpectralMethod;
    args.push_back((dir / "m.json").string());
    auto made = RunProgram(dir, "ombrel", args);
    ASSERT_EQ(made.status, 0) << made.err;
    auto shown = RunProgram(dir, "ombrel", {"method", "show", (dir / "m.json").string()});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("Scan Start\t400\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("Voltage\t700.0\n"), std::string::npos) << shown.out;

    auto run = RunProgram(dir, "ombrel",
                          {"run", (dir / "m.json").string(), "-o", (dir / "r.sqlite").string(), "--sample", "Q=100",
                           "--sample", "Half=50", "--restype", "1", "--speed", "max", "--table",
                           (dir / "t.tsv").string(), "--plot", (dir / "c.png").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // Entries are counted across the whole run: 2 samples times 3 excitation wavelengths make 6.
    // The progress goes to stderr, so it is looked for in err.
    EXPECT_NE(run.err.find("entry 6/6 stored"), std::string::npos) << run.err;

    auto list = RunProgram(dir, "ombrel", {"results", "list", (dir / "r.sqlite").string()});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("Outcome    completed"), std::string::npos) << list.out;
    auto rows = Lines(list.out);
    // Three header lines, the column heads and one line per sample: 3 + 1 + 2 = 6. The samples are
    // therefore at index 4 and 5, where the loop below starts.
    ASSERT_EQ(rows.size(), 6u) << list.out;
    for (size_t i = 4; i < 6; ++i) {
        auto f = Fields(rows[i], ' ');
        // The list pads its columns with spaces, which Fields turns into runs of empty fields.
        // Removing them leaves the seven columns; this works because no name or outcome here
        // contains a space.
        f.erase(std::remove(f.begin(), f.end(), std::string()), f.end());
        ASSERT_EQ(f.size(), 7u) << rows[i];
        EXPECT_EQ(f[1], "1");
        EXPECT_EQ(f[4], "yes");
        EXPECT_EQ(f[5], "153") << "3 entries of 51 points";
        EXPECT_EQ(f[6], "completed");
    }

    // The table of the run: wavelengths in column 1, one column per entry of each sample.
    auto table = TableLines(ReadFile(dir / "t.tsv"));
    // One line of column heads and 51 wavelengths, so the last data row is table[51].
    ASSERT_EQ(table.size(), 52u);
    EXPECT_EQ(table[0], "WL [nm]\tQ Int(340) [a.u.]\tQ Int(350) [a.u.]\tQ Int(360) [a.u.]\tHalf Int(340) [a.u.]\tHalf Int(350) [a.u.]"
                        "\tHalf Int(360) [a.u.]");
    EXPECT_EQ(Fields(table[1], '\t')[0], "400.0");
    EXPECT_EQ(Fields(table[51], '\t')[0], "500.0");
    // A standard's concentration sets the simulated signal: half the concentration, half the band.
    const double q = std::stod(CellAt(table, "450.0", 2)), half = std::stod(CellAt(table, "450.0", 5));
    // Must stop the test here, as the next line divides by this value.
    ASSERT_GT(half, 0);
    // The samples were given as 100 and 50, so the ratio should be 2. The tolerance accepts 1.6 to
    // 2.4 instead of an exact value.
    EXPECT_NEAR(q / half, 2.0, 0.4) << q << " " << half;

    // The export streams from the file what the run wrote in one piece, byte for byte but the time.
    auto exported = RunProgram(dir, "ombrel", {"results", "export", (dir / "r.sqlite").string(), "-o",
                                               (dir / "x.tsv").string()});
    ASSERT_EQ(exported.status, 0) << exported.err;
    // Takes the text by value and cuts the time line out up to its line break, which stays. Both
    // files keep the same number of lines, and a text without that line comes back unchanged.
    auto untimed = [](std::string text) {
        const auto at = text.find("# exported: ");
        if (at != std::string::npos) text.erase(at, text.find('\n', at) - at);
        return text;
    };
    EXPECT_EQ(untimed(ReadFile(dir / "x.tsv")), untimed(ReadFile(dir / "t.tsv")));

    // The matrix as EEM tools read it, and the scatter bands blanked.
    auto eem = RunProgram(dir, "ombrel", {"results", "export", (dir / "r.sqlite").string(), "--sample", "1",
                                          "--format", "eem", "-o", (dir / "e.csv").string()});
    ASSERT_EQ(eem.status, 0) << eem.err;
    auto matrix = Lines(ReadFile(dir / "e.csv"));
    // A row of excitation wavelengths and 51 emission rows. The corner cell is empty, so the first
    // row begins with a comma, and wavelengths appear here as "400", not "400.0" as in the table.
    ASSERT_EQ(matrix.size(), 52u);
    EXPECT_EQ(matrix[0], ",340,350,360");
    EXPECT_EQ(Fields(matrix[1], ',').size(), 4u);
    EXPECT_EQ(Fields(matrix[1], ',')[0], "400");
    auto masked = RunProgram(dir, "ombrel", {"results", "export", (dir / "r.sqlite").string(), "--sample", "1",
                                             "--mask-scatter", "-o", (dir / "masked.tsv").string()});
    ASSERT_EQ(masked.status, 0) << masked.err;
    // With --sample 1 the table holds three intensity columns, and column 2 is again 350 nm. 412
    // nm lies 15 nm from the Raman line at 397 nm and is blank; 414 nm, the next point of the
    // scan, lies 17 nm away and keeps its value.
    auto mt = TableLines(ReadFile(dir / "masked.tsv"));
    EXPECT_EQ(CellAt(mt, "400.0", 2), "") << "Raman of 350 nm lies at 397 nm";
    EXPECT_EQ(CellAt(mt, "412.0", 2), "") << "within 15 nm of it";
    EXPECT_NE(CellAt(mt, "414.0", 2), "");
    EXPECT_NE(CellAt(mt, "450.0", 2), "");

    ExpectPng(dir / "c.png");
    // Draws both kinds in both formats from the same results file; the extension of the output
    // path picks the format, and with it the check to apply.
    for (const char* kind : {"curves", "map"}) {
        for (const char* ext : {".png", ".svg"}) {
            const fs::path out = dir / (std::string(kind) + ext);
            auto plot = RunProgram(dir, "ombrel", {"results", "plot", (dir / "r.sqlite").string(), "--sample", "2",
                                                   "--kind", kind, "-o", out.string()});
            ASSERT_EQ(plot.status, 0) << plot.err;
            if (std::string(ext) == ".png") ExpectPng(out);
            else ExpectSvg(out);
        }
    }

    // The desktop host shows the method and the results of the same plug-in.
    for (const auto& [opt, file] : {std::pair{"--method", "m.json"}, std::pair{"--results", "r.sqlite"}}) {
        // The window is written to a file instead of being looked at. The size is compared in
        // pixels, so the picture must come out exactly as --size asks.
        auto gui = RunProgram(dir, "ombrel-gui", {opt, (dir / file).string(), "--screenshot", (dir / "g.png").string(),
                                                  "--size", "1000x700"});
        ASSERT_EQ(gui.status, 0) << gui.err;
        ExpectPng(dir / "g.png");
        EXPECT_EQ(QImage(QString::fromStdString((dir / "g.png").string())).size(), QSize(1000, 700));
    }
}

TEST(HostCli, IntensityEntriesRunAndItsFilesReadBack) {
    TempDir dir;
    Server server(dir);
    {
        // The inner block closes the stream before the program starts. Without it the rows could
        // still sit in the stream's buffer and the program would read an empty file.
        std::ofstream csv(dir / "entries.csv");
        csv << "EmWl,ExWl,Voltage\n450,340,600\n450,350,600\n460,350,700\n";
    }
    auto made = RunProgram(dir, "ombrel", {"method", "new", "--module", "intensity", "--entries",
                                           (dir / "entries.csv").string(), "-o", (dir / "m.json").string()});
    ASSERT_EQ(made.status, 0) << made.err;
    auto shown = RunProgram(dir, "ombrel", {"method", "show", "--tables", (dir / "m.json").string()});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("Em.WL [nm]\tEx.WL [nm]\tVoltage"), std::string::npos) << shown.out;
    // The second table row of a voltage of 700 is the last of the three entries; numbers typed as
    // whole numbers are shown with one decimal.
    EXPECT_NE(shown.out.find("460.0\t350.0\t700.0\n"), std::string::npos) << shown.out;

    auto run = RunProgram(dir, "ombrel", {"run", (dir / "m.json").string(), "-o", (dir / "r.sqlite").string(),
                                          "--sample", "A", "--sample", "B", "--speed", "max", "--table",
                                          (dir / "t.csv").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    auto list = RunProgram(dir, "ombrel", {"results", "list", (dir / "r.sqlite").string()});
    ASSERT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("Ombrel, intensity"), std::string::npos) << list.out;
    // These two checks match the exact padding between the columns, so a change in the column
    // widths of the list breaks them even when the values are right.
    EXPECT_NE(list.out.find("A     yes   6       completed"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("B     yes   6       completed"), std::string::npos) << list.out;

    // The run picks the separator by the extension: t.csv is cut at commas here, where t.tsv of
    // the spectral test is cut at tabs.
    auto table = TableLines(ReadFile(dir / "t.csv"));
    // The column heads and one row per entry, in the order of the entry file, so table[3] is the
    // 460 nm entry. The five columns are the three settings of the entry file followed by one
    // intensity for each of the two samples.
    ASSERT_EQ(table.size(), 4u);
    auto header = Fields(table[0], ',');
    ASSERT_EQ(header.size(), 5u) << table[0];
    EXPECT_EQ(header[0], "Em.WL [nm]");
    EXPECT_EQ(header[3], "Int(A) [a.u.]");
    EXPECT_EQ(header[4], "Int(B) [a.u.]");
    EXPECT_EQ(Fields(table[3], ',')[0], "460.0");
    EXPECT_FALSE(Fields(table[3], ',')[4].empty());

    auto eem = RunProgram(dir, "ombrel", {"results", "export", (dir / "r.sqlite").string(), "--format", "eem", "-o",
                                          (dir / "e.csv").string()});
    // A list of free entries does not give the matrix this format needs, so the export is refused
    // with 2, the status of bad usage, while the plot of the same file below works.
    EXPECT_EQ(eem.status, 2);
    auto plot = RunProgram(dir, "ombrel", {"results", "plot", (dir / "r.sqlite").string(), "-o",
                                           (dir / "c.svg").string()});
    ASSERT_EQ(plot.status, 0) << plot.err;
    ExpectSvg(dir / "c.svg");
    auto gui = RunProgram(dir, "ombrel-gui", {"--results", (dir / "r.sqlite").string(), "--screenshot",
                                              (dir / "g.png").string()});
    ASSERT_EQ(gui.status, 0) << gui.err;
    ExpectPng(dir / "g.png");
}

TEST(HostCli, EntryListsTakeWhatTypingTheRowsGives) {
    TempDir dir;
    Server server(dir);
    {
        std::ofstream csv(dir / "mixed.csv");
        // The same kinds of value in different spellings: " 410.50 " must come out as 410.5, 6.5e2
        // as 650.0, 4.2e2 as 420.0, and "open" as Open. The shown table below is compared with
        // these normalised forms.
        csv << "EmWl,Voltage,EmCutFilter\n400,600,Open\n 410.50 ,6.5e2,open\n4.2e2,650,Open\n";
        std::ofstream bad(dir / "bad.csv");
        // The first row is valid and only the second is not, so the refusal must cover the whole
        // file and not just keep the rows before the bad one.
        bad << "EmWl,Voltage\n400,600\n410,abc\n";
        std::ofstream longList(dir / "long.csv");
        longList << "ExWl\n";
        // Row i is 250 + i * 0.1, so the list runs from 250 to 549.9 (i = 2999). The stream's
        // default of six significant digits prints 250.1 without the binary rounding tail.
        for (int i = 0; i < 3000; ++i) longList << 250 + i * 0.1 << "\n";
    }
    for (const char* module : {"intensity", "spectral"}) {
        SCOPED_TRACE(module);
        auto made = RunProgram(dir, "ombrel", {"method", "new", "--module", module, "--entries",
                                               (dir / "mixed.csv").string(), "-o", (dir / "m.json").string()});
        ASSERT_EQ(made.status, 0) << made.err;
        auto shown = RunProgram(dir, "ombrel", {"method", "show", "--tables", (dir / "m.json").string()});
        EXPECT_NE(shown.out.find("400.0\t600.0\tOpen\n410.5\t650.0\tOpen\n420.0\t650.0\tOpen\n"), std::string::npos)
            << shown.out;

        auto bad = RunProgram(dir, "ombrel", {"method", "new", "--module", module, "--entries",
                                              (dir / "bad.csv").string(), "-o", (dir / "b.json").string()});
        EXPECT_EQ(bad.status, 2);
        EXPECT_NE(bad.err.find("Invalid entry detected"), std::string::npos) << bad.err;
        // The method file must not exist after a refusal, not even with the one valid row in it.
        EXPECT_FALSE(fs::exists(dir / "b.json"));

        made = RunProgram(dir, "ombrel", {"method", "new", "--module", module, "--entries",
                                          (dir / "long.csv").string(), "-o", (dir / "l.json").string()});
        ASSERT_EQ(made.status, 0) << made.err;
        shown = RunProgram(dir, "ombrel", {"method", "show", "--tables", (dir / "l.json").string()});
        // Looks at the first two and last two rows as whole lines. A list cut short at some limit
        // would lack the pair ending in 549.9.
        EXPECT_NE(shown.out.find("\n250.0\n250.1\n"), std::string::npos);
        EXPECT_NE(shown.out.find("\n549.8\n549.9\n"), std::string::npos);
    }
}

TEST(HostCli, BadUsageAndInputExitWith2AndSayWhy) {
    TempDir dir;
    Server server(dir);
    auto args = kSpectralMethod;
    args.push_back((dir / "m.json").string());
    // A valid method for the run cases below, so that they fail for the one option each of them
    // gets wrong and not for the method.
    ASSERT_EQ(RunProgram(dir, "ombrel", args).status, 0);
    { std::ofstream(dir / "exists.sqlite") << "x"; }
    { std::ofstream(dir / "broken.json") << "{\"format\": \"kx-method/1\", \"name\": "; }
    const std::string m = (dir / "m.json").string(), out = (dir / "new.sqlite").string();
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // Each case is a command line and a piece of the message it must print. The output paths are
    // shared: x.json by the refused methods and new.sqlite by most refused runs, so two checks
    // after the loop cover them. exists.sqlite holds just "x" and serves twice, as a file in the
    // way without --overwrite and as one that cannot be read as results.
    const std::vector<Case> cases{
        {{"method", "new", "--module", "spectral", "--set", "WLStep=0", "-o", (dir / "x.json").string()},
         "Invalid entry detected"},
        {{"method", "new", "--module", "spectral", "--set", "ScanType=Sideways", "-o", (dir / "x.json").string()},
         "Excitation, Emission"},
        {{"method", "new", "--module", "intensity", "--set", "WLStart=300", "-o", (dir / "x.json").string()},
         "no setting WLStart"},
        {{"method", "new", "--module", "spectral", "--set", "Colour=red", "-o", (dir / "x.json").string()},
         "unknown setting Colour"},
        {{"method", "new", "--module", "spectral", "--set", "ExWl=5000", "-o", (dir / "x.json").string()},
         "ExWl: \"5000\" is outside [200;800]"},
        {{"method", "new", "--module", "spectral", "--sweep", "ExWl:300:400", "-o", (dir / "x.json").string()},
         "KEY:START:END:STEP"},
        {{"method", "new", "--module", "spectral", "--sweep", "EmFilter:1:2:1", "-o", (dir / "x.json").string()},
         "is not one of"},
        {{"method", "new", "--module", "spectral"}, "--output is required"},
        {{"method", "show", (dir / "broken.json").string()}, "broken.json"},
        {{"run", (dir / "missing.json").string(), "-o", out}, "missing.json"},
        {{"run", m, "-o", (dir / "exists.sqlite").string()}, "--overwrite"},
        {{"run", m, "-o", out, "--speed", "-3"}, "positive number or max"},
        {{"run", m, "-o", out, "--sample", "=5"}, "needs a name"},
        {{"run", m, "-o", out, "--sample", "Q=lots"}, "not a number"},
        {{"run", m, "-o", out, "--plot", (dir / "p.jpg").string()}, ".png or .svg"},
        {{"run", m, "-o", out, "--restype", "4"}, "--restype"},
        {{"results", "list", (dir / "exists.sqlite").string()}, "exists.sqlite"},
        {{"results", "plot", (dir / "missing.sqlite").string(), "-o", (dir / "p.png").string()}, "missing.sqlite"},
    };
    for (const auto& c : cases) {
        auto o = RunProgram(dir, "ombrel", c.args);
        // Only for the failure message, so that a failing case can be told from the others. The
        // checks are EXPECT, so one failure does not hide the cases after it.
        std::string cmd;
        for (const auto& a : c.args) cmd += a + " ";
        EXPECT_EQ(o.status, 2) << cmd << "\n" << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << cmd << "\n" << o.err;
    }
    EXPECT_FALSE(fs::exists(dir / "x.json"));
    EXPECT_FALSE(fs::exists(out)) << "a refused run creates no results file";
}

// Careless results paths: nothing is measured into a file that cannot be one, and a method the
// module refuses never touches the file it was to replace.
TEST(HostCli, CarelessResultsPathsLoseNothing) {
    TempDir dir;
    Server server(dir);
    auto args = kSpectralMethod;
    args.push_back((dir / "m.json").string());
    ASSERT_EQ(RunProgram(dir, "ombrel", args).status, 0);
    const std::string m = (dir / "m.json").string(), method = ReadFile(dir / "m.json");
    // The same method with a scan step the module refuses.
    std::string bad;
    // Works on the text line by line and relies on the setting and its value standing on one line,
    // with the value last. Everything from the last "value": on is replaced, so a line ending in
    // "value": 2.0}, then ends in "value": -1.0},. The comma is kept only if it was there, because
    // the file must stay valid JSON for the module, not the parser, to refuse it.
    for (const auto& line : Lines(method)) {
        std::string l = line;
        if (l.find("\"WLStep\"") != std::string::npos) {
            const auto at = l.rfind("\"value\":");
            l = l.substr(0, at) + "\"value\": -1.0}" + (l.back() == ',' ? "," : "");
        }
        bad += l + "\n";
    }
    { std::ofstream(dir / "bad.json") << bad; }
    ASSERT_EQ(RunProgram(dir, "ombrel", {"run", m, "-o", (dir / "precious.kxr").string()}).status, 0);
    // The bytes of a complete results file, compared again after the refused runs. Taking them now
    // matters, since one case below names this file with --overwrite.
    const std::string precious = ReadFile(dir / "precious.kxr");
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::string b = (dir / "bad.json").string();
    // The method file is named twice as the output, once through an extra ".", so the comparison
    // has to recognise the same file under another spelling. The last two cases give the refused
    // method one existing and one new output path.
    const std::vector<Case> cases{
        {{"run", m, "-o", ""}, "needs a name"},
        {{"run", m, "-o", "  "}, "needs a name"},
        {{"run", m, "-o", m, "--overwrite"}, "the method file"},
        {{"run", m, "-o", (dir / "." / "m.json").string(), "--overwrite"}, "the method file"},
        {{"run", b, "-o", (dir / "precious.kxr").string(), "--overwrite"}, "bad.json"},
        {{"run", b, "-o", (dir / "new.kxr").string()}, "bad.json"},
    };
    for (const auto& c : cases) {
        auto o = RunProgram(dir, "ombrel", c.args);
        std::string cmd;
        for (const auto& a : c.args) cmd += "'" + a + "' ";
        EXPECT_EQ(o.status, 2) << cmd << "\n" << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << cmd << "\n" << o.err;
        // An entry that was measured is announced as stored, so its absence shows that the refusal
        // came before any measuring.
        EXPECT_EQ(o.err.find("stored"), std::string::npos) << cmd << "\n" << o.err;
    }
    EXPECT_EQ(ReadFile(dir / "m.json"), method) << "the method file was written over";
    EXPECT_EQ(ReadFile(dir / "precious.kxr"), precious) << "a refused run changed the file it was to replace";
    EXPECT_FALSE(fs::exists(dir / "new.kxr")) << "a refused run left a file behind";
    for (const auto& e : fs::directory_iterator(dir.Path()))
        EXPECT_EQ(e.path().filename().string().find(".precious"), std::string::npos) << "left behind: " << e.path();
    // Replacing works and leaves nothing beside the file.
    ASSERT_EQ(RunProgram(dir, "ombrel", {"run", m, "-o", (dir / "precious.kxr").string(), "--overwrite"}).status, 0);
    // The finished file ends in .kxr and does not match ".kxr.", which finds names with something
    // after the extension. "-journal" is the suffix SQLite gives its rollback journal.
    for (const auto& e : fs::directory_iterator(dir.Path())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name.find(".kxr.") == std::string::npos && name.find("-journal") == std::string::npos)
            << "left behind: " << name;
    }
    EXPECT_EQ(RunProgram(dir, "ombrel", {"results", "list", (dir / "precious.kxr").string()}).status, 0);
}

// Standards by concentration: a blank (0) gives the solvent's signal alone, not the standard's
// before it; a concentration beyond the simulator's range says so.
TEST(HostCli, ABlankStandardReadsAsABlank) {
    TempDir dir;
    Server server(dir);
    auto args = kSpectralMethod;
    args.push_back((dir / "m.json").string());
    ASSERT_EQ(RunProgram(dir, "ombrel", args).status, 0);
    const std::string m = (dir / "m.json").string();
    // The order of the samples matters: the blank comes after a standard of 10, so a concentration
    // left over from the sample before would show up in it.
    auto run = RunProgram(dir, "ombrel", {"run", m, "-o", (dir / "s.kxr").string(), "--restype", "1", "--sample",
                                          "A=10", "--sample", "Blank=0"});
    ASSERT_EQ(run.status, 0) << run.err;
    auto table = RunProgram(dir, "ombrel", {"results", "export", (dir / "s.kxr").string(), "--no-header", "-o", "-"});
    ASSERT_EQ(table.status, 0) << table.err;
    const auto lines = Lines(table.out);
    ASSERT_GT(lines.size(), 2u);
    const auto head = Fields(lines[0], '\t');
    ASSERT_EQ(head.size(), 7u) << lines[0];  // WL, A x 3 entries, Blank x 3 entries
    double a = 0, blank = 0;
    // Sums a whole curve per sample, so noise in single points matters less. Columns 1 and 4 are
    // the first entry, 340 nm, of A and of the blank.
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto f = Fields(lines[i], '\t');
        if (f.size() != 7) continue;
        a += std::atof(f[1].c_str());
        blank += std::atof(f[4].c_str());
    }
    EXPECT_GT(a, 0);
    // The solvent has a signal of its own, so the blank need not be zero. Had the standard's
    // concentration stayed in force, the two sums would be about equal and miss this limit of one
    // half.
    EXPECT_LT(blank, a / 2) << "the blank read like the standard before it";
    // 1.7e308 still fits a double, whose largest value is about 1.798e308, so it passes as a
    // number. The refusal comes during the run and gives status 1, unlike "Q=lots" above, which is
    // bad usage and gives 2.
    auto huge = RunProgram(dir, "ombrel", {"run", m, "-o", (dir / "h.kxr").string(), "--restype", "1", "--sample", "A=1.7e308"});
    EXPECT_EQ(huge.status, 1) << huge.err;
    EXPECT_NE(huge.err.find("outside the range"), std::string::npos) << huge.err;
    EXPECT_NE(huge.err.find("SimFactor"), std::string::npos) << huge.err;
}

// The wavelength axis of a method and the instrument's scan always agree: for every accepted
// method the rows of the axis are the points measured and each x is the wavelength the
// instrument measured it at; settings the scan commands cannot carry are refused with the field
// and the granularity.
TEST(HostCli, TheWavelengthAxisIsTheInstrumentsScan) {
    TempDir dir;
    // The trace is the instrument's side of the comparison: the scan settings are read back from
    // it and not from the method, so an error in the method's own axis cannot cancel itself out.
    Server server(dir, "max", {"--trace", (dir / "trace.txt").string()});
    struct Case {
        const char *start, *end, *step;
        std::string refusal;  // empty: accepted
    };
    // In 400.3 to 410.1 by 0.7 there are 14 whole steps, so 15 points. 400 to 401 by 0.6 is 1.67
    // steps, and the refusal names the ends on either side, 400.6 and 401.2. In the same way 420.3
    // lies 40.6 steps of 0.5 from 400, between 420 and 420.5.
    const Case cases[] = {
        {"400", "420", "0.5", ""},        {"400", "420.2", "0.5", ""},   {"400.3", "410.1", "0.7", ""},
        {"400", "401.2", "0.6", ""},      {"250.1", "263.1", "1.3", ""}, {"400", "420", "5", ""},
        {"400", "430", "0.75", "Scan Step 0.75 nm: takes steps of 0.1 nm"},
        {"400.25", "420", "0.5", "Scan Start 400.25 nm: takes steps of 0.1 nm"},
        {"400", "420.05", "0.5", "Scan End 420.05 nm"},
        {"400", "420.3", "0.5", "end at 420 nm or 420.5 nm"},
        {"400", "401", "0.6", "end at 400.6 nm or 401.2 nm"},
    };
    // Goes through the whole trace and keeps the last match, because one server serves all the
    // cases and only the latest run counts. The value starts after "Set ", the key and "=", hence
    // the key's length plus 5. The result is NaN if the key does not occur.
    auto traced = [&](const std::string& key) {
        double v = std::nan("");
        for (const auto& line : Lines(ReadFile(dir / "trace.txt")))
            if (const auto at = line.find("Set " + key + "="); at != std::string::npos)
                v = std::atof(line.c_str() + at + key.size() + 5);
        return v;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " " + c.end + " " + c.step);
        const fs::path m = dir / "g.json";
        // The path is reused by all the cases, so the method of the case before is removed first
        // and cannot be run by mistake.
        fs::remove(m);
        // The sweep from 340 to 340 gives a single entry, so the exported table has exactly two
        // columns, the wavelength and one intensity.
        auto made = RunProgram(dir, "ombrel", {"method", "new", "--module", "spectral", "--set", std::string("WLStart=") + c.start,
                                               "--set", std::string("WLEnd=") + c.end, "--set", std::string("WLStep=") + c.step,
                                               "--sweep", "ExWl:340:340:10", "-o", m.string()});
        if (!c.refusal.empty()) {
            EXPECT_EQ(made.status, 2) << made.err;
            EXPECT_NE(made.err.find(c.refusal), std::string::npos) << made.err;
            continue;
        }
        ASSERT_EQ(made.status, 0) << made.err;
        const fs::path r = dir / "g.kxr";
        auto run = RunProgram(dir, "ombrel", {"run", m.string(), "-o", r.string(), "--overwrite"});
        ASSERT_EQ(run.status, 0) << run.err;
        const double start = traced("Scan.Start"), end = traced("Scan.End"), interval = traced("Scan.Interval");
        // The small term keeps a quotient that falls just below a whole number from losing a
        // point: (401.2 - 400) / 0.6 should be 2 but may come out slightly less in binary. The + 1
        // counts the starting point, giving 3 here.
        const int points = static_cast<int>(std::floor((end - start) / interval + 1e-9)) + 1;
        auto table = RunProgram(dir, "ombrel", {"results", "export", r.string(), "--no-header", "-o", "-"});
        ASSERT_EQ(table.status, 0) << table.err;
        const auto lines = Lines(table.out);
        ASSERT_EQ(static_cast<int>(lines.size()) - 1, points) << "axis rows against points the instrument measured";
        for (int i = 1; i <= points; ++i) {
            const auto f = Fields(lines[static_cast<size_t>(i)], '\t');
            ASSERT_EQ(f.size(), 2u) << lines[static_cast<size_t>(i)];
            EXPECT_NEAR(std::atof(f[0].c_str()), start + (i - 1) * interval, 1e-6) << "row " << i;
            EXPECT_FALSE(f[1].empty()) << "row " << i << " has no intensity";
        }
    }
}

// Names reach the terminal escaped: a sample name with a line break and escape sequences can
// neither forge a row of the list nor drive the terminal.
TEST(HostCli, NamesReachTheTerminalEscaped) {
    TempDir dir;
    Server server(dir);
    auto args = kSpectralMethod;
    args.push_back((dir / "m.json").string());
    ASSERT_EQ(RunProgram(dir, "ombrel", args).status, 0);
    // Holds an escape sequence that clears the screen, a line break followed by text laid out like
    // a row of the list, a tab, and the UTF-8 form of U+009B, a control character that some
    // terminals take as the start of an escape sequence.
    const std::string hostile = "A\x1b[2J\n2  3  1  Forged  yes  99  completed\t\xc2\x9b";
    auto run = RunProgram(dir, "ombrel", {"run", (dir / "m.json").string(), "-o", (dir / "n.kxr").string(), "--sample",
                                          hostile});
    ASSERT_EQ(run.status, 0) << run.err;
    auto list = RunProgram(dir, "ombrel", {"results", "list", (dir / "n.kxr").string()});
    ASSERT_EQ(list.status, 0) << list.err;
    // The name is printed in two places, the progress of the run and the list, and both are
    // checked.
    for (const std::string* text : {&run.err, &list.out}) {
        EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
        EXPECT_EQ(text->find("\xc2\x9b"), std::string::npos) << *text;
    }
    EXPECT_NE(list.out.find("A\\x1B[2J\\n2  3  1  Forged  yes  99  completed\\t\\u009B"), std::string::npos) << list.out;
    int rows = 0;
    // Adds 1 for each line that contains the word. Exactly one means the forged text stayed inside
    // the row of the real sample.
    for (const auto& line : Lines(list.out)) rows += line.find("Forged") != std::string::npos;
    EXPECT_EQ(rows, 1) << list.out;
    EXPECT_EQ(Lines(list.out).size(), 5u) << "three header lines, the column heads, one sample:\n" << list.out;
}

TEST(HostCli, AnInstrumentFailureExitsWith1AndIsRecorded) {
    TempDir dir;
    {
        // The inner block ends this server before the offline one starts in the same folder. The
        // method and the older results file need an instrument that works.
        Server server(dir);
        auto args = kSpectralMethod;
        args.push_back((dir / "m.json").string());
        ASSERT_EQ(RunProgram(dir, "ombrel", args).status, 0);
        ASSERT_EQ(RunProgram(dir, "ombrel", {"run", (dir / "m.json").string(), "-o", (dir / "old.kxr").string()}).status, 0);
    }
    Server offline(dir, "max", {"--offline"});
    auto run = RunProgram(dir, "ombrel", {"run", (dir / "m.json").string(), "-o", (dir / "r.sqlite").string()});
    // Status 1 means the run itself failed, as opposed to 2 for bad usage. The results file is
    // still written and can be listed, with the failure as its outcome.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("Instrument is offline"), std::string::npos) << run.err;
    auto list = RunProgram(dir, "ombrel", {"results", "list", (dir / "r.sqlite").string()});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("Outcome    failed: Instrument is offline"), std::string::npos) << list.out;
    // A run that measured nothing does not replace an older file.
    const std::string old = ReadFile(dir / "old.kxr");
    auto again = RunProgram(dir, "ombrel", {"run", (dir / "m.json").string(), "-o", (dir / "old.kxr").string(), "--overwrite"});
    EXPECT_EQ(again.status, 1) << again.err;
    EXPECT_EQ(ReadFile(dir / "old.kxr"), old) << "a run that measured nothing replaced the older file";
    for (const auto& e : fs::directory_iterator(dir.Path()))
        EXPECT_EQ(e.path().filename().string().find(".old.kxr."), std::string::npos) << "left behind: " << e.path();
}

// The server that `method new` starts only describes the instrument: it must be gone by the time
// the run that follows asks for a speed of its own.
TEST(HostCli, AServerStartedForANewMethodLeavesTheRunItsOwnSpeed) {
    TempDir dir;
    const fs::path socketPath = dir / "auto.sock";
    // No Server object here: the programs have to start a server themselves, and this variable
    // puts its socket where the test can watch it.
    setenv("DRAV_SOCKET", socketPath.c_str(), 1);
    // Removes values the test's caller may have set, which would otherwise decide the speed and
    // the lifetime of the server in place of the programs.
    unsetenv("DRAV_SIM_SPEED");
    unsetenv("DRAV_IDLE_EXIT");
    const std::vector<std::string> method{"method", "new", "--module", "spectral", "--set", "WLStart=400", "--set",
                                          "WLEnd=420", "--set", "WLStep=2", "--sweep", "ExWl:340:350:5", "-o",
                                          (dir / "m.json").string()};
    ASSERT_EQ(RunProgram(dir, "ombrel", method).status, 0);
    // A server removes its socket when it ends (connecting to look would keep it busy).
    bool gone = false;
    // Waits at most about 5 seconds (500 times 10 ms) and ends as soon as the socket file is gone.
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = !fs::exists(socketPath);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "the server of method new is still there";
    setenv("DRAV_IDLE_EXIT", "0.5", 1);  // the run's own server does not outlive the test
    auto run = RunProgram(dir, "ombrel", {"run", (dir / "m.json").string(), "-o", (dir / "r.sqlite").string(), "--speed", "max"});
    // The variables belong to the whole test process, so later tests would pass them on to the
    // programs they start.
    unsetenv("DRAV_IDLE_EXIT");
    unsetenv("DRAV_SOCKET");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("running already"), std::string::npos) << run.err;
}

TEST(HostCli, CtrlCStopsTheRunKeepingTheStoredEntries) {
    TempDir dir;
    // Slow enough that the first sample lasts several commits (the file takes entries within a second).
    Server server(dir, "5");
    // 400 to 440 by 2 makes 21 points and 340 to 380 by 5 makes 9 entries, so two samples give the
    // 18 entries in the message awaited below and a full sample holds 189 values.
    const std::vector<std::string> method{"method", "new", "--module", "spectral", "--set", "WLStart=400", "--set",
                                          "WLEnd=440", "--set", "WLStep=2", "--sweep", "ExWl:340:380:5", "-o",
                                          (dir / "m.json").string()};
    ASSERT_EQ(RunProgram(dir, "ombrel", method).status, 0);
    const fs::path err = dir / "run.err";
    // Spawn and not RunProgram, because the test needs the process id while the run is still
    // going, to send it the signal.
    pid_t pid = Spawn({(BinDir() / "ombrel").string(), "run", (dir / "m.json").string(), "-o",
                       (dir / "r.sqlite").string(), "--sample", "S1", "--sample", "S2"},
                      dir / "run.out", err);
    // Interrupt once two entries are announced.
    bool announced = false;
    // Reads the growing stderr file again every 10 ms, 3000 times at most, so a run that announces
    // nothing fails the test after about 30 seconds instead of hanging it.
    for (int i = 0; i < 3000 && !announced; ++i) {
        announced = ReadFile(err).find("entry 2/18 stored") != std::string::npos;
        if (!announced) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(announced) << ReadFile(err);
    kill(pid, SIGINT);
    // 130 is 128 plus 2, the number of SIGINT, as shells report a program ended by Ctrl-C.
    EXPECT_EQ(Wait(pid, 60), 130) << ReadFile(err);
    auto list = RunProgram(dir, "ombrel", {"results", "list", (dir / "r.sqlite").string()});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("Outcome    stopped"), std::string::npos) << list.out;
    auto rows = Lines(list.out);
    ASSERT_EQ(rows.size(), 5u) << "the second sample was never started\n" << list.out;
    auto f = Fields(rows[4], ' ');
    f.erase(std::remove(f.begin(), f.end(), std::string()), f.end());
    ASSERT_EQ(f.size(), 7u) << rows[4];
    const int values = std::stoi(f[5]);
    // At least the two announced entries, 42 values, must be there. More may have been stored
    // between the announcement and the signal, so the exact count is open: any multiple of 21
    // below the full 189 is accepted.
    EXPECT_GE(values, 2 * 21) << "the announced entries are in the file";
    EXPECT_LT(values, 9 * 21);
    EXPECT_EQ(values % 21, 0) << "only whole entries are stored";
    EXPECT_EQ(f[6], "stopped");

    // The run as a person reads it says which entry was lost.
    auto show = RunProgram(dir, "ombrel", {"results", "show", (dir / "r.sqlite").string()});
    ASSERT_EQ(show.status, 0) << show.err;
    // The expected sentence is built from the count found in the file. With 42 values two entries
    // are kept, so the run stopped at entry 3, ExWl 340 + 5 * 2 = 350.0 nm, and entries 1-2 of 9
    // are stored.
    const int kept = values / 21;
    EXPECT_NE(show.out.find("Sweep       ExWl 340 ... 380 step 5: 9 entries"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("Sample 1 (S1): stopped at entry " + std::to_string(kept + 1) + " (ExWl " +
                            std::to_string(340 + 5 * kept) + ".0 nm), which was being measured and is not kept; "
                            "entries 1-" + std::to_string(kept) + " of 9 are stored"),
              std::string::npos)
        << show.out;
}
