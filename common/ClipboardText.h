#pragma once
// The clipboard text of a method: one line per parameter, caption, tab, displayed value, "\n".

#include <string>

#include "platform/framework/Method.h"

namespace ombrel {

std::string MethodText(const kx::Method& method);
// Empties the clipboard, then puts MethodText on it. Failures propagate as ax::Failure.
void CopyMethodText(const kx::Method& method);

}  // namespace ombrel
