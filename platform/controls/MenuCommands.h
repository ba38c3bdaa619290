#pragma once
// Context-menu codes of the views: a PopupCode is a bit set of the commands a view offers; the
// host shows them and hands the chosen command's name back to ExecMenuCommand.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kx {
class Control;
}

namespace kx::menu {

constexpr int32_t EditRows = 1;        // "InsertRow", "DeleteRow" (entry grids)
constexpr int32_t FillDown = 2;        // "FillDown", "FillDownInc"
constexpr int32_t Copy = 4;            // "Copy": selection or all as tab-separated text / picture
constexpr int32_t Save = 8;            // "Save": table to a text file (SaveRequest) / data export
constexpr int32_t ZoomOut = 16;        // "ZoomOut": back to the full range (graph)
constexpr int32_t ExportPicture = 32;  // "ExportPicture": PNG or SVG of the graph
constexpr int32_t SwitchView = 64;     // "ShowTable" (graph) / "ShowGraph" (table)

struct Command {
    int32_t bit;
    std::string name;     // what ExecMenuCommand takes
    std::string caption;  // English caption; hosts translate it
};
// The commands of a code, in menu order; `graph` picks the graph's names for shared bits. Bits a
// kind does not offer (rows and fill-down on a graph; zoom and picture on a table) give nothing.
std::vector<Command> CommandsOf(int32_t popupCode, bool graph);

// A right click on a view whose context menu is enabled (EnablePopup) and whose PopupCode is not 0.
struct MenuRequest {
    Control* view;       // the KxGraph or KxSpread
    bool graph;          // true for a KxGraph ("Graph"), false for a KxSpread ("Table")
    int32_t popupCode;   // the view's PopupCode
    int32_t screenX, screenY;  // pixels, screen coordinates of the click
};
// Installed by a host that shows the views' menus itself (it learned their codes from the
// control's GraphSelected / SpreadSelected events). It returns true when it took the click: the
// view then shows nothing and waits for the command through the host's HandleMenuCommand. When
// it returns false, or none is installed, the view shows its own menu from CommandsOf and runs
// the chosen command with ExecMenuCommand.
extern std::function<bool(const MenuRequest&)> HostMenu;
// Tests and headless hosts: called instead of showing a view's own menu; returns the name of the
// chosen command, or "" for none.
extern std::function<std::string(const MenuRequest&, const std::vector<Command>&)> ScriptedViewMenu;

}  // namespace kx::menu
