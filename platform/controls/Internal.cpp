/*
 * Turns the texts, numbers and colour codes that controls are set up with into Qt and C++ values,
 * and passes menus and errors on to the host and the framework services. ParseRange builds the
 * RangeSpec that ChoiceIndex and Satisfies test values against, and ReadNumber is the number
 * reader behind both parsing and testing. State kept between calls is the application object made
 * on demand, the font families already searched for, and a per-thread flag that the kit's messages
 * are registered. The error helpers register those messages before they use them.
 */
#include "platform/controls/Internal.h"

#include <QAction>
#include <QFile>
#include <QFontDatabase>
#include <QApplication>
#include <QMenu>
#include <QPalette>
#include <QWidget>

#include <charconv>
#include <cstdlib>
#include <set>
#include <cmath>

#include "platform/controls/Control.h"
#include "platform/controls/MenuCommands.h"
#include "platform/framework/AppService.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/LanguageService.h"
#include "platform/framework/NumberService.h"

namespace kx::kit {

namespace {

// Strips spaces and tabs only, and returns a view into the caller's text, which must outlive it.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

struct KitMessage {
    const char* key;
    const char* text;
};
// These rows are what gets registered under "Kit", so a new key for KitFail or KitErrorNumber
// needs a row here.
constexpr KitMessage kMessages[] = {
    {"SaveFailed", "Table could not be saved"},
    {"ExportFailed", "Picture could not be written"},
    {"BadRange", "Range text not understood"},
    {"OutsideGrid", "Cell outside the table"},
    {"NoColumn", "No such column"},
    {"NoRow", "No such row"},
    {"NoCurve", "No such curve"},
    {"NoAxis", "No such axis (1 is x, 2 is y)"},
    {"UnknownCommand", "Unknown menu command"},
    {"NoActiveCell", "Select a cell first"},
    {"RowsFixed", "Rows of this table cannot be added or deleted"},
    {"FillDownStep", "Fill down with increment needs numbers in the selected cell and the cell above it"},
    {"UnknownParam", "Unknown instrument parameter"},
    {"NoIndex", "Index outside the list"},
};

void RegisterKitMessages() {
    // Set only after the whole loop, so if a registration throws, the next call on this thread
    // starts again.
    thread_local bool done = false;
    if (done) return;
    auto& es = ErrorService::Instance();
    for (const auto& m : kMessages) es.RegisterMessage("Kit", m.key, m.text, false);
    done = true;
}

}  // namespace

// Keeps an existing QApplication and makes one when there is no application at all. A plain
// QCoreApplication is a failure, because Qt allows one application object per process and that
// kind cannot carry widgets.
void EnsureApplication() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    if (QCoreApplication::instance())
        throw Failure(ax::err::Unexpected, "Controls need a QApplication, not a QCoreApplication");
    // QApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "kx";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);  // lives as long as the process
    (void)app;
}

namespace {
// Registers the files of a family once; true when the family is then known.
bool EnsureFamily(const QString& family) {
    // Holds lower-case names of families already searched for, so a missing font costs one disk
    // search and later calls return false at once.
    static std::set<QString> tried;
    if (QFontDatabase::hasFamily(family)) return true;
    if (!tried.insert(family.toLower()).second) return false;
    QStringList dirs;
    if (const char* env = std::getenv("KX_FONT_DIRS"); env && *env) dirs = QString::fromLocal8Bit(env).split(':');
    dirs << "/usr/share/wine/fonts" << "/usr/share/fonts/truetype/wine";
    // "Courier New" is looked for as "couriernew.ttf" and, for bold, "couriernewbd.ttf".
    const QString stem = family.toLower().remove(' ');
    for (const QString& dir : dirs)
        for (const QString& file : {stem + ".ttf", stem + "bd.ttf"})
            if (QFile::exists(dir + '/' + file)) QFontDatabase::addApplicationFont(dir + '/' + file);
    // Asked again because a file found by name may register a different family.
    return QFontDatabase::hasFamily(family);
}
}  // namespace

