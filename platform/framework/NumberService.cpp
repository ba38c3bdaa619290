/*
 * Converts numbers and typed values to text and back with a point as the decimal mark, and handles
 * choice lists and the default folder. FormatParamValue leads to FormatValue, which picks
 * FormatLong or FormatDouble by data type; a non-empty number format is then decoded by
 * ParseFormat, and FormatFixed does the rounding. In the other direction ParseValue sends numeric
 * types through ParseDouble, and text that does not fit ends in a Failure. Counting, searching and
 * picking in lists share ListItems, whose items are views into the caller's text. Each Instance()
 * gives every thread its own object.
 */
#include "platform/framework/NumberService.h"

#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/framework/ErrorService.h"

namespace kx {

namespace {

struct NumberFormat {
    // Number of "0" before the point; shorter integer parts are padded with zeros. It is 0 for
    // "#.0", where the integer part may vanish.
    int minIntDigits = 1;
    int decimals = 0;       // always written
    int optDecimals = 0;    // written when not zero ("#")
};

// "0", "00", "0.0", "0.00", "0.0#", "#0.###"; false for anything else.
bool ParseFormat(std::string_view f, NumberFormat& out) {
    size_t i = 0;
    int zeros = 0, hashes = 0;
    // Only the number of zeros matters in front of the point: "#0" requires one digit, "00" two
    // and "#" none.
    while (i < f.size() && (f[i] == '0' || f[i] == '#')) {
        (f[i] == '0' ? zeros : hashes)++;
        ++i;
    }
    // A format needs at least one place before the point, so ".00" is refused.
    if (zeros + hashes == 0) return false;
    out.minIntDigits = zeros;
    if (i == f.size()) return true;
    if (f[i] != '.') return false;
    ++i;
    // Required decimals must come before optional ones. "0.0#" gives one of each, while "0.#0"
    // stops at the last zero and fails the final length test.
    while (i < f.size() && f[i] == '0') { ++out.decimals; ++i; }
    while (i < f.size() && f[i] == '#') { ++out.optDecimals; ++i; }
    return i == f.size();
}

// Infinities and NaN have no digits to round, so they bypass the formats. ParseDouble does not
// accept these texts back.
std::string NonFinite(double v) {
    if (std::isnan(v)) return "NaN";
    return v < 0 ? "-Inf" : "Inf";
}

// Fixed decimals, rounded half away from zero on the shortest decimal form of v: that form is
// what the user typed and sees, so 2.675 (stored as 2.67499999...) still rounds to 2.68.
std::string FormatFixed(double v, const NumberFormat& f) {
    if (!std::isfinite(v)) return NonFinite(v);
    char buf[64];
    // Without a precision, to_chars gives the shortest digits that read back as v. Even a long one
    // such as -2.2250738585072014e-308 needs 24 characters, so the buffer always suffices.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    bool negative = false;
    if (!sci.empty() && sci[0] == '-') {
        negative = true;
        sci.remove_prefix(1);
    }
    size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    // atoi copes with the sign and leading zeros of an exponent such as "+00" or "-02".
    int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
    // value = 0.digits * 10^(exp10 + 1)
    int pointPos = exp10 + 1;
    // For 0.05 the text is 5e-02, so pointPos is -1. One zero is put in front, giving digits "05"
    // with the point at 0, and the integer part is empty.
    if (pointPos <= 0) {
        digits.insert(0, static_cast<size_t>(-pointPos), '0');
        pointPos = 0;
    }
    // Large values need zeros up to the point: 1500 arrives as 1.5e+03, digits "15" with pointPos
    // 4, and becomes "1500".
    if (static_cast<int>(digits.size()) < pointPos) digits.append(static_cast<size_t>(pointPos) - digits.size(), '0');
    std::string intPart = digits.substr(0, static_cast<size_t>(pointPos));
    std::string frac = digits.substr(static_cast<size_t>(pointPos));
    int keep = f.decimals + f.optDecimals;
    // The first dropped digit alone decides. For 2.675 and "0.00" the fraction is "675" and keep
    // is 2, so the '5' rounds "67" up to "68".
    bool roundUp = static_cast<int>(frac.size()) > keep && frac[static_cast<size_t>(keep)] >= '5';
    if (static_cast<int>(frac.size()) > keep) frac.resize(static_cast<size_t>(keep));
    else frac.append(static_cast<size_t>(keep) - frac.size(), '0');
    if (roundUp) {
        // Integer part and decimals are joined so that a carry can cross the point. 9.995 with
        // "0.00" gives "999", which turns to "000" and gets a leading 1: "1000", split again into
        // "10" and "00".
        std::string all = intPart + frac;
        int i = static_cast<int>(all.size()) - 1;
        while (i >= 0 && all[static_cast<size_t>(i)] == '9') all[static_cast<size_t>(i--)] = '0';
        if (i >= 0) all[static_cast<size_t>(i)]++;
        else all.insert(0, 1, '1');
        intPart = all.substr(0, all.size() - frac.size());
        frac = all.substr(all.size() - frac.size());
    }
    // Leading zeros are removed completely before padding, so the format alone decides how many
    // digits 0.5 or 5 shows: "00" makes 5 into "05".
    size_t nz = intPart.find_first_not_of('0');
    intPart = nz == std::string::npos ? "" : intPart.substr(nz);
    if (static_cast<int>(intPart.size()) < f.minIntDigits)
        intPart.insert(0, static_cast<size_t>(f.minIntDigits) - intPart.size(), '0');
    // Optional decimals: trailing zeros beyond the required ones go.
    while (static_cast<int>(frac.size()) > f.decimals && frac.back() == '0') frac.pop_back();
    // Tested on the rounded digits, not on v: -0.04 with "0.0" has become all zeros and loses its
    // sign.
    bool zero = intPart.find_first_not_of('0') == std::string::npos &&
                frac.find_first_not_of('0') == std::string::npos;
    std::string out;
    if (negative && !zero) out += '-';  // never "-0.0"
    // Starts with "0" for an empty integer part. The next step removes it only when decimals
    // follow, so "#" still shows zero as "0".
    out += intPart.empty() ? std::string("0") : intPart;
    if (intPart.empty() && f.minIntDigits == 0 && !frac.empty()) out.pop_back();  // "#.0" -> ".5"
    if (!frac.empty()) out += '.' + frac;
    return out;
}

std::string Shortest(double v) {
    if (!std::isfinite(v)) return NonFinite(v);
    // Covers negative zero as well, which to_chars would write as "-0".
    if (v == 0) return "0";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

std::string_view Trim(std::string_view s) {
    const char* blanks = " \t\r\n";
    size_t b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

[[noreturn]] void NotANumber(std::string_view text, const char* what) {
    throw Failure(ax::err::TypeMismatch, "'" + std::string(text) + "' is not " + what);
}

// The items of "{a;b;c}" (braces optional), blanks around items dropped.
std::vector<std::string_view> ListItems(std::string_view list) {
    list = Trim(list);
    // Each brace is removed on its own, so a list still being built, such as "{a;b", is read like
    // a closed one.
    if (!list.empty() && list.front() == '{') list.remove_prefix(1);
    if (!list.empty() && list.back() == '}') list.remove_suffix(1);
    std::vector<std::string_view> items;
    // Distinguishes the empty list "{}", which has no items, from "{a;}", which has two, the
    // second one empty.
    if (Trim(list).empty()) return items;
    size_t start = 0;
    while (true) {
        size_t p = list.find(';', start);
        items.push_back(Trim(list.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start)));
        if (p == std::string_view::npos) break;
        start = p + 1;
    }
    return items;
}

}  // namespace

NumberService& NumberService::Instance() {
    // One object per thread, so calls need no lock; the reference must not outlive the thread that
    // obtained it.
    thread_local NumberService service;
    return service;
}

std::string NumberService::FormatLong(int64_t value, std::string_view format) const {
    if (format.empty()) return std::to_string(value);
    NumberFormat f;
    if (!ParseFormat(format, f)) ErrorService::Instance().Raise("Framework", "BadFormat", format);
    if (f.decimals + f.optDecimals > 0) return FormatFixed(static_cast<double>(value), f);
    // Negated as unsigned, because the lowest int64_t has no positive counterpart. Its magnitude
    // 9223372036854775808 fits in uint64_t.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    if (static_cast<int>(digits.size()) < f.minIntDigits)
        digits.insert(0, static_cast<size_t>(f.minIntDigits) - digits.size(), '0');
    // The sign is added after padding and does not count as a digit: -5 with "000" gives "-005".
    return value < 0 ? "-" + digits : digits;
}

std::string NumberService::FormatDouble(double value, std::string_view format, bool flag) const {
    (void)flag;  // both kinds of text use a point; the flag only documents the caller's intent
    if (format.empty()) return Shortest(value);
    NumberFormat f;
    if (!ParseFormat(format, f)) ErrorService::Instance().Raise("Framework", "BadFormat", format);
    return FormatFixed(value, f);
}

std::string NumberService::FormatValue(const Variant& value, int32_t dataType, std::string_view outFormat,
                                       int32_t flag) const {
    (void)flag;
    // An empty value gives an empty text for each data type. ParseValue does not reverse this for
    // numbers, where blank text is an error.
    if (value.IsEmpty()) return "";
    switch (dataType) {
        case DataType::Long:
            // A format without a point keeps the value an integer; with one, such as "0.0", 3 is
            // shown as "3.0".
            if (outFormat.empty() || outFormat.find('.') == std::string_view::npos)
                return FormatLong(value.ToI4(), outFormat);
            return FormatDouble(value.ToDouble(), outFormat, true);
        case DataType::Double:
            return FormatDouble(value.ToDouble(), outFormat, true);
        case DataType::Boolean:
            return value.ToBool() ? "True" : "False";
        case DataType::Date:
            return value.ToDate().ToIso8601();
        case DataType::Text:
            return value.ToText();
        default:
            // For an unlisted data type the value's own type decides, so numbers still follow
            // outFormat.
            if (value.Type() == ax::VarType::Double || value.Type() == ax::VarType::I4 ||
                value.Type() == ax::VarType::I2)
                return FormatDouble(value.ToDouble(), outFormat, true);
            return value.ToText();
    }
}

std::string NumberService::FormatParamValue(const Variant& value, const ValueFormat& format, bool flag) const {
    return FormatValue(value, format.dataType, format.outFormat, flag ? 1 : 0);
}

double NumberService::ParseDouble(std::string_view text, int32_t flag) const {
    (void)flag;
    std::string_view t = Trim(text);
    std::string_view body = t;
    // from_chars does not accept a leading plus sign, so it is removed first.
    if (!body.empty() && body.front() == '+') body.remove_prefix(1);
    if (body.empty()) NotANumber(text, "a number");
    double v = 0;
    auto res = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    // The whole text must be used up: "1,5" stops at the comma and fails. Overflow such as "1e999"
    // comes back as an error code, and "inf" or "nan", which from_chars does read, fail the finite
    // test.
    if (res.ec != std::errc() || res.ptr != body.data() + body.size() || !std::isfinite(v))
        NotANumber(text, "a number");
    return v;
}

Variant NumberService::ParseValue(std::string_view text, int32_t dataType, std::string_view format,
                                  int32_t flag) const {
    (void)format;
    switch (dataType) {
        case DataType::Long: {
            double v = ParseDouble(text, flag);
            // Accepts each spelling of a whole number, so "3.0" gives 3 and "1e3" gives 1000,
            // while "2.5" fails. The range must be checked before the cast, which is undefined for
            // a value outside int32_t.
            if (v != std::floor(v) || v < std::numeric_limits<int32_t>::min() ||
                v > std::numeric_limits<int32_t>::max())
                NotANumber(text, "a whole number");
            return static_cast<int32_t>(v);
        }
        case DataType::Double:
            return ParseDouble(text, flag);
        case DataType::Boolean: {
            std::string_view t = Trim(text);
            // The words are tried first, then numbers, where anything but zero is true: "0" gives
            // false and "-1" gives true.
            if (KeyEquals(t, "True")) return true;
            if (KeyEquals(t, "False")) return false;
            double v = 0;
            if (ax::TryParseNumber(t, v) && std::isfinite(v)) return v != 0;
            NotANumber(text, "True or False");
        }
        case DataType::Date:
            return ax::Date::FromIso8601(std::string(Trim(text)));
        default:
            // Text, and any unlisted type, is kept as it stands, including the blanks around it
            // that the other types drop.
            return std::string(text);
    }
}

// Gives a typed zero, which differs from an empty Variant: FormatValue shows the Long one as "0"
// but an empty value as "". An unlisted type does get the empty Variant.
Variant NumberService::EmptyValue(int32_t dataType) const {
    switch (dataType) {
        case DataType::Long: return int32_t{0};
        case DataType::Double: return 0.0;
        case DataType::Boolean: return false;
        case DataType::Text: return std::string();
        case DataType::Date: return ax::Date{};
        default: return Variant();
    }
}

bool NumberService::IsNumeric(int32_t dataType) const {
    return dataType == DataType::Long || dataType == DataType::Double;
}

ListService& ListService::Instance() {
    thread_local ListService service;
    return service;
}

int32_t ListService::IndexInList(std::string_view value, std::string_view list) const {
    auto items = ListItems(list);
    std::string_view v = Trim(value);
    // The first match wins when an item occurs twice. "b" in "{a;b}" gives 2, and since positions
    // start at 1, 0 is free to mean absent.
    for (size_t i = 0; i < items.size(); ++i)
        if (KeyEquals(items[i], v)) return static_cast<int32_t>(i + 1);
    return 0;
}

std::string ListService::ItemOfList(int32_t index, std::string_view list) const {
    auto items = ListItems(list);
    if (index < 1 || index > static_cast<int32_t>(items.size())) return "";
    // Copied, because the items are views into list and must not outlast it.
    return std::string(items[static_cast<size_t>(index - 1)]);
}

int32_t ListService::ListCount(std::string_view list) const { return static_cast<int32_t>(ListItems(list).size()); }

std::vector<std::string> ListService::Split(std::string_view text, std::string_view separator) const {
    std::vector<std::string> out;
    // Empty text gives no pieces at all. Otherwise pieces are neither trimmed nor dropped, unlike
    // in ListItems: "a;;b" gives "a", "" and "b".
    if (text.empty()) return out;
    // An empty separator would be found at start again and again without moving on, so the text is
    // returned as one piece.
    if (separator.empty()) {
        out.emplace_back(text);
        return out;
    }
    size_t start = 0;
    while (true) {
        size_t p = text.find(separator, start);
        if (p == std::string_view::npos) {
            out.emplace_back(text.substr(start));
            break;
        }
        out.emplace_back(text.substr(start, p - start));
        start = p + separator.size();
    }
    return out;
}

std::string ListService::NextToken(std::string& text, std::string_view separator) const {
    // "a;b" returns "a" and leaves "b"; the next call returns "b" and leaves nothing. Text without
    // a separator, or an empty separator, hands over everything at once.
    size_t p = separator.empty() ? std::string::npos : text.find(separator);
    std::string token;
    if (p == std::string::npos) {
        token.swap(text);
        text.clear();
    } else {
        token = text.substr(0, p);
        text.erase(0, p + separator.size());
    }
    return token;
}

std::string ListService::CloseList(std::string_view list) const {
    std::string s(list);
    // A list that already ends in a brace is returned unchanged, so closing twice does no harm.
    // Otherwise "{a;b;" becomes "{a;b}", "{" becomes "{}", and a missing opening brace is added.
    if (!s.empty() && s.back() == '}') return s;
    while (!s.empty() && s.back() == ';') s.pop_back();
    if (s.empty() || s.front() != '{') s.insert(0, 1, '{');
    return s + "}";
}

PathService& PathService::Instance() {
    thread_local PathService service;
    return service;
}

std::string PathService::ResolveDir(std::string_view dir) const {
    // A given folder is passed on without checking that it exists.
    if (!dir.empty()) return std::string(dir);
    // An empty HOME counts as unset. The user database is asked next, and the current directory is
    // the last resort, so the result is not left empty by a missing HOME.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return ".";
}

MathService& MathService::Instance() {
    thread_local MathService service;
    return service;
}

}  // namespace kx
