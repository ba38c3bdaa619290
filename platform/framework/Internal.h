#pragma once
// Helpers shared by the framework's sources; not part of the contract.

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/framework/ErrorService.h"
#include "platform/framework/ParamDesc.h"
#include "platform/framework/TransferBuffer.h"

namespace kx::detail {

// Raises "Index out of range: <what> <index> (1..<count>)".
[[noreturn]] inline void BadIndex(const char* what, int32_t index, int32_t count) {
    std::string detail = std::string(what) + " " + std::to_string(index) +
                         (count > 0 ? " (1.." + std::to_string(count) + ")" : std::string(" (none)"));
    ErrorService::Instance().Raise("Framework", "BadIndex", detail);
}

inline void CheckIndex(const char* what, int32_t index, size_t count) {
    if (index < 1 || static_cast<size_t>(index) > count) BadIndex(what, index, static_cast<int32_t>(count));
}

// Descriptor fields in transfer-buffer order: key, data type, caption, unit, control type,
// output format, range, description.
void WriteDesc(TransferBuffer& b, const ParamDesc& d);
ParamDescPtr ReadDesc(TransferBuffer& b);
// A count that cannot exceed what the buffer still holds (itemsPerEntry values per entry).
int32_t ReadCount(TransferBuffer& b, size_t itemsPerEntry);

// Writes a temporary file beside path, syncs it and renames it over path; on failure raises the
// "Files" message messageKey naming the file, and path is untouched.
void WriteFileAtomically(const std::filesystem::path& path, const std::string& data, const char* messageKey);

}  // namespace kx::detail
