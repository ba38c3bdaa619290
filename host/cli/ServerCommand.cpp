// ombrel server: drav-server with the options given, run in place of this program (no shell).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/cli/Commands.h"
#include "host/core/HostPaths.h"

namespace cli {

int Server(const std::vector<std::string>& args) {
    const auto program = host::ServerProgram();
    const std::string path = program ? program->string() : std::string("drav-server");
    std::vector<std::string> all{path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    if (program) ::execv(path.c_str(), argv.data());
    else ::execvp("drav-server", argv.data());
    return Fail(kExitMeasurement, "drav-server cannot be started (" + path + "): " + std::strerror(errno));
}

}  // namespace cli
