/*
 * Keeps the command trace in a text file that Open creates and the destructor closes. Write does
 * nothing while no file is open, so callers can call it whether or not tracing is on.
 */
#include "platform/instrument/server/Trace.h"

#include <cerrno>
#include <cstring>

#include "platform/instrument/sim/Properties.h"

namespace drav {

namespace {

// Tabs and line breaks inside a field would break the columns.
std::string Field(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return out;
}

}  // namespace

Trace::~Trace() {
    if (mFile) std::fclose(mFile);
}

bool Trace::Open(const std::string& path, std::string& error) {
    // Mode "w" empties a file already at this path.
    mFile = std::fopen(path.c_str(), "w");
    if (!mFile) {
        error = "cannot open trace file " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void Trace::Write(double seconds, uint64_t connection, std::string_view operation, std::string_view command,
                  std::string_view errorText) {
    if (!mFile) return;
    const std::string line = FormatFixed(seconds, 3) + "\t" + std::to_string(connection) + "\t" + Field(operation) + "\t" +
                             Field(command) + "\t" + Field(errorText) + "\n";
    std::fwrite(line.data(), 1, line.size(), mFile);
    // Without the flush, lines still in the stdio buffer would be lost if the process were killed.
    std::fflush(mFile);
}

}  // namespace drav
