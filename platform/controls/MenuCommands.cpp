/*
 * Turns a view's popup code into the list of commands for its menu, in display order, and defines
 * the two hooks, which stay empty until something assigns them.
 */
#include "platform/controls/MenuCommands.h"

namespace kx::menu {

std::function<bool(const MenuRequest&)> HostMenu;
std::function<std::string(const MenuRequest&, const std::vector<Command>&)> ScriptedViewMenu;

std::vector<Command> CommandsOf(int32_t popupCode, bool graph) {
    std::vector<Command> out;
    // One bit can give two commands: code 3 on a table yields InsertRow, DeleteRow, FillDown and
    // FillDownInc, while the same code on a graph yields an empty list.
    if (!graph && (popupCode & EditRows)) {
        out.push_back({EditRows, "InsertRow", "Insert Row"});
        out.push_back({EditRows, "DeleteRow", "Delete Row"});
    }
    if (!graph && (popupCode & FillDown)) {
        out.push_back({FillDown, "FillDown", "Fill Down"});
        out.push_back({FillDown, "FillDownInc", "Fill Down with Increment"});
    }
    if (popupCode & Copy) out.push_back({Copy, "Copy", "Copy"});
    if (popupCode & Save) out.push_back({Save, "Save", graph ? "Save Data..." : "Save Table..."});
    if (graph && (popupCode & ZoomOut)) out.push_back({ZoomOut, "ZoomOut", "Zoom Out"});
    if (graph && (popupCode & ExportPicture)) out.push_back({ExportPicture, "ExportPicture", "Export Picture..."});
    if (popupCode & SwitchView)
        out.push_back(graph ? Command{SwitchView, "ShowTable", "Show Table"} : Command{SwitchView, "ShowGraph", "Show Graph"});
    return out;
}

}  // namespace kx::menu
