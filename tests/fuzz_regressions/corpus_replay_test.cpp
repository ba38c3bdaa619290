// Every kept fuzz input and every input that once broke a target, run through its target again:
// none may crash or break a target's checks.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/FuzzSupport.h"

namespace {
namespace fs = std::filesystem;

// The name does two jobs: it is the folder looked up under both input roots and the suffix of the
// test's name, so it may hold only letters, digits and underscores.
struct Target {
    const char* name;
    int (*run)(const uint8_t*, size_t);
};

const Target kTargets[] = {
    {"method_file", kxfuzz::FuzzMethodFile},       {"results_file", kxfuzz::FuzzResultsFile},
    {"results_sql", kxfuzz::FuzzResultsSql},       {"command_parser", kxfuzz::FuzzCommandParser},
    {"instrument", kxfuzz::FuzzInstrument},        {"wire_protocol", kxfuzz::FuzzWireProtocol},
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would print the struct
// as raw bytes.
void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

class CorpusReplay : public ::testing::TestWithParam<Target> {};

std::vector<fs::path> InputsOf(const char* target) {
    std::vector<fs::path> files;
    for (const fs::path& dir : {fs::path(KX_FUZZ_CORPUS_DIR) / target, fs::path(KX_FUZZ_INPUTS_DIR) / target}) {
        // With an error code, a missing folder gives an empty range and no exception, so inputs in
        // either folder are enough.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec))
            if (e.is_regular_file()) files.push_back(e.path());
    }
    return files;
}

TEST_P(CorpusReplay, NoInputBreaksTheTarget) {
    kxfuzz::SetReplayMode(true);
    const auto files = InputsOf(GetParam().name);
    // An empty list would let the loop pass without running anything.
    ASSERT_FALSE(files.empty()) << "no kept inputs for " << GetParam().name;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        // An empty file is replayed too: size 0, with a pointer that may be null.
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        try {
            GetParam().run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        } catch (const std::exception& e) {
            ADD_FAILURE() << f << ": " << e.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, CorpusReplay, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
