/*
 * Defines the table of instrument properties and turns values into checked, normalised form and
 * back into text. The table is built once, and look-ups return pointers into it. A text goes
 * through CheckValueText, which matches it against a choice list or parses it strictly and then
 * tests the range; a number that is already typed enters at CheckNumber. Both give either a
 * PropValue or a message key with a detail text. FormatValue goes the other way, using the output
 * format stored with the property.
 */
#include "platform/instrument/sim/Properties.h"

#include <charconv>
#include <cmath>

#include "platform/instrument/sim/Messages.h"

namespace drav {

namespace {

// Builds a Double property with inclusive bounds. The range is passed twice: lo and hi are what
// the checks compare, while the range text is only quoted in messages, so the two must be changed
// together. The table keeps views, so the strings passed in must outlive it, as literals do.
PropertyDef Num(std::string_view key, PropGroup g, std::string_view caption, std::string_view unit,
                std::string_view fmt, std::string_view range, double lo, double hi, std::string_view desc) {
    return PropertyDef{key, g, dtype::Double, caption, unit, ctype::Number, fmt, range, desc, RangeKind::Interval, lo, hi, {}};
}

// Here the choices decide what is accepted and the range text only describes them. The zeros for
// lo and hi are not used by the choice check.
PropertyDef Choice(std::string_view key, PropGroup g, std::string_view caption, std::string_view range,
                   std::vector<std::string_view> choices, std::string_view desc) {
    return PropertyDef{key, g, dtype::Text, caption, "", ctype::Choice, "", range, desc, RangeKind::Choice, 0, 0, std::move(choices)};
}

std::vector<PropertyDef> BuildProperties() {
    using G = PropGroup;
    std::vector<PropertyDef> p;
    // Setup parameters, in the order GetSetupDesc and GetCurrentSetup write them.
    p.push_back(Num("ExWl", G::Setup, "Ex.WL", "nm", "0.0", "[200;800]", 200, 800, "Excitation wavelength"));
    p.push_back(Num("EmWl", G::Setup, "Em.WL", "nm", "0.0", "[200;800]", 200, 800, "Emission wavelength"));
    p.push_back(Num("ExSlit", G::Setup, "Ex.Slit", "nm", "0.0", "[1;20]", 1, 20, "Excitation slit width (band pass)"));
    p.push_back(Num("EmSlit", G::Setup, "Em.Slit", "nm", "0.0", "[1;20]", 1, 20, "Emission slit width (band pass)"));
    p.push_back(Choice("EmCutFilter", G::Setup, "Em.Cutoff", "{Open;290;350;395;430;455;495;550}",
                       {"Open", "290", "350", "395", "430", "455", "495", "550"},
                       "Emission cut-off filter: blocks light below the edge wavelength in nm"));
    p.push_back(Choice("ExFilter", G::Setup, "Ex.Filter", "{Open;BP340;BP365;BP405;ND1}",
                       {"Open", "BP340", "BP365", "BP405", "ND1"},
                       "Excitation filter: band pass at 340, 365 or 405 nm, or neutral density 10 %"));
    p.push_back(Choice("EmFilter", G::Setup, "Em.Filter", "{Open;BP450;BP500;LP420;ND1}",
                       {"Open", "BP450", "BP500", "LP420", "ND1"},
                       "Emission filter: band pass at 450 or 500 nm, long pass from 420 nm, or neutral density 10 %"));
    p.push_back(Num("Voltage", G::Setup, "Voltage", "V", "0.0", "[250;1000]", 250, 1000, "Detector voltage"));
    p.push_back(Num("IntTime", G::Setup, "Int.Time", "s", "0.00", "[0.01;10]", 0.01, 10, "Integration time of an intensity reading"));
    // The unit is the degree sign in UTF-8 followed by C. The literal is split because C is a hex
    // digit and would otherwise be read as part of the escape before it.
    p.push_back(Num("Temp", G::Setup, "Temp.", "\xC2\xB0" "C", "0.0", "[5;80]", 5, 80, "Cell temperature set point"));
    p.push_back(Choice("Lamp", G::Setup, "Lamp", "{On;Off}", {"On", "Off"}, "Excitation lamp"));
    p.push_back(Choice("EmMirror", G::Setup, "Em.Mirror", "{In;Out}", {"In", "Out"},
                       "Emission mirror: In sends the emission to the detector, Out to the side port"));
    p.push_back(Num("PhosDelay", G::Setup, "Phos.Delay", "ms", "0.00", "[0;1000]", 0, 1000,
                    "Delay between the excitation flash and the gated reading"));
    // Scan properties.
    PropertyDef type{"Scan.Type", G::Scan, dtype::Long, "Scan type", "", ctype::Number, "0", "[1;4]",
                     "1 excitation scan, 2 emission scan, 3 synchronous (wavelength offset), 4 synchronous (wavenumber offset)",
                     RangeKind::Interval, 1, 4, {}};
    // Spelled out in full because Num makes Double properties. The type Long makes the checks
    // refuse 2.5 as a scan type, although it lies between 1 and 4.
    p.push_back(type);
    p.push_back(Num("Scan.Start", G::Scan, "Scan start", "nm", "0.0", "[200;800]", 200, 800, "First wavelength of the scan"));
    p.push_back(Num("Scan.End", G::Scan, "Scan end", "nm", "0.0", "[200;800]", 200, 800, "Last wavelength of the scan"));
    p.push_back(Num("Scan.Interval", G::Scan, "Data interval", "nm", "0.00", "[0.01;100]", 0.01, 100, "Wavelength step between points"));
    p.push_back(Num("Scan.Speed", G::Scan, "Scan speed", "nm/min", "0", "[10;3000]", 10, 3000, "Scan speed"));
    // Time drive.
    p.push_back(Choice("TD.Type", G::TimeDrive, "Time drive type", "{FixWave;ShortPhos}", {"FixWave", "ShortPhos"}, "Time drive type"));
    p.push_back(Num("TD.Start", G::TimeDrive, "Time drive start", "s", "0.0", "[0;86400]", 0, 86400, "Start time"));
    p.push_back(Num("TD.End", G::TimeDrive, "Time drive end", "s", "0.0", "[0;86400]", 0, 86400, "End time"));
    p.push_back(Num("TD.Interval", G::TimeDrive, "Time drive interval", "s", "0.00", "[0.01;3600]", 0.01, 3600, "Time between points"));
    p.push_back(Num("TD.Resp", G::TimeDrive, "Response", "s", "0.0", "[0.01;10]", 0.01, 10, "Response time"));
    // Simulation factor: the sample's own emission is multiplied by it (the solvent's scatter is
    // not), so 0 is a blank. The bound keeps every product of the model a finite number.
    p.push_back(Num("SimFactor", G::Simulation, "Simulation factor", "", "", "[0;1000000]", 0, 1e6,
                    "Factor on the simulated sample's emission"));
    // Readings.
    p.push_back(PropertyDef{"Int", G::Reading, dtype::Text, "Intensity", "", ctype::Number, "", "",
                            "Integrates for IntTime; answers intensity,temperature", RangeKind::None, 0, 0, {}, true});
    // A reading has no range, and the final true marks it read-only; the empty braces before it
    // stand for the choice list.
    p.push_back(PropertyDef{"Scan.Intensity", G::Reading, dtype::Text, "Scan intensities", "", ctype::Number, "", "",
                            "Points measured since the last read, separated by ;", RangeKind::None, 0, 0, {}, true});
    return p;
}

// Folds ASCII letters only, whatever the locale; other bytes, including those of UTF-8 sequences,
// pass through unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Takes the value as text so that the caller decides how it is spelled in the message.
std::string RangeDetail(std::string_view value, const PropertyDef& prop) {
    std::string s = "Value ";
    s += value;
    s += " is outside the range ";
    s += prop.rangeText;
    s += " of ";
    s += prop.key;
    return s;
}

}  // namespace

bool KeyEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

const std::vector<PropertyDef>& AllProperties() {
    static const std::vector<PropertyDef> props = BuildProperties();
    return props;
}

const std::vector<const PropertyDef*>& SetupProperties() {
    // The pointers refer to elements of the AllProperties vector, which is const and static, so
    // they never dangle through a reallocation. Filtering keeps the table order, so moving a setup
    // entry in BuildProperties also moves it here.
    static const std::vector<const PropertyDef*> setup = [] {
        std::vector<const PropertyDef*> v;
        for (const PropertyDef& p : AllProperties())
            if (p.group == PropGroup::Setup) v.push_back(&p);
        return v;
    }();
    return setup;
}

// A linear search that ignores case, so "exwl" finds ExWl. Keys must therefore differ by more than
// case, or the later one could not be reached.
const PropertyDef* FindProperty(std::string_view key) {
    for (const PropertyDef& p : AllProperties())
        if (KeyEquals(p.key, key)) return &p;
    return nullptr;
}

// The syntax is scanned by hand before std::from_chars converts, because from_chars alone would
// also accept "inf" and "nan". On failure out keeps its old value.
bool ParseStrictNumber(std::string_view t, double& out) {
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    }
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while ".", "+"
    // and an empty text fail. This also guarantees that t[0] exists further down.
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        size_t expDigits = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++expDigits;
        if (expDigits == 0) return false;
    }
    if (i != t.size()) return false;
    // from_chars does not accept a leading plus, so it is stepped over; a minus is left for it to
    // read.
    const char* first = t.data() + (t[0] == '+' ? 1 : 0);
    double v = 0;
    auto r = std::from_chars(first, t.data() + t.size(), v);
    // Well-formed text can still be too large for a double: "1e999" passes the scan and is refused
    // here.
    if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v)) return false;
    out = v;
    return true;
}

