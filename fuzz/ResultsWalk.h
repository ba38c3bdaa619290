#pragma once
// Opening a results file from outside, as a host showing stored results would, and checking what
// the container promises for any file it accepts.

#include <filesystem>
#include <string_view>

namespace kxfuzz {

// Opens the file and reads everything a host reads; when it opened, stores one more sample and
// opens the file again. Fails (Fail) on anything but a clean "Cannot read the results file".
void OpenAndWalkResults(std::string_view target, const std::filesystem::path& path);

}  // namespace kxfuzz
