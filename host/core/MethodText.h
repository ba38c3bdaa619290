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

}  // namespace host
