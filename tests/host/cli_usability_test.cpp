// What a new user meets at the command line: messages that say where a value came from and what
// was meant, a server that follows $DRAV_SOCKET, headers written as the program writes them, the
// method a file holds, and one voice for every message.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/host/HostProcess.h"

using namespace hosttest;

namespace {

// One command line with the exit status and the texts it must produce. An empty `says` leaves just
// the status and the form of the stderr lines to be checked. `usageHint` matters with status 2
// alone; the cases that name an unwritable table or plot turn it off.
struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> says;  // on stderr, or on stdout for a command that succeeds
    bool usageHint = true;          // with status 2: the message ends with the hint to the help
};

// Joins with plain spaces and no quoting, which is enough because the result labels failures; the
// program itself gets the argument vector.
std::string CommandOf(const std::vector<std::string>& args) {
    std::string cmd = "ombrel";
    for (const auto& a : args) cmd += " " + a;
    return cmd;
}

// Runs the cases in order in one directory, so a case may read a file that an earlier one wrote.
// The checks are EXPECTs: a failed case is reported with its command line and the rest still run.
void RunCases(const TempDir& dir, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        auto o = RunProgram(dir, "ombrel", c.args);
        const std::string cmd = CommandOf(c.args);
        EXPECT_EQ(o.status, c.status) << cmd << "\n" << o.err;
        for (const auto& text : c.says) {
            // Both streams are searched as one string, so a case need not say where its text
            // appears.
            EXPECT_NE((o.err + o.out).find(text), std::string::npos) << cmd << "\nwants: " << text << "\n" << o.err << o.out;
        }
        // One voice: every line of a message starts with the program's name.
        std::istringstream lines(o.err);
        for (std::string line; std::getline(lines, line);) {
            // Blank lines and lines that open with '[' are exempt from the prefix rule.
            if (!line.empty() && line[0] != '[') {
                // Searching backwards from position 0 can match nowhere but at the start, so the
                // result is 0 or npos.
                EXPECT_EQ(line.rfind("ombrel: ", 0), 0u) << cmd << "\n" << line;
            }
        }
        if (c.status == 2 && c.usageHint) {
            EXPECT_NE(o.err.find("Run with --help for usage\n"), std::string::npos) << cmd << "\n" << o.err;
        }
    }
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the next command reads it. Existing content is replaced; a missing parent directory is
// not created.
void Write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

}  // namespace

TEST(HostCliUsability, EntryErrorsSayWhereAndSuggestTheKeyMeant) {
    TempDir dir;
    Server server(dir);
    Write(dir / "entries.csv", "ExWl,Voltage\n350,600\n3000,600\nabc,700\n");
    // Captions, odd capitals and semicolons in place of keys and commas: the method made from this
    // must still show ExWl, EmWl, Voltage.
    Write(dir / "captions.csv", "Ex.WL [nm];em.wl;VOLTAGE\n340;450;600\n350;450;700\n");
    Write(dir / "unknown.csv", "Ex.WL [nm],Colour\n350,red\n");
    // A key and a caption that differ as text but name the same parameter.
    Write(dir / "twice.csv", "ExWl,Ex.WL [nm]\n350,360\n");
    const std::string x = (dir / "x.json").string();
    // The order matters at the end: captions.json is made by one case and shown by the next.
    const std::vector<Case> cases{
        {{"method", "new", "--module", "spectral", "--entries", (dir / "entries.csv").string(), "-o", x},
         2,
         {"Invalid entry detected: ", "entries.csv line 3, ExWl: \"3000\" is outside [200;800]",
          "entries.csv line 4, ExWl: \"abc\" is not a number"}},
        {{"method", "new", "--module", "spectral", "--sweep", "ExWl:240:450:0", "-o", x},
         2,
         {"Invalid entry detected: --sweep ExWl:240:450:0, step: \"0\" is not above 0"}},
        {{"method", "new", "--module", "spectral", "--sweep", "ExWl:100:450:5", "-o", x},
         2,
         {"--sweep ExWl:100:450:5, start: \"100\" is outside [200;800]"}},
        {{"method", "new", "--module", "spectral", "--set", "WLStep=0", "-o", x},
         2,
         {"Invalid entry detected: --set, WLStep: \"0\" is outside [.5;5]"}},
        {{"method", "new", "--module", "spectral", "--set", "WLStrat=250", "-o", x}, 2, {"did you mean WLStart?"}},
        {{"method", "new", "--module", "spectral", "--set", "exslt=5", "-o", x}, 2, {"did you mean ExSlit?"}},
        {{"method", "new", "--module", "spectral", "--sweep", "ExWll:240:450:5", "-o", x}, 2, {"did you mean ExWl?"}},
        {{"method", "new", "--module", "intensity", "--entries", (dir / "unknown.csv").string(), "-o", x},
         2,
         {"unknown.csv line 1: \"Colour\" is not a sweepable parameter",
          "ExWl (used), EmWl, ExSlit, EmSlit, EmCutFilter, ExFilter, EmFilter, Voltage, IntTime, Temp, Time, PhosDelay"}},
        {{"method", "new", "--module", "intensity", "--entries", (dir / "twice.csv").string(), "-o", x},
         2,
         {"twice.csv line 1: \"ExWl\" and \"Ex.WL [nm]\" both name ExWl"}},
        {{"method", "new", "--module", "intensity", "--entries", (dir / "captions.csv").string(), "-o",
          (dir / "captions.json").string()},
         0,
         {"wrote"}},
        {{"method", "show", (dir / "captions.json").string()}, 0, {"Entries\tExWl, EmWl, Voltage: 2 entries\n"}},
    };
    RunCases(dir, cases);
    // Each refused command was given x as its output, so a file here would mean that one wrote
    // before it had checked its input.
    EXPECT_FALSE(fs::exists(x));
}

