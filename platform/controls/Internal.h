#pragma once
// Helpers shared by the kit's sources; never included by module code.

#include <QColor>
#include <QFont>
#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/Types.h"

class QWidget;
class QPoint;

namespace kx {
class Control;
}

namespace kx::kit {

inline QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string S(const QString& s) { return s.toStdString(); }

// Widgets need a QApplication; a host or test normally made one, otherwise the kit makes its own.
void EnsureApplication();

// 0x00BBGGRR, or a system colour 0x800000nn; nullopt for -1 (the default look).
std::optional<QColor> ColorFromBgr(int32_t bgr);
void ApplyBackColor(QWidget* w, int32_t bgr);
inline int32_t BgrOf(const QColor& c) { return (c.blue() << 16) | (c.green() << 8) | c.red(); }

// A font of a family the views are designed with. A family the system lacks is looked for as a
// free metric-compatible file in $KX_FONT_DIRS (':'-separated) and the folders Debian installs
// such fonts to ("Tahoma": fonts-wine); failing that Qt substitutes as usual.
QFont DesignFont(const std::string& family, double pointSize, bool bold = false);

// A range text: "{a;b}" choices, "[lo;hi]" closed interval, ">x" above x, "" none.
struct RangeSpec {
    enum class Kind { None, Choice, Interval, Above } kind = Kind::None;
    std::vector<std::string> choices;
    double lo = 0.0, hi = 0.0;
};
bool ParseRange(std::string_view text, RangeSpec& out);  // false when the text is none of the forms
// Kit failure when the text is none of the forms.
RangeSpec ParseRangeOrFail(std::string_view text);
// The choice position (1-based) of a text, case-insensitive; 0 when absent.
int32_t ChoiceIndex(const RangeSpec& r, std::string_view text);
// Whether a value satisfies the range; `numeric`: the value must be a number.
bool Satisfies(const Variant& v, const RangeSpec& r, bool numeric);
// A number read from a whole text with a point ("1.5", ".5", "-2", "1e3"); false otherwise.
bool ReadNumber(std::string_view text, double& out);

// Displays a value: numbers with the output format (shortest when empty), others as text.
std::string FormatCell(const Variant& v, std::string_view outFormat);
// Output format "0", "0.0", ... as a printf format for axis labels.
QString LabelFormatOf(std::string_view format);

// A right click on a view with an enabled menu: the host's menu when the host takes it, else the
// view's own menu from the popup code. Returns the command to run ("" for none).
std::string ViewMenuChoice(Control& view, bool graph, int32_t popupCode, const QPoint& globalPos);
// Shows an error of a user's command through the host (AppService.ShowError).
void ReportUserError(const Failure& f);

// Kit messages (module "Kit"), registered on first use on each thread.
int32_t KitErrorNumber(std::string_view key);
[[noreturn]] void KitFail(std::string_view key, std::string_view detail);

// Case-insensitive property names.
bool Is(std::string_view name, std::string_view expected);

}  // namespace kx::kit
