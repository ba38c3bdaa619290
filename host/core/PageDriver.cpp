/*
 * Turns settings, a sweep or a table of entries, given as text, into operations on the controls of
 * a setup page, and afterwards reports what the page holds invalid. The free Parse functions check
 * the form of the text and return false with an error; the class then looks the controls up by
 * name, applies the values and throws PageError when the page cannot take one. SetSweep and
 * SetEntries switch the parameter mode before they touch the grid. The setters keep the user's own
 * text and its origin for bound entries and grid cells, and Problems quotes from these records, so
 * it belongs after the setters.
 */
#include "host/core/PageDriver.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

#include "platform/controls/Container.h"
#include "platform/controls/KxEntry.h"
#include "platform/controls/KxPicButton.h"
#include "platform/controls/KxSpread.h"
#include "platform/controls/UCDRAV.h"
#include "host/core/NearestName.h"
#include "platform/framework/NumberService.h"

namespace host {

namespace {

// The control of a bound key is named "KxE" plus the key, and a page need not have them all. Set
// stores its records under these spellings and Problems looks them up the same way; the order here
// is also the order of Keys() and of the messages.
constexpr const char* kBoundKeys[] = {"ScanType", "WLStart", "WLEnd", "WLSpeed", "WLStep", "ParamMode", "AutoLamp"};

// Blanks inside the text stay; a text of nothing but blanks gives "".
std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// With a comma as separator, the line a, "1,5" ,"x""y" gives the three fields a and 1,5 and x"y: a
// separator inside quotes is plain text, and blanks around a field are cut.
std::vector<std::string> SplitFields(const std::string& line, char sep) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char ch = line[i];
        if (quoted) {
            // Two quotes in a row inside a quoted field stand for one. This has to be tested
            // before the closing quote, and the extra step skips the second quote so that it does
            // not end the field.
            if (ch == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                cur += '"';
                ++i;
            } else if (ch == '"') {
                quoted = false;
            } else {
                cur += ch;
            }
        } else if (ch == '"') {
            quoted = true;
        } else if (ch == sep) {
            out.push_back(Trim(cur));
            cur.clear();
        } else {
            cur += ch;
        }
    }
    // The last field has no separator behind it, so n separators give n + 1 fields; a line ending
    // in a separator has an empty last field, which counts when the widths are compared.
    out.push_back(Trim(cur));
    return out;
}

// "{Off;On}" becomes "Off, On" for messages; a text without braces just has its semicolons
// replaced.
std::string ChoicesText(const std::string& range) {
    std::string r = range;
    if (!r.empty() && r.front() == '{') r.erase(0, 1);
    if (!r.empty() && r.back() == '}') r.pop_back();
    std::string out;
    for (char ch : r) out += ch == ';' ? std::string(", ") : std::string(1, ch);
    return out;
}

// How a value misses its range, the value as the user wrote it: "\"3000\" is outside [200;800]".
std::string MissText(const std::string& text, const std::string& range, bool numeric) {
    const std::string quoted = "\"" + text + "\"";
    // A list comes first, since a choice is missed in the same way whatever the data type. After
    // it, a text that is no number is reported as such before any limit is mentioned: "abc"
    // against [200;800] "is not a number", not "outside".
    if (!range.empty() && range.front() == '{') return quoted + " is not one of the choices " + ChoicesText(range);
    double v = 0;
    if (numeric && !ax::TryParseNumber(text, v)) return quoted + " is not a number";
    if (range.size() > 2 && range.front() == '[' && range.back() == ']') return quoted + " is outside " + range;
    if (range.rfind(">", 0) == 0) return quoted + " is not above " + range.substr(1);
    return quoted + " is not valid";
}

// "--set" and "ExWl" give "--set, ExWl: "; without an origin the prefix is just "ExWl: ".
std::string Origin(const std::string& where, const std::string& name) {
    return (where.empty() ? "" : where + ", ") + name + ": ";
}

