// drav-server: the simulated scanning luminescence spectrometer, served over a Unix domain
// socket with JSON-RPC 2.0 (one message per line). See docs/drav-server.md.

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include <CLI/CLI.hpp>

#include "platform/instrument/server/Server.h"
#include "platform/instrument/protocol/SocketPath.h"

namespace {

// The description the hosts hand to the modules, so that moves and filter changes take the time
// the hosts' estimate expects: $DRAV_INSTRUMENT, else the one shipped beside the program.
std::string DefaultInstrumentFile() {
    // An unset or empty variable falls through to the shipped files. A set one wins without a
    // check that the file exists, so a wrong path is passed on to ReadMechanics instead of being
    // replaced by a default.
    if (const char* env = std::getenv("DRAV_INSTRUMENT"); env && *env) return env;
    namespace fs = std::filesystem;
    std::error_code ec;
    // The error code overload keeps a failed lookup from throwing; bin is then empty, and the
    // candidates below become relative to the working directory.
    const fs::path bin = fs::read_symlink("/proc/self/exe", ec).parent_path();
    // The first regular file wins. For a program at /opt/x/bin/drav-server the second candidate is
    // /opt/x/bin/../share/instrument/simulated.json, returned in the shorter form
    // /opt/x/share/instrument/simulated.json.
    for (const fs::path& f : {bin / ".." / "share" / "ombrel" / "instrument" / "simulated.json",
                              bin / ".." / "share" / "instrument" / "simulated.json"})
        if (fs::is_regular_file(f, ec)) return f.lexically_normal().string();
    // Empty tells main that there is no description; it then skips ReadMechanics and leaves the
    // mechanics in the options as they are.
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"drav-server: simulated scanning luminescence spectrometer over a Unix domain socket"};
    std::string speed = "1", sample = "quinine";
    std::vector<std::string> faults;
    drav::ServerOptions options;
    // Set before add_option, because capture_default_str takes the value held at that moment for
    // the help text; parsing replaces it only if the option is given.
    options.socketPath = drav::SocketPathFromEnvironment();
    app.add_option("--speed", speed, "Instrument time runs N times faster; max: no instrument delays")->capture_default_str();
    app.add_option("--sample", sample, "Sample model: quinine or water")->capture_default_str();
    app.add_option("--trace", options.tracePath, "Write one line per command to FILE");
    app.add_option("--socket", options.socketPath, "Socket path (default: $DRAV_SOCKET, else the user's runtime folder)")->capture_default_str();
    app.add_flag("--offline", options.instrument.offline, "Start with the instrument offline (status 0)");
    app.add_option("--seed", options.instrument.seed, "Seed of the noise generator")->capture_default_str();
    app.add_option("--raman-shift", options.instrument.ramanShiftCm1, "Raman shift of the solvent in cm-1")
        ->check(CLI::Range(100.0, 5000.0))
        ->capture_default_str();
    app.add_option("--fault", faults, "Misbehave on purpose: KIND[:METHOD[:COUNT]], KIND one of drop-reply, late-reply, "
                                      "bad-reading, close (repeatable)");
    int faultDelayMs = 5000;
    app.add_option("--fault-delay-ms", faultDelayMs, "Delay of late-reply faults in ms (real time)")
        ->check(CLI::Range(0, 3600000))
        ->capture_default_str();
    // Seconds beyond what the clock can count mean "stay", as 0 does; a text that is no number of
    // 0 or more (also "nan") is refused.
    app.add_option("--idle-exit", options.idleExitS, "Exit after SEC seconds (real time) without connections; 0: never")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                char* end = nullptr;
                errno = 0;
                const double v = std::strtod(text.c_str(), &end);
                // The end pointer shows where strtod stopped: "30s" leaves it at the s and "abc"
                // at the start, so both are refused. NaN needs its own test because v < 0 is false
                // for it.
                if (text.empty() || end == text.c_str() || *end != '\0' || std::isnan(v) || v < 0)
                    return "a number of seconds, 0 or more, is needed: \"" + text + "\"";
                return {};
            },
            "SEC"))
        ->capture_default_str();
    app.add_option("--ready-fd", options.readyFd, "Write \"ready\" to this file descriptor once listening");
    std::string instrumentFile = DefaultInstrumentFile();
    app.add_option("--instrument", instrumentFile,
                   "Instrument description whose mechanics (SlewRate, SettleTime, FilterChangeTime) the simulator "
                   "follows (default: $DRAV_INSTRUMENT, else the simulated instrument's)")
        ->capture_default_str();
    // The macro returns from main itself, after --help as well as on a bad option, so the code
    // below sees only successfully parsed values.
    CLI11_PARSE(app, argc, argv);

    if (speed == "max") {
        // Zero means no instrument delays and can be reached only through the word max, since a
        // numeric 0 is refused below.
        options.speed = 0;
    } else {
        char* end = nullptr;
        const double v = std::strtod(speed.c_str(), &end);
        // Written as !(v > 0) so that NaN fails too; the upper bound also catches "inf". "10x" is
        // refused because the end pointer stops at the x.
        if (speed.empty() || *end != '\0' || !(v > 0) || v > 1e6) {
            std::cerr << "drav-server: --speed must be a number above 0 (at most 1e6) or max, not \"" << speed << "\"\n";
            return 2;
        }
        options.speed = v;
    }
    options.speedText = speed;
    options.instrument.speedText = speed;
    if (!drav::ParseSampleModel(sample, options.instrument.sample)) {
        std::cerr << "drav-server: --sample must be quinine or water, not \"" << sample << "\"\n";
        return 2;
    }
    for (const std::string& f : faults) {
        drav::FaultRule rule;
        std::string error;
        if (!drav::ParseFaultRule(f, rule, error)) {
            std::cerr << "drav-server: " << error << "\n";
            return 2;
        }
        // One delay serves every rule. Setting it after parsing lets --fault-delay-ms stand before
        // or after --fault on the command line.
        rule.delayMs = faultDelayMs;
        options.faults.push_back(rule);
    }

    if (!instrumentFile.empty()) {
        std::string error;
        if (!drav::ReadMechanics(instrumentFile, options.instrument.mechanics, error)) {
            std::cerr << "drav-server: --instrument " << error << "\n";
            return 2;
        }
    }

    // Writing to a socket whose client has gone would otherwise end the whole process; with the
    // signal ignored, the write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    drav::Server server(options);
    std::string error;
    // A failed start exits with 1, while the option checks above exit with 2.
    if (!server.Start(error)) {
        std::cerr << "drav-server: " << error << "\n";
        return 1;
    }
    std::cerr << "drav-server: listening on " << options.socketPath << " (speed " << speed << ", sample " << sample << ")\n";
    server.Run();
    return 0;
}
