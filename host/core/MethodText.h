#pragma once
// A method as text: the "Copy Method" text (caption, tab, value, line feed per parameter), and
// its entry table for reading on a terminal.
#include <string>

#include "platform/framework/Method.h"

namespace host {

std::string CopyMethodText(const kx::Method& method);
// The table's column captions, then its rows, tab-separated, values as their columns show them.
std::string TableText(const kx::Method& method, int32_t table);

}  // namespace host
