/*
 * Collects what a results file records about its run and writes it out as text header lines or as
 * JSON. GatherFacts reads the method's parameters, the instrument's properties and the entry table
 * into one RunFacts, with the values already formatted as text. HeaderLines and SidecarBase each
 * call it and add what belongs to single samples through SampleValue, so both outputs describe a
 * run from the same facts. Units are kept apart from the values, and those meant for export pass
 * through ExportUnit.
 */
#include "host/core/RunFacts.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "host/core/ModuleKinds.h"
#include "platform/framework/LanguageService.h"
#include "platform/framework/NumberService.h"
#include "platform/framework/RunService.h"

#ifndef KX_PROGRAM_VERSION
// Stands in when the build does not define a version, so that exports still carry one.
#define KX_PROGRAM_VERSION "0"
#endif

namespace host {

namespace {

// Decides which of the two setting lists a parameter lands in. A key not named here counts as an
// instrument setting, so a new setup parameter has to be added to this list.
bool IsScanSetting(const std::string& key) {
    for (const char* k : {"ScanType", "WLStart", "WLEnd", "WLSpeed", "WLStep", "WLFixed", "ParamMode", "AutoLamp"})
        if (kx::KeyEquals(key, k)) return true;
    return false;
}

// A value the number service refuses to format is still shown, as its plain text, instead of
// ending the whole export.
std::string ValueText(const kx::Variant& v, const kx::ParamDesc& d) {
    try {
        return kx::NumberService::Instance().FormatValue(v, d.DataType(), d.OutFormat(), 1);
    } catch (const ax::Failure&) {
        return v.IsEmpty() ? "" : v.ToText();
    }
}

// One line of text: control characters become blanks, so a name cannot start a line of its own.
std::string OneLine(std::string s) {
    // The cast matters where char is signed: bytes of a UTF-8 character from 0x80 up would
    // otherwise be negative and be blanked as control characters.
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return s;
}

std::string Shortest(double v) { return kx::NumberService::Instance().FormatDouble(v, "", true); }

// NAN stands for a cell that cannot be read or does not hold a number, so callers need no error
// handling of their own.
double CellNumber(const kx::Method& m, int32_t t, int32_t c, int32_t r) {
    try {
        kx::Variant v = m.Cell(t, c, r);
        if (v.IsNumber()) return v.ToDouble();
    } catch (const ax::Failure&) {
    }
    return NAN;
}

// Sets `entries` on every path, also when the text is "no entries". The second table is described
// where there is one, otherwise the first.
std::string SweepText(const kx::Method& m, int32_t& entries) {
    const int32_t table = m.TableCount() >= 2 ? 2 : 1;
    entries = m.TableCount() >= table ? m.RowCount(table) : 0;
    if (m.TableCount() < table || m.ColCount(table) < 1) return "no entries";
    const std::string count = std::to_string(entries) + (entries == 1 ? " entry" : " entries");
    std::string keys;
    for (int32_t c = 1; c <= m.ColCount(table); ++c) keys += (c > 1 ? ", " : "") + m.ColParam(table, c)->Key();
    const bool flexible = kx::KeyEquals(m.ParamValueOf("ParamMode", "Equidistant").ToText(), "Flexible");
    // Only a single column that is not marked flexible can be told as a range; several columns or
    // a free list just name their keys.
    if (!flexible && m.ColCount(table) == 1 && entries >= 1) {
        const double first = CellNumber(m, table, 1, 1), last = CellNumber(m, table, 1, entries);
        std::string text = keys + " " + Shortest(first);
        if (entries >= 2) {
            // The step comes from the first two rows alone. Rounding to nine decimals removes
            // binary residue: 0.3 - 0.1 is slightly below 0.2 and would otherwise print with a
            // long tail.
            const double step = CellNumber(m, table, 1, 2) - first;
            text += " ... " + Shortest(last) + " step " + Shortest(std::round(step * 1e9) / 1e9);
        }
        return text + ": " + count;
    }
    return "flexible list of " + keys + ": " + count;
}

}  // namespace

std::string NowIsoUtc() {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    // gmtime_r fills the caller's own struct, so calls from several threads do not share a buffer,
    // and it gives UTC, as the Z in the format states.
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string ProgramVersion() { return KX_PROGRAM_VERSION; }

std::string Setting::Text() const { return key + "=" + value + (unit.empty() ? "" : " " + unit); }

// The name goes in front and the other properties follow in brackets as caption and value. Empty
// values are dropped, and without a name the list stands alone, with no brackets.
std::string RunFacts::InstrumentText() const {
    std::string name, rest;
    for (const auto& s : instrument) {
        if (kx::KeyEquals(s.key, "InstName")) name = s.value;
        else if (!s.value.empty()) rest += (rest.empty() ? "" : ", ") + s.caption + " " + s.value;
    }
    if (name.empty()) return rest;
    return rest.empty() ? name : name + " (" + rest + ")";
}

RunFacts GatherFacts(const kx::AcqData& data) {
    RunFacts f;
    // Only the file name is kept, so the folder does not get into the exports.
    f.file = data.Path().filename().string();
    f.container = data.Name();
    f.outcome = data.RunOutcome();
    auto m = data.AcqMethod();
    // Without a method only the file, container and outcome are filled; the instrument and the
    // sweep stay empty too.
    if (!m) return f;
    f.method = m->Name();
    f.moduleTag = m->ModuleTag();
    // An unknown tag leaves moduleName empty, and HeaderLines then writes the tag without
    // brackets.
    if (const ModuleKind* kind = FindModuleByTag(m->ModuleTag())) f.moduleName = kind->name;
    for (int32_t i = 1; i <= m->ParamCount(); ++i) {
        auto d = m->Param(i);
        if (!d) continue;
        Setting s{d->Key(), d->Caption(), ValueText(m->ParamValue(i), *d), d->Unit()};
        (IsScanSetting(s.key) ? f.scanSettings : f.instrumentSettings).push_back(std::move(s));
    }
    // The identity the module copied from the instrument description into the results.
    if (auto props = data.InstProps(1)) {
        for (int32_t i = 1; i <= props->Count(); ++i) {
            auto d = props->Item(i);
            if (d) f.instrument.push_back({d->Key(), d->Caption(), ValueText(props->ValueAt(i), *d), d->Unit()});
        }
    }
    f.sweep = SweepText(*m, f.entries);
    return f;
}

std::string SampleValue(const kx::AcqData& data, const SampleRef& s, const std::string& key) {
    kx::SampleInfo info;
    data.GetSampleInfo(s.resType, s.index, info);
    kx::Variant v = info.Value(key);
    if (v.IsEmpty()) return "";
    const int32_t i = info.IndexOf(key);
    // Positions start at 1. The key's own description supplies the output format; if there is
    // none, the raw text is used.
    return i > 0 && info.Item(i) ? ValueText(v, *info.Item(i)) : v.ToText();
}

// A spectral table has just the wavelength and the intensity. Otherwise each column of the first
// table that has a unit is listed, and the intensity comes last. Without a method the list is
// empty.
std::vector<std::pair<std::string, std::string>> TableUnits(const kx::AcqData& data) {
    std::vector<std::pair<std::string, std::string>> units;
    auto m = data.AcqMethod();
    if (!m) return units;
    if (IsSpectral(data)) {
        units.emplace_back("WL", kx::LanguageService::Instance().Translate("UnitNM", "nm"));
    } else if (m->TableCount() >= 1) {
        for (int32_t c = 1; c <= m->ColCount(1); ++c)
            if (auto d = m->ColParam(1, c); d && !d->Unit().empty()) units.emplace_back(d->Key(), ExportUnit(d->Unit()));
    }
    units.emplace_back("Int", ExportUnit(kx::LanguageService::Instance().Translate("UnitFLIntens", "#")));
    return units;
}

std::string HeaderLines(const kx::AcqData& data, const std::vector<SampleRef>& samples,
                        const std::vector<std::pair<std::string, std::string>>& units) {
    const RunFacts f = GatherFacts(data);
    std::string out;
    // Each value passes through OneLine, so a line break in a sample name cannot produce a line
    // that lacks the leading "# ".
    auto line = [&](const char* key, const std::string& value) {
        out += "# ";
        out += key;
        out += ": ";
        out += OneLine(value);
        out += '\n';
    };
    line("results", f.file);
    line("container", f.container);
    line("method", f.method);
    line("module", f.moduleTag + (f.moduleName.empty() ? "" : " (" + f.moduleName + ")"));
    line("instrument", f.InstrumentText());
    line("outcome", f.outcome.empty() ? "(none recorded)" : f.outcome);
    std::string started;
    for (const auto& s : samples) {
        const std::string conc = SampleValue(data, s, kx::RunService::Instance().ConcentrationKey());
        // A recorded outcome wins over the done flag, which only decides between "completed" and
        // "incomplete". A finished first sample might read "1 Blank (type 1, no 1, completed)".
        line("sample", std::to_string(s.position) + " " + s.name + " (type " + std::to_string(s.resType) + ", no " +
                           std::to_string(s.sampleNo) + (conc.empty() ? "" : ", concentration " + conc) + ", " +
                           (s.outcome.empty() ? (s.done ? "completed" : "incomplete") : s.outcome) + ")");
        // Keeps the first start time found in the order of the list, so "measured" appears once
        // however many samples are exported.
        if (started.empty()) started = SampleValue(data, s, kStartedKey);
    }
    if (!started.empty()) line("measured", started);
    line("sweep", f.sweep);
    auto join = [](const std::vector<Setting>& list) {
        std::string text;
        for (const auto& s : list) text += (text.empty() ? "" : ", ") + s.Text();
        return text;
    };
    // This line is left out when there are no such settings, while "settings" is written even when
    // empty.
    if (!f.scanSettings.empty()) line(IsSpectral(data) ? "scan" : "setup", join(f.scanSettings));
    line("settings", join(f.instrumentSettings));
    std::string u;
    for (const auto& [k, v] : units) u += (u.empty() ? "" : ", ") + k + "=" + v;
    line("units", u);
    line("exported", NowIsoUtc());
    line("program", "ombrel " + ProgramVersion());
    return out;
}

nlohmann::json SidecarBase(const kx::AcqData& data, const SampleRef& sample) {
    const RunFacts f = GatherFacts(data);
    nlohmann::json j;
    j["sample"] = sample.name;
    j["sample_no"] = sample.sampleNo;
    j["restype"] = sample.resType;
    j["position"] = sample.position;
    const std::string conc = SampleValue(data, sample, kx::RunService::Instance().ConcentrationKey());
    // A concentration that parses is stored as a number, such as 0.5, and other text as a string.
    // An empty one leaves the key out.
    if (double c = 0; !conc.empty()) j["concentration"] = ax::TryParseNumber(conc, c) ? nlohmann::json(c) : nlohmann::json(conc);
    j["results"] = f.file;
    j["container"] = f.container;
    j["method"] = f.method;
    j["module"] = f.moduleTag;
    // Explicit objects are needed because a default json value is null; with no properties the
    // reader still gets {}.
    nlohmann::json inst = nlohmann::json::object();
    for (const auto& s : f.instrument) inst[s.key] = s.value;
    j["instrument"] = inst;
    nlohmann::json settings = nlohmann::json::object(), units = nlohmann::json::object();
    // Both setting lists go into one object by key. A slit of "5.0" with unit nm becomes the
    // number 5.0 under settings and "nm" under units; a setting without a unit has no entry there.
    auto add = [&](const Setting& s) {
        // Numbers stay numbers, so a reader need not parse them.
        double d = 0;
        if (ax::TryParseNumber(s.value, d)) settings[s.key] = d;
        else settings[s.key] = s.value;
        if (!s.unit.empty()) units[s.key] = ExportUnit(s.unit);
    };
    for (const auto& s : f.scanSettings) add(s);
    for (const auto& s : f.instrumentSettings) add(s);
    j["settings"] = settings;
    j["units"] = units;
    j["sweep"] = f.sweep;
    const std::string started = SampleValue(data, sample, kStartedKey);
    // A sample without a recorded start has no "measured" key at all, rather than an empty one.
    if (!started.empty()) j["measured"] = started;
    j["program"] = "ombrel " + ProgramVersion();
    j["exported"] = NowIsoUtc();
    return j;
}

}  // namespace host
