#pragma once
// Where the hosts find what ships beside them.
#include <filesystem>
#include <optional>
#include <string>

namespace host {

std::filesystem::path ProgramDir();  // folder of the running program
// share/ombrel beside the programs (installed), else ../share (the build), else the build's
// copy; nullopt when none exists.
std::optional<std::filesystem::path> ShareDir();
// share/instrument/simulated.json; nullopt when it cannot be found.
std::optional<std::filesystem::path> DefaultInstrumentFile();
// drav-server beside the program, else in $KX_BIN_DIR; nullopt when neither has it (then PATH).
std::optional<std::filesystem::path> ServerProgram();

// Why a file cannot be written there, in the system's words ("No such file or directory",
// "Permission denied", "Read-only file system"); "" when nothing speaks against it.
std::string WhyNotWritable(const std::filesystem::path& file);

}  // namespace host
