#pragma once
// PageDriver: fills a module's setup page the way a user does, through the kit's user-like
// operations (typing into entries and grid cells, picking choices, pressing the grid's buttons,
// answering the add-parameter dialog), so the module's own event handlers run. Controls are found
// by a late-bound walk of the surface by name.
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kx {
class UserControl;
class KxEntry;
class KxSpread;
class KxPicButton;
class UCDRAV;
}  // namespace kx

namespace host {

// Input the page cannot take; the text says why (exit status 2 in the command line).
class PageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Sweep {
    std::string key, start, end, step;
};
// "KEY:START:END:STEP"
bool ParseSweep(const std::string& text, Sweep& out, std::string& error);

// A header line of parameter keys, then one line per entry; separated by commas (or by tabs or
// semicolons when the header uses them).
struct EntryTable {
    std::vector<std::string> keys;
    std::vector<std::vector<std::string>> rows;
};
bool ParseEntryTable(const std::string& text, EntryTable& out, std::string& error);

// "KEY=VALUE"
bool ParseSetting(const std::string& text, std::string& key, std::string& value, std::string& error);

class PageDriver {
public:
    explicit PageDriver(kx::UserControl& surface);

    // A bound setup entry (ScanType, WLStart, WLEnd, WLSpeed, WLStep, ParamMode, AutoLamp) or a
    // parameter of the instrument panel (ExWl, EmSlit, ...).
    void Set(const std::string& key, const std::string& value);
    // The equidistant grid row (switches the page to "Equidistant" first).
    void SetSweep(const Sweep& sweep);
    // The flexible grid (switches the page to "Flexible" first). Its columns come through the
    // add-parameter dialog; its rows take the values that typing them would give, without the
    // change events that would lay the result views out again at every row and cell: the caller
    // lets the module lay them out once afterwards (ClearAcqData).
    void SetEntries(const EntryTable& table);

    kx::KxEntry* Entry(std::string_view name) const;
    kx::KxSpread* Grid(std::string_view name) const;
    kx::KxPicButton* Button(std::string_view name, int32_t index) const;
    kx::UCDRAV* Panel() const;
    // The setup keys this page offers (bound entries present on the page, then the panel's).
    std::vector<std::string> Keys() const;

private:
    void TypeInto(kx::KxEntry& entry, const std::string& key, const std::string& value);
    void SelectMode(int32_t position);  // 1 Equidistant, 2 Flexible
    void Press(int32_t button);         // KxPModScan(button)
    void AddColumn(const std::string& key, int32_t before);  // through the add-parameter dialog
    kx::KxEntry* PanelEntry(const std::string& key) const;
    kx::UserControl& mSurface;
};

}  // namespace host
