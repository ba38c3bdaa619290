// Hostile method files run with `ombrel run` against a drav-server with a command trace: each
// gives an error or a sound result, never a crash or a hang, and the instrument gets no command
// the method did not ask for: nothing outside the command grammar (so no second command smuggled
// in through "=", ";" or a line break), and no value that is not in the file (or, for a setting
// the file leaves out, the module's own default).
//
// The small files are in tests/system/hostile_methods; the large ones are written by the test.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "platform/framework/AcqData.h"
#include "platform/framework/ErrorService.h"
#include "tests/system/system_support.h"

namespace systest {
namespace {

using json = nlohmann::json;

const fs::path kFiles = fs::path(KX_SOURCE_DIR) / "tests/system/hostile_methods";

// The cast to unsigned char matters here: tolower is undefined for a negative char, and method
// files may carry bytes above 127.
std::string Lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// What a method file asks for, key by key (lower case): numbers and texts from the parameters and
// from every column of every table.
struct Asked {
    // A key can stand in both maps when its cells mix numbers and texts. Repeated numbers are kept
    // as they come, and NaN may be among them.
    std::map<std::string, std::vector<double>> numbers;
    std::map<std::string, std::set<std::string>> texts;
    // Keys set up in the parameters. AskedFor gives these no allowance for a default, since the
    // file states the first value itself.
    std::set<std::string> inParams;
    // Mutable so that AskedFor can mark a key through a const reference. The marks belong to one
    // run: reusing the same Asked for a second run would leave its swept keys without their
    // allowance.
    mutable std::set<std::string> defaults;  // keys whose default value was seen
    bool Has(const std::string& key) const { return numbers.count(key) || texts.count(key); }
};

// Files a value by its JSON type. An object with a text under "number" counts as NaN whatever that
// text says. A null, a boolean or another object still creates the key, with no value added, so
// the key is known but this value can't justify a command.
void Note(Asked& a, const std::string& key, const json& v) {
    const std::string k = Lower(key);
    if (v.is_number()) a.numbers[k].push_back(v.get<double>());
    else if (v.is_string()) a.texts[k].insert(Lower(v.get<std::string>()));
    else if (v.is_object() && v.contains("number") && v["number"].is_string()) a.numbers[k].push_back(std::nan(""));
    else a.texts[k];  // asked for, with a value that is neither (never a legitimate one)
}

// Reads the file without relying on its shape, because the inputs are broken on purpose: each
// level is checked for type before it is entered, and what doesn't fit is skipped. A file that is
// no JSON object gives an empty Asked, with which AskedFor accepts any value.
Asked ReadAsked(const fs::path& file) {
    Asked a;
    // The last argument turns exceptions off. A syntax error then gives a discarded value, which
    // fails the is_object check below.
    json doc = json::parse(ReadFile(file), nullptr, false);
    if (!doc.is_object()) return a;
    if (doc.contains("params") && doc["params"].is_array())
        for (const auto& p : doc["params"])
            if (p.is_object() && p.contains("desc") && p["desc"].is_object() && p["desc"].contains("key") &&
                p["desc"]["key"].is_string())
            {
                // A parameter without a "value" is noted as null. Its key is then known with
                // nothing to match, so a command that sets it is reported unless a table column
                // supplies the value.
                Note(a, p["desc"]["key"].get<std::string>(), p.value("value", json()));
                a.inParams.insert(Lower(p["desc"]["key"].get<std::string>()));
            }
    if (doc.contains("tables") && doc["tables"].is_array())
        for (const auto& t : doc["tables"]) {
            if (!t.is_object() || !t.contains("columns") || !t["columns"].is_array()) continue;
            const auto& cols = t["columns"];
            // Cells belong to columns by position. A column without a usable key is skipped while
            // the index still advances, so the later columns keep their own cells, and a row that
            // is too short just adds nothing.
            for (size_t c = 0; c < cols.size(); ++c) {
                if (!cols[c].is_object() || !cols[c].contains("key") || !cols[c]["key"].is_string()) continue;
                const std::string key = cols[c]["key"].get<std::string>();
                if (t.contains("rows") && t["rows"].is_array())
                    for (const auto& r : t["rows"])
                        if (r.is_array() && c < r.size()) Note(a, key, r[c]);
            }
        }
    return a;
}

// True only when strtod uses up the whole text: "350" passes, "350;1" and the empty text fail.
// "nan" and "inf" pass too, so the caller has to compare the value. The output is written even
// when the result is false.
bool NumberText(const std::string& text, double& v) {
    char* end = nullptr;
    v = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0';
}

// The tolerance is half a step of the second decimal plus a little for rounding: 300.125 sent as
// 300.13 is off by 0.005 and matches, while 300.14 is off by 0.015 and doesn't. An empty list
// matches nothing.
bool Matches(const std::vector<double>& values, double v) {
    for (double m : values) {
        // NaN compares unequal even to itself, so it needs this test of its own. With NaN on one
        // side only, the comparison below is false and the value doesn't match.
        if (std::isnan(m) && std::isnan(v)) return true;
        // Sent with one or two decimals.
        if (std::fabs(m - v) <= 0.0051 + 1e-9 * std::fabs(m)) return true;
    }
    return false;
}

// A value for `key` that the file asked for; keys the file leaves out take the module's default.
bool AskedFor(const Asked& a, const std::string& key, const std::string& value) {
    const std::string k = Lower(key);
    if (!a.Has(k)) return true;
    // A key that appears only in a table may be sent once with a value the file doesn't have. With
    // ExWl swept over 300 and 310, the commands 350, 300, 310 pass: 350 uses up the allowance and
    // the others match. A second 350 would fail.
    if (!a.inParams.count(k) && a.defaults.count(k) == 0) {
        // Swept but not set up: the panel's own value comes first, once.
        a.defaults.insert(k);
        // The key is already marked at this point, so the allowance goes with the first value
        // sent, even if that value is one of the file's own.
        double v = 0;
        const bool asked = (a.numbers.count(k) && NumberText(value, v) && Matches(a.numbers.at(k), v)) ||
                           (a.texts.count(k) && a.texts.at(k).count(Lower(value)));
        if (!asked) return true;
    }
    double v = 0;
    if (a.numbers.count(k) && NumberText(value, v) && Matches(a.numbers.at(k), v)) return true;
    // Texts are compared in lower case on both sides, so a choice that the file spells in another
    // case still counts as asked for.
    return a.texts.count(k) && a.texts.at(k).count(Lower(value));
}

// The module's own settings derived from the scan entries of the method.
const std::map<std::string, std::string> kDerived = {
    {"scan.start", "wlstart"}, {"scan.end", "wlend"}, {"scan.interval", "wlstep"}, {"scan.speed", "wlspeed"}};

// Everything wrong with the commands of one run; empty when they are all sound.
std::vector<std::string> Unasked(const std::vector<TraceLine>& commands, const Asked& a, int samples) {
    std::vector<std::string> wrong;
    std::vector<double> positions = {350.0, 450.0};  // the panel's wavelengths when the file has none
    // SetM carries no key, so its two wavelengths are checked against one pool of all positions
    // the file names. This shows that both numbers come from the file or the panel, not which key
    // each came from.
    for (const char* k : {"exwl", "emwl", "wlstart", "wlfixed"})
        if (a.numbers.count(k)) positions.insert(positions.end(), a.numbers.at(k).begin(), a.numbers.at(k).end());
    int simFactors = 0;
    for (const auto& t : commands) {
        const std::string& c = t.command;
        // Captures the current command by reference, so it must not outlive this pass of the loop.
        auto bad = [&](const std::string& why) { wrong.push_back(c + " (" + t.error + "): " + why); };
        // The verdict comes from the error noted in the trace for the command. This test stands
        // before the early exits below so that it covers commands without an argument too.
        for (const char* e : {"DrAV:Malformed", "DrAV:UnknownKey", "DrAV:UnknownCommand"})
            if (t.error == e) bad("outside the command grammar");
        const size_t sp = c.find(' ');
        if (sp == std::string::npos) continue;
        const std::string verb = c.substr(0, sp), rest = c.substr(sp + 1);
        if (rest.find(' ') != std::string::npos) bad("a second word (a line break in the trace)");
        if (verb == "Get" || verb == "Enable" || verb == "Run") continue;
        const size_t eq = rest.find('=');
        if (eq == std::string::npos) continue;
        // The split is at the first "=", so a further one stays in the value. "ExWl=350=1" gives
        // the value "350=1", which is no number and can't match a numeric entry.
        const std::string key = rest.substr(0, eq), value = rest.substr(eq + 1);
        if (verb == "SetM") {
            // Expects two numbers around one semicolon, as in "350;450". A second semicolon stays
            // in the right half, where NumberText rejects it, so nothing can be appended to the
            // pair.
            const size_t semi = value.find(';');
            double ex = 0, em = 0;
            if (semi == std::string::npos || !NumberText(value.substr(0, semi), ex) ||
                !NumberText(value.substr(semi + 1), em) || !Matches(positions, ex) || !Matches(positions, em))
                bad("a wavelength the method does not give");
            continue;
        }
        const std::string k = Lower(key);
        // Simulation factors are counted here instead of compared with the file. The check after
        // the loop allows at most one for each sample.
        if (k == "simfactor") {
            ++simFactors;
            continue;
        }
        if (k == "lamp" && (value == "On" || value == "Off")) continue;  // switched for each scan
        if (k == "scan.type") continue;
        // These keys have other names in the file: "scan.interval=0.5" is looked up as wlstep and
        // passes if the file gives 0.5 there. Without the mapping the file would not know the key,
        // and AskedFor would let any value through.
        if (auto d = kDerived.find(k); d != kDerived.end()) {
            if (!AskedFor(a, d->second, value)) bad("not the method's " + d->second);
            continue;
        }
        if (!AskedFor(a, key, value)) bad("a value the method does not give");
    }
    if (simFactors > samples) wrong.push_back(std::to_string(simFactors) + " simulation factors for " + std::to_string(samples) + " samples");
    return wrong;
}

// The expected end of a run by exit code: 2 for Refused, 1 for InstrumentError, 0 for Completes,
// and 0 or 1 for EitherEnd.
enum class Outcome { Refused, InstrumentError, Completes, EitherEnd };

struct HostileCase {
    // Relative to kFiles. It also names the results and message files and the test itself, so a
    // file should be listed once.
    const char* file;
    Outcome outcome;
    const char* says;  // a part of the message, "" when any clear message will do
};

// GoogleTest finds this function through the type's namespace and prints the file name for a
// failing case in place of the raw bytes of the struct.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.file; }

// One server serves all tests of a suite, so its trace keeps growing. A test must note the trace
// length before its run and look only at what comes after.
class HostileMethods : public ::testing::TestWithParam<HostileCase> {
protected:
    // Runs once for each suite, so LargeMethods gets a folder and a server of its own through the
    // same static pointers. The folder comes first because the server is given its path.
    static void SetUpTestSuite() {
        folder = new TempFolder("kx-hostile");
        server = new Server(folder->Path(), "max");
        server->Start();
    }
    static void TearDownTestSuite() {
        // The server goes before the folder it was given. The pointers are then cleared for the
        // next suite that uses them.
        delete server;
        delete folder;
        server = nullptr;
        folder = nullptr;
    }
    static TempFolder* folder;
    static Server* server;
};
TempFolder* HostileMethods::folder = nullptr;
Server* HostileMethods::server = nullptr;

TEST_P(HostileMethods, GiveAnErrorOrASoundRunAndNoCommandTheFileDidNotAskFor) {
    const HostileCase& c = GetParam();
    const fs::path method = kFiles / c.file;
    ASSERT_TRUE(fs::exists(method)) << method;
    // Marks where this run's part of the shared trace begins.
    const size_t traceBefore = server->ReadTrace().size();
    const fs::path results = *folder / (std::string(c.file) + ".kxr");
    const fs::path err = *folder / (std::string(c.file) + ".err");
    const int code = RunOmbrel({"run", method.string(), "-o", results.string(), "--speed", "max", "--overwrite"},
                               server->ClientEnv(), err, Ms(30000));
    const std::string said = ReadFile(err);
    // A code of -1 is read as a run that didn't end within the 30 seconds, and 128 or more as
    // death by a signal. Both stop the test here, since the checks below need a regular end.
    ASSERT_NE(code, -1) << "the run hangs: " << said;
    ASSERT_LT(code, 128) << "the run crashed: " << said;
    switch (c.outcome) {
        case Outcome::Refused: EXPECT_EQ(code, 2) << said; break;
        case Outcome::InstrumentError: EXPECT_EQ(code, 1) << said; break;
        case Outcome::Completes: EXPECT_EQ(code, 0) << said; break;
        case Outcome::EitherEnd: EXPECT_TRUE(code == 0 || code == 1) << said; break;
    }
    // Any end other than success must explain itself on the error output, including the cases that
    // ask for no particular text.
    if (code != 0) {
        EXPECT_NE(said.find("ombrel: "), std::string::npos) << "no message: " << said;
    }
    if (*c.says) {
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }

    auto trace = server->ReadTrace();
    // Drops what earlier tests left in the trace. The min keeps the iterator within the vector
    // should the trace now be shorter than before.
    trace.erase(trace.begin(), trace.begin() + static_cast<std::ptrdiff_t>(std::min(traceBefore, trace.size())));
    const auto commands = Commands(trace);
    // The message with commands.front() is evaluated only when the expectation fails, that is,
    // when there is a first command to show.
    if (code == 2) {
        // Refused input never reaches the instrument.
        EXPECT_TRUE(commands.empty()) << commands.size() << " commands, the first " << commands.front().command;
        // Looks at the whole trace instead of the filtered commands, so that a lock taken without
        // any command after it is noticed too.
        for (const auto& t : trace) EXPECT_NE(t.op, "Lock") << "the instrument was locked for a refused method";
    }
    // Applies to every outcome: a run that ends with an error must not have sent anything unasked
    // on the way either. The 1 is the sample count, which allows one simulation factor.
    for (const auto& w : Unasked(commands, ReadAsked(method), 1)) ADD_FAILURE() << w;
}

// Parts of messages shared by many cases. They are searched for as substrings, so a change of
// wording in the program has to be followed here.
constexpr const char* kBadFile = "Cannot read the method file";
constexpr const char* kInvalid = "Invalid entry detected";
constexpr const char* kNotSweepable = "Not a sweepable parameter";

INSTANTIATE_TEST_SUITE_P(
    Files, HostileMethods,
    ::testing::Values(
        // Files that are no method.
        HostileCase{"file-empty.json", Outcome::Refused, kBadFile},
        HostileCase{"file-not-json.json", Outcome::Refused, kBadFile},
        HostileCase{"file-truncated.json", Outcome::Refused, kBadFile},
        HostileCase{"file-foreign.json", Outcome::Refused, kBadFile},
        HostileCase{"file-later-format.json", Outcome::Refused, "later program version"},
        HostileCase{"file-params-text.json", Outcome::Refused, kBadFile},
        HostileCase{"file-rows-not-arrays.json", Outcome::Refused, kBadFile},
        HostileCase{"file-ragged-row.json", Outcome::Refused, kBadFile},
        HostileCase{"file-unknown-datatype.json", Outcome::Refused, kBadFile},
        HostileCase{"file-unknown-module.json", Outcome::Refused, "no known plug-in"},
        HostileCase{"file-no-axis-table.json", Outcome::Completes, ""},
        // Setup values of the instrument panel.
        HostileCase{"setup-voltage-true.json", Outcome::Refused, kInvalid},
        HostileCase{"setup-phosdelay-false.json", Outcome::Refused, kInvalid},
        HostileCase{"setup-voltage-null.json", Outcome::Refused, kInvalid},
        HostileCase{"setup-voltage-date.json", Outcome::Refused, kInvalid},
        HostileCase{"setup-voltage-text.json", Outcome::Refused, kInvalid},
        HostileCase{"setup-voltage-overflow.json", Outcome::Refused, kInvalid},
        HostileCase{"setup-voltage-injection.json", Outcome::Refused, kInvalid},
        HostileCase{"setup-exwl-nan.json", Outcome::Refused, kInvalid},
        HostileCase{"setup-temp-inf.json", Outcome::Refused, kInvalid},
        HostileCase{"setup-filter-injection.json", Outcome::Refused, kInvalid},
        HostileCase{"setup-filter-linebreak.json", Outcome::Refused, kInvalid},
        HostileCase{"setup-filter-unknown.json", Outcome::Refused, kInvalid},
        HostileCase{"setup-filter-case.json", Outcome::Completes, ""},
        // Scan settings.
        HostileCase{"scan-zero-step.json", Outcome::Refused, kInvalid},
        HostileCase{"scan-negative-step.json", Outcome::Refused, kInvalid},
        HostileCase{"scan-nan-step.json", Outcome::Refused, kInvalid},
        HostileCase{"scan-inf-end.json", Outcome::Refused, kInvalid},
        HostileCase{"scan-text-step.json", Outcome::Refused, kInvalid},
        HostileCase{"scan-huge.json", Outcome::Refused, kInvalid},
        HostileCase{"scan-reversed.json", Outcome::Refused, ""},
        HostileCase{"scan-type-unknown.json", Outcome::Refused, kInvalid},
        HostileCase{"scan-step-off-grain.json", Outcome::Refused, "Scan Step 0.75 nm: takes steps of 0.1 nm"},
        HostileCase{"scan-start-off-grain.json", Outcome::Refused, "Scan Start 360.25 nm: takes steps of 0.1 nm"},
        HostileCase{"scan-end-between-steps.json", Outcome::Refused, "end at 600 nm or 600.5 nm"},
        // The equidistant entry row.
        HostileCase{"sweep-zero-step.json", Outcome::Refused, ""},
        HostileCase{"sweep-reversed.json", Outcome::Refused, ""},
        // The flexible entry list.
        HostileCase{"list-nan-cell.json", Outcome::Refused, kInvalid},
        HostileCase{"list-inf-cell.json", Outcome::Refused, kInvalid},
        HostileCase{"list-text-cell.json", Outcome::Refused, kInvalid},
        HostileCase{"list-bool-cell.json", Outcome::Refused, kInvalid},
        HostileCase{"list-null-cell.json", Outcome::Refused, kInvalid},
        HostileCase{"list-key-equals.json", Outcome::Refused, kNotSweepable},
        HostileCase{"list-key-linebreak.json", Outcome::Refused, kNotSweepable},
        HostileCase{"list-key-simfactor.json", Outcome::Refused, kNotSweepable},
        HostileCase{"list-key-lamp.json", Outcome::Refused, kNotSweepable},
        HostileCase{"list-wide-range.json", Outcome::Refused, kInvalid},
        HostileCase{"list-choice-injection.json", Outcome::Refused, kInvalid},
        HostileCase{"list-format-injection.json", Outcome::Completes, ""},
        HostileCase{"list-no-columns.json", Outcome::Refused, "The entry list is empty"},
        HostileCase{"list-duplicate-column.json", Outcome::Completes, ""},
        HostileCase{"list-voltage-sweep.json", Outcome::Completes, ""},
        HostileCase{"list-time-huge.json", Outcome::EitherEnd, ""},
        HostileCase{"list-time-negative.json", Outcome::EitherEnd, ""},
        HostileCase{"list-phosdelay-huge.json", Outcome::Refused, kInvalid},
        // The intensity module.
        HostileCase{"intensity-key-equals.json", Outcome::Refused, kNotSweepable},
        HostileCase{"intensity-nan-cell.json", Outcome::Refused, kInvalid},
        HostileCase{"intensity-setup-false.json", Outcome::Refused, kInvalid},
        HostileCase{"intensity-time-huge.json", Outcome::EitherEnd, ""}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in these names, so
        // "setup-voltage-true.json" becomes "setup_voltage_true". Two files that differ only in
        // punctuation would clash.
        std::string n = fs::path(info.param.file).stem().string();
        for (auto& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// --- large files, written here ---------------------------------------------------------------

// The method of `base` with its entry table replaced by `entries` rows of `cells` text.
void WriteWithEntries(const fs::path& base, const fs::path& out, int entries, int tableIndex) {
    // The base is read completely before the output is opened, so both may be the same path.
    // Parsing throws on bad JSON here, so the base must be well formed even if its values are not.
    json doc = json::parse(ReadFile(base));
    json rows = json::array();
    // One cell for each row, running from 300 to 699 and then starting again: row 400 holds 300
    // once more. The columns of the base stay as they are, so its table should have a single one.
    for (int i = 0; i < entries; ++i) rows.push_back(json::array({300.0 + i % 400}));
    doc["tables"][static_cast<size_t>(tableIndex)]["rows"] = std::move(rows);
    std::ofstream(out) << doc.dump();
}

class LargeMethods : public HostileMethods {
protected:
    // Runs the file; returns the exit code, the message and the commands the run sent.
    // The time allows for a sanitizer build on a busy machine; a plain build needs a few seconds.
    int Run(const fs::path& method, std::string& said, std::vector<TraceLine>& commands, Ms timeout = Ms(180000)) {
        const size_t before = server->ReadTrace().size();
        const fs::path err = *folder / (method.filename().string() + ".err");
        const int code = RunOmbrel({"run", method.string(), "-o", (*folder / (method.filename().string() + ".kxr")).string(),
                                    "--speed", "max", "--overwrite"},
                                   server->ClientEnv(), err, timeout);
        said = ReadFile(err);
        auto trace = server->ReadTrace();
        trace.erase(trace.begin(), trace.begin() + static_cast<std::ptrdiff_t>(std::min(before, trace.size())));
        commands = Commands(trace);
        return code;
    }
};

TEST_F(LargeMethods, FilesBeyondTheLimitsAreRefusedBeforeTheInstrumentIsTouched) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> write;
        const char* says;
    };
    // Each case goes just past one limit, or far past it, and names the text that shows which
    // limit stopped it. The entry counts bracket the border together with the next test: 65,536 is
    // refused here, 65,535 runs there.
    const Case cases[] = {
        {"more cells than a method may hold",
         [](const fs::path& p) {
             // Written as text, without building the document in memory. The 10,001,000 cells take
             // about 20 MB, far below the 256 MiB file limit, so it is the cell limit that has to
             // answer.
             std::ofstream out(p);
             // 10,001 rows of 1,000 cells, two bytes a cell.
             out << R"({"format":"kx-method/1","name":"n","moduleTag":"Ombrel3D","formatTag":"DRAVOmbrel3D:1.00.00","tables":[{"columns":[],"rows":[)";
             std::string row = "[1";
             // Starts at 1 because the row already holds its first cell.
             for (int c = 1; c < 1000; ++c) row += ",1";
             row += "]";
             for (int r = 0; r < 10'001; ++r) out << (r ? "," : "") << row;
             out << "]}]}";
         },
         "more than 10,000,000 table cells"},
        {"a file of 257 MiB",
         [](const fs::path& p) {
             std::ofstream(p) << "{";
             // The temporary stream above has closed the file by now, so the new size holds. It is
             // 1 MiB over the limit, and the added part reads as zero bytes.
             fs::resize_file(p, (257u << 20));  // sparse: costs no disk
         },
         "256 MiB"},
        {"nesting 100,000 deep",
         [](const fs::path& p) { std::ofstream(p) << std::string(100000, '[') << std::string(100000, ']'); },
         kBadFile},
        {"a million entries", [](const fs::path& p) { WriteWithEntries(kFiles / "list-nan-cell.json", p, 1'000'000, 1); },
         "More entries than a results file can hold"},
        {"one entry more than a results file holds",
         [](const fs::path& p) { WriteWithEntries(kFiles / "intensity-nan-cell.json", p, 65'536, 0); },
         "More entries than a results file can hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = *folder / "large.json";
        c.write(file);
        std::string said;
        std::vector<TraceLine> commands;
        // The time is only recorded, not judged; the bound is the timeout in Run.
        const auto started = std::chrono::steady_clock::now();
        const int code = Run(file, said, commands);
        RecordProperty(std::string("SecondsToRefuse ") + c.name,
                       std::to_string(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()));
        EXPECT_EQ(code, 2) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_TRUE(commands.empty()) << commands.front().command;
        // All cases use the same path, so the file is removed before the next one is written.
        fs::remove(file);
    }
}

// As many entries as a results file holds, each a scan of 401 points: the run starts measuring
// in bounded time and memory, stops when the user asks, and the file holds what was measured.
TEST_F(LargeMethods, TheLongestEntryListRunsAndStopsOnRequest) {
    // The points follow from the scan set below: 400 to 600 nm in steps of 0.5 gives 400 steps and
    // so 401 points. Change one and the other must follow.
    constexpr int kEntries = 65'535, kPoints = 401;
    const fs::path method = *folder / "longest.json";
    {
        json doc = json::parse(ReadFile(kFiles / "list-duplicate-column.json"));
        for (auto& p : doc["params"]) {
            const std::string key = p["desc"]["key"];
            if (key == "WLStart") p["value"] = 400.0;
            if (key == "WLEnd") p["value"] = 600.0;
            if (key == "WLStep") p["value"] = 0.5;
        }
        doc["tables"][0]["rows"] = json::array();
        // Keeps the first column alone, because WriteWithEntries fills in rows of one cell. The
        // document has to be on disk before that call, which reads the same path again.
        doc["tables"][1]["columns"] = json::array({doc["tables"][1]["columns"][0]});
        std::ofstream(method) << doc.dump();
        WriteWithEntries(method, method, kEntries, 1);
    }
    const fs::path results = *folder / "longest.kxr";
    const size_t before = server->ReadTrace().size();
    OmbrelRun run = StartOmbrel({"run", method.string(), "-o", results.string(), "--speed", "max", "--overwrite"},
                                server->ClientEnv(), *folder / "longest.err");
    const auto started = std::chrono::steady_clock::now();
    long peakKiB = 0;
    // The condition is polled every 20 ms and samples the memory as it goes, so the peak covers
    // the start of the run up to the third announced entry.
    const bool measuring = run.process->WaitFor(
        [&] {
            peakKiB = std::max(peakKiB, ReadProcFigures(run.process->Pid()).vmHwmKiB);
            return EntriesAnnounced(run.Stderr()) >= 3;
        },
        Ms(120000), Ms(20));
    ASSERT_TRUE(measuring) << run.Stderr();
    RecordProperty("SecondsToThirdEntry", std::to_string(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()));
    RecordProperty("PeakKiB", std::to_string(peakKiB));
    // The limit is 1 GiB. The whole run would have 65,535 times 401, or 26,279,535 points, of
    // which hardly any are measured by now.
    EXPECT_LT(peakKiB, 1024 * 1024) << "the views take memory for every value of the run before it is measured";
    // One Ctrl-C at speed max, where it nearly always comes between two commands: the run ends
    // after the current entry.
    run.process->Signal(SIGINT);
    ASSERT_TRUE(run.process->Wait(Ms(20000))) << run.Stderr();
    // 130 is the usual code for an end by Ctrl-C: 128 plus 2, the number of SIGINT.
    EXPECT_EQ(*run.process->ExitCode(), 130) << run.Stderr();
    // Counted again after the process has ended, so entries announced between the third one and
    // the stop are included.
    const int announced = EntriesAnnounced(run.Stderr());
    auto data = kx::AcqData::Open(results);
    kx::DataVector x;
    kx::VectorList ys;
    data->GetCurveSet(3, 1, 1, x, ys);
    ASSERT_GE(ys.Count(), announced);
    // Curves are counted from 1. The last announced entry must be full as well, since the stop
    // takes effect after the current entry and not in the middle of its scan.
    for (int e = 1; e <= announced; ++e) EXPECT_EQ(ys.Item(e)->Count(), kPoints) << "entry " << e;
    auto trace = server->ReadTrace();
    trace.erase(trace.begin(), trace.begin() + static_cast<std::ptrdiff_t>(std::min(before, trace.size())));
    // The commands of a run that was interrupted are held to the same rule, against the method
    // file as it was finally written.
    for (const auto& w : Unasked(Commands(trace), ReadAsked(method), 1)) ADD_FAILURE() << w;
}

}  // namespace
}  // namespace systest
