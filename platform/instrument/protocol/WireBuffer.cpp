/*
 * Turns typed buffers into JSON arrays and back, and hands out their items one at a time. Writing
 * goes item by item through the type's wire name; reading checks the shape and range of an item
 * before building it and throws WireError at the first that does not fit. Dates are held as a day
 * count with a fraction and cross the wire as ISO text, through a pair of calendar functions that
 * are each other's inverse. WireReader then walks the finished buffer, and its position also
 * numbers the item in error messages.
 */
#include "platform/instrument/protocol/WireBuffer.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>

namespace drav {

using nlohmann::json;

// These words are the ones ItemFromJson compares with, so both places must change together.
const char* WireTypeName(WireType type) {
    switch (type) {
        case WireType::Long: return "long";
        case WireType::Double: return "double";
        case WireType::Text: return "text";
        case WireType::Flag: return "flag";
        case WireType::Date: return "date";
    }
    return "?";
}

// The makers set the type and one value and leave the other fields at their defaults, so comparing
// two items of a type comes down to that value.
WireItem WireItem::Long(int32_t v) { WireItem i; i.type = WireType::Long; i.longValue = v; return i; }
WireItem WireItem::Double(double v) { WireItem i; i.type = WireType::Double; i.doubleValue = v; return i; }
WireItem WireItem::Text(std::string v) { WireItem i; i.type = WireType::Text; i.textValue = std::move(v); return i; }
WireItem WireItem::Flag(bool v) { WireItem i; i.type = WireType::Flag; i.flagValue = v; return i; }
WireItem WireItem::Date(double serial) { WireItem i; i.type = WireType::Date; i.doubleValue = serial; return i; }

namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count as months of the year before, which puts the leap day at the end
    // of the counted year.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Months run from March = 0 to February = 11, and (153 * month + 2) / 5 gives the days before
    // each. December is 9: 1379 / 5 = 275, and for the 30th 275 + 29 = 304.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out of the day number before dividing by 365, so the last day of a leap
    // year does not spill into the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// Works out to -25569; subtracting it from a day count since 1970 gives the serial, so day 0 there
// is serial 25569.
const int64_t kSerialEpoch = DaysFromCivil(1899, 12, 30);

// Wants exactly len digits, with no sign or blank, and leaves out untouched on failure.
bool ParseFixedInt(std::string_view text, size_t pos, size_t len, int& out) {
    if (pos + len > text.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    out = v;
    return true;
}

WireItem ItemFromJson(const json& j, size_t index) {
    // Messages count items from 1, as WireReader's do.
    auto where = [index] { return "buffer item " + std::to_string(index + 1); };
    // The size test refuses further members, so a misspelt extra one does not pass unnoticed.
    if (!j.is_object() || !j.contains("type") || !j.contains("value") || j.size() != 2)
        throw WireError(where() + " is not an object {\"type\", \"value\"}");
    const json& t = j["type"];
    const json& v = j["value"];
    if (!t.is_string()) throw WireError(where() + ": \"type\" is not a text");
    const std::string type = t.get<std::string>();
    if (type == "long") {
        if (v.is_number_integer()) {
            const auto n = v.get<int64_t>();
            if (n < INT32_MIN || n > INT32_MAX) throw WireError(where() + ": long value out of range");
            return WireItem::Long(static_cast<int32_t>(n));
        }
        if (v.is_number_unsigned()) throw WireError(where() + ": long value out of range");
        throw WireError(where() + ": long value is not an integer");
    }
    if (type == "double") {
        // An integer is a number too: 5 is taken as 5.0. Null is refused.
        if (!v.is_number()) throw WireError(where() + ": double value is not a number");
        return WireItem::Double(v.get<double>());
    }
    if (type == "text") {
        if (!v.is_string()) throw WireError(where() + ": text value is not a string");
        return WireItem::Text(v.get<std::string>());
    }
    if (type == "flag") {
        if (!v.is_boolean()) throw WireError(where() + ": flag value is not true or false");
        return WireItem::Flag(v.get<bool>());
    }
    if (type == "date") {
        double serial = 0;
        if (!v.is_string() || !IsoToDateSerial(v.get<std::string>(), serial))
            throw WireError(where() + ": date value is not an ISO 8601 date and time");
        return WireItem::Date(serial);
    }
    throw WireError(where() + ": unknown type \"" + type + "\"");
}

}  // namespace

std::string DateSerialToIso(double serial) {
    // NaN and infinity come out as the epoch day at midnight.
    if (!std::isfinite(serial)) serial = 0;
    // Rounding the whole serial before it is split lets a carry reach the day: 0.999999999999
    // becomes 86400000 ms, the next day at 00:00:00 and not 24:00:00.
    const double totalMs = std::round(serial * 86400000.0);
    int64_t ms = static_cast<int64_t>(totalMs);
    // Rounds down for negative times too, so the time of day stays positive. Serial -0.25 is
    // -21600000 ms: day -1 and 64800000 ms, which is 18:00 of the day before the epoch.
    int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
    int64_t msOfDay = ms - days * 86400000;
    int64_t y;
    unsigned m, d;
    CivilFromDays(days + kSerialEpoch, y, m, d);
    const int hh = static_cast<int>(msOfDay / 3600000);
    const int mi = static_cast<int>(msOfDay / 60000 % 60);
    const int ss = static_cast<int>(msOfDay / 1000 % 60);
    const int frac = static_cast<int>(msOfDay % 1000);
    char buf[64];
    if (frac)
        std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d.%03d", static_cast<long long>(y), m, d, hh, mi, ss, frac);
    else
        std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(y), m, d, hh, mi, ss);
    return buf;
}

