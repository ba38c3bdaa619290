// The sweepable parameters, the instrument information set and the entry grid.
#include "common/ScanParams.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/DlgAddParam.h"
#include "platform/framework/AppService.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/LanguageService.h"
#include "platform/framework/NumberService.h"
#include "platform/framework/RunService.h"

namespace ombrel {
namespace {

// A null unit key takes the options' wavelength unit; a null format the options' time format.
struct ScanParamRow {
    const char* key;
    const char* captionKey;
    const char* unitKey;  // "" for no unit
    const char* unitDefault;
    int32_t dataType;
    int32_t controlType;
    const char* outFormat;
};

// The order counts: BuildScanParamList gives row n the list position n, the first row becomes the
// starting column of a list grid, and the first numeric row the preset of an equidistant one.
constexpr ScanParamRow kScanParams[] = {
    {"ExWl", "Ex.WL", nullptr, "nm", kx::DataType::Double, kx::ControlType::Number, "0.0"},
    {"EmWl", "Em.WL", nullptr, "nm", kx::DataType::Double, kx::ControlType::Number, "0.0"},
    {"ExSlit", "Ex.Slit", nullptr, "nm", kx::DataType::Double, kx::ControlType::Number, "0.0"},
    {"EmSlit", "Em.Slit", nullptr, "nm", kx::DataType::Double, kx::ControlType::Number, "0.0"},
    {"EmCutFilter", "Em.Cutoff", "", "", kx::DataType::Text, kx::ControlType::Choice, ""},
    {"ExFilter", "Ex.Filter", "", "", kx::DataType::Text, kx::ControlType::Choice, ""},
    {"EmFilter", "Em.Filter", "", "", kx::DataType::Text, kx::ControlType::Choice, ""},
    {"Voltage", "Voltage", "UnitVolt", "Volt", kx::DataType::Double, kx::ControlType::Number, "0.0"},
    {"IntTime", "Int.Time", "UnitSec", "s", kx::DataType::Double, kx::ControlType::Number, "0.00"},
    {"Temp", "Temp.", "UnitC", "\u00b0C", kx::DataType::Double, kx::ControlType::Number, "0.0"},
    {"Time", "Time", "UnitSec", "s", kx::DataType::Double, kx::ControlType::Number, nullptr},
    {"PhosDelay", "Phos.Delay", "UnitMSec", "ms", kx::DataType::Double, kx::ControlType::Number, "0.00"},
};

std::string Tr(std::string_view key, std::string_view def = "") {
    return kx::LanguageService::Instance().Translate(key, def);
}

// Default texts of the messages this file raises.
struct MethodMessage {
    const char* key;
    const char* text;
};
// RaiseMethodError looks a key up here; a key without a row is raised without being registered
// first.
constexpr MethodMessage kMessages[] = {
    {"ZeroStep", "The step of a range must not be 0"},
    {"OffGrain", "The instrument cannot take this value as it stands"},
    {"TooManyRows", "The range gives too many points"},
    {"ReversedRange", "The end of the range lies below its start"},
    {"EmptyList", "The entry list is empty"},
    {"UnknownParam", "Not a sweepable parameter"},
    {"TooManyEntries", "More entries than a results file can hold"},
};

}  // namespace

// True when the value is a whole multiple of the grain, within a tolerance that grows with the
// quotient. 0.3 on a grain of 0.1 gives 2.9999999999999996 and passes; 0.25 gives 2.5 and fails. A
// grain of 0 gives no finite quotient, hence false.
bool OnGrain(double value, double grain) {
    const double n = value / grain;
    return std::isfinite(n) && std::fabs(n - std::round(n)) <= 1e-6 * std::max(1.0, std::fabs(n));
}

// Registers the default text before raising, so the message is known on this thread even at its
// first use.
void RaiseMethodError(const std::string& key, const std::string& detail) {
    auto& es = kx::ErrorService::Instance();
    for (const MethodMessage& m : kMessages) {
        if (key == m.key) es.RegisterMessage("Method", m.key, m.text, false);
    }
    es.Raise("Method", key, detail);
}

kx::ParamDescListPtr BuildScanParamList(const ScanParamOptions& options) {
    const auto& app = kx::AppService::Instance();
    auto list = std::make_shared<kx::ParamDescList>();
    // Sized up front because the rows are then placed by position.
    list->SetCount(static_cast<int32_t>(std::size(kScanParams)));
    int32_t index = 0;
    for (const ScanParamRow& row : kScanParams) {
        const std::string unitKey = row.unitKey != nullptr ? row.unitKey : options.wavelengthUnitKey;
        // An empty key skips the translation and leaves the parameter without a unit, even if the
        // row has a default.
        const std::string unit = unitKey.empty() ? std::string() : Tr(unitKey, row.unitDefault);
        const std::string format = row.outFormat != nullptr ? row.outFormat : options.timeOutFormat;
        list->SetItem(++index, app.NewParamDesc(row.key, row.dataType, Tr(row.captionKey), unit,
                                                row.controlType, format, "", "", true, false, false));
    }
    return list;
}

// Brings the grid columns and the parameter list into the current language. The grids must come
// first: their captions are compared with the old texts still held in scanParams, which the last
// loop overwrites.
void LocalizeScanParams(kx::ParamDescList& scanParams, const ScanParamOptions& options,
                        std::initializer_list<kx::KxSpread*> grids) {
    const kx::ParamDescListPtr fresh = BuildScanParamList(options);
    for (kx::KxSpread* grid : grids) {
        for (int32_t c = 1; c <= grid->NrCols(); ++c) {
            const kx::ParamDescPtr now = grid->ColParam(c);
            if (!now) continue;
            kx::ParamDescPtr next;
            const int32_t k = scanParams.IndexOf(now->Key());
            const int32_t f = fresh->IndexOf(now->Key());
            // Only a column that still shows the list's caption and unit is translated; one with
            // texts of its own, such as from a method file, keeps them.
            if (k > 0 && f > 0 && now->Caption() == scanParams.Item(k)->Caption() &&
                now->Unit() == scanParams.Item(k)->Unit()) {
                // A clone is changed and set back, so the descriptor the column holds now is not
                // altered under others that share it.
                next = now->Clone();
                next->SetCaption(fresh->Item(f)->Caption());
                next->SetUnit(fresh->Item(f)->Unit());
            } else if (k < 1) {
                // These are the fixed columns of the equidistant layout. They are not scan
                // parameters, so their keys serve to look up the texts.
                for (const char* id : {"Scan Parameter", "ScanStart", "ScanEnd", "ScanStep"}) {
                    if (!kx::KeyEquals(now->Key(), id)) continue;
                    next = now->Clone();
                    next->SetCaption(Tr(id));
                }
            }
            if (next) grid->SetColParam(c, next);
        }
    }
    // In place: the grid's column choices share these descriptors.
    for (int32_t i = 1; i <= scanParams.Count(); ++i) {
        const kx::ParamDescPtr p = scanParams.Item(i);
        const int32_t f = fresh->IndexOf(p->Key());
        if (f < 1) continue;
        p->SetCaption(fresh->Item(f)->Caption());
        p->SetUnit(fresh->Item(f)->Unit());
    }
}

// Adds the descriptors of the instrument information, with an empty value of the matching type as
// the start value.
void BuildInstValues(kx::SampleInfo& set) {
    const auto& app = kx::AppService::Instance();
    const auto& run = kx::RunService::Instance();
    const auto& numbers = kx::NumberService::Instance();
    const struct {
        std::string key;
        const char* captionKey;
        int32_t dataType;
    } rows[] = {
        {run.InstNameKey(), "Name", kx::DataType::Text},
        {run.InstIDKey(), "ID", kx::DataType::Text},
        {run.InstTypeKey(), "Type", kx::DataType::Text},
        {run.InstValidatedKey(), "Last validated", kx::DataType::Date},
        {"InstFirmRev", "FirmRev", kx::DataType::Text},
    };
    for (const auto& row : rows) {
        set.AddEntry(app.NewParamDesc(row.key, row.dataType, Tr(row.captionKey), "", kx::ControlType::Number,
                                      "", "", "", true, false, false),
                     numbers.EmptyValue(row.dataType));
    }
}

// Takes over the ranges the instrument reports; parameters it does not describe keep the range
// they have.
void AdoptScanRanges(kx::ParamDescList& scanParams, kx::KxSpread& grid,
                     const kx::ParamDescList& instrumentDesc) {
    for (int32_t i = 1; i <= scanParams.Count(); ++i) {
        const kx::ParamDescPtr p = scanParams.Item(i);
        const int32_t k = instrumentDesc.IndexOf(p->Key());
        if (k > 0) p->SetRange(instrumentDesc.Item(k)->Range());
    }
    // The columns are updated separately because they may hold clones, as LoadEntryTable sets
    // them, which a change in the list does not reach.
    for (int32_t c = 1; c <= grid.NrCols(); ++c) {
        const int32_t k = instrumentDesc.IndexOf(grid.ColParam(c)->Key());
        if (k > 0) grid.SetColRange(c, instrumentDesc.Item(k)->Range());
    }
}

// Builds a choice range such as "{ExWl;EmWl;ExSlit}" from the numeric parameters; with none it is
// "{}". Text parameters are left out because start, end and step need numbers.
std::string NumericChoiceList(const kx::ParamDescList& scanParams) {
    const auto& numbers = kx::NumberService::Instance();
    std::string list = "{";
    for (int32_t i = 1; i <= scanParams.Count(); ++i) {
        const kx::ParamDescPtr p = scanParams.Item(i);
        if (!numbers.IsNumeric(p->DataType())) continue;
        // A length above 1 means that a key already follows the brace, so a separator is due.
        if (list.size() > 1) list += ";";
        list += p->Key();
    }
    return list + "}";
}

// Rebuilds the grid from nothing, so its cells are lost. List mode gives one column to start with
// and a choice of all parameters; the other mode gives a single row of parameter, start, end and
// step.
void BuildScanGridLayout(kx::KxSpread& grid, const kx::ParamDescList& scanParams, bool listMode) {
    grid.ClearAll();
    if (listMode) {
        grid.SetHeight(kGridHeightFlexible);
        grid.SetPopupCode(1);
        grid.SetListStyle(true);
        grid.BeginColumnChoice();
        for (int32_t i = 1; i <= scanParams.Count(); ++i) grid.AddColumnChoice(scanParams.Item(i));
        // Needs at least one parameter in the list.
        grid.AddParamColumn(scanParams.Item(1));
        return;
    }
    const auto& app = kx::AppService::Instance();
    grid.SetHeight(kGridHeightEquidistant);
    grid.SetPopupCode(0);
    const std::string choices = NumericChoiceList(scanParams);
    grid.SetListStyle(false);
    grid.AddColumn(app.NewParamDesc("Scan Parameter", kx::DataType::Text, Tr("Scan Parameter"), "",
                                    kx::ControlType::Choice, "", choices, "", true, false, false),
                   2000);
    // The range ">0" is only the first one for start and end: ApplyScanChoice replaces it there
    // with the parameter's own and leaves it on the step.
    for (const char* id : {"ScanStart", "ScanEnd", "ScanStep"}) {
        grid.AddColumn(app.NewParamDesc(id, kx::DataType::Double, Tr(id), "", kx::ControlType::Number,
                                        "", ">0", "", true, false, false),
                       1000);
    }
    grid.SetNrRows(1);
    // The first numeric parameter is the preset, so the cell holds a key that its own choice list
    // contains.
    grid.SetCell(1, 1, kx::Variant(kx::ListService::Instance().ItemOfList(1, choices)));
    grid.SetCell(2, 1, kx::Variant(kDefaultScanStart));
    grid.SetCell(3, 1, kx::Variant(kDefaultScanEnd));
    grid.SetCell(4, 1, kx::Variant(kDefaultScanStep));
}

// Returns false when the parameter cell holds no known key, and then changes nothing. Only a
// change in column 1 brings new ranges and formats; for other columns the call just confirms the
// parameter.
bool ApplyScanChoice(kx::KxSpread& grid, const kx::ParamDescList& scanParams, int32_t col) {
    const int32_t k = scanParams.IndexOf(grid.Cell(1, 1).ToText());
    if (k < 1) return false;
    if (col == 1) {
        const kx::ParamDescPtr p = scanParams.Item(k);
        grid.SetColRange(2, p->Range());
        grid.SetColRange(3, p->Range());
        grid.SetColOutFormat(2, p->OutFormat());
        grid.SetColOutFormat(3, p->OutFormat());
        // The step takes the parameter's format but not its range: a wavelength may have to be at
        // least 200 while a step of 5 is fine.
        grid.SetColOutFormat(4, p->OutFormat());
    }
    return true;
}

// Text that is no number, such as a filter name, comes back unchanged; numeric text is formatted
// like a number.
std::string SweptValueText(const kx::Variant& value, const std::string& outFormat) {
    double v = 0;
    if (value.Type() == ax::VarType::Text && !ax::TryParseNumber(value.ToText(), v)) return value.ToText();
    v = value.ToDouble();
    auto& numbers = kx::NumberService::Instance();
    if (!outFormat.empty()) {
        try {
            return numbers.FormatDouble(v, outFormat, true);
        } catch (const ax::Failure&) {
            // a format of a foreign method file that this system cannot write: shown as below
        }
    }
    // Infinity and NaN skip the digit rounding below.
    if (!std::isfinite(v)) return numbers.FormatDouble(v, "", true);
    char twelve[40];
    // Twelve significant digits drop the noise of binary sums: 0.1 + 0.2 is held as
    // 0.30000000000000004 and is shown from 0.3.
    std::snprintf(twelve, sizeof twelve, "%.12g", v);
    return numbers.FormatDouble(std::strtod(twelve, nullptr), "", true);
}

// Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. The argument must
// fit into 64 bits, which EquidistantRows ensures by its limits.
int64_t RoundHalfEven(double x) {
    const double lower = std::floor(x);
    const double diff = x - lower;
    auto n = static_cast<int64_t>(lower);
    if (diff > 0.5) return n + 1;
    if (diff < 0.5) return n;
    return (n % 2 == 0) ? n : n + 1;
}

// Counts the points including the start: a span of 100 in steps of 10 gives 11. The quotient is
// rounded, so 2.9999999999999996 counts as 3 steps; a span of 35 in steps of 10 gives 5 points,
// the last 40 above the start. A negative step with a negative span counts downwards. A result
// below 1 means that the step leads away from the end.
int32_t EquidistantRows(double span, double step) {
    if (step == 0) RaiseMethodError("ZeroStep", "0");
    const double steps = span / step;
    // NaN needs its own test because it fails every comparison; both cases must be gone before the
    // cast.
    if (std::isnan(steps) || steps >= kMaxTableRows) {
        RaiseMethodError("TooManyRows", kx::NumberService::Instance().FormatDouble(steps, "", true));
    }
    if (steps <= -kMaxTableRows) return 0;  // far below the start: no rows
    return static_cast<int32_t>(RoundHalfEven(steps) + 1);
}

// Raises on the first rule broken and writes nothing. In list mode the grid needs a row, a column
// and known keys only; otherwise the range must give at least one point. Both modes then face the
// same limit on entries.
void CheckScanGrid(const kx::KxSpread& grid, const kx::ParamDescList& scanParams, bool listMode) {
    if (listMode) {
        if (grid.NrRows() < 1 || grid.NrCols() < 1) RaiseMethodError("EmptyList", Tr("Scan Parameter"));
        // A key a method file brought in would become an instrument command of its own.
        for (int32_t c = 1; c <= grid.NrCols(); ++c) {
            const std::string key = grid.ColParam(c)->Key();
            if (scanParams.IndexOf(key) < 1) RaiseMethodError("UnknownParam", key);
        }
        CheckEntryCount(grid.NrRows());
        return;
    }
    const double start = grid.Cell(2, 1).ToDouble();
    const double end = grid.Cell(3, 1).ToDouble();
    const double step = grid.Cell(4, 1).ToDouble();
    // The same count StoreEntryTable uses, so what passes here is what gets written.
    const int32_t entries = EquidistantRows(end - start, step);
    if (entries < 1) {
        const auto& numbers = kx::NumberService::Instance();
        RaiseMethodError("ReversedRange", grid.Cell(1, 1).ToText() + " " +
                                              numbers.FormatDouble(start, "", true) + " > " +
                                              numbers.FormatDouble(end, "", true));
    }
    CheckEntryCount(entries);
}

void CheckEntryCount(int32_t entries) {
    // Refused before anything is measured, rather than failing at the first entry the file
    // cannot store.
    if (entries > kMaxEntries) {
        const auto& numbers = kx::NumberService::Instance();
        RaiseMethodError("TooManyEntries", numbers.FormatLong(entries, "") + " > " + numbers.FormatLong(kMaxEntries, ""));
    }
}

// List mode copies the grid cell by cell. The other mode writes the range out as one column of
// points, so start, end and step are not stored as such and LoadEntryTable works them out again.
void StoreEntryTable(kx::Method& method, int32_t table, const kx::KxSpread& grid,
                     const kx::ParamDescList& scanParams, bool listMode) {
    if (listMode) {
        method.SetColCount(table, grid.NrCols());
        method.SetRowCount(table, grid.NrRows());
        for (int32_t c = 1; c <= grid.NrCols(); ++c) {
            method.SetColParam(table, c, grid.ColParam(c));
            for (int32_t r = 1; r <= grid.NrRows(); ++r) method.SetCell(table, c, r, grid.Cell(c, r));
        }
        return;
    }
    method.SetColCount(table, 1);
    const std::string key = grid.Cell(1, 1).ToText();
    const int32_t k = scanParams.IndexOf(key);
    // Unknown keys and empty ranges are refused here too, for a caller that has not run
    // CheckScanGrid.
    if (k < 1) RaiseMethodError("UnknownParam", key);
    method.SetColParam(table, 1, scanParams.Item(k));
    const double start = grid.Cell(2, 1).ToDouble();
    const double end = grid.Cell(3, 1).ToDouble();
    const double step = grid.Cell(4, 1).ToDouble();
    const int32_t rows = EquidistantRows(end - start, step);
    if (rows < 1) RaiseMethodError("ReversedRange", key);
    method.SetRowCount(table, rows);
    // Computed from the start for each row instead of adding up, so rounding errors do not pile
    // up: start 400 and step 10 give 420 in row 3.
    for (int32_t r = 1; r <= rows; ++r) method.SetCell(table, 1, r, kx::Variant(start + (r - 1) * step));
}

// The reverse of StoreEntryTable. Points 400, 410 to 500 come back as start 400, end 500 and step
// 10. The end is the last stored point, so a range of 0 to 35 in steps of 10 returns with 40.
void LoadEntryTable(const kx::Method& method, int32_t table, kx::KxSpread& grid,
                    const kx::ParamDescList& scanParams, bool listMode) {
    if (listMode) {
        const int32_t cols = method.ColCount(table);
        const int32_t rows = method.RowCount(table);
        grid.SetNrCols(cols);
        // The old rows go before the columns change, so no cell is left under a descriptor it was
        // not entered for; the new rows follow once the columns stand.
        grid.SetNrRows(0);
        for (int32_t c = 1; c <= cols; ++c) {
            // The file's type, format and range of a known parameter are not trusted: the
            // instrument's range decides which cells are valid.
            const kx::ParamDescPtr own = method.ColParam(table, c);
            const int32_t k = scanParams.IndexOf(own->Key());
            // The clone keeps later changes to the column out of the shared list. An unknown
            // parameter keeps the file's descriptor, and CheckScanGrid refuses it in list mode.
            grid.SetColParam(c, k > 0 ? scanParams.Item(k)->Clone() : own);
        }
        grid.SetNrRows(rows);
        for (int32_t c = 1; c <= cols; ++c) {
            for (int32_t r = 1; r <= rows; ++r) grid.SetCell(c, r, method.Cell(table, c, r));
        }
        return;
    }
    const int32_t rows = method.RowCount(table);
    grid.SetCell(1, 1, kx::Variant(method.ColParam(table, 1)->Key()));
    grid.SetCell(2, 1, method.Cell(table, 1, 1));
    grid.SetCell(3, 1, method.Cell(table, 1, rows));
    // A single value (start = end) has no second row; the step it was made with is not stored.
    if (rows >= 2) {
        grid.SetCell(4, 1, kx::Variant(method.Cell(table, 1, 2).ToDouble() - method.Cell(table, 1, 1).ToDouble()));
    }
}

// Carries out the grid button with this 1-based index; other indexes do nothing. Buttons may be
// null, since a control need not have all of them.
void RunScanGridButton(int32_t index, kx::KxSpread& grid, const kx::ParamDescList& scanParams,
                       const std::array<kx::KxPicButton*, 6>& buttons, kx::Control& owner) {
    auto disable = [&buttons](int32_t i) {
        if (buttons[static_cast<size_t>(i - 1)] != nullptr) buttons[static_cast<size_t>(i - 1)]->SetEnabled(false);
    };
    switch (index) {
    case 1: {
        DlgAddParam dlg;
        dlg.Setup(scanParams, *grid.ColParams());
        dlg.ShowModal(&owner);
        if (dlg.OkPressed()) {
            // The dialog returns a key, which must be found in the list before a column is
            // inserted at the active one.
            const int32_t k = scanParams.IndexOf(dlg.SelectedID());
            if (k > 0) grid.InsertColumn(scanParams.Item(k), grid.ActiveCol());
        }
        break;
    }
    case 2:
        grid.DeleteColumn(grid.ActiveCol());
        // Off until OnScanColSelection finds a column selected again; the row button below waits
        // for OnScanRowSelection in the same way.
        disable(2);
        break;
    case 3:
        grid.InsertRow(grid.ActiveRow());
        break;
    case 4:
        grid.DeleteRow(grid.ActiveRow());
        disable(4);
        break;
    case 5:
        grid.FillDown();
        break;
    case 6:
        grid.FillDown(-1, -1, true);
        break;
    default:
        break;
    }
}

void OnScanColSelection(const kx::KxSpread& grid, const std::array<kx::KxPicButton*, 6>& buttons,
                        int32_t col) {
    // The last remaining column cannot be deleted, because a list needs at least one. The array
    // counts from 0, so index 1 is button 2.
    if (buttons[1] != nullptr) buttons[1]->SetEnabled(grid.NrCols() > 1 && col > 0);
}

void OnScanRowSelection(const std::array<kx::KxPicButton*, 6>& buttons, int32_t flag) {
    // Index 3 is button 4, which deletes a row; a flag of 0 turns it off.
    if (buttons[3] != nullptr) buttons[3]->SetEnabled(flag != 0);
}

}  // namespace ombrel
