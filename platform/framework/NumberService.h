#pragma once
// NumberService: numbers as text and back. The fixed formats always write a point as the decimal
// mark, whatever the locale: instrument command texts must not change with the user's language.
//
// Formats: "0" (no decimals), "0.0", "0.00", ... (fixed decimals, halves away from zero, decided
// on the shortest decimal form of the double, so 0.125 -> "0.13" and 2.675 -> "2.68");
// "" with flag True: the shortest display text ("350", "0.5").

#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/ParamDesc.h"

namespace kx {

class NumberService {
public:
    static NumberService& Instance();

    std::string FormatLong(int64_t value, std::string_view format) const;
    std::string FormatDouble(double value, std::string_view format, bool flag) const;
    // A typed value as text: numbers with the output format (shortest when empty), texts unchanged,
    // Booleans "True"/"False", dates ISO 8601.
    std::string FormatValue(const Variant& value, int32_t dataType, std::string_view outFormat, int32_t flag) const;
    std::string FormatParamValue(const Variant& value, const ValueFormat& format, bool flag) const;
    // Reads what FormatDouble writes; Failure(TypeMismatch) naming the text when it is no number.
    double ParseDouble(std::string_view text, int32_t flag) const;
    Variant ParseValue(std::string_view text, int32_t dataType, std::string_view format, int32_t flag) const;
    Variant EmptyValue(int32_t dataType) const;  // 0, 0.0, "", False, date 0
    bool IsNumeric(int32_t dataType) const;      // Long and Double
};

// ListService: choice lists "{a;b}", positions counted from 1.
class ListService {
public:
    static ListService& Instance();

    int32_t IndexInList(std::string_view value, std::string_view list) const;   // 0 when absent; case-insensitive
    std::string ItemOfList(int32_t index, std::string_view list) const;         // "" outside the list
    std::vector<std::string> Split(std::string_view text, std::string_view separator) const;  // items 1..n as [0..n-1]
    std::string NextToken(std::string& text, std::string_view separator) const;  // text keeps the rest
    std::string EmptyList() const { return "{"; }
    std::string CloseList(std::string_view list) const;  // drops a trailing ";" and closes with "}"
    int32_t ListCount(std::string_view list) const;
};

// PathService.ResolveDir: the folder itself, or the user's home for the empty folder.
class PathService {
public:
    static PathService& Instance();
    std::string ResolveDir(std::string_view dir) const;
};

class MathService {
public:
    static MathService& Instance();
    double Larger(double a, double b) const { return a > b ? a : b; }
};

}  // namespace kx
