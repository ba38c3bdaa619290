#pragma once
// Variant: the value type of the automation layer (empty, Boolean, I2, I4, double, text, date,
// object reference). Conversions follow the automation rules the modules rely on: numbers print
// with a point and the shortest round-trip digits, text parses with a point, True is -1.

#include <compare>
#include <cstdint>
#include <memory>
#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace ax {

// Base of every object a Variant can reference (framework objects, dispatch objects).
class Object {
public:
    virtual ~Object() = default;
};
using ObjectPtr = std::shared_ptr<Object>;

// An automation date: days since 1899-12-30, fraction = time of day.
struct Date {
    double serial = 0.0;
    bool operator==(const Date&) const = default;
    static Date FromIso8601(const std::string& text);  // throws Failure(TypeMismatch) on bad text
    std::string ToIso8601() const;                     // "2026-12-18T14:16:23"
};

enum class VarType { Empty, Bool, I2, I4, Double, Text, Date, Object };

class Variant {
public:
    Variant() = default;
    Variant(bool v) : mValue(v) {}
    Variant(int16_t v) : mValue(v) {}
    Variant(int32_t v) : mValue(v) {}
    // Other integer types (int64_t, size_t, ...): I4 when the value fits, else Double.
    template <std::integral T>
        requires(!std::is_same_v<T, bool> && !std::is_same_v<T, int16_t> && !std::is_same_v<T, int32_t>)
    Variant(T v) {
        if (std::in_range<int32_t>(v)) {
            mValue = static_cast<int32_t>(v);
        } else {
            mValue = static_cast<double>(v);
        }
    }
    Variant(double v) : mValue(v) {}
    Variant(const char* v) : mValue(std::string(v)) {}
    Variant(std::string v) : mValue(std::move(v)) {}
    Variant(std::string_view v) : mValue(std::string(v)) {}
    Variant(Date v) : mValue(v) {}
    Variant(ObjectPtr v) : mValue(std::move(v)) {}
    template <class T>
        requires std::is_base_of_v<Object, T>
    Variant(std::shared_ptr<T> v) : mValue(ObjectPtr(std::move(v))) {}

    VarType Type() const { return static_cast<VarType>(mValue.index()); }
    bool IsEmpty() const { return Type() == VarType::Empty; }
    bool IsNumber() const;  // I2, I4, Double or Bool

    // Conversions; each throws Failure(err::TypeMismatch) when the value cannot be converted.
    bool ToBool() const;          // numbers: non-zero; text: "True"/"False" (any case) or a number
    int16_t ToI2() const;         // rounds halves to even; Overflow when out of range
    int32_t ToI4() const;         // rounds halves to even; Overflow when out of range
    double ToDouble() const;      // text parsed with a point as the decimal mark; empty -> 0
    std::string ToText() const;   // empty -> ""; Bool -> "True"/"False"; double -> shortest
    Date ToDate() const;
    ObjectPtr ToObject() const;   // empty -> nullptr
    template <class T>
    std::shared_ptr<T> As() const { return std::dynamic_pointer_cast<T>(ToObject()); }

    // Automation Boolean as I4: True = -1, False = 0.
    static int32_t BoolAsI4(bool v) { return v ? -1 : 0; }

    // Same type and value (objects: same reference).
    bool operator==(const Variant& other) const { return mValue == other.mValue; }

private:
    std::variant<std::monostate, bool, int16_t, int32_t, double, std::string, Date, ObjectPtr> mValue;
};

// Shortest text that reads back to the same double, with a point ("350", "0.5", "1e-07").
std::string FormatShortest(double v);
// Parses a whole text as a number with a point as the decimal mark; false if it is not one.
bool TryParseNumber(std::string_view text, double& out);

}  // namespace ax
