#pragma once
// Reading results files the way the hosts show them: the list of samples, one spectral sample as a
// matrix (swept value x wavelength), the scatter bands of a spectral result, and the result table
// as the module lays it out.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/ScatterMask.h"
#include "platform/framework/AcqData.h"

namespace host {

constexpr double kBlank = std::numeric_limits<double>::quiet_NaN();

// Keys the host keeps in each sample's information besides the name and concentration.
inline constexpr const char* kSampleNoKey = "SampleNo";
inline constexpr const char* kOutcomeKey = "Outcome";

struct SampleRef {
    int32_t position = 0;  // 1.. in list order (result type 1, 2, 3; then sample number)
    kx::ResType resType = 0;
    int32_t index = 0;     // 1.. within its result type
    int32_t sampleNo = 0;  // the host's sample number
    std::string name;
    bool done = false;
    int64_t values = 0;
    std::string outcome;   // the sample's outcome as the host recorded it; "" when unknown
};

// countValues false leaves SampleRef::values 0: counting reads every value of a big file.
std::vector<SampleRef> ListSamples(const kx::AcqData& data, bool countValues = true);
// The file starts as an SQLite database does (a results file, not a method file).
bool IsResultsFile(const std::string& path);
// A result of this container is spectral (a wavelength table and an entry table).
bool IsSpectral(const kx::AcqData& data);

struct AxisText {
    std::string key, caption, unit, format;
    std::string Label() const;  // "Caption [unit]"
};

// One spectral sample: values[e][p] for entry e and wavelength point p, kBlank where nothing was
// measured (entries after a stop) or a band was masked.
struct SpectralSample {
    std::string name;
    int32_t scanType = 2;  // 1 excitation scan, 2 emission scan
    bool flexible = false;
    AxisText scanAxis;     // the scanned wavelength
    AxisText sweptAxis;    // column 1 of the entry table
    AxisText valueAxis;    // the intensity
    std::vector<double> wl;
    std::vector<double> swept;
    std::vector<double> exNm, emNm;  // fixed wavelength per entry (the other one is scanned)
    std::vector<std::vector<double>> values;
    std::vector<std::string> sweptTexts;  // as the module captions its columns
};

SpectralSample ReadSpectral(const kx::AcqData& data, const SampleRef& sample);

// The bands are those of analysis/ScatterMask.h, here on a sample as the module stored it.
using ScatterMask = analysis::ScatterMask;
double RamanNm(double exNm, double shiftCm1);
// Blanks every point within the bands; returns how many were blanked.
int64_t MaskScatter(SpectralSample& s, const ScatterMask& mask);
// The excitation and emission wavelength of point p of entry e; false where the sample does not
// fix both (a sweep of something else than a wavelength).
bool PointWavelengths(const SpectralSample& s, size_t e, size_t p, double& exNm, double& emNm);

// A table as the module shows it: a caption per column and rows of numbers (kBlank: empty cell).
struct TableColumn {
    std::string caption;
    std::string format;  // output format of the numbers; "" shortest
    std::vector<double> values;
};
struct ResultTable {
    std::vector<TableColumn> columns;
    // Columns whose cells are texts as shown (the intensity entry table); empty for numeric columns.
    std::vector<std::vector<std::string>> textCells;
    size_t Rows() const;
};

// Spectral: wavelength column, then one column per entry of each chosen sample (captioned
// Int(value), with the sample's name in front when several samples are shown).
// Intensity: the swept columns of the entry table, then Int(name) per chosen sample.
ResultTable BuildTable(const kx::AcqData& data, const std::vector<SampleRef>& samples, const ScatterMask* mask);

// A unit as text exports write it: the intensity's "#" becomes "a.u.", because R, pandas and numpy
// readers take "#" for the start of a comment and would cut a caption such as "Int [#]".
std::string ExportUnit(const std::string& unit);

// Where a long text goes piece by piece (a file), so that it is never held whole.
using TextSink = std::function<void(std::string_view)>;

enum class TableFormat { Tsv, Csv };
std::string TableText(const ResultTable& table, TableFormat format);
// The same text, given to `out` a piece at a time; the caption line only, or the rows only.
void WriteTableText(const ResultTable& table, TableFormat format, const TextSink& out);
void WriteTableCaptions(const ResultTable& table, TableFormat format, const TextSink& out);
void WriteTableRows(const ResultTable& table, TableFormat format, const TextSink& out);
// Pieces of those rows, appended: one cell (a text, or a number in its column's format), and a
// number as a cell of format `format` shows it.
void AppendTableCell(std::string& out, const ResultTable& table, size_t column, size_t row, TableFormat format);
void AppendNumberText(std::string& out, double v, std::string_view format);
// The excitation-emission matrix of one spectral sample: swept values in the first row, wavelengths
// in the first column, comma-separated, blanked values as NaN.
std::string EemText(const SpectralSample& s);
void WriteEemText(const SpectralSample& s, const TextSink& out);

}  // namespace host
