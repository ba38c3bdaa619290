#pragma once
// Helpers shared by the subcommands.
#include <optional>
#include <string>

#include "host/core/UserConfig.h"
#include "platform/framework/InstInfo.h"

namespace cli {

// The instrument description: the file given, else the shipped simulated one. nullptr with the
// message printed when it cannot be read.
kx::InstInfoPtr LoadInstrument(const std::string& file);
// A whole text file; nullopt with the message printed.
std::optional<std::string> ReadTextFile(const std::string& path, const std::string& what);
// Writes the text to path atomically (temporary file and rename), or to stdout for "-"; false
// with the message printed.
bool WriteTextFile(const std::string& path, const std::string& text);
// The error text of a number, as the framework gives it.
std::string ErrorText(int32_t number);
// The user's configuration, read once; a damaged file is reported and its defaults apply.
const host::UserConfig& Config();

}  // namespace cli
