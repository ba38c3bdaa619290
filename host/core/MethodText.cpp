#include "host/core/MethodText.h"

#include "platform/framework/NumberService.h"

namespace host {

namespace {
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
    if (table < 1 || table > method.TableCount()) return text;
    const int32_t cols = method.ColCount(table), rows = method.RowCount(table);
    for (int32_t c = 1; c <= cols; ++c) {
        auto d = method.ColParam(table, c);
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

}  // namespace host
