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

std::string Lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// What a method file asks for, key by key (lower case): numbers and texts from the parameters and
// from every column of every table.
struct Asked {
    std::map<std::string, std::vector<double>> numbers;
    std::map<std::string, std::set<std::string>> texts;
    std::set<std::string> inParams;
    mutable std::set<std::string> defaults;  // keys whose default value was seen
    bool Has(const std::string& key) const { return numbers.count(key) || texts.count(key); }
};

void Note(Asked& a, const std::string& key, const json& v) {
    const std::string k = Lower(key);
    if (v.is_number()) a.numbers[k].push_back(v.get<double>());
    else if (v.is_string()) a.texts[k].insert(Lower(v.get<std::string>()));
    else if (v.is_object() && v.contains("number") && v["number"].is_string()) a.numbers[k].push_back(std::nan(""));
    else a.texts[k];  // asked for, with a value that is neither (never a legitimate one)
}

Asked ReadAsked(const fs::path& file) {
    Asked a;
    json doc = json::parse(ReadFile(file), nullptr, false);
    if (!doc.is_object()) return a;
    if (doc.contains("params") && doc["params"].is_array())
        for (const auto& p : doc["params"])
            if (p.is_object() && p.contains("desc") && p["desc"].is_object() && p["desc"].contains("key") &&
                p["desc"]["key"].is_string())
            {
                Note(a, p["desc"]["key"].get<std::string>(), p.value("value", json()));
                a.inParams.insert(Lower(p["desc"]["key"].get<std::string>()));
            }
    if (doc.contains("tables") && doc["tables"].is_array())
        for (const auto& t : doc["tables"]) {
            if (!t.is_object() || !t.contains("columns") || !t["columns"].is_array()) continue;
            const auto& cols = t["columns"];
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

bool NumberText(const std::string& text, double& v) {
    char* end = nullptr;
    v = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0';
}

bool Matches(const std::vector<double>& values, double v) {
    for (double m : values) {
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
    if (!a.inParams.count(k) && a.defaults.count(k) == 0) {
        // Swept but not set up: the panel's own value comes first, once.
        a.defaults.insert(k);
        double v = 0;
        const bool asked = (a.numbers.count(k) && NumberText(value, v) && Matches(a.numbers.at(k), v)) ||
                           (a.texts.count(k) && a.texts.at(k).count(Lower(value)));
        if (!asked) return true;
    }
    double v = 0;
    if (a.numbers.count(k) && NumberText(value, v) && Matches(a.numbers.at(k), v)) return true;
    return a.texts.count(k) && a.texts.at(k).count(Lower(value));
}

// The module's own settings derived from the scan entries of the method.
const std::map<std::string, std::string> kDerived = {
    {"scan.start", "wlstart"}, {"scan.end", "wlend"}, {"scan.interval", "wlstep"}, {"scan.speed", "wlspeed"}};

// Everything wrong with the commands of one run; empty when they are all sound.
std::vector<std::string> Unasked(const std::vector<TraceLine>& commands, const Asked& a, int samples) {
    std::vector<std::string> wrong;
    std::vector<double> positions = {350.0, 450.0};  // the panel's wavelengths when the file has none
    for (const char* k : {"exwl", "emwl", "wlstart", "wlfixed"})
        if (a.numbers.count(k)) positions.insert(positions.end(), a.numbers.at(k).begin(), a.numbers.at(k).end());
    int simFactors = 0;
    for (const auto& t : commands) {
        const std::string& c = t.command;
        auto bad = [&](const std::string& why) { wrong.push_back(c + " (" + t.error + "): " + why); };
        for (const char* e : {"DrAV:Malformed", "DrAV:UnknownKey", "DrAV:UnknownCommand"})
            if (t.error == e) bad("outside the command grammar");
        const size_t sp = c.find(' ');
        if (sp == std::string::npos) continue;
        const std::string verb = c.substr(0, sp), rest = c.substr(sp + 1);
        if (rest.find(' ') != std::string::npos) bad("a second word (a line break in the trace)");
        if (verb == "Get" || verb == "Enable" || verb == "Run") continue;
        const size_t eq = rest.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = rest.substr(0, eq), value = rest.substr(eq + 1);
        if (verb == "SetM") {
            const size_t semi = value.find(';');
            double ex = 0, em = 0;
            if (semi == std::string::npos || !NumberText(value.substr(0, semi), ex) ||
                !NumberText(value.substr(semi + 1), em) || !Matches(positions, ex) || !Matches(positions, em))
                bad("a wavelength the method does not give");
            continue;
        }
        const std::string k = Lower(key);
        if (k == "simfactor") {
            ++simFactors;
            continue;
        }
        if (k == "lamp" && (value == "On" || value == "Off")) continue;  // switched for each scan
        if (k == "scan.type") continue;
        if (auto d = kDerived.find(k); d != kDerived.end()) {
            if (!AskedFor(a, d->second, value)) bad("not the method's " + d->second);
            continue;
        }
        if (!AskedFor(a, key, value)) bad("a value the method does not give");
    }
    if (simFactors > samples) wrong.push_back(std::to_string(simFactors) + " simulation factors for " + std::to_string(samples) + " samples");
    return wrong;
}

enum class Outcome { Refused, InstrumentError, Completes, EitherEnd };

struct HostileCase {
    const char* file;
    Outcome outcome;
    const char* says;  // a part of the message, "" when any clear message will do
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.file; }

class HostileMethods : public ::testing::TestWithParam<HostileCase> {
protected:
    static void SetUpTestSuite() {
        folder = new TempFolder("kx-hostile");
        server = new Server(folder->Path(), "max");
        server->Start();
    }
    static void TearDownTestSuite() {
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
    const size_t traceBefore = server->ReadTrace().size();
    const fs::path results = *folder / (std::string(c.file) + ".kxr");
    const fs::path err = *folder / (std::string(c.file) + ".err");
    const int code = RunOmbrel({"run", method.string(), "-o", results.string(), "--speed", "max", "--overwrite"},
                               server->ClientEnv(), err, Ms(30000));
    const std::string said = ReadFile(err);
    ASSERT_NE(code, -1) << "the run hangs: " << said;
    ASSERT_LT(code, 128) << "the run crashed: " << said;
    switch (c.outcome) {
        case Outcome::Refused: EXPECT_EQ(code, 2) << said; break;
        case Outcome::InstrumentError: EXPECT_EQ(code, 1) << said; break;
        case Outcome::Completes: EXPECT_EQ(code, 0) << said; break;
        case Outcome::EitherEnd: EXPECT_TRUE(code == 0 || code == 1) << said; break;
    }
    if (code != 0) {
        EXPECT_NE(said.find("ombrel: "), std::string::npos) << "no message: " << said;
    }
    if (*c.says) {
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }

    auto trace = server->ReadTrace();
    trace.erase(trace.begin(), trace.begin() + static_cast<std::ptrdiff_t>(std::min(traceBefore, trace.size())));
    const auto commands = Commands(trace);
    if (code == 2) {
        // Refused input never reaches the instrument.
        EXPECT_TRUE(commands.empty()) << commands.size() << " commands, the first " << commands.front().command;
        for (const auto& t : trace) EXPECT_NE(t.op, "Lock") << "the instrument was locked for a refused method";
    }
    for (const auto& w : Unasked(commands, ReadAsked(method), 1)) ADD_FAILURE() << w;
}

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
        std::string n = fs::path(info.param.file).stem().string();
        for (auto& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

}  // namespace
}  // namespace systest
