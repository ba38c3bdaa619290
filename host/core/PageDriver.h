#pragma once
// PageDriver: fills a module's setup page the way a user does, through the kit's user-like
// operations (typing into entries and grid cells, picking choices, pressing the grid's buttons,
// answering the add-parameter dialog), so the module's own event handlers run. Controls are found
// by a late-bound walk of the surface by name.
#include <map>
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
    std::string text;  // as the user wrote it
};
// "KEY:START:END:STEP"
bool ParseSweep(const std::string& text, Sweep& out, std::string& error);

// A header line of parameter keys (or their captions, as the result table writes them), then one
// line per entry; separated by commas (or by tabs or semicolons when the header uses them).
struct EntryTable {
    std::vector<std::string> keys;
    std::vector<std::vector<std::string>> rows;
    std::string source;      // the file's name, for messages
    int headerLine = 0;      // line numbers as the file counts them
    std::vector<int> lines;  // of each row
    std::string Where(int line) const;  // "entries.csv line 3"
};
bool ParseEntryTable(const std::string& text, EntryTable& out, std::string& error, const std::string& source = "");

// "KEY=VALUE"
bool ParseSetting(const std::string& text, std::string& key, std::string& value, std::string& error);

class PageDriver {
public:
    explicit PageDriver(kx::UserControl& surface);

    // A bound setup entry (ScanType, WLStart, WLEnd, WLSpeed, WLStep, ParamMode, AutoLamp) or a
    // parameter of the instrument panel (ExWl, EmSlit, ...). `where` names the origin in messages.
    void Set(const std::string& key, const std::string& value, const std::string& where = "--set");
    // The equidistant grid row (switches the page to "Equidistant" first).
    void SetSweep(const Sweep& sweep);
    // The flexible grid (switches the page to "Flexible" first). A column is named by its key or
    // its caption, with or without the unit, in any letter case; it comes through the add-parameter
    // dialog. The rows take the values that typing them would give, without the change events that
    // would lay the result views out again at every row and cell: the caller lets the module lay
    // them out once afterwards (ClearAcqData).
    void SetEntries(const EntryTable& table);
    // What the page shows invalid, each with where its value came from and the range it misses:
    // `entries.csv line 3, ExWl: "3000" is outside [200;800]`; "" when all is valid.
    std::string Problems() const;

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
    // A header field as the key of a sweepable parameter; PageError when it names none.
    std::string ColumnKey(const std::string& name, const EntryTable& table) const;

    struct Typed {
        std::string where, name, text;
    };
    kx::UserControl& mSurface;
    std::map<std::string, Typed> mEntryTyped;                     // by bound key
    std::map<std::pair<int32_t, int32_t>, Typed> mCellTyped;      // by grid (col, row)
};

}  // namespace host