bool IsoToDateSerial(std::string_view text, double& serial) {
    // YYYY-MM-DD, optionally followed by Thh:mm[:ss[.fff]]
    int y, mo, d, hh = 0, mi = 0, ss = 0;
    // The length test comes first because the separators are read by index.
    if (text.size() < 10 || !ParseFixedInt(text, 0, 4, y) || text[4] != '-' || !ParseFixedInt(text, 5, 2, mo) ||
        text[7] != '-' || !ParseFixedInt(text, 8, 2, d))
        return false;
    size_t pos = 10;
    double fracMs = 0;
    if (pos < text.size()) {
        // After the "T" both hour and minute are required; seconds and fraction may be missing and
        // stay 0.
        if (text[pos] != 'T' || !ParseFixedInt(text, pos + 1, 2, hh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
            !ParseFixedInt(text, pos + 4, 2, mi))
            return false;
        pos += 6;
        if (pos < text.size()) {
            if (text[pos] != ':' || !ParseFixedInt(text, pos + 1, 2, ss)) return false;
            pos += 3;
            if (pos < text.size()) {
                if (text[pos] != '.' || pos + 1 >= text.size()) return false;
                // The first digit weighs 100 ms, the next 10, then 1: ".5" gives 500 and ".023"
                // gives 23. Further digits add parts of a millisecond.
                double scale = 100;
                for (size_t i = pos + 1; i < text.size(); ++i) {
                    if (text[i] < '0' || text[i] > '9') return false;
                    fracMs += (text[i] - '0') * scale;
                    scale /= 10;
                }
            }
        }
    }
    // February has 29 days here in any year; the trip to a day number and back below sorts out the
    // common years, where the 29th returns as 1 March.
    static const int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mo < 1 || mo > 12 || d < 1 || d > kMonthDays[mo - 1] || hh > 23 || mi > 59 || ss > 59) return false;
    const int64_t days = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    int64_t y2;
    unsigned m2, d2;
    CivilFromDays(days, y2, m2, d2);
    if (d2 != static_cast<unsigned>(d)) return false;  // 29 February of a common year
    // Whole days plus the time as a part of 86400000 ms: 18:00 adds 0.75. serial is written only
    // on success.
    serial = static_cast<double>(days - kSerialEpoch) + (hh * 3600000.0 + mi * 60000.0 + ss * 1000.0 + fracMs) / 86400000.0;
    return true;
}

json BufferToJson(const WireBuffer& buffer) {
    json out = json::array();
    for (const WireItem& item : buffer) {
        json v;
        switch (item.type) {
            case WireType::Long: v = item.longValue; break;
            // JSON has no NaN or infinity, so these go out as null, which ItemFromJson does not
            // take back as a double.
            case WireType::Double: v = std::isfinite(item.doubleValue) ? json(item.doubleValue) : json(nullptr); break;
            case WireType::Text: v = item.textValue; break;
            case WireType::Flag: v = item.flagValue; break;
            case WireType::Date: v = DateSerialToIso(item.doubleValue); break;
        }
        out.push_back({{"type", WireTypeName(item.type)}, {"value", std::move(v)}});
    }
    return out;
}

WireBuffer BufferFromJson(const json& j) {
    if (!j.is_array()) throw WireError("buffer is not a JSON array");
    WireBuffer out;
    out.reserve(j.size());
    // The first bad item throws, so the caller gets a whole buffer or none.
    for (size_t i = 0; i < j.size(); ++i) out.push_back(ItemFromJson(j[i], i));
    return out;
}

// Moves past the item before its type is looked at, so an item of the wrong type counts as read.
// The reference points into the caller's buffer, which must outlive the reader.
const WireItem& WireReader::Next(const char* wanted) {
    if (mPos >= mBuffer.size())
        throw WireError("buffer ends before item " + std::to_string(mPos + 1) + " (" + wanted + " expected)");
    return mBuffer[mPos++];
}

void WireReader::Mismatch(const WireItem& item, const char* wanted) const {
    // mPos has already moved on, so it equals the item's number counted from 1.
    throw WireError("buffer item " + std::to_string(mPos) + ": " + wanted + " expected, found " +
                    WireTypeName(item.type));
}

int32_t WireReader::ReadLong() {
    const WireItem& item = Next("long");
    if (item.type == WireType::Long) return item.longValue;
    // 3.0 is read as 3 and 2.5 is refused. NaN fails because it does not equal itself, infinity
    // because of the range, which also keeps the cast within int32_t.
    if (item.type == WireType::Double && std::nearbyint(item.doubleValue) == item.doubleValue &&
        item.doubleValue >= INT32_MIN && item.doubleValue <= INT32_MAX)
        return static_cast<int32_t>(item.doubleValue);
    Mismatch(item, "long");
}

double WireReader::ReadDouble() {
    const WireItem& item = Next("double");
    if (item.type == WireType::Double) return item.doubleValue;
    // A double holds each 32-bit integer exactly, so nothing is lost.
    if (item.type == WireType::Long) return item.longValue;
    Mismatch(item, "double");
}

std::string WireReader::ReadText() {
    const WireItem& item = Next("text");
    if (item.type == WireType::Text) return item.textValue;
    Mismatch(item, "text");
}

bool WireReader::ReadFlag() {
    const WireItem& item = Next("flag");
    if (item.type == WireType::Flag) return item.flagValue;
    Mismatch(item, "flag");
}

double WireReader::ReadDate() {
    const WireItem& item = Next("date");
    // A plain double is refused although both types keep their number in doubleValue.
    if (item.type == WireType::Date) return item.doubleValue;
    Mismatch(item, "date");
}

}  // namespace drav
