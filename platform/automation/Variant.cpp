#include "platform/automation/Variant.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/automation/Failure.h"

namespace ax {

namespace {

// Removes only spaces and tabs; a line break stays and makes the later parse fail.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

const char* TypeName(VarType t) {
    switch (t) {
    case VarType::Empty: return "Empty";
    case VarType::Bool: return "Boolean";
    case VarType::I2: return "I2";
    case VarType::I4: return "I4";
    case VarType::Double: return "Double";
    case VarType::Text: return "String";
    case VarType::Date: return "Date";
    case VarType::Object: return "Object";
    }
    return "?";
}

// Being noreturn, it lets the conversion methods end in this call without a return value.
[[noreturn]] void Mismatch(VarType from, const char* to) {
    throw Failure(err::TypeMismatch,
                  std::string("Type mismatch: cannot convert ") + TypeName(from) + " to " + to);
}

[[noreturn]] void NotANumber(const std::string& text, const char* to) {
    throw Failure(err::TypeMismatch,
                  "Type mismatch: \"" + text + "\" is not a valid " + to + " (a number with a point as decimal mark)");
}

// "True"/"False" (any case) count as numbers, as automation text coercion does.
bool TextToNumber(const std::string& text, double& out) {
    if (TryParseNumber(text, out)) return true;
    const std::string_view t = Trim(text);
    if (EqualsNoCase(t, "true")) {
        out = -1;
        return true;
    }
    if (EqualsNoCase(t, "false")) {
        out = 0;
        return true;
    }
    return false;
}

double RoundHalfEven(double v) {
    const double r = std::round(v);  // halves away from zero
    if (std::fabs(v - std::trunc(v)) == 0.5) return 2.0 * std::round(v / 2.0);
    return r;
}

template <class Int>
Int ToInteger(double v, const char* typeName) {
    const double r = RoundHalfEven(v);
    // Tested after rounding: for I2, 32767.4 fits as 32767, but 32767.5 rounds to 32768 and
    // overflows. The negated form also catches NaN, for which each comparison is false.
    if (!(r >= static_cast<double>(std::numeric_limits<Int>::min()) &&
          r <= static_cast<double>(std::numeric_limits<Int>::max()))) {
        throw Failure(err::Overflow, "Overflow: " + FormatShortest(v) + " does not fit in " + typeName);
    }
    return static_cast<Int>(r);
}

// Days from 0000-03-01 based civil calendar (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years start in March here, so January and February count to the year before and the leap day
    // comes last.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. Subtracting 399 makes the division round down for
    // negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day within the March-based year: 30 December gives (153 * 9 + 2) / 5 + 29 = 304.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Shifts day zero to 1970-01-01, so 1899-12-30 gives -25569.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil. -25569 shifts to 693899, which is day 109511 of era 4, then day 304 of
// year 299 in it: 30 December 1899.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far, so that dividing by 365 does not run ahead into the
    // next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March: 9 is December and 10 is January, which belongs to the next
    // civil year.
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

const int64_t kEpochDays = DaysFromCivil(1899, 12, 30);

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, since it indexes the table.
unsigned DaysInMonth(int64_t y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Needs exactly count digits. pos moves only on success, but out may be changed on failure too.
bool ReadDigits(std::string_view s, size_t& pos, size_t count, int& out) {
    if (pos + count > s.size()) return false;
    out = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    pos += count;
    return true;
}

[[noreturn]] void BadDate(const std::string& text) {
    throw Failure(err::TypeMismatch,
                  "Type mismatch: \"" + text + "\" is not a date (expected YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS)");
}

}  // namespace

std::string FormatShortest(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
    if (v == 0) return "0";  // also for -0
    char buf[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // whatever the locale.
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

bool TryParseNumber(std::string_view text, double& out) {
    std::string_view t = Trim(text);
    // from_chars accepts no leading plus, so one is dropped here. A second sign is refused, or
    // "+-5" would be read as -5.
    if (!t.empty() && t.front() == '+') {
        t.remove_prefix(1);
        if (!t.empty() && (t.front() == '-' || t.front() == '+')) return false;
    }
    if (t.empty()) return false;
    // from_chars would take "inf" and "nan"; only finite decimal numbers are numbers here.
    for (char c : t) {
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == 'E' || c == '+')) return false;
    }
    double v = 0;
    auto res = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    // The whole text must be consumed: "1.2.3" stops at the second point and is refused, as is
    // "1e999" for its range. out is written only on success.
    if (res.ec != std::errc() || res.ptr != t.data() + t.size() || !std::isfinite(v)) return false;
    out = v;
    return true;
}

Date Date::FromIso8601(const std::string& text) {
    const std::string_view s = Trim(text);
    size_t pos = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    double frac = 0;
    // Each s[pos++] is guarded by the length test before it, so short text ends in BadDate and not
    // in a read past the end.
    if (!ReadDigits(s, pos, 4, y) || pos >= s.size() || s[pos++] != '-' || !ReadDigits(s, pos, 2, mo) ||
        pos >= s.size() || s[pos++] != '-' || !ReadDigits(s, pos, 2, d)) {
        BadDate(text);
    }
    if (pos < s.size()) {
        if (s[pos] != 'T' && s[pos] != ' ') BadDate(text);
        ++pos;
        if (!ReadDigits(s, pos, 2, h) || pos >= s.size() || s[pos++] != ':' || !ReadDigits(s, pos, 2, mi)) {
            BadDate(text);
        }
        // Seconds are optional, and a fraction is accepted only after them.
        if (pos < s.size() && s[pos] == ':') {
            ++pos;
            if (!ReadDigits(s, pos, 2, sec)) BadDate(text);
            if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
                const size_t start = ++pos;
                double scale = 0.1;
                while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                    // ".25" adds 2 * 0.1 and then 5 * 0.01.
                    frac += (s[pos] - '0') * scale;
                    scale /= 10;
                    ++pos;
                }
                if (pos == start) BadDate(text);
            }
        }
        // Nothing may follow the time, so a zone suffix such as Z is refused.
        if (pos != s.size()) BadDate(text);
    }
    // The month is tested before the day, because DaysInMonth needs a valid month.
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > static_cast<int>(DaysInMonth(y, mo)) || h > 23 || mi > 59 ||
        sec > 59) {
        BadDate(text);
    }
    // 1900-01-01 gives day 2. 1899-12-29T06:00 gives day -1 and time 0.25, hence serial -1.25.
    const int64_t day = DaysFromCivil(y, mo, d) - kEpochDays;
    const double time = (h * 3600.0 + mi * 60.0 + sec + frac) / 86400.0;
    // Before the epoch the whole part counts back and the fraction is still the time of day.
    return Date{day >= 0 ? day + time : day - time};
}

