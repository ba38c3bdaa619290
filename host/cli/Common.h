#pragma once
// Helpers shared by the subcommands.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/ResultData.h"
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
// The same for a text that `produce` hands to its sink piece by piece, never held whole. A failure
// thrown by `produce` leaves no file behind and passes on.
bool WriteTextFileBy(const std::string& path, const std::function<void(const host::TextSink&)>& produce);
// The error text of a number, as the framework gives it.
std::string ErrorText(int32_t number);
// Text from a file as the terminal may show it: control characters (line breaks, tabs, escape
// sequences, C1 controls) written as \n, \t, \xNN or \u00NN, so no name can forge a row or
// drive the terminal.
std::string Printable(std::string_view text);
// Rows as aligned columns on standard output, every cell escaped as Printable does.
void PrintTable(const std::vector<std::vector<std::string>>& rows);
// The user's configuration, read once; a damaged file is reported and its defaults apply.
const host::UserConfig& Config();

}  // namespace cli
