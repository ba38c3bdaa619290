// The readers of a big spectral results file, each as a user runs it: `ombrel results export`
// (tsv, long, eem), `ombrel results plot --kind map` and `ombrel-gui --results --screenshot`.
//
// The file is made once in a temporary folder: the method by `ombrel method new` with a flexible
// entry list, the values written straight through AcqData (a run at full speed would take hours).
// Each reader then runs as a child process; its wall time and its peak resident size (wait4) are
// printed as `export_tsv_s=` / `export_tsv_mb=` and so on, the best of --repeat runs.
//
//   bench_big_results                    # 2,000 entries x 1201 points (a few seconds)
//   bench_big_results --entries 30000    # the size the readers are meant for (the file takes
//                                        # about a minute to make; --keep DIR keeps it for reuse)
//   bench_big_results --file FILE        # time the readers on a file made before

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/framework/AcqData.h"
#include "platform/framework/Method.h"
#include "platform/framework/RunService.h"

namespace {
namespace fs = std::filesystem;

struct ChildRun {
    int status = -1;
    double seconds = 0;
    double peakMb = 0;
};

// Runs argv with stdout and stderr into `log`; the wall time and the child's peak resident size.
ChildRun RunChild(const std::vector<std::string>& argv, const fs::path& log) {
    ChildRun r;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    struct rusage ru {};
    int status = 0;
    if (wait4(pid, &status, 0, &ru) != pid) return r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.peakMb = static_cast<double>(ru.ru_maxrss) / 1024.0;  // kilobytes on Linux
    return r;
}

// A spectrum with a band that moves with the entry, rounded as the instrument's readings are.
double Value(int32_t entry, int32_t point) {
    const double centre = 400.0 + (entry % 500) * 0.4;
    const double wl = 200.0 + (point - 1) * 0.5;
    const double band = 800.0 * std::exp(-std::pow((wl - centre) / 40.0, 2));
    const double noise = static_cast<double>((entry * 7919 + point * 104729) % 1000) / 100.0;
    return std::round((band + noise + 5.0) * 10000.0) / 10000.0;
}

void MakeFile(const fs::path& binDir, const fs::path& dir, int32_t entries, const fs::path& file) {
    const fs::path csv = dir / "entries.csv", methodFile = dir / "method.kxm";
    {
        std::ofstream out(csv);
        out << "ExWl\n";
        for (int32_t e = 0; e < entries; ++e) out << 250.0 + (e % 5000) * 0.1 << "\n";
    }
    const ChildRun made = RunChild({(binDir / "ombrel").string(), "method", "new", "--module", "spectral", "--set",
                                    "WLStart=200", "--set", "WLEnd=800", "--set", "WLStep=0.5", "--entries",
                                    csv.string(), "-o", methodFile.string()},
                                   dir / "method-new.log");
    if (made.status != 0) throw std::runtime_error("ombrel method new failed: see " + (dir / "method-new.log").string());
    auto method = kx::Method::LoadFromFile(methodFile);
    const int32_t points = method->RowCount(1);
    auto data = kx::AcqData::Create(file, "Big", true);
    data->SetMethod(*method);
    auto info = std::make_shared<kx::SampleInfo>();
    info->SetValue(kx::RunService::Instance().SampleNameKey(), "Sample 1");
    info->SetValue("SampleNo", 1);
    info->SetValue("Started", "2026-12-18T20:00:00Z");
    info->SetValue("Outcome", "completed");
    info->SetValue("Ended", "2026-12-18T23:00:00Z");
    data->AddSample(3, 1, *info);
    kx::DataVector one;
    one.SetCount(1);
    for (int32_t e = 1; e <= entries; ++e) {
        for (int32_t p = 1; p <= points; ++p) {
            one.SetValue(1, Value(e, p));
            data->StoreValue(1, p, e, 3, one, 0);
        }
        if (e % 200 == 0) data->Commit();
    }
    data->SetDone3(1, true);
    data->SetRunOutcome("completed");
    data->Commit();
}

struct Reader {
    std::string name;
    std::vector<std::string> args;  // after the program
    bool gui = false;
};

}  // namespace

int main(int argc, char** argv) {
    int32_t entries = 2000;
    int repeat = 3;
    fs::path keep, given;
    fs::path binDir = fs::canonical("/proc/self/exe").parent_path();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--entries") entries = std::atoi(next().c_str());
        else if (a == "--repeat") repeat = std::atoi(next().c_str());
        else if (a == "--keep") keep = next();
        else if (a == "--file") given = next();
        else if (a == "--bin-dir") binDir = next();
        else {
            std::fprintf(stderr,
                         "usage: bench_big_results [--entries N] [--repeat N] [--keep DIR] [--file RESULTS] "
                         "[--bin-dir DIR]\n");
            return 2;
        }
    }
    if (entries < 1 || entries > 65535 || repeat < 1) {
        std::fprintf(stderr, "--entries 1..65535, --repeat 1..\n");
        return 2;
    }
    char tmpl[] = "/tmp/bench-big-results-XXXXXX";
    fs::path dir = keep;
    if (dir.empty()) {
        if (!mkdtemp(tmpl)) return 1;
        dir = tmpl;
    } else {
        fs::create_directories(dir);
    }
    int rc = 0;
    try {
        fs::path file = given;
        if (file.empty()) {
            file = dir / ("big-" + std::to_string(entries) + ".kxr");
            if (keep.empty() || !fs::exists(file)) {
                const auto t0 = std::chrono::steady_clock::now();
                MakeFile(binDir, dir, entries, file);
                std::printf("made %s: %d entries x 1201 points in %.1f s, %.0f MB\n", file.c_str(), entries,
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
                            static_cast<double>(fs::file_size(file)) / 1e6);
            }
        }
        const std::string f = file.string(), out = (dir / "out").string();
        const std::vector<Reader> readers = {
            {"export_tsv", {"results", "export", f, "-o", out + ".tsv"}},
            {"export_long", {"results", "export", f, "--format", "long", "-o", out + "-long.tsv"}},
            {"export_eem", {"results", "export", f, "--format", "eem", "-o", out + "-eem.csv"}},
            {"plot_map", {"results", "plot", f, "--kind", "map", "-o", out + "-map.png"}},
            {"gui", {"--results", f, "--screenshot", out + "-gui.png"}, true},
        };
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        for (const auto& r : readers) {
            std::vector<std::string> argv2{(binDir / (r.gui ? "ombrel-gui" : "ombrel")).string()};
            argv2.insert(argv2.end(), r.args.begin(), r.args.end());
            ChildRun best;
            best.seconds = 1e30;
            double peak = 0;
            for (int k = 0; k < repeat; ++k) {
                const ChildRun run = RunChild(argv2, dir / (r.name + ".log"));
                if (run.status != 0) {
                    std::fprintf(stderr, "%s failed (%d): see %s\n", r.name.c_str(), run.status,
                                 (dir / (r.name + ".log")).c_str());
                    rc = 1;
                    break;
                }
                if (run.seconds < best.seconds) best = run;
                peak = std::max(peak, run.peakMb);
            }
            if (best.status != 0) continue;
            std::printf("%s_s=%.2f\n%s_mb=%.0f\n", r.name.c_str(), best.seconds, r.name.c_str(), peak);
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_big_results: %s\n", e.what());
        rc = 1;
    }
    if (keep.empty()) fs::remove_all(dir);
    return rc;
}