std::string Date::ToIso8601() const {
    // Tested before the cast below, which is undefined for NaN and for values an integer cannot
    // hold.
    if (!std::isfinite(serial) || std::fabs(serial) > 3.0e6) {
        throw Failure(err::Overflow, "Overflow: date serial " + FormatShortest(serial) + " is out of range");
    }
    int64_t day = static_cast<int64_t>(std::trunc(serial));
    // The size of the fraction is the time of day on both sides of the epoch: -1.25 gives day -1
    // and 21600 seconds, 06:00.
    int64_t secs = std::llround(std::fabs(serial - static_cast<double>(day)) * 86400.0);
    if (secs >= 86400) {
        secs -= 86400;
        day += serial >= 0 ? 1 : -1;
    }
    int64_t y;
    unsigned m, d;
    CivilFromDays(day + kEpochDays, y, m, d);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(y), m, d,
                  static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
    return buf;
}

bool Variant::IsNumber() const {
    const VarType t = Type();
    return t == VarType::I2 || t == VarType::I4 || t == VarType::Double || t == VarType::Bool;
}

// An Empty value is false, but blank text is a type mismatch because it is neither a number nor a
// Boolean word.
bool Variant::ToBool() const {
    switch (Type()) {
    case VarType::Empty: return false;
    case VarType::Bool: return std::get<bool>(mValue);
    case VarType::I2: return std::get<int16_t>(mValue) != 0;
    case VarType::I4: return std::get<int32_t>(mValue) != 0;
    case VarType::Double: return std::get<double>(mValue) != 0;
    case VarType::Date: return std::get<Date>(mValue).serial != 0;
    case VarType::Text: {
        const std::string& text = std::get<std::string>(mValue);
        double v = 0;
        if (!TextToNumber(text, v)) {
            throw Failure(err::TypeMismatch,
                          "Type mismatch: \"" + text + "\" is not a Boolean (True, False or a number)");
        }
        return v != 0;
    }
    case VarType::Object: break;
    }
    Mismatch(Type(), "Boolean");
}

