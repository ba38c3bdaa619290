#pragma once
// A method as text: the "Copy Method" text (caption, tab, value, line feed per parameter), and
// its entry table for reading on a terminal.
#include <functional>
#include <string>

#include "platform/framework/Method.h"

namespace host {

// `field`, when given, turns each caption and value before it is joined (a terminal's escaping).
using FieldText = std::function<std::string(const std::string&)>;

std::string CopyMethodText(const kx::Method& method, const FieldText& field = {});
// The table's column captions, then its rows, tab-separated, values as their columns show them.
std::string TableText(const kx::Method& method, int32_t table, const FieldText& field = {});
// What the method sweeps, in one line: "Sweep\tExWl 240 ... 450 step 5: 43 entries", or for a
// flexible grid "Entries\tExWl, Voltage: 3 entries"; "" when the method has no entry table.
// `scans`: the entry table is table 2 (spectral), else table 1.
std::string EntriesText(const kx::Method& method, bool scans, const FieldText& field = {});

}  // namespace host