TEST(HostCliUsability, MethodShowTellsTheSweepAlsoOfAResultsFile) {
    TempDir dir;
    Server server(dir);
    const std::string m = (dir / "m.json").string(), r = (dir / "r.sqlite").string();
    // m.json is written twice. The first sweep gives (450 - 240) / 5 + 1 = 43 entries and is just
    // shown; the second gives (350 - 340) / 10 + 1 = 2, which keeps the run short. The same
    // wording is then expected from the results file.
    const std::vector<Case> cases{
        {{"method", "new", "--module", "spectral", "--set", "WLStart=400", "--set", "WLEnd=420", "--sweep",
          "ExWl:240:450:5", "-o", m},
         0,
         {}},
        {{"method", "show", m}, 0, {"Scan Start\t400\n", "Sweep\tExWl 240 ... 450 step 5: 43 entries\n"}},
        {{"method", "new", "--module", "spectral", "--set", "WLStart=400", "--set", "WLEnd=420", "--sweep",
          "ExWl:340:350:10", "-o", m},
         0,
         {}},
        {{"run", m, "-o", r, "--speed", "max"}, 0, {}},
        {{"method", "show", r}, 0, {"Scan End\t420\n", "Sweep\tExWl 340 ... 350 step 10: 2 entries\n"}},
        {{"method", "show", "--tables", r}, 0, {"340.0\n350.0\n"}},
    };
    RunCases(dir, cases);
}

TEST(HostCliUsability, UsageErrorsAndUnwritableFilesSpeakInOneVoice) {
    TempDir dir;
    Server server(dir);
    const std::string m = (dir / "m.json").string();
    // An ASSERT, because the run cases below take this method as input and would fail for the
    // wrong reason without it.
    ASSERT_EQ(RunProgram(dir, "ombrel", {"method", "new", "--module", "intensity", "--sweep", "ExWl:340:350:10", "-o", m})
                  .status,
              0);
    // Mode 0500 lets the owner list and enter the directory but not create files in it.
    fs::create_directory(dir / "locked");
    ::chmod((dir / "locked").c_str(), 0500);
    const bool root = ::geteuid() == 0;  // root writes anywhere
    // A results path that cannot be created still earns the usage hint, a table or plot path does
    // not. The --table case is also the one that names r.sqlite in the directory itself, which the
    // export case below reads, so it has to come first.
    std::vector<Case> cases{
        {{}, 2, {"ombrel: A subcommand is required. Run with --help for usage"}},
        {{"run", m}, 2, {"ombrel: --output is required. Run with --help for usage"}},
        {{"method", "new", "--module", "spectral", "-o", (dir / "no" / "such" / "m.json").string()},
         2,
         {"No such file or directory"}},
        {{"run", m, "-o", (dir / "no" / "r.sqlite").string()}, 2, {"r.sqlite': cannot be created (No such file or directory)"}},
        {{"run", m, "-o", (dir / "r.sqlite").string(), "--speed", "max", "--table", (dir / "no" / "t.tsv").string()},
         2,
         {"t.tsv: cannot be written (No such file or directory)"},
         false},
        {{"run", m, "-o", (dir / "r2.sqlite").string(), "--speed", "max", "--plot", (dir / "no" / "p.png").string()},
         2,
         {"p.png: cannot be written (No such file or directory)"},
         false},
    };
    // Permission bits do not hold root back, so as root the export would succeed and the case is
    // left out.
    if (!root)
        cases.push_back({{"results", "export", (dir / "r.sqlite").string(), "-o", (dir / "locked" / "t.tsv").string()},
                         2,
                         {"cannot be written (Permission denied)"}});
    // Failed EXPECTs do not leave the test, so the mode is restored below even when a case fails.
    RunCases(dir, cases);
    ::chmod((dir / "locked").c_str(), 0700);
}

