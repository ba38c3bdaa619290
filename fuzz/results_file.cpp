// Results files from outside, byte by byte: seeds are real results files.

#include "fuzz/FuzzSupport.h"
#include "fuzz/ResultsWalk.h"

namespace kxfuzz {

int FuzzResultsFile(const uint8_t* data, size_t size) {
    const auto path = ScratchDir() / "bytes.kxr";
    RemoveDatabase(path);
    WriteFile(path, data, size);
    OpenAndWalkResults("results_file", path);
    RemoveDatabase(path);
    return 0;
}

}  // namespace kxfuzz

KX_FUZZ_ENTRY(FuzzResultsFile)
