/*
 * Turns a method's parameters and tables into tab-separated text, and its entry table into a
 * one-line summary. Values are formatted by the shared NumberService with the format of their
 * descriptor, or a default format when there is none. Captions, values and keys then pass through
 * Field before they are joined, so a caller's escaping can't touch the separators. Nothing is kept
 * between calls.
 */
#include "host/core/MethodText.h"

#include <cstdio>

#include "platform/framework/NumberService.h"

namespace host {

namespace {
// An empty std::function throws when called, so without a field the text passes unchanged.
std::string Field(const FieldText& field, const std::string& text) { return field ? field(text) : text; }
}  // namespace

std::string CopyMethodText(const kx::Method& method, const FieldText& field) {
    auto& numbers = kx::NumberService::Instance();
    std::string text;
    for (int32_t p = 1; p <= method.ParamCount(); ++p) {
        auto desc = method.Param(p);
        text += Field(field, desc ? desc->Caption() : std::string());
        text += '\t';
        text += Field(field, numbers.FormatParamValue(method.ParamValue(p), desc ? desc->GetValueFormat() : kx::ValueFormat{}, true));
        text += '\n';
    }
    return text;
}

std::string TableText(const kx::Method& method, int32_t table, const FieldText& field) {
    auto& numbers = kx::NumberService::Instance();
    std::string text;
    // Tables, columns and rows count from 1. An unknown table gives an empty text, without even
    // the line feed of a caption row.
    if (table < 1 || table > method.TableCount()) return text;
    const int32_t cols = method.ColCount(table), rows = method.RowCount(table);
    for (int32_t c = 1; c <= cols; ++c) {
        auto d = method.ColParam(table, c);
        // The key stands in for an empty caption: key ExWl with unit nm reads "ExWl [nm]".
        std::string caption = d ? (d->Caption().empty() ? d->Key() : d->Caption()) : std::string();
        if (d && !d->Unit().empty()) caption += " [" + d->Unit() + "]";
        text += (c > 1 ? "\t" : "") + Field(field, caption);
    }
    text += '\n';
    for (int32_t r = 1; r <= rows; ++r) {
        for (int32_t c = 1; c <= cols; ++c) {
            auto d = method.ColParam(table, c);
            text += c > 1 ? "\t" : "";
            text += Field(field, numbers.FormatParamValue(method.Cell(table, c, r), d ? d->GetValueFormat() : kx::ValueFormat{}, true));
        }
        text += '\n';
    }
    return text;
}

std::string EntriesText(const kx::Method& method, bool scans, const FieldText& field) {
    const int32_t table = scans ? 2 : 1;
    if (method.TableCount() < table || method.ColCount(table) < 1) return "";
    const int32_t rows = method.RowCount(table), cols = method.ColCount(table);
    const std::string count = std::to_string(rows) + (rows == 1 ? " entry" : " entries");
    // Reads row r of the first column into v; a text cell counts when it parses as a number.
    auto number = [&](int32_t r, double& v) {
        const kx::Variant cell = method.Cell(table, 1, r);
        if (cell.IsNumber()) v = cell.ToDouble();
        return cell.IsNumber() || ax::TryParseNumber(cell.ToText(), v);
    };
    auto shortest = [](double v) {
        char buf[32];
        // Six significant digits hide the rounding noise of the subtracted step: 0.3 - 0.2 prints
        // as 0.1.
        std::snprintf(buf, sizeof buf, "%g", v);
        return std::string(buf);
    };
    auto key = [&](int32_t c) {
        auto d = method.ColParam(table, c);
        return d ? Field(field, d->Key()) : std::string("?");
    };
    const bool equidistant = kx::KeyEquals(method.ParamValueOf("ParamMode", "Flexible").ToText(), "Equidistant");
    double first = 0, second = 0, last = 0;
    // The step comes from the first two rows alone: 240 and 245 give 5, whatever follows. One row
    // has no step and prints just its value; a cell that is no number falls through to the Entries
    // line.
    if (equidistant && cols == 1 && rows >= 1 && number(1, first) && number(rows, last)) {
        if (rows == 1) return "Sweep\t" + key(1) + " " + shortest(first) + ": " + count;
        if (number(2, second))
            return "Sweep\t" + key(1) + " " + shortest(first) + " ... " + shortest(last) + " step " +
                   shortest(second - first) + ": " + count;
    }
    std::string keys;
    for (int32_t c = 1; c <= cols; ++c) keys += (c > 1 ? ", " : "") + key(c);
    return "Entries\t" + keys + ": " + count;
}

}  // namespace host
