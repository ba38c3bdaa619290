/*
 * Turns acquired data into samples, tables and text. ListSamples gives the references the readers
 * take; ReadSpectral loads one spectral sample as a row of values per swept entry, MaskScatter
 * blanks points in it, and BuildTable sets samples side by side as columns. The writers then pass
 * a table or a sample to a TextSink in pieces; long texts are made by several threads but handed
 * over in order on the calling thread. kBlank marks a missing value throughout. Method tables,
 * columns and rows count from 1, the vectors here from 0.
 */
#include "host/core/ResultData.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <fstream>
#include <thread>

#include "platform/framework/LanguageService.h"
#include "platform/framework/NumberService.h"
#include "platform/framework/RunService.h"

namespace host {

namespace {

std::string Tr(std::string_view key, std::string_view def = "") {
    return kx::LanguageService::Instance().Translate(key, def);
}

std::string Number(double v, std::string_view format) {
    if (!std::isfinite(v)) return "";
    return kx::NumberService::Instance().FormatDouble(v, format, true);
}

// Text that parses as a number counts as one; an empty cell, other text or a Failure gives kBlank,
// so one bad cell does not stop the reading of a sample.
double CellNumber(const kx::Method& m, int32_t t, int32_t c, int32_t r) {
    try {
        kx::Variant v = m.Cell(t, c, r);
        if (v.IsEmpty() || !v.IsNumber()) {
            double d;
            if (v.Type() == ax::VarType::Text && ax::TryParseNumber(v.ToText(), d)) return d;
            return kBlank;
        }
        return v.ToDouble();
    } catch (const ax::Failure&) {
        return kBlank;
    }
}

// Columns count from 1, so callers test the result with > 0; -1 means that the table or the column
// is missing.
int32_t EntryColumn(const kx::Method& m, int32_t table, std::string_view key) {
    if (m.TableCount() < table) return -1;
    for (int32_t c = 1; c <= m.ColCount(table); ++c)
        if (auto d = m.ColParam(table, c); d && kx::KeyEquals(d->Key(), key)) return c;
    return -1;
}

// Quotes a field only when a comma, quote or line break would split it, and doubles inner quotes:
// a"b becomes "a""b".
std::string CsvField(const std::string& s) {
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string out = "\"";
    for (char ch : s) {
        if (ch == '"') out += '"';
        out += ch;
    }
    return out + '"';
}

// This format has no quoting, so a tab or line break inside a cell becomes a space; otherwise it
// would start a new field or row.
std::string TsvField(std::string s) {
    for (char& ch : s)
        if (ch == '\t' || ch == '\n' || ch == '\r') ch = ' ';
    return s;
}

}  // namespace

std::string AxisText::Label() const {
    std::string c = caption.empty() ? key : caption;
    if (!unit.empty()) c += " [" + unit + "]";
    return c;
}

// position runs on over all three result types while index restarts in each: with two samples of
// type 1 and one of type 2, the last has position 3 and index 1. Names, info and curves are asked
// for by index, Done and ValueCount by sampleNo.
std::vector<SampleRef> ListSamples(const kx::AcqData& data, bool countValues) {
    std::vector<SampleRef> out;
    for (kx::ResType rt = 1; rt <= 3; ++rt) {
        const int32_t n = data.SampleCount(rt);
        for (int32_t i = 1; i <= n; ++i) {
            SampleRef s;
            s.position = static_cast<int32_t>(out.size()) + 1;
            s.resType = rt;
            s.index = i;
            s.name = data.SampleName(rt, i);
            kx::SampleInfo info;
            data.GetSampleInfo(rt, i, info);
            // The index stands in as the number when none is stored or the stored one does not
            // convert.
            s.sampleNo = i;
            if (kx::Variant no = info.Value(kSampleNoKey); !no.IsEmpty()) {
                try {
                    s.sampleNo = no.ToI4();
                } catch (const ax::Failure&) {
                }
            }
            if (kx::Variant o = info.Value(kOutcomeKey); !o.IsEmpty()) s.outcome = o.ToText();
            s.done = data.Done(rt, s.sampleNo);
            if (countValues) s.values = data.ValueCount(rt, s.sampleNo);
            out.push_back(std::move(s));
        }
    }
    return out;
}

bool IsSpectral(const kx::AcqData& data) {
    auto m = data.AcqMethod();
    return m && m->TableCount() >= 2;
}

// Needs data for which IsSpectral holds: rows of table 1 are the points of a spectrum, rows of
// table 2 the swept entries. swept, sweptTexts, exNm, emNm and values all get one element per
// entry and must stay the same length.
SpectralSample ReadSpectral(const kx::AcqData& data, const SampleRef& sample) {
    const kx::Method& m = *data.AcqMethod();
    SpectralSample s;
    s.name = sample.name;
    // 1 is an excitation scan; any other text counts as an emission scan, 2.
    s.scanType = kx::KeyEquals(m.ParamValueOf("ScanType", "Emission").ToText(), "Excitation") ? 1 : 2;
    s.flexible = kx::KeyEquals(m.ParamValueOf("ParamMode", "Equidistant").ToText(), "Flexible");
    const std::string scanKey = s.scanType == 1 ? "ExWl" : "EmWl";
    s.scanAxis = {scanKey, Tr(scanKey), Tr("UnitNM", "nm"), "0.0"};
    if (m.ColCount(2) >= 1) {
        auto d = m.ColParam(2, 1);
        s.sweptAxis = {d->Key(), d->Caption(), d->Unit(), d->OutFormat()};
    }
    std::string valueCaption = Tr("CapFLIntens", "Int");
    s.valueAxis = {"Int", valueCaption, Tr("UnitFLIntens", "#"), ""};

    // The spectra go straight into their rows, one at a time, never all held twice.
    const size_t points = m.ColCount(1) > 0 ? static_cast<size_t>(m.RowCount(1)) : 0;
    const int32_t entries = m.RowCount(2);
    // Stays 0 when WLFixed is not a number; as an excitation wavelength, 0 is then refused by
    // PointWavelengths.
    double fixed = 0;
    try {
        fixed = m.ParamValueOf("WLFixed", 0.0).ToDouble();
    } catch (const ax::Failure&) {
    }
    const int32_t exCol = EntryColumn(m, 2, "ExWl");
    const int32_t emCol = EntryColumn(m, 2, "EmWl");
    const kx::ParamDescPtr sweptDesc = m.ColCount(2) >= 1 ? m.ColParam(2, 1) : nullptr;
    s.swept.reserve(static_cast<size_t>(entries));
    s.values.reserve(static_cast<size_t>(entries));
    for (int32_t e = 1; e <= entries; ++e) {
        const double v = sweptDesc ? CellNumber(m, 2, 1, e) : kBlank;
        s.swept.push_back(v);
        // The flexible label is formatted from the cell itself, because v is kBlank when the cell
        // holds no number.
        if (s.flexible && sweptDesc) {
            s.sweptTexts.push_back(kx::NumberService::Instance().FormatValue(m.Cell(2, 1, e), sweptDesc->DataType(),
                                                                            sweptDesc->OutFormat(), 1));
        } else {
            s.sweptTexts.push_back(Number(v, ""));
        }
        // Only the wavelength that stands still during a spectrum is kept per entry, from its own
        // column or else the fixed value. The scanned one is kBlank here and comes from wl.
        s.exNm.push_back(s.scanType == 2 ? (exCol > 0 ? CellNumber(m, 2, exCol, e) : fixed) : kBlank);
        s.emNm.push_back(s.scanType == 1 ? (emCol > 0 ? CellNumber(m, 2, emCol, e) : fixed) : kBlank);
        // Filled with kBlank first, so an entry without a spectrum, or the tail of a short one,
        // reads as missing.
        s.values.emplace_back(points, kBlank);
    }
    kx::DataVector x;
    data.ForEachSpectrum(sample.resType, sample.index, 1, x, [&](int32_t e, const std::vector<double>& y) {
        // Entries count from 1, so entry 1 fills row 0.
        std::copy(y.begin(), y.end(), s.values[static_cast<size_t>(e - 1)].begin());
    });
    // The length of wl comes from the data, that of the rows from table 1, so later loops check p
    // against both.
    s.wl = std::move(x.Values());
    return s;
}

double RamanNm(double exNm, double shiftCm1) { return analysis::RamanNm(exNm, shiftCm1); }

// In an emission scan with exNm[e] 350 and wl[p] 400 this gives ex 350 and em 400; in an
// excitation scan ex comes from wl and em from emNm. ex > 0 is false for NaN as well, so a point
// without a usable excitation is refused.
bool PointWavelengths(const SpectralSample& s, size_t e, size_t p, double& ex, double& em) {
    if (e >= s.exNm.size() || e >= s.emNm.size() || p >= s.wl.size()) return false;
    ex = s.scanType == 2 ? s.exNm[e] : s.wl[p];
    em = s.scanType == 2 ? s.wl[p] : s.emNm[e];
    return ex > 0 && std::isfinite(em);
}

// Changes the sample in place and returns how many finite values were blanked; points that were
// not finite before are not counted.
int64_t MaskScatter(SpectralSample& s, const ScatterMask& mask) {
    int64_t blanked = 0;
    for (size_t e = 0; e < s.values.size(); ++e) {
        for (size_t p = 0; p < s.values[e].size() && p < s.wl.size(); ++p) {
            double ex = 0, em = 0;
            if (!PointWavelengths(s, e, p, ex, em)) continue;
            if (mask.Hit(ex, em) && std::isfinite(s.values[e][p])) {
                s.values[e][p] = kBlank;
                ++blanked;
            }
        }
    }
    return blanked;
}

std::string ExportUnit(const std::string& unit) { return unit == "#" ? "a.u." : unit; }

// The longest column decides, as columns may differ in length. Text cells are not counted here;
// WriteTableRows adds them.
size_t ResultTable::Rows() const {
    size_t n = 0;
    for (const auto& c : columns) n = std::max(n, c.values.size());
    return n;
}

// Needs a method in data. Spectral data gives a wavelength column and one column per sample and
// entry; other data gives the entry table and one column per sample. A null mask blanks nothing,
// and the mask matters for spectral data only.
ResultTable BuildTable(const kx::AcqData& data, const std::vector<SampleRef>& samples, const ScatterMask* mask) {
    ResultTable t;
    const kx::Method& m = *data.AcqMethod();
    const std::string intCaption = Tr("CapFLIntens", "Int");
    const std::string intUnit = " [" + ExportUnit(Tr("UnitFLIntens", "#")) + "]";
    if (IsSpectral(data)) {
        bool first = true;
        for (const auto& ref : samples) {
            SpectralSample s = ReadSpectral(data, ref);
            if (mask) MaskScatter(s, *mask);
            // The wavelength column is taken from the first sample; values of all samples stand
            // beside it by point index.
            if (first) {
                t.columns.push_back({AxisText{"WL", Tr("WL"), Tr("UnitNM", "nm"), ""}.Label(), "0.0", s.wl});
                first = false;
            }
            for (size_t e = 0; e < s.values.size(); ++e) {
                std::string caption = intCaption + "(" + s.sweptTexts[e] + ")" + intUnit;
                // The name is needed only to tell samples apart: with two samples "Int(350)
                // [a.u.]" becomes "S1 Int(350) [a.u.]".
                if (samples.size() > 1) caption = s.name + " " + caption;
                t.columns.push_back({caption, "", std::move(s.values[e])});
            }
        }
        return t;
    }
    // Intensity: the entry table's columns as the grid shows them, then one column per sample.
    const int32_t rows = m.TableCount() >= 1 ? m.RowCount(1) : 0;
    std::vector<std::vector<std::string>> texts;
    if (m.TableCount() >= 1) {
        for (int32_t c = 1; c <= m.ColCount(1); ++c) {
            auto d = m.ColParam(1, c);
            // The values stay empty, since the texts made below are what is written for this
            // column.
            TableColumn col{AxisText{d->Key(), d->Caption(), ExportUnit(d->Unit()), d->OutFormat()}.Label(),
                            d->OutFormat(), {}};
            std::vector<std::string> cells;
            for (int32_t r = 1; r <= rows; ++r)
                cells.push_back(kx::NumberService::Instance().FormatValue(m.Cell(1, c, r), d->DataType(),
                                                                         d->OutFormat(), 1));
            t.columns.push_back(std::move(col));
            texts.push_back(std::move(cells));
        }
    }
    for (const auto& ref : samples) {
        kx::DataVector x, y;
        data.GetCurve(ref.resType, ref.index, 1, x, y);
        TableColumn col{intCaption + "(" + ref.name + ")" + intUnit, "", std::vector<double>(static_cast<size_t>(rows), kBlank)};
        // Point r belongs to table row r; a short curve leaves kBlank at the end, and points
        // beyond the rows are dropped.
        for (size_t r = 0; r < y.Values().size() && r < col.values.size(); ++r) col.values[r] = y.Values()[r];
        t.columns.push_back(std::move(col));
        // An empty list keeps textCells in step with columns and makes AppendTableCell use the
        // numbers.
        texts.emplace_back();
    }
    t.textCells = std::move(texts);
    return t;
}

namespace {

// Pieces of about this size go to the sink.
constexpr size_t kPieceBytes = 1 << 16;

}  // namespace

// What Number(v, format) gives, appended without a string of its own for the common case.
void AppendNumberText(std::string& out, double v, std::string_view format) {
    if (!std::isfinite(v)) return;
    if (!format.empty()) {
        out += Number(v, format);
    } else if (v == 0) {
        out += '0';  // as FormatDouble: no "-0"
    } else {
        char buf[32];
        // Gives the shortest text that reads back as the same double, with a point whatever the
        // locale; that is at most 24 characters, so the buffer suffices.
        auto res = std::to_chars(buf, buf + sizeof buf, v);
        out.append(buf, res.ptr);
    }
}

// Texts go before numbers. A row past the end of its column appends nothing, which leaves an empty
// field and keeps the later columns in place.
void AppendTableCell(std::string& out, const ResultTable& table, size_t c, size_t r, TableFormat format) {
    const auto& col = table.columns[c];
    if (c < table.textCells.size() && !table.textCells[c].empty()) {
        if (r < table.textCells[c].size())
            out += format == TableFormat::Csv ? CsvField(table.textCells[c][r]) : TsvField(table.textCells[c][r]);
    } else if (r < col.values.size()) {
        AppendNumberText(out, col.values[r], col.format);
    }
}

namespace {

// Holds the text back until 65536 bytes have gathered; last sends the remainder, but never an
// empty piece.
void Hand(std::string& piece, const TextSink& out, bool last = false) {
    if (piece.size() >= kPieceBytes || (last && !piece.empty())) {
        out(piece);
        piece.clear();
    }
}

}  // namespace

void WriteTableCaptions(const ResultTable& table, TableFormat format, const TextSink& out) {
    const char sep = format == TableFormat::Csv ? ',' : '\t';
    std::string line;
    for (size_t c = 0; c < table.columns.size(); ++c) {
        if (c) line += sep;
        line += format == TableFormat::Csv ? CsvField(table.columns[c].caption) : TsvField(table.columns[c].caption);
    }
    line += '\n';
    out(line);
}

namespace {

// Rows of a text, made by `row` (which appends row r to its string) and handed to `out` in order.
// A big text is made by several threads, a group of rows each, a few groups at a time.
void RowsInOrder(size_t rows, size_t cellsPerRow, const std::function<void(size_t, std::string&)>& row,
                 const TextSink& out) {
    // hardware_concurrency may return 0 when the count is unknown, which is taken as 1.
    const size_t threads = std::min<size_t>(4, std::max(1u, std::thread::hardware_concurrency()));
    // The limit is 1048576 cells: 1000 rows of 1000 cells still run on the calling thread.
    if (threads < 2 || rows * cellsPerRow < (size_t{1} << 20)) {
        std::string piece;
        piece.reserve(kPieceBytes + 4096);
        for (size_t r = 0; r < rows; ++r) {
            row(r, piece);
            Hand(piece, out);
        }
        Hand(piece, out, true);
        return;
    }
    // About 256k cells a group, so a few groups stay small beside the values themselves.
    const size_t perGroup = std::max<size_t>(1, (size_t{1} << 18) / std::max<size_t>(cellsPerRow, 1));
    std::vector<std::string> texts(threads);
    std::vector<std::exception_ptr> failed(threads);
    for (size_t first = 0; first < rows; first += perGroup * threads) {
        std::vector<std::thread> workers;
        for (size_t k = 0; k < threads; ++k)
            workers.emplace_back([&, k] {
                texts[k].clear();
                // In the last round from may lie beyond rows; to is then smaller than from and the
                // group stays empty.
                const size_t from = first + k * perGroup, to = std::min(rows, from + perGroup);
                try {
                    for (size_t r = from; r < to; ++r) row(r, texts[k]);
                } catch (...) {
                    // An exception leaving a thread's function would end the program, so it is
                    // kept for the calling thread.
                    failed[k] = std::current_exception();
                }
            });
        // All workers must be joined before their texts are read or a failure is rethrown.
        for (auto& w : workers) w.join();
        // The failure of the earliest group wins, and nothing of this round reaches the sink;
        // earlier rounds already have.
        for (const auto& f : failed)
            if (f) std::rethrow_exception(f);
        for (const auto& t : texts)
            if (!t.empty()) out(t);
    }
}

}  // namespace

void WriteTableRows(const ResultTable& table, TableFormat format, const TextSink& out) {
    const char sep = format == TableFormat::Csv ? ',' : '\t';
    size_t rows = table.Rows();
    // Text columns have no values, so without this a table of texts alone would give no rows.
    for (size_t c = 0; c < table.textCells.size(); ++c) rows = std::max(rows, table.textCells[c].size());
    RowsInOrder(
        rows, table.columns.size(),
        [&](size_t r, std::string& piece) {
            for (size_t c = 0; c < table.columns.size(); ++c) {
                if (c) piece += sep;
                AppendTableCell(piece, table, c, r, format);
            }
            piece += '\n';
        },
        out);
}

void WriteTableText(const ResultTable& table, TableFormat format, const TextSink& out) {
    WriteTableCaptions(table, format, out);
    WriteTableRows(table, format, out);
}

std::string TableText(const ResultTable& table, TableFormat format) {
    std::string text;
    WriteTableText(table, format, [&](std::string_view piece) { text += piece; });
    return text;
}

// Swept values run across and wavelengths down: swept 350 and 360 with wavelength 400 and values
// 1.5 and blank give ",350,360" and then "400,1.5,NaN". The first line starts with a comma for the
// empty corner.
void WriteEemText(const SpectralSample& s, const TextSink& out) {
    std::string piece;
    piece.reserve(kPieceBytes + 4096);
    for (size_t e = 0; e < s.swept.size(); ++e) {
        piece += ',';
        AppendNumberText(piece, s.swept[e], "");
        Hand(piece, out);
    }
    piece += '\n';
    // The heading must leave now, because RowsInOrder gathers its own pieces and would otherwise
    // overtake it.
    Hand(piece, out, true);
    RowsInOrder(
        s.wl.size(), s.values.size() + 1,
        [&](size_t p, std::string& line) {
            AppendNumberText(line, s.wl[p], "");
            for (size_t e = 0; e < s.values.size(); ++e) {
                const double v = p < s.values[e].size() ? s.values[e][p] : kBlank;
                line += ',';
                if (std::isfinite(v))
                    AppendNumberText(line, v, "");
                else
                    line += "NaN";
            }
            line += '\n';
        },
        out);
}

std::string EemText(const SpectralSample& s) {
    std::string text;
    WriteEemText(s, [&](std::string_view piece) { text += piece; });
    return text;
}

bool IsResultsFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char header[16] = {};
    in.read(header, sizeof header);
    // The 16 bytes are the 15 characters and their closing zero. A file that is shorter or cannot
    // be opened fails the count; a match shows an SQLite database, not what it contains.
    return in.gcount() == sizeof header && std::memcmp(header, "SQLite format 3", sizeof header) == 0;
}

}  // namespace host