double Variant::ToDouble() const {
    switch (Type()) {
    case VarType::Empty: return 0;
    case VarType::Bool: return std::get<bool>(mValue) ? -1 : 0;
    case VarType::I2: return std::get<int16_t>(mValue);
    case VarType::I4: return std::get<int32_t>(mValue);
    case VarType::Double: return std::get<double>(mValue);
    case VarType::Date: return std::get<Date>(mValue).serial;
    case VarType::Text: {
        const std::string& text = std::get<std::string>(mValue);
        double v = 0;
        if (!TextToNumber(text, v)) NotANumber(text, "number");
        return v;
    }
    case VarType::Object: break;
    }
    Mismatch(Type(), "Double");
}

int16_t Variant::ToI2() const {
    switch (Type()) {
    case VarType::I2: return std::get<int16_t>(mValue);
    case VarType::Object: Mismatch(Type(), "I2");
    default: return ToInteger<int16_t>(ToDouble(), "I2");
    }
}

int32_t Variant::ToI4() const {
    switch (Type()) {
    case VarType::I2: return std::get<int16_t>(mValue);
    case VarType::I4: return std::get<int32_t>(mValue);
    case VarType::Object: Mismatch(Type(), "I4");
    // Text "2.5" becomes 2 and a true Boolean -1, while 3e9 overflows.
    default: return ToInteger<int32_t>(ToDouble(), "I4");
    }
}

std::string Variant::ToText() const {
    switch (Type()) {
    case VarType::Empty: return {};
    case VarType::Bool: return std::get<bool>(mValue) ? "True" : "False";
    case VarType::I2: return std::to_string(std::get<int16_t>(mValue));
    case VarType::I4: return std::to_string(std::get<int32_t>(mValue));
    case VarType::Double: return FormatShortest(std::get<double>(mValue));
    case VarType::Text: return std::get<std::string>(mValue);
    // Throws Overflow when the serial is out of range for a date.
    case VarType::Date: return std::get<Date>(mValue).ToIso8601();
    case VarType::Object: break;
    }
    Mismatch(Type(), "String");
}

Date Variant::ToDate() const {
    switch (Type()) {
    case VarType::Empty: return Date{};
    case VarType::Date: return std::get<Date>(mValue);
    case VarType::Text: {
        const std::string& text = std::get<std::string>(mValue);
        double v = 0;
        // A plain number is taken as a serial. "2024-01-05" is not one, since parsing stops after
        // 2024, so it goes on to the ISO reader.
        if (TryParseNumber(text, v)) return Date{v};
        return Date::FromIso8601(text);
    }
    case VarType::I2:
    case VarType::I4:
    case VarType::Double: return Date{ToDouble()};
    case VarType::Bool:
    case VarType::Object: break;
    }
    Mismatch(Type(), "Date");
}

ObjectPtr Variant::ToObject() const {
    // Empty gives a null pointer, so a caller must test the result before using it.
    if (Type() == VarType::Empty) return nullptr;
    if (Type() == VarType::Object) return std::get<ObjectPtr>(mValue);
    Mismatch(Type(), "Object");
}

}  // namespace ax
