#pragma once
// The system clipboard, plain text.

#include <string>

namespace kx::clipboard {

void Empty();
void SetText(const std::string& text);
std::string Text();

}  // namespace kx::clipboard
