#include "host/core/MethodText.h"

#include "platform/framework/NumberService.h"

namespace host {

std::string CopyMethodText(const kx::Method& method) {
    auto& numbers = kx::NumberService::Instance();
    std::string text;
    for (int32_t p = 1; p <= method.ParamCount(); ++p) {
        auto desc = method.Param(p);
        text += desc ? desc->Caption() : std::string();
        text += '\t';
        text += numbers.FormatParamValue(method.ParamValue(p), desc ? desc->GetValueFormat() : kx::ValueFormat{}, true);
        text += '\n';
    }
    return text;
}

std::string TableText(const kx::Method& method, int32_t table) {
    auto& numbers = kx::NumberService::Instance();
    std::string text;
    if (table < 1 || table > method.TableCount()) return text;
    const int32_t cols = method.ColCount(table), rows = method.RowCount(table);
    for (int32_t c = 1; c <= cols; ++c) {
        auto d = method.ColParam(table, c);
        std::string caption = d ? (d->Caption().empty() ? d->Key() : d->Caption()) : std::string();
        if (d && !d->Unit().empty()) caption += " [" + d->Unit() + "]";
        text += (c > 1 ? "\t" : "") + caption;
    }
    text += '\n';
    for (int32_t r = 1; r <= rows; ++r) {
        for (int32_t c = 1; c <= cols; ++c) {
            auto d = method.ColParam(table, c);
            text += c > 1 ? "\t" : "";
            text += numbers.FormatParamValue(method.Cell(table, c, r), d ? d->GetValueFormat() : kx::ValueFormat{}, true);
        }
        text += '\n';
    }
    return text;
}

}  // namespace host
