#pragma once
// The benchmarks' private drav-server: the tests' one at the given speed with seed 7, and a trace
// file when tracePath is given.

#include <string>
#include <vector>

#include "tests/common/DravServerProcess.h"

namespace bench_spectral {

class ServerProcess : public ombrel::testing::DravServerProcess {
public:
    explicit ServerProcess(const std::string& speed, const std::string& tracePath = {})
        : DravServerProcess(speed, Args(tracePath)) {}

private:
    static std::vector<std::string> Args(const std::string& tracePath) {
        std::vector<std::string> args = {"--seed", "7"};
        if (!tracePath.empty()) args.insert(args.end(), {"--trace", tracePath});
        return args;
    }
};

}  // namespace bench_spectral