bool ParseStrictInteger(std::string_view t, int64_t& out) {
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    // Refuses an empty text or a lone sign. At most 12 digits, leading zeros included, fit an
    // int64_t without overflow and convert exactly to the double that PropValue stores.
    if (i == t.size() || t.size() - i > 12) return false;
    for (size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') return false;
    const char* first = t.data() + (t[0] == '+' ? 1 : 0);
    auto r = std::from_chars(first, t.data() + t.size(), out);
    return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

ValueCheck CheckNumber(const PropertyDef& prop, double v) {
    ValueCheck c;
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    const std::string shown(buf, r.ptr);
    // This must come before the range tests: NaN compares false with both bounds and would pass as
    // inside the interval.
    if (!std::isfinite(v)) {
        c.errorKey = msg::BadValue;
        c.detail = "Value of " + std::string(prop.key) + " is not a finite number";
        return c;
    }
    // Wholeness is tested before range, so for Scan.Type 2.5 gives BadValue and 7 gives
    // OutOfRange. A typed 2.0 is accepted, whereas the text "2.0" is refused by
    // ParseStrictInteger.
    if (prop.dataType == dtype::Long && std::nearbyint(v) != v) {
        c.errorKey = msg::BadValue;
        c.detail = "Value " + shown + " of " + std::string(prop.key) + " is not a whole number";
        return c;
    }
    if (prop.rangeKind == RangeKind::Interval && (v < prop.lo || v > prop.hi)) {
        c.errorKey = msg::OutOfRange;
        c.detail = RangeDetail(shown, prop);
        return c;
    }
    if (prop.rangeKind == RangeKind::Positive && !(v > 0)) {
        c.errorKey = msg::OutOfRange;
        c.detail = RangeDetail(shown, prop);
        return c;
    }
    c.value = PropValue::Number(v);
    return c;
}

ValueCheck CheckValueText(const PropertyDef& prop, std::string_view text) {
    ValueCheck c;
    if (prop.rangeKind == RangeKind::Choice) {
        for (std::string_view choice : prop.choices) {
            if (KeyEquals(choice, text)) {
                // Stores the list's spelling, not the caller's: "open" becomes "Open", so later
                // code can compare exactly.
                c.value = PropValue::Text(std::string(choice));
                return c;
            }
        }
        c.errorKey = msg::BadValue;
        c.detail = "Value \"" + std::string(text) + "\" is not one of " + std::string(prop.rangeText) + " of " +
                   std::string(prop.key);
        return c;
    }
    if (prop.dataType == dtype::Long) {
        int64_t n = 0;
        if (!ParseStrictInteger(text, n)) {
            c.errorKey = msg::BadValue;
            c.detail = "Value \"" + std::string(text) + "\" of " + std::string(prop.key) + " is not a whole number";
            return c;
        }
        if (prop.rangeKind == RangeKind::Interval && (n < prop.lo || n > prop.hi)) {
            c.errorKey = msg::OutOfRange;
            c.detail = RangeDetail(text, prop);
            return c;
        }
        c.value = PropValue::Number(static_cast<double>(n));
        return c;
    }
    double v = 0;
    if (!ParseStrictNumber(text, v)) {
        c.errorKey = msg::BadValue;
        c.detail = "Value \"" + std::string(text) + "\" of " + std::string(prop.key) + " is not a number";
        return c;
    }
    ValueCheck n = CheckNumber(prop, v);
    // The text has parsed to a finite number and Long was handled above, so only a range failure
    // is left. The detail is rewritten to quote the text as it was sent, for example "1e3" instead
    // of 1000.
    if (!n.value) n.detail = RangeDetail(text, prop);
    return n;
}

std::string FormatFixed(double v, int decimals) {
    if (v == 0) v = 0;  // no "-0.0"
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    std::string s(buf, r.ptr);
    // A small negative value can round to zero and keep its sign: -0.04 with one decimal gives
    // "-0.0". If only zeros and a point follow the minus, it is dropped; "-0.4" keeps it.
    if (s.size() > 1 && s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    return s;
}

std::string FormatValue(const PropertyDef& prop, const PropValue& value) {
    if (value.isText) return value.text;
    // Halves follow the current rounding mode, by default to the even neighbour, so 2.5 is written
    // as "2".
    if (prop.outFormat == "0") return FormatFixed(std::nearbyint(value.number), 0);
    if (prop.outFormat == "0.0") return FormatFixed(value.number, 1);
    if (prop.outFormat == "0.00") return FormatFixed(value.number, 2);
    // Without a known format the shortest text that reads back to the same double is used. It may
    // have an exponent: 1000000 becomes "1e+06", which ParseStrictNumber accepts.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value.number);
    return std::string(buf, r.ptr);
}

}  // namespace drav
