#pragma once
// The sweepable instrument parameters, the instrument information set, and the entry grid that
// lists the swept values, as both controls use them. What differs between the controls comes in as
// ScanParamOptions.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/controls/Control.h"
#include "platform/controls/KxPicButton.h"
#include "platform/controls/KxSpread.h"
#include "platform/framework/Method.h"
#include "platform/framework/ParamDescList.h"
#include "platform/framework/SampleInfo.h"

namespace ombrel {

struct ScanParamOptions {
    std::string wavelengthUnitKey;  // unit key of items 1-4 (default text "nm")
    std::string timeOutFormat;      // output format of item 11 "Time"
    static ScanParamOptions Spectral() { return {"UnitNm", "0.0"}; }
    static ScanParamOptions Intensity() { return {"UnitNM", "0"}; }
};

// The twelve sweepable parameters, "ExWl" to "PhosDelay", with translated captions and units.
kx::ParamDescListPtr BuildScanParamList(const ScanParamOptions& options);
// After a change of language: the sweepable parameters' captions and units in the current
// language, and so the headers of the grids' columns that show them; a column with a caption of
// its own (the result table's "WL") keeps it. The grid's own columns of the "Equidistant" layout
// are translated too.
void LocalizeScanParams(kx::ParamDescList& scanParams, const ScanParamOptions& options,
                        std::initializer_list<kx::KxSpread*> grids);
// Adds the five identification entries (name, ID, type, last validated, firmware revision).
void BuildInstValues(kx::SampleInfo& set);
// Takes the instrument's ranges into the sweepable parameters and into the grid's columns whose
// keys the instrument reports.
void AdoptScanRanges(kx::ParamDescList& scanParams, kx::KxSpread& grid,
                     const kx::ParamDescList& instrumentDesc);

// The choice list of the numeric sweepable keys, "{ExWl;EmWl;...}".
std::string NumericChoiceList(const kx::ParamDescList& scanParams);

// Grid heights in twips of the two layouts.
constexpr int32_t kGridHeightEquidistant = 560;
constexpr int32_t kGridHeightFlexible = 2300;
// Default "Equidistant" row: the first numeric key, then start, end and step.
constexpr double kDefaultScanStart = 370;
constexpr double kDefaultScanEnd = 600;
constexpr double kDefaultScanStep = 10;

// Lays the grid out from scratch: "Flexible" (listMode) one column per swept parameter and a row
// per entry; "Equidistant" one row of parameter, start, end and step, with the default values.
void BuildScanGridLayout(kx::KxSpread& grid, const kx::ParamDescList& scanParams, bool listMode);

// "Equidistant" grid after an edit of column col: when column 1 changed, the chosen parameter's
// range goes to start and end and its output format to start, end and step. False when the
// chosen key is not a sweepable parameter (the caller then leaves the views alone).
bool ApplyScanChoice(kx::KxSpread& grid, const kx::ParamDescList& scanParams, int32_t col);

// A swept value as the captions of the result views show it: a text (a filter) as it stands, a
// number in its column's output format; without a format, free of the noise that sums of binary
// fractions carry (370 + 3 x 0.06 shows as 370.18).
std::string SweptValueText(const kx::Variant& value, const std::string& outFormat);

// Rounds to the nearest integer, halves to the even one.
int64_t RoundHalfEven(double x);
// Whether value is a whole multiple of grain (to rounding error).
bool OnGrain(double value, double grain);
// Rows of an equidistant range: nearest integer of span / step (halves to even) + 1. Raises
// "Method":"ZeroStep" for a zero step and "Method":"TooManyRows" beyond kMaxTableRows.
int32_t EquidistantRows(double span, double step);
constexpr int32_t kMaxTableRows = 1'000'000;
// A results file numbers the entries of a sample with 16 bits.
constexpr int32_t kMaxEntries = 65'535;

// Checks what the grid's own validation cannot see, before anything is written: an empty entry
// list, a column that is none of the sweepable parameters, an "Equidistant" range whose end lies
// below its start, more entries than a results file holds. Raises a registered message.
void CheckScanGrid(const kx::KxSpread& grid, const kx::ParamDescList& scanParams, bool listMode);
// Raises "TooManyEntries" for more entries than a results file holds (kMaxEntries).
void CheckEntryCount(int32_t entries);

// Writes the grid into data table `table` of the method: the columns and rows as entered
// ("Flexible"), or the computed values of the one swept parameter ("Equidistant").
void StoreEntryTable(kx::Method& method, int32_t table, const kx::KxSpread& grid,
                     const kx::ParamDescList& scanParams, bool listMode);
// Fills the freshly built grid from data table `table`. An "Equidistant" table of a single row
// keeps the grid's step. A "Flexible" column of a sweepable parameter takes the module's own
// descriptor; any other column is shown as the method has it.
void LoadEntryTable(const kx::Method& method, int32_t table, kx::KxSpread& grid,
                    const kx::ParamDescList& scanParams, bool listMode);

// The six buttons of the entry grid, indices 1..6 ("Add Param." ... "Fill down inc."). owner is the
// module's surface (the dialog shows over it). Failures propagate; the caller resets its state and
// relays the views.
void RunScanGridButton(int32_t index, kx::KxSpread& grid, const kx::ParamDescList& scanParams,
                       const std::array<kx::KxPicButton*, 6>& buttons, kx::Control& owner);
// Enabling of "Delete Param." (button 2) and "Delete Point" (button 4) after a selection.
void OnScanColSelection(const kx::KxSpread& grid, const std::array<kx::KxPicButton*, 6>& buttons,
                        int32_t col);
void OnScanRowSelection(const std::array<kx::KxPicButton*, 6>& buttons, int32_t flag);

// Raises the registered message "Method":key (registering its default text first) with a detail.
[[noreturn]] void RaiseMethodError(const std::string& key, const std::string& detail);

}  // namespace ombrel