// The value a panel entry would take from the text, or PageError when it would show it invalid.
// `where` names the origin ("--set"); `name` the value, the descriptor's key when empty.
kx::Variant CheckedValue(const kx::ParamDesc& d, const std::string& text, const std::string& where,
                         const std::string& name = "") {
    auto& lists = kx::ListService::Instance();
    const std::string& range = d.Range();
    const bool numeric = kx::NumberService::Instance().IsNumeric(d.DataType());
    // Built before the checks, so that the failing branches below throw the same text.
    const std::string bad = Origin(where, name.empty() ? d.Key() : name) + MissText(text, range, numeric);
    if (!range.empty() && range.front() == '{') {
        // Positions in a list count from 1, and zero or less means the text is not in it. The
        // list's own item is returned, so the parameter gets the list's spelling and not the
        // user's.
        const int32_t pos = lists.IndexInList(text, range);
        if (pos <= 0) throw PageError(bad);
        return lists.ItemOfList(pos, range);
    }
    // A text parameter without a list is taken as it stands; the limits below are for numbers.
    if (!numeric) return text;
    double v = 0;
    if (!ax::TryParseNumber(text, v)) throw PageError(bad);
    // In "[200;800]" the semicolon is at index 4: three characters from index 1 give 200, and 9 -
    // 4 - 2 = 3 characters from index 5 give 800. Both ends belong to the range. A limit that
    // cannot be read as a number leaves the value unchecked.
    if (range.size() > 2 && range.front() == '[' && range.back() == ']') {
        const auto semi = range.find(';');
        double lo = 0, hi = 0;
        if (semi != std::string::npos && ax::TryParseNumber(range.substr(1, semi - 1), lo) &&
            ax::TryParseNumber(range.substr(semi + 1, range.size() - semi - 2), hi) && (v < lo || v > hi))
            throw PageError(bad);
    } else if (range.rfind(">", 0) == 0) {
        double lo = 0;
        // The limit itself is refused: ">0" does not take 0. Written as !(v > lo), the test
        // refuses a NaN as well.
        if (ax::TryParseNumber(range.substr(1), lo) && !(v > lo)) throw PageError(bad);
    }
    // Rounding comes after the range check, so 800.4 misses [200;800] although it would round to
    // 800. Halves go away from zero: 2.5 becomes 3.
    if (d.DataType() == kx::DataType::Long) return static_cast<int32_t>(std::lround(v));
    return v;
}