QFont DesignFont(const std::string& family, double pointSize, bool bold) {
    EnsureApplication();
    const QString f = Q(family);
    EnsureFamily(f);
    QFont font(f);
    // Qt accepts only positive point sizes; zero or less keeps the default size.
    if (pointSize > 0) font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

std::optional<QColor> ColorFromBgr(int32_t bgr) {
    // Must come before the high-bit test, since -1 has that bit set too and would be taken for a
    // system colour.
    if (bgr == -1) return std::nullopt;
    auto u = static_cast<uint32_t>(bgr);
    if (u & 0x80000000u) {
        QPalette p = QApplication::palette();
        // Only the low byte selects the palette role: 0x8000000F is 15 and gives Button. Numbers
        // not listed give the window colour.
        switch (u & 0xFFu) {
            case 5: return p.color(QPalette::Base);
            case 8: return p.color(QPalette::Text);
            case 13: return p.color(QPalette::Highlight);
            case 14: return p.color(QPalette::HighlightedText);
            case 15: return p.color(QPalette::Button);
            case 18: return p.color(QPalette::ButtonText);
            default: return p.color(QPalette::Window);
        }
    }
    // Red sits in the low byte: 0x00FF8000 gives red 0, green 128, blue 255.
    return QColor(static_cast<int>(u & 0xFF), static_cast<int>((u >> 8) & 0xFF), static_cast<int>((u >> 16) & 0xFF));
}

void ApplyBackColor(QWidget* w, int32_t bgr) {
    if (!w) return;
    auto c = ColorFromBgr(bgr);
    QPalette p = w->palette();
    if (c) {
        p.setColor(QPalette::Window, *c);
        // A child widget does not paint its Window colour by itself, so the palette entry and this
        // flag are switched together.
        w->setAutoFillBackground(true);
    } else {
        p.setColor(QPalette::Window, QApplication::palette(w).color(QPalette::Window));
        w->setAutoFillBackground(false);
    }
    w->setPalette(p);
}

// Leaves out untouched when it returns false.
bool ReadNumber(std::string_view text, double& out) {
    text = Trim(text);
    if (text.empty()) return false;
    // std::from_chars does not accept a leading plus.
    if (text.front() == '+') text.remove_prefix(1);
    double v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The parse must reach the end of the text, so "12kg" and "1,5" are refused. The finite test
    // turns away "inf" and "nan", which from_chars accepts.
    if (ec != std::errc() || p != text.data() + text.size() || !std::isfinite(v)) return false;
    out = v;
    return true;
}

bool ParseRange(std::string_view text, RangeSpec& out) {
    // Filled locally and copied out only on success, so a false result leaves the caller's
    // RangeSpec alone.
    RangeSpec r;
    std::string_view t = Trim(text);
    if (t.empty()) {
        out = r;
        return true;
    }
    if (t.front() == '{' && t.back() == '}') {
        r.kind = RangeSpec::Kind::Choice;
        // The list service gets the text with its braces on, and its items count from 1.
        auto& ls = ListService::Instance();
        int32_t n = ls.ListCount(t);
        for (int32_t i = 1; i <= n; ++i) r.choices.push_back(ls.ItemOfList(i, t));
        out = r;
        return true;
    }
    if (t.front() == '[' && t.back() == ']') {
        // The two brackets differ, so the text has at least two characters and the length cannot
        // wrap around.
        std::string_view inner = t.substr(1, t.size() - 2);
        size_t semi = inner.find(';');
        if (semi == std::string_view::npos) return false;
        double a, b;
        if (!ReadNumber(inner.substr(0, semi), a) || !ReadNumber(inner.substr(semi + 1), b)) return false;
        r.kind = RangeSpec::Kind::Interval;
        // The bounds may come in either order: "[10;2]" gives lo 2 and hi 10.
        r.lo = std::min(a, b);
        r.hi = std::max(a, b);
        out = r;
        return true;
    }
    if (t.front() == '>') {
        double a;
        if (!ReadNumber(t.substr(1), a)) return false;
        r.kind = RangeSpec::Kind::Above;
        r.lo = a;
        out = r;
        return true;
    }
    return false;
}

RangeSpec ParseRangeOrFail(std::string_view text) {
    RangeSpec r;
    if (!ParseRange(text, r)) KitFail("BadRange", std::string("\"") + std::string(text) + "\"");
    return r;
}

// For "{low;high}" the text " HIGH " gives 2. Only the text is trimmed here, not the choices.
int32_t ChoiceIndex(const RangeSpec& r, std::string_view text) {
    text = Trim(text);
    for (size_t i = 0; i < r.choices.size(); ++i)
        if (KeyEquals(r.choices[i], text)) return static_cast<int32_t>(i + 1);
    return 0;
}

// Choices are compared as text, the other kinds as numbers. An empty value never matches a choice,
// and neither does one whose ToText fails.
bool Satisfies(const Variant& v, const RangeSpec& r, bool numeric) {
    if (r.kind == RangeSpec::Kind::Choice) {
        if (v.IsEmpty()) return false;
        std::string t;
        try {
            t = v.ToText();
        } catch (const Failure&) {
            return false;
        }
        return ChoiceIndex(r, t) > 0;
    }
    double d = 0;
    bool isNumber = false;
    // A Bool is not treated as a number here, so it fails an interval or a lower limit. Text such
    // as "1.5" does count, through ReadNumber.
    if (v.IsNumber() && v.Type() != ax::VarType::Bool) {
        d = v.ToDouble();
        isNumber = std::isfinite(d);
    } else if (v.Type() == ax::VarType::Text) {
        isNumber = ReadNumber(v.ToText(), d);
    }
    switch (r.kind) {
        case RangeSpec::Kind::Interval: return isNumber && d >= r.lo && d <= r.hi;
        case RangeSpec::Kind::Above: return isNumber && d > r.lo;
        // Reached for a range without limits: with numeric set any finite number passes, otherwise
        // every value does, even an empty one.
        default: return numeric ? isNumber : true;
    }
}

std::string FormatCell(const Variant& v, std::string_view outFormat) {
    switch (v.Type()) {
        case ax::VarType::Empty: return {};
        case ax::VarType::I2:
        case ax::VarType::I4:
        case ax::VarType::Double:
            return NumberService::Instance().FormatDouble(v.ToDouble(), outFormat, true);
        case ax::VarType::Date: return v.ToDate().ToIso8601();
        case ax::VarType::Object: return {};
        default: return v.ToText();
    }
}

// "0.00" gives "%.2f", "0" gives "%.0f", "0.0E+0" gives "%.1e" and an empty format gives "%g".
QString LabelFormatOf(std::string_view format) {
    format = Trim(format);
    if (format.empty()) return QStringLiteral("%g");
    size_t dot = format.find('.');
    int decimals = 0;
    // Counts only the zeros directly after the point, so "0.0##" has one decimal.
    if (dot != std::string_view::npos)
        while (dot + 1 + decimals < format.size() && format[dot + 1 + decimals] == '0') ++decimals;
    bool exponent = format.find_first_of("eE") != std::string_view::npos;
    return QStringLiteral("%.%1%2").arg(decimals).arg(exponent ? 'e' : 'f');
}

// The host is asked first, then a scripted menu, and only then is a QMenu shown. The result is
// empty when the host took the click, when the popup code yields no commands and when the menu is
// dismissed.
std::string ViewMenuChoice(Control& view, bool graph, int32_t popupCode, const QPoint& globalPos) {
    menu::MenuRequest req{&view, graph, popupCode, globalPos.x(), globalPos.y()};
    if (menu::HostMenu && menu::HostMenu(req)) return {};
    auto commands = menu::CommandsOf(popupCode, graph);
    if (commands.empty()) return {};
    if (menu::ScriptedViewMenu) return menu::ScriptedViewMenu(req, commands);
    QMenu m(view.Widget());
    auto& lang = LanguageService::Instance();
    int32_t lastBit = 0;
    for (const auto& c : commands) {
        // A change of group draws a line only before the SwitchView group or after the EditRows
        // group; other groups run together.
        if (lastBit && c.bit != lastBit && (c.bit == menu::SwitchView || lastBit == menu::EditRows)) m.addSeparator();
        QAction* a = m.addAction(Q(lang.Translate(c.caption, c.caption)));
        // The command name travels as data beside the translated caption, so the result does not
        // depend on the language.
        a->setData(Q(c.name));
        lastBit = c.bit;
    }
    QAction* chosen = m.exec(globalPos);
    // exec returns null when nothing was picked. The name is copied out before the menu and its
    // actions are destroyed.
    return chosen ? S(chosen->data().toString()) : std::string();
}

void ReportUserError(const Failure& f) {
    std::string text = f.Description();
    // A failure without a description falls back to the text registered for its number.
    if (text.empty()) text = ErrorService::Instance().ErrorText(f.Number());
    AppService::Instance().ShowError(text);
}

int32_t KitErrorNumber(std::string_view key) {
    RegisterKitMessages();
    auto& es = ErrorService::Instance();
    return es.ErrorNumber(es.FindMessage("Kit", key));
}

void KitFail(std::string_view key, std::string_view detail) {
    // Registration comes first so that the key is known when the error is raised, even if this is
    // the thread's first use of the kit.
    RegisterKitMessages();
    ErrorService::Instance().Raise("Kit", key, detail);
}

bool Is(std::string_view name, std::string_view expected) { return KeyEquals(name, expected); }

}  // namespace kx::kit
