#pragma once
// Context-menu codes of the views: a PopupCode is a bit set of the commands a view offers; the
// host shows them and hands the chosen command's name back to ExecMenuCommand.

#include <cstdint>
#include <string>
#include <vector>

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
// The commands of a code, in menu order; `graph` picks the graph's names for shared bits.
std::vector<Command> CommandsOf(int32_t popupCode, bool graph);

}  // namespace kx::menu