// Letter case and blanks do not count: "Ex.WL [nm]" names the same column as "ex.wl[nm]".
std::string Folded(const std::string& s) {
    std::string out;
    // The casts to unsigned char are needed because the character functions are undefined for
    // negative values, which a plain char can hold.
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// Splits at the colons and checks the numbers, but keeps them as text, because the grid cells are
// typed with what the user wrote. The result is written on success alone. "ExWl:300:400:" is
// refused with the usage text, since getline yields no part after a final colon and so only three
// are found.
bool ParseSweep(const std::string& text, Sweep& out, std::string& error) {
    std::vector<std::string> parts;
    std::stringstream ss(text);
    std::string part;
    while (std::getline(ss, part, ':')) parts.push_back(Trim(part));
    if (parts.size() != 4 || parts[0].empty()) {
        error = "a sweep is KEY:START:END:STEP, not \"" + text + "\"";
        return false;
    }
    for (size_t i = 1; i < 4; ++i) {
        double v;
        if (!ax::TryParseNumber(parts[i], v)) {
            error = "\"" + parts[i] + "\" in the sweep \"" + text + "\" is not a number";
            return false;
        }
    }
    out = {parts[0], parts[1], parts[2], parts[3], text};
    return true;
}

std::string EntryTable::Where(int line) const {
    return (source.empty() ? std::string("line ") : source + " line ") + std::to_string(line);
}

// The first line that is neither blank nor starts with # is the header; it fixes the separator and
// the number of fields for the rows below. On success there is at least one row, each row is as
// wide as the keys, and lines runs parallel to rows; SetEntries indexes the rows on that ground.
// After a failure the result may be partly filled.
bool ParseEntryTable(const std::string& text, EntryTable& out, std::string& error, const std::string& source) {
    out = {};
    // Set right after the reset, because the error texts below go through out.Where.
    out.source = source;
    std::istringstream in(text);
    std::string line;
    int no = 0;
    char sep = ',';
    while (std::getline(in, line)) {
        // Blank and comment lines count too, so the numbers in messages agree with what an editor
        // shows.
        ++no;
        // getline stops at the line feed, so a file with CR LF line ends leaves the carriage
        // return behind.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (Trim(line).empty() || Trim(line)[0] == '#') continue;
        if (out.keys.empty()) {
            out.headerLine = no;
            // A tab wins over the other two, and a semicolon separates only when the header has no
            // comma: "ExWl;EmSlit" splits at the semicolon, "ExWl,a;b" at the comma.
            if (line.find('\t') != std::string::npos) sep = '\t';
            else if (line.find(',') == std::string::npos && line.find(';') != std::string::npos) sep = ';';
            out.keys = SplitFields(line, sep);
            for (const auto& k : out.keys)
                if (k.empty()) {
                    error = out.Where(no) + ": the header has an empty parameter key";
                    return false;
                }
            // Compares the header fields as written. A key and a caption for the same parameter
            // still differ here; SetEntries finds that pair once it has the page's captions.
            for (size_t i = 0; i < out.keys.size(); ++i)
                for (size_t j = i + 1; j < out.keys.size(); ++j)
                    if (kx::KeyEquals(out.keys[i], out.keys[j])) {
                        error = out.Where(no) + ": the parameter " + out.keys[j] + " appears twice";
                        return false;
                    }
            continue;
        }
        auto fields = SplitFields(line, sep);
        if (fields.size() != out.keys.size()) {
            error = out.Where(no) + ": " + std::to_string(fields.size()) + " values for " +
                    std::to_string(out.keys.size()) + " parameters";
            return false;
        }
        out.rows.push_back(std::move(fields));
        out.lines.push_back(no);
    }
    // The two errors below concern the whole text, so they carry the source without a line number.
    const std::string file = source.empty() ? "" : source + ": ";
    if (out.keys.empty()) {
        error = file + "no header line of parameter keys";
        return false;
    }
    if (out.rows.empty()) {
        error = file + "no entries below the header line";
        return false;
    }
    return true;
}

// Splits at the first equals sign, so "A=b=c" gives the key A and the value b=c. An empty value is
// accepted, an empty key is not; on failure key and value are left as they were.
bool ParseSetting(const std::string& text, std::string& key, std::string& value, std::string& error) {
    const auto eq = text.find('=');
    if (eq == std::string::npos || Trim(text.substr(0, eq)).empty()) {
        error = "a setting is KEY=VALUE, not \"" + text + "\"";
        return false;
    }
    key = Trim(text.substr(0, eq));
    value = Trim(text.substr(eq + 1));
    return true;
}

// Keeps a reference, so the surface must outlive the driver.
PageDriver::PageDriver(kx::UserControl& surface) : mSurface(surface) {}

// A control of the right name but another type is passed over and the walk goes on, so the result
// is the first match in both; null when there is none. Grid and Button search the same way.
kx::KxEntry* PageDriver::Entry(std::string_view name) const {
    for (int32_t i = 0; i < mSurface.ControlCount(); ++i) {
        auto& c = mSurface.ControlAt(i);
        if (kx::KeyEquals(c.Name(), name))
            if (auto* e = dynamic_cast<kx::KxEntry*>(&c)) return e;
    }
    return nullptr;
}

kx::KxSpread* PageDriver::Grid(std::string_view name) const {
    for (int32_t i = 0; i < mSurface.ControlCount(); ++i) {
        auto& c = mSurface.ControlAt(i);
        if (kx::KeyEquals(c.Name(), name))
            if (auto* g = dynamic_cast<kx::KxSpread*>(&c)) return g;
    }
    return nullptr;
}

// The name alone does not settle it: several buttons may share one name and are told apart by
// their index.
kx::KxPicButton* PageDriver::Button(std::string_view name, int32_t index) const {
    for (int32_t i = 0; i < mSurface.ControlCount(); ++i) {
        auto& c = mSurface.ControlAt(i);
        if (kx::KeyEquals(c.Name(), name) && c.Index() == index)
            if (auto* b = dynamic_cast<kx::KxPicButton*>(&c)) return b;
    }
    return nullptr;
}

// Found by its type, whatever its name; the first one on the surface counts.
kx::UCDRAV* PageDriver::Panel() const {
    for (int32_t i = 0; i < mSurface.ControlCount(); ++i)
        if (auto* p = dynamic_cast<kx::UCDRAV*>(&mSurface.ControlAt(i))) return p;
    return nullptr;
}

// Searches the panel's own list of controls and compares the parameter ID, not the control's name.
// Null means no panel or no such entry, and Set then tries the panel's setup instead.
kx::KxEntry* PageDriver::PanelEntry(const std::string& key) const {
    kx::UCDRAV* panel = Panel();
    if (!panel) return nullptr;
    for (kx::Control* c : panel->AllControls())
        if (auto* e = dynamic_cast<kx::KxEntry*>(c); e && kx::KeyEquals(e->ID(), key)) return e;
    return nullptr;
}

// These are names that Set accepts, which is why its error for an unknown setting lists them and
// picks its suggestion from them. Items of a setup count from 1.
std::vector<std::string> PageDriver::Keys() const {
    std::vector<std::string> keys;
    for (const char* k : kBoundKeys)
        if (Entry(std::string("KxE") + k)) keys.push_back(k);
    if (kx::UCDRAV* panel = Panel()) {
        auto setup = panel->CurrentSetup();
        for (int32_t i = 1; i <= setup->Count(); ++i) keys.push_back(setup->Item(i)->Key());
    }
    return keys;
}

// A choice entry is set by position, so the text is looked up first and a miss throws before the
// entry is touched. For other entries validity is not judged here: Set asks a panel entry right
// afterwards, and bound entries wait for Problems. The key serves the message alone.
void PageDriver::TypeInto(kx::KxEntry& entry, const std::string& key, const std::string& value) {
    if (entry.CtrlType() == kx::ControlType::Choice) {
        const int32_t pos = kx::ListService::Instance().IndexInList(value, entry.Range());
        if (pos <= 0)
            throw PageError(key + ": \"" + value + "\" is not one of the choices " + ChoicesText(entry.Range()));
        entry.PickChoice(pos);
        return;
    }
    entry.TypeText(value);
}

// Tries the bound entries, then the entries of the panel, then the parameters in the panel's
// setup. A bound key whose control is absent throws at once and is not looked for in the panel.
void PageDriver::Set(const std::string& key, const std::string& value, const std::string& where) {
    for (const char* k : kBoundKeys) {
        if (!kx::KeyEquals(k, key)) continue;
        kx::KxEntry* e = Entry(std::string("KxE") + k);
        if (!e) throw PageError("this module has no setting " + std::string(k));
        TypeInto(*e, where.empty() ? std::string(k) : where + ", " + k, value);
        // Recorded after typing, so a refused choice leaves no record; setting the same key again
        // replaces the earlier one.
        mEntryTyped[k] = {where, k, value};
        return;
    }
    if (kx::KxEntry* e = PanelEntry(key)) {
        TypeInto(*e, e->ID(), value);
        // Checked on the spot, because Problems looks at bound entries and the scan grid but not
        // at the panel.
        if (!e->IsValid())
            throw PageError(Origin(where, e->ID()) +
                            MissText(value, e->Range(), kx::NumberService::Instance().IsNumeric(e->Param()->DataType())));
        return;
    }
    if (kx::UCDRAV* panel = Panel()) {
        // The panel's entries are not reached by the walk: set the value through the panel and
        // check it against the instrument's descriptor as its entry would.
        auto setup = panel->CurrentSetup();
        const int32_t k = setup->IndexOf(key);
        if (k > 0) {
            auto d = setup->Item(k);
            // CheckedValue runs before the call it is an argument of, so a value it refuses does
            // not reach the panel.
            panel->SetParamValue(d->Key(), CheckedValue(*d, value, where));
            return;
        }
    }
    // Reached when no lookup knew the key.
    std::string known;
    const auto keys = Keys();
    for (const auto& k : keys) known += (known.empty() ? "" : ", ") + k;
    throw PageError("unknown setting " + key + DidYouMean(key, keys) + "; this page has " + known);
}

// Compares positions in the entry's list and picks only on a difference, so a page already in the
// wanted mode gets no further pick.
void PageDriver::SelectMode(int32_t position) {
    kx::KxEntry* mode = Entry("KxEParamMode");
    if (!mode) throw PageError("this module has no parameter mode entry");
    const int32_t now = kx::ListService::Instance().IndexInList(mode->Value().ToText(), mode->Range());
    if (now != position) mode->PickChoice(position);
}

// Used here with 1 to add a column, 2 to remove the active column and 4 to delete the active row.
// What a press acts on is the grid's active cell, so callers set that first.
void PageDriver::Press(int32_t button) {
    kx::KxPicButton* b = Button("KxPModScan", button);
    if (!b) throw PageError("the entry grid has no button " + std::to_string(button));
    b->Press();
}

// Fills row 1 of the grid: column 1 takes the parameter, 2 the start, 3 the end and 4 the step.
// The mode is switched before the grid is examined, since its columns depend on the mode.
void PageDriver::SetSweep(const Sweep& sweep) {
    SelectMode(1);
    kx::KxSpread* grid = Grid("KxSScan");
    if (!grid || grid->NrCols() < 4 || grid->NrRows() < 1) throw PageError("the page has no equidistant grid row");
    const std::string range = grid->ColParam(1)->Range();
    if (kx::ListService::Instance().IndexInList(sweep.key, range) <= 0) {
        std::vector<std::string> keys;
        // Cuts off the braces for the suggestion: "{ExWl;EmWl}" has 11 characters, and 9 from
        // index 1 leave "ExWl;EmWl". The conditions keep substr within bounds when the range is
        // empty or a single character.
        std::string r = range.substr(range.empty() ? 0 : 1, range.size() > 1 ? range.size() - 2 : 0);
        std::stringstream ss(r);
        for (std::string k; std::getline(ss, k, ';');) keys.push_back(k);
        throw PageError("the sweep parameter \"" + sweep.key + "\"" + DidYouMean(sweep.key, keys) +
                        " is not one of " + ChoicesText(range));
    }
    // The parameter goes in before the numbers, because choosing another one changes the range
    // that start and end are held to.
    grid->TypeCell(1, 1, kx::ListService::Instance().ItemOfList(
                             kx::ListService::Instance().IndexInList(sweep.key, range), range));
    grid->TypeCell(2, 1, sweep.start);
    grid->TypeCell(3, 1, sweep.end);
    grid->TypeCell(4, 1, sweep.step);
    const std::string where = "--sweep " + (sweep.text.empty() ? sweep.key : sweep.text);
    // The grid's start and end take the parameter's range only when another parameter is chosen,
    // not for the one it starts with; the instrument's range applies to them all the same.
    if (kx::UCDRAV* panel = Panel()) {
        auto setup = panel->CurrentSetup();
        // Called for the exception alone. The step is not held to the range, which limits
        // positions and not distances: a step of 10 is fine with [200;800].
        if (const int32_t k = setup->IndexOf(sweep.key); k > 0) {
            (void)CheckedValue(*setup->Item(k), sweep.start, where, "start");
            (void)CheckedValue(*setup->Item(k), sweep.end, where, "end");
        }
    }
    mCellTyped[{2, 1}] = {where, "start", sweep.start};
    mCellTyped[{3, 1}] = {where, "end", sweep.end};
    mCellTyped[{4, 1}] = {where, "step", sweep.step};
}

// Needs a grid on the page, which SetEntries has made sure of. The new column goes before the
// given one; a number outside 1 to NrCols, such as 0 or -1, selects no column, and the new one
// then goes to the end.
void PageDriver::AddColumn(const std::string& key, int32_t before) {
    kx::KxSpread* grid = Grid("KxSScan");
    grid->SetActiveCell(before >= 1 && before <= grid->NrCols() ? before : 0, 0);
    std::string problem;
    bool answered = false;
    auto previous = kx::DialogForm::ScriptedModal;
    // The script refers to locals of this call, so it must not stay installed after the return. It
    // notes a failure in problem instead of throwing, and the error is raised once the press is
    // over and the former script is back.
    kx::DialogForm::ScriptedModal = [&](kx::DialogForm& dlg) {
        answered = true;
        kx::KxEntry* choice = nullptr;
        kx::Button *ok = nullptr, *cancel = nullptr;
        for (int32_t i = 0; i < dlg.ControlCount(); ++i) {
            auto& c = dlg.ControlAt(i);
            if (kx::KeyEquals(c.Name(), "KxEAvailParam")) choice = dynamic_cast<kx::KxEntry*>(&c);
            if (kx::KeyEquals(c.Name(), "OKButton")) ok = dynamic_cast<kx::Button*>(&c);
            if (kx::KeyEquals(c.Name(), "CancelButton")) cancel = dynamic_cast<kx::Button*>(&c);
        }
        const int32_t pos = choice ? kx::ListService::Instance().IndexInList(key, choice->Range()) : 0;
        if (pos <= 0 || !ok) {
            problem = choice ? "the parameter \"" + key + "\" cannot be added (offered: " +
                                   ChoicesText(choice->Range()) + ")"
                             : "the add-parameter dialog has no parameter choice";
            // The dialog has to be closed on failure too; without a Cancel button it is hidden.
            if (cancel) cancel->Press();
            else dlg.Hide();
            return;
        }
        choice->PickChoice(pos);
        ok->Press();
    };
    try {
        Press(1);
    } catch (...) {
        // ScriptedModal is shared by the dialogs, so the former script goes back before the
        // exception travels on.
        kx::DialogForm::ScriptedModal = previous;
        throw;
    }
    kx::DialogForm::ScriptedModal = previous;
    // A problem implies that the dialog came up. If answered is still false, the press opened no
    // dialog at all.
    if (!problem.empty()) throw PageError(problem);
    if (!answered) throw PageError("the grid did not offer to add the parameter " + key);
}

// Compares the header field with four forms of each choice. For the key ExWl with the caption
// Ex.WL and the unit nm these are ExWl, Ex.WL, Ex.WL [nm] and Ex.WL (nm). The first choice that
// fits wins; a grid without choices fits nothing and ends in the error.
std::string PageDriver::ColumnKey(const std::string& name, const EntryTable& table) const {
    kx::KxSpread* grid = Grid("KxSScan");
    auto choices = grid->ColumnChoices();
    const int32_t n = choices ? choices->Count() : 0;
    auto match = [&](const std::string& field) -> std::string {
        for (int32_t i = 1; i <= n; ++i) {
            auto d = choices->Item(i);
            const std::string caption = d->Caption().empty() ? d->Key() : d->Caption();
            for (const std::string& form : {d->Key(), caption, caption + " [" + d->Unit() + "]", caption + " (" + d->Unit() + ")"})
                if (Folded(form) == Folded(field)) return d->Key();
        }
        return "";
    };
    if (std::string key = match(name); !key.empty()) return key;
    // Every sweepable key, marked where the header names it already.
    std::vector<std::string> used, names;
    for (const auto& other : table.keys) used.push_back(match(other));
    std::string list;
    for (int32_t i = 1; i <= n; ++i) {
        auto d = choices->Item(i);
        names.push_back(d->Key());
        const bool isUsed = std::any_of(used.begin(), used.end(), [&](const std::string& u) { return kx::KeyEquals(u, d->Key()); });
        list += (list.empty() ? "" : ", ") + d->Key() + (isUsed ? " (used)" : "");
    }
    throw PageError(table.Where(table.headerLine) + ": \"" + name + "\" is not a sweepable parameter" +
                    DidYouMean(name, names) + "; the sweepable keys are " + list);
}

// Works in a fixed order: mode, header, columns, rows, cells. Cells are addressed by position, so
// the columns must stand in header order before a value is written. The rows must be as wide as
// the keys, as ParseEntryTable leaves them.
void PageDriver::SetEntries(const EntryTable& given) {
    SelectMode(2);
    kx::KxSpread* grid = Grid("KxSScan");
    if (!grid) throw PageError("the page has no entry grid");
    // Captions in the header stand for their keys.
    EntryTable table = given;
    // Each lookup gets the table as given, not the one being rewritten, so its error message sees
    // the header in the user's words.
    for (auto& k : table.keys) k = ColumnKey(k, given);
    // Needed in addition to the parser's check: "ExWl" and "Ex.WL [nm]" differ as text but may
    // have become the same key just now.
    for (size_t i = 0; i < table.keys.size(); ++i)
        for (size_t j = i + 1; j < table.keys.size(); ++j)
            if (kx::KeyEquals(table.keys[i], table.keys[j]))
                throw PageError(table.Where(table.headerLine) + ": \"" + given.keys[i] + "\" and \"" + given.keys[j] +
                                "\" both name " + table.keys[i]);
    // Asks the grid afresh at each call, because adding and removing columns shifts the positions.
    auto column = [&](const std::string& key) {
        for (int32_t c = 1; c <= grid->NrCols(); ++c)
            if (kx::KeyEquals(grid->ColParam(c)->Key(), key)) return c;
        return -1;
    };
    // Columns as in the header: add the missing ones at the end, drop the grid's first column when
    // the header lacks it, and put it back in its place when the header has it elsewhere.
    for (const auto& key : table.keys)
        if (column(key) < 0) AddColumn(key, 0);
    auto headerPos = [&](const std::string& key) {
        for (size_t i = 0; i < table.keys.size(); ++i)
            if (kx::KeyEquals(table.keys[i], key)) return static_cast<int32_t>(i) + 1;
        return -1;
    };
    // Each pass removes the first column that differs from the header and, if the header has it
    // elsewhere, adds it again before its right-hand neighbour there. Grid A, B with header B, A:
    // A is removed, then added at the end, which gives B, A. The bound ends the loop when the grid
    // does not follow.
    for (size_t guard = 0; guard < 2 * table.keys.size() + 2; ++guard) {
        int32_t wrong = 0;
        for (int32_t c = 1; c <= grid->NrCols() && !wrong; ++c)
            if (c > static_cast<int32_t>(table.keys.size()) || !kx::KeyEquals(grid->ColParam(c)->Key(), table.keys[static_cast<size_t>(c - 1)]))
                wrong = c;
        // The last remaining column is not removed, even when it is the wrong one; the checks
        // below then report it.
        if (!wrong || grid->NrCols() <= 1) break;
        const std::string key = grid->ColParam(wrong)->Key();
        grid->SetActiveCell(wrong, 0);
        Press(2);
        if (const int32_t p = headerPos(key); p > 0) {
            // p counts from 1, so keys[p] is the name to the right of this one in the header. The
            // last name has none, and -1 puts the column at the end.
            const int32_t next = p < static_cast<int32_t>(table.keys.size()) ? column(table.keys[static_cast<size_t>(p)]) : -1;
            AddColumn(key, next);
        }
    }
    // The loop above can end without reaching the header's order, so the result is verified before
    // values go into the columns by position.
    for (size_t i = 0; i < table.keys.size(); ++i)
        if (column(table.keys[i]) != static_cast<int32_t>(i) + 1)
            throw PageError("the entry grid does not take the column " + table.keys[i] + " in position " +
                            std::to_string(i + 1));
    if (grid->NrCols() != static_cast<int32_t>(table.keys.size()))
        throw PageError("the entry grid keeps " + std::to_string(grid->NrCols()) + " columns for " +
                        std::to_string(table.keys.size()) + " parameters");

    // Rows: "Delete Point" for any beyond; new rows at the end, as "Add Point" adds them with no
    // row selected. A press per row would lay the result table out again at each (quadratic in
    // the rows), and so would the change event of each typed cell.
    const int32_t want = static_cast<int32_t>(table.rows.size());
    // Deletes from the bottom, so the remaining rows keep their numbers. If the grid refuses, the
    // guard ends the loop and the count check below throws.
    for (int guard = 0; grid->NrRows() > want && guard < 100000; ++guard) {
        grid->SetActiveCell(0, grid->NrRows());
        Press(4);
    }
    if (grid->NrRows() < want) grid->SetActiveCell(0, 0);
    while (grid->NrRows() < want) grid->InsertRow(0);
    if (grid->NrRows() != want)
        throw PageError("the entry grid keeps " + std::to_string(grid->NrRows()) + " rows for " +
                        std::to_string(want) + " entries");
    for (int32_t r = 1; r <= want; ++r) {
        const auto& row = table.rows[static_cast<size_t>(r - 1)];
        // A table built without line numbers falls back to the row number.
        const int line = static_cast<size_t>(r - 1) < table.lines.size() ? table.lines[static_cast<size_t>(r - 1)] : r;
        for (int32_t c = 1; c <= grid->NrCols(); ++c) {
            const std::string& text = row[static_cast<size_t>(c - 1)];
            // The cell gets the converted value while the record keeps the raw text, so that a
            // message can quote what the file says.
            grid->SetCell(c, r, grid->InputValue(c, text));
            mCellTyped[{c, r}] = {table.Where(line), table.keys[static_cast<size_t>(c - 1)], text};
        }
    }
}

// Reads and changes nothing: bound entries first, in the order of kBoundKeys, then the grid row by
// row, joined with "; ".
std::string PageDriver::Problems() const {
    std::vector<std::string> parts;
    for (const char* k : kBoundKeys) {
        kx::KxEntry* e = Entry(std::string("KxE") + k);
        if (!e || e->IsValid()) continue;
        auto t = mEntryTyped.find(k);
        const bool numeric = e->Param() && kx::NumberService::Instance().IsNumeric(e->Param()->DataType());
        // An entry can be invalid without having been typed here; its current value is then
        // quoted, without an origin.
        parts.push_back(Origin(t != mEntryTyped.end() ? t->second.where : "", k) +
                        MissText(t != mEntryTyped.end() ? t->second.text : e->Value().ToText(), e->Range(), numeric));
    }
    if (kx::KxSpread* grid = Grid("KxSScan")) {
        constexpr size_t kShown = 5;  // a whole file of bad cells would bury the first one
        size_t bad = 0;
        for (int32_t r = 1; r <= grid->NrRows(); ++r)
            for (int32_t c = 1; c <= grid->NrCols(); ++c) {
                if (grid->CellValid(c, r)) continue;
                // Counting goes on past the limit, so eight bad cells give five messages and "and
                // 3 more".
                if (++bad > kShown) continue;
                auto d = grid->ColParam(c);
                auto t = mCellTyped.find({c, r});
                const bool typed = t != mCellTyped.end();
                const bool numeric = d && kx::NumberService::Instance().IsNumeric(d->DataType());
                // A cell without a record is named by its row and its column's key, as in "row 2,
                // ExWl: ", and quoted by its displayed text.
                parts.push_back(Origin(typed ? t->second.where : "row " + std::to_string(r), typed ? t->second.name : d->Key()) +
                                MissText(typed ? t->second.text : grid->CellText(c, r), d ? d->Range() : "", numeric));
            }
        if (bad > kShown) parts.push_back("and " + std::to_string(bad - kShown) + " more");
    }
    std::string text;
    for (const auto& p : parts) text += (text.empty() ? "" : "; ") + p;
    return text;
}

}  // namespace host
