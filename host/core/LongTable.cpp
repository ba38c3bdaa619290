#include "host/core/LongTable.h"

#include <cmath>
#include <functional>

#include "platform/framework/LanguageService.h"
#include "platform/framework/NumberService.h"

namespace host {

namespace {

std::string Caption(const std::string& key, const std::string& unit) {
    return unit.empty() ? key : key + " [" + ExportUnit(unit) + "]";
}

bool IsNumeric(int32_t dataType) { return dataType == kx::DataType::Long || dataType == kx::DataType::Double; }

}  // namespace

namespace {

// The long table in blocks of rows: `block` gets the table of the rows so far each time it holds
// `blockRows` of them (its columns then start again empty), and at the end; blockRows 0: one block.
// The rows of one spectral entry at once: `prefix` holds one row of the columns before x (the
// others empty), cell(column, p) the number of a column from x on at point p < points.
using EntryRows = std::function<void(const ResultTable& prefix, size_t xColumn, size_t points,
                                     const std::function<double(size_t, size_t)>& cell)>;

// With entryRows, spectral entries go there instead of into the blocks.
void LongTableBlocks(const kx::AcqData& data, const std::vector<SampleRef>& samples,
                     std::vector<std::pair<std::string, std::string>>* units, size_t blockRows,
                     const std::function<void(ResultTable&)>& block, const EntryRows& entryRows = {}) {
    const kx::Method& m = *data.AcqMethod();
    const bool spectral = IsSpectral(data);
    const int32_t entryTable = spectral ? 2 : 1;
    const int32_t sweptCols = m.TableCount() >= entryTable ? m.ColCount(entryTable) : 0;
    const int32_t results = std::max<int32_t>(m.ResultCount(), 1);

    // Columns: 4 about the sample and entry, the swept keys, x, the results.
    ResultTable t;
    std::vector<std::vector<std::string>> texts;
    auto addColumn = [&](const std::string& key, const std::string& unit, bool text) {
        t.columns.push_back({Caption(key, unit), "", {}});
        texts.emplace_back();
        if (units && !unit.empty()) units->emplace_back(key, ExportUnit(unit));
        return text;
    };
    addColumn("sample_no", "", false);
    addColumn("sample", "", true);
    addColumn("restype", "", false);
    addColumn("entry", "", false);
    std::vector<bool> sweptText;
    for (int32_t c = 1; c <= sweptCols; ++c) {
        auto d = m.ColParam(entryTable, c);
        // A swept key that is also a result (Temp: set point and measured value) keeps the
        // result's name for the measured value; the set point is "Temp_set".
        std::string key = d->Key();
        for (int32_t r = 1; r <= m.ResultCount(); ++r)
            if (auto def = m.GetResultDef(r); def && kx::KeyEquals(def->Key(), key)) key += "_set";
        sweptText.push_back(addColumn(key, d->Unit(), !IsNumeric(d->DataType())));
    }
    const size_t xColumn = t.columns.size();
    if (spectral) addColumn("x", kx::LanguageService::Instance().Translate("UnitNM", "nm"), false);
    const size_t firstResult = t.columns.size();
    for (int32_t r = 1; r <= results; ++r) {
        auto def = r <= m.ResultCount() ? m.GetResultDef(r) : nullptr;
        addColumn(def ? def->Key() : "Int", def ? def->Unit() : "", false);
    }
    const size_t columns = t.columns.size();

    auto& numbers = kx::NumberService::Instance();
    // Columns of numbers carry no text cells.
    auto handOver = [&] {
        t.textCells = std::move(texts);
        for (auto& c : t.columns) c.format = "";
        block(t);
        for (auto& c : t.columns) c.values.clear();
        texts.assign(columns, {});
    };
    auto rowDone = [&] {
        if (blockRows > 0 && t.columns[0].values.size() >= blockRows) handOver();
    };
    // Cells of the sample's swept columns for one entry; text columns as their format shows them.
    auto pushEntry = [&](const SampleRef& s, int32_t e) {
        t.columns[0].values.push_back(s.sampleNo);
        texts[1].push_back(s.name);
        t.columns[1].values.push_back(kBlank);
        t.columns[2].values.push_back(s.resType);
        t.columns[3].values.push_back(e);
        for (int32_t c = 1; c <= sweptCols; ++c) {
            const size_t col = 3 + static_cast<size_t>(c);
            kx::Variant v = m.Cell(entryTable, c, e);
            if (sweptText[static_cast<size_t>(c - 1)]) {
                auto d = m.ColParam(entryTable, c);
                texts[col].push_back(numbers.FormatValue(v, d->DataType(), d->OutFormat(), 1));
                t.columns[col].values.push_back(kBlank);
            } else {
                double d = kBlank;
                if (v.IsNumber()) d = v.ToDouble();
                t.columns[col].values.push_back(d);
            }
        }
    };

    for (const auto& s : samples) {
        if (spectral) {
            // The first result streams entry by entry; further ones (none in the spectral module) are
            // read whole beside it.
            std::vector<std::vector<std::vector<double>>> others;
            for (int32_t r = 2; r <= results; ++r) {
                kx::DataVector x;
                kx::VectorList ys;
                data.GetCurveSet(s.resType, s.index, r, x, ys);
                std::vector<std::vector<double>> set;
                for (int32_t k = 1; k <= ys.Count(); ++k) set.push_back(ys.Item(k)->Values());
                others.push_back(std::move(set));
            }
            kx::DataVector x;
            const auto& wl = x.Values();
            data.ForEachSpectrum(s.resType, s.index, 1, x, [&](int32_t entry, const std::vector<double>& y) {
                const size_t e = static_cast<size_t>(entry - 1);
                auto other = [&](int32_t r, size_t p) {
                    const auto& set = others[static_cast<size_t>(r - 1)];
                    return e < set.size() && p < set[e].size() ? set[e][p] : kBlank;
                };
                if (entryRows) {
                    const size_t points = std::min(y.size(), wl.size());
                    if (points == 0) return;
                    pushEntry(s, entry);
                    t.textCells = std::move(texts);
                    entryRows(t, xColumn, points, [&](size_t c, size_t p) {
                        if (c == xColumn) return wl[p];
                        if (c == firstResult) return y[p];
                        return other(static_cast<int32_t>(c - firstResult) + 1, p);
                    });
                    for (auto& c : t.columns) c.values.clear();
                    texts.assign(columns, {});
                    return;
                }
                for (size_t p = 0; p < y.size() && p < wl.size(); ++p) {
                    pushEntry(s, entry);
                    t.columns[xColumn].values.push_back(wl[p]);
                    t.columns[firstResult].values.push_back(y[p]);
                    for (int32_t r = 1; r < results; ++r)
                        t.columns[firstResult + static_cast<size_t>(r)].values.push_back(other(r, p));
                    rowDone();
                }
            });
        } else {
            // The module measures its entries in order, so the values are those of entries 1, 2, ...
            std::vector<std::vector<double>> byResult;
            for (int32_t r = 1; r <= results; ++r) {
                kx::DataVector x, y;
                kx::VectorList ys;
                data.GetCurveSet(s.resType, s.index, r, x, ys);
                byResult.push_back(ys.Count() > 0 ? ys.Item(1)->Values() : std::vector<double>{});
            }
            const auto& first = byResult[0];
            for (size_t e = 0; e < first.size(); ++e) {
                pushEntry(s, static_cast<int32_t>(e + 1));
                for (int32_t r = 0; r < results; ++r) {
                    const auto& set = byResult[static_cast<size_t>(r)];
                    const double v = e < set.size() ? set[e] : kBlank;
                    t.columns[firstResult + static_cast<size_t>(r)].values.push_back(v);
                }
                rowDone();
            }
        }
    }
    handOver();
}

}  // namespace

ResultTable BuildLongTable(const kx::AcqData& data, const std::vector<SampleRef>& samples,
                           std::vector<std::pair<std::string, std::string>>* units) {
    ResultTable whole;
    LongTableBlocks(data, samples, units, 0, [&](ResultTable& t) { whole = std::move(t); });
    return whole;
}

void WriteLongTable(const kx::AcqData& data, const std::vector<SampleRef>& samples, TableFormat format,
                    const TextSink& out, std::vector<std::pair<std::string, std::string>>* units) {
    bool first = true;
    const char sep = format == TableFormat::Csv ? ',' : '\t';
    std::string piece, prefix;
    std::vector<double> xValues;
    std::vector<std::string> xTexts;
    auto entryRows = [&](const ResultTable& t, size_t xColumn, size_t points,
                         const std::function<double(size_t, size_t)>& cell) {
        if (first) WriteTableCaptions(t, format, out);
        first = false;
        // The cells before x are the same on every row of an entry: made once.
        prefix.clear();
        for (size_t c = 0; c < xColumn; ++c) {
            AppendTableCell(prefix, t, c, 0, format);
            prefix += sep;
        }
        // So are the wavelengths of every entry: each one's text is made once.
        for (size_t p = xTexts.size(); p < points; ++p) {
            xValues.push_back(cell(xColumn, p));
            xTexts.emplace_back();
            AppendNumberText(xTexts.back(), xValues.back(), t.columns[xColumn].format);
        }
        for (size_t p = 0; p < points; ++p) {
            piece += prefix;
            const double x = cell(xColumn, p);
            if (x == xValues[p] || (std::isnan(x) && std::isnan(xValues[p])))
                piece += xTexts[p];
            else
                AppendNumberText(piece, x, t.columns[xColumn].format);
            for (size_t c = xColumn + 1; c < t.columns.size(); ++c) {
                piece += sep;
                AppendNumberText(piece, cell(c, p), t.columns[c].format);
            }
            piece += '\n';
            if (piece.size() >= (1 << 16)) {
                out(piece);
                piece.clear();
            }
        }
    };
    LongTableBlocks(
        data, samples, units, 4096,
        [&](ResultTable& t) {
            if (!piece.empty()) out(piece);
            piece.clear();
            if (first) WriteTableCaptions(t, format, out);
            first = false;
            WriteTableRows(t, format, out);
        },
        entryRows);
}

}  // namespace host