TEST(HostCliUsability, TheServerListensOnDravSocket) {
    TempDir dir;
    const fs::path socketPath = dir / "own.sock";
    // Set before Spawn so that the server inherits it, and the later command too.
    setenv("DRAV_SOCKET", socketPath.c_str(), 1);
    pid_t pid = Spawn({(BinDir() / "ombrel").string(), "server", "--speed", "max", "--idle-exit", "30"},
                      dir / "server.out", dir / "server.err");
    bool there = false;
    // Up to 500 looks 10 ms apart, about 5 s, ending as soon as the socket file appears.
    for (int i = 0; i < 500 && !there; ++i) {
        there = fs::exists(socketPath);
        if (!there) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Not an ASSERT: leaving here would skip the kill and the unsetenv below.
    EXPECT_TRUE(there) << ReadFile(dir / "server.err");
    // The next command finds that server, at its speed, and starts no other.
    auto made = RunProgram(dir, "ombrel", {"method", "new", "--module", "intensity", "-o", (dir / "m.json").string()});
    EXPECT_EQ(made.status, 0) << made.err;
    kill(pid, SIGTERM);
    // SIGTERM has to end in an orderly exit with status 0, not in death by the signal.
    EXPECT_EQ(Wait(pid, 30), 0);
    // The environment belongs to the whole test process, so the variable would otherwise reach
    // tests that run later in it.
    unsetenv("DRAV_SOCKET");
    EXPECT_NE(ReadFile(dir / "server.err").find("listening on " + socketPath.string()), std::string::npos);
}

// The stop's message says which entries the file holds, as the file itself tells.
TEST(HostCliUsability, AStopSaysWhatItKept) {
    TempDir dir;
    Server server(dir, "5");
    const std::string m = (dir / "m.json").string(), r = (dir / "r.sqlite").string();
    // 340 to 380 in steps of 5 is 9 entries, 18 for the two samples; 400 to 440 in steps of 2 is
    // 21 points per entry. The texts and the division below rest on these numbers.
    ASSERT_EQ(RunProgram(dir, "ombrel", {"method", "new", "--module", "spectral", "--set", "WLStart=400", "--set",
                                         "WLEnd=440", "--set", "WLStep=2", "--sweep", "ExWl:340:380:5", "-o", m})
                  .status,
              0);
    const fs::path err = dir / "run.err";
    pid_t pid = Spawn({(BinDir() / "ombrel").string(), "run", m, "-o", r, "--sample", "S1", "--sample", "S2"},
                      dir / "run.out", err);
    bool announced = false;
    for (int i = 0; i < 3000 && !announced; ++i) {
        // Waiting for the second stored entry makes sure that the stop comes with something to
        // keep, well before the 18th.
        announced = ReadFile(err).find("entry 2/18 stored") != std::string::npos;
        if (!announced) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(announced) << ReadFile(err);
    kill(pid, SIGINT);
    // 130 is 128 plus SIGINT's number 2, the status shells use for an interrupted command.
    ASSERT_EQ(Wait(pid, 60), 130) << ReadFile(err);
    auto list = RunProgram(dir, "ombrel", {"results", "list", r});
    ASSERT_EQ(list.status, 0) << list.err;
    const auto at = list.out.find("S1    yes   ");
    ASSERT_NE(at, std::string::npos) << list.out;
    // The pattern found above is 12 characters long, so the point count starts right behind it. At
    // 21 points per entry, 63 would mean 3 entries kept.
    const int kept = std::stoi(list.out.substr(at + 12)) / 21;
    const std::string text = ReadFile(err);
    const std::string during = "ombrel: stopped during entry " + std::to_string(kept + 1) + " of 9 of sample 1 of 2: entries 1-" +
                               std::to_string(kept) + " of sample 1 are in " + r + "; entry " + std::to_string(kept + 1) +
                               " was being measured and is not kept\n";
    // The signal may land inside a scan or between two, and the test cannot choose which, so
    // either wording passes. With 3 kept, they are "during entry 4 of 9" and "after entry 3 of 9".
    const std::string after = "ombrel: stopped after entry " + std::to_string(kept) + " of 9 of sample 1 of 2: entries 1-" +
                              std::to_string(kept) + " of sample 1 are in " + r + "\n";
    EXPECT_TRUE(text.find(during) != std::string::npos || text.find(after) != std::string::npos) << text;
}

// `ombrel config` keeps the user's settings; the hosts take them as defaults and hand
// "AutoClearResults" to the plug-ins as the file holds it.
TEST(HostCliUsability, TheUsersConfigurationIsKeptAndUsed) {
    TempDir dir;
    Server server(dir);
    // Points the program at a private configuration. The test does not create the directory, so
    // the first successful `config set` has to.
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    const std::string file = (dir / "config" / "ombrel" / "config.json").string();
    const std::string m = (dir / "m.json").string(), r = (dir / "r.sqlite").string();
    // Used several times with the same output, hence --overwrite.
    const std::vector<std::string> run{"run", m, "-o", r, "--overwrite", "--sample", "A"};
    // A script over one configuration file, in which the order counts. The refused `set` commands
    // must leave the defaults alone, so the first run still labels its sample "A"; after
    // AutoClearResults is off the same run says "r.A". Speed is set while a server is already up,
    // so the run reports that server's speed instead.
    RunCases(dir, {
        {{"config", "list"}, 0, {"# " + file, "AutoClearResults  true", "(default)"}},
        {{"config", "set", "AutoClear", "false"}, 2, {"no setting AutoClear (did you mean AutoClearResults?)"}},
        {{"config", "set", "AutoClearResults", "maybe"}, 2, {"AutoClearResults maybe: true or false"}},
        {{"config", "set", "Speed", "-3"}, 2, {"Speed -3: a positive number or max"}},
        {{"config", "set", "Language", "xx"}, 2, {"no such language (there are de, en)"}},
        {{"config", "set", "Instrument", (dir / "none.json").string()}, 2, {"no such file"}},
        {{"config", "frob"}, 2, {"list, get KEY, set KEY VALUE or unset KEY"}},
        {{"method", "new", "--module", "intensity", "--sweep", "ExWl:340:350:10", "-o", m}, 0, {}},
        {run, 0, {"Measure sample: A\n"}},
        {{"config", "set", "autoclearresults", "off"}, 0, {}},
        {{"config", "get", "AutoClearResults"}, 0, {"false\n"}},
        {run, 0, {"Measure sample: r.A\n"}},  // results of several containers stay apart
        {{"config", "set", "Language", "de"}, 0, {}},
        {{"config", "set", "Speed", "20"}, 0, {}},
        {{"method", "new", "--module", "spectral", "-o", (dir / "s.json").string()}, 0, {}},
        {{"method", "show", (dir / "s.json").string()}, 0, {"Scan-Anfang\t"}},
        {run, 0, {"the instrument server was running already at speed max; the run follows it"}},
        {{"config", "unset", "Language"}, 0, {}},
        {{"config", "list"}, 0, {"Language          -            (default)", "Speed             20 "}},
    });
    // "off" was typed under a lower-case key; the file must hold the proper key and a JSON false.
    EXPECT_NE(ReadFile(file).find("\"AutoClearResults\": false"), std::string::npos) << ReadFile(file);
    // A value written by hand that is no switch reaches the module, which refuses it; a key of
    // another version stays in the file.
    Write(file, "{\"AutoClearResults\": \"maybe\", \"Colours\": [1, 2]}");
    // The run ends with 1, since the module refuses the value, while mistakes at the command line
    // end with 2. The last `set` makes the program rewrite the file.
    RunCases(dir, {{run, 1, {"SetupModule: The user setting has no valid value: AutoClearResults = maybe"}},
                   {{"config", "get", "Colour"}, 2, {"no setting Colour"}},
                   {{"config", "set", "Speed", "5"}, 0, {}}});
    EXPECT_NE(ReadFile(file).find("\"Colours\": ["), std::string::npos) << ReadFile(file);
    // JSON cut off in the middle: `set` refuses it, while `list` still succeeds and says that it
    // falls back on the defaults.
    Write(file, "{\"Speed\": ");
    RunCases(dir, {{{"config", "set", "Speed", "5"}, 2, {"config.json: not valid JSON"}},
                   {{"config", "list"}, 0, {"the defaults apply"}}});
    setenv("XDG_CONFIG_HOME", "/nonexistent/ombrel-tests-config", 1);  // as the test environment has it
}
