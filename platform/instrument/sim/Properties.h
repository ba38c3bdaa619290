#pragma once
// The instrument's properties: the setup parameters that GetSetupDesc describes (in that order)
// and the further keys of the command vocabulary (scan, time drive, simulation factor, readings).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drav {

// Data types and control types as the descriptors carry them.
namespace dtype {
constexpr int32_t Long = 1, Double = 2, Boolean = 3, Text = 4, Date = 5;
}
namespace ctype {
constexpr int32_t Number = 1, Choice = 5;
}

enum class PropGroup { Setup, Scan, TimeDrive, Simulation, Reading };

enum class RangeKind { Interval, Positive, Choice, None };

struct PropertyDef {
    std::string_view key;
    PropGroup group;
    int32_t dataType;
    std::string_view caption;  // base language
    std::string_view unit;
    int32_t controlType;
    std::string_view outFormat;  // "0.0", "0.00", "0" or empty
    std::string_view rangeText;  // "[lo;hi]", "{a;b}", ">0" or empty
    std::string_view description;
    RangeKind rangeKind;
    double lo = 0, hi = 0;                // Interval
    std::vector<std::string_view> choices;  // Choice, in list order
    bool readOnly = false;
};

// A property value: a number or a text (choices keep the list's spelling).
struct PropValue {
    double number = 0;
    std::string text;
    bool isText = false;
    static PropValue Number(double v) { return {v, {}, false}; }
    static PropValue Text(std::string v) { return {0, std::move(v), true}; }
    bool operator==(const PropValue&) const = default;
};

const std::vector<PropertyDef>& AllProperties();
// The setup parameters in descriptor order (ExWl ... PhosDelay).
const std::vector<const PropertyDef*>& SetupProperties();
// Case-insensitive look-up; nullptr when the key is unknown.
const PropertyDef* FindProperty(std::string_view key);

bool KeyEquals(std::string_view a, std::string_view b);

// Strict number syntax: optional sign, digits with an optional point and fraction (or a point
// and digits), optional exponent. No spaces, no comma, no "inf"/"nan".
bool ParseStrictNumber(std::string_view text, double& out);
bool ParseStrictInteger(std::string_view text, int64_t& out);

// Checks and normalises a value text for a property. On failure returns the message key
// (BadValue or OutOfRange) and a detail naming value, range and key.
struct ValueCheck {
    std::optional<PropValue> value;
    std::string_view errorKey;
    std::string detail;
};
ValueCheck CheckValueText(const PropertyDef& prop, std::string_view text);
// The same for a number that arrives typed (ApplySetup).
ValueCheck CheckNumber(const PropertyDef& prop, double value);

// Text of a value as the instrument answers "Get": numbers in the property's output format.
std::string FormatValue(const PropertyDef& prop, const PropValue& value);
// Fixed-point text with a point, independent of the locale.
std::string FormatFixed(double v, int decimals);

}  // namespace drav
