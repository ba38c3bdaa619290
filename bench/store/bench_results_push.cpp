// The shared store as a user meets it: `ombrel results push` of a 100-entry x 1201-point spectral
// run to a PostgreSQL server on this machine (started for the benchmark, fsync on), and
// `ombrel results export` of that run from the server beside the same export from the file.
// Each is a child process, the best of --repeat runs:
//   push_s=          goal: at most 1 s
//   export_file_s=, export_store_s=, export_ratio=   goal: the ratio at most 2
//
//   bench_results_push [--entries N] [--repeat N]

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

#include "platform/framework/AcqData.h"
#include "platform/framework/Method.h"
#include "platform/framework/RunService.h"
#include "tests/host/PgServer.h"

namespace {

using namespace hosttest;

// The time runs from before the spawn until Wait returns, so process start-up counts as part of
// the result. The time comes back even when the child fails, so the caller must look at status.
// Each call names the same child.out and child.err, so an error text has to be read before the
// next call.
double Seconds(const std::vector<std::string>& argv, const fs::path& dir, int& status) {
    const auto t0 = std::chrono::steady_clock::now();
    status = Wait(Spawn(argv, dir / "child.out", dir / "child.err"), 600);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The ombrel program writes the method as m.json; this process then loads it and stores computed
// values directly, so no instrument run is needed.
void MakeFile(const fs::path& bin, const fs::path& dir, int entries, const fs::path& file) {
    int st = 0;
    // The sweep makes one excitation wavelength per entry: with entries = 100 it reads
    // ExWl:250:349:1, which is 100 values.
    Seconds({(bin / "ombrel").string(), "method", "new", "--module", "spectral", "--set", "WLStart=200", "--set",
             "WLEnd=800", "--set", "WLStep=0.5", "--sweep", "ExWl:250:" + std::to_string(250 + entries - 1) + ":1", "-o",
             (dir / "m.json").string()},
            dir, st);
    if (st != 0) throw std::runtime_error("ombrel method new failed: " + ReadFile(dir / "child.err"));
    auto method = kx::Method::LoadFromFile(dir / "m.json");
    // The row count comes from the method itself, so the loops below fit its table: (800 - 200) /
    // 0.5 + 1 = 1201 points.
    const int32_t points = method->RowCount(1);
    auto data = kx::AcqData::Create(file, "Bench", true);
    data->SetMethod(*method);
    auto info = std::make_shared<kx::SampleInfo>();
    info->SetValue(kx::RunService::Instance().SampleNameKey(), "Sample 1");
    info->SetValue("SampleNo", 1);
    data->AddSample(3, 1, *info);
    kx::DataVector one;
    one.SetCount(1);
    // The fixed seed repeats the same noise sequence on each run, so timings are compared on equal
    // data.
    std::mt19937_64 rng(7);
    std::normal_distribution<double> noise(0, 3);
    for (int32_t e = 1; e <= entries; ++e) {
        for (int32_t p = 1; p <= points; ++p) {
            // A peak of height 800 at 450 nm: p = 501 gives 200 + 0.5 * 500 = 450, where the
            // exponent is 0. At 490 nm (p = 581) the exponent is -1 and the value about 294,
            // before noise.
            one.SetValue(1, 800.0 * std::exp(-std::pow((200.0 + 0.5 * (p - 1) - 450.0) / 40.0, 2)) + noise(rng));
            data->StoreValue(1, p, e, 3, one, 0);
        }
    }
    // The done mark and the outcome follow the last value, and Commit comes after them so that it
    // covers everything stored here.
    data->SetDone3(1, true);
    data->SetRunOutcome("completed");
    data->Commit();
}

// A copy of the file as another run (its own run id), so every push adds a run.
void CopyAsRun(const fs::path& from, const fs::path& to, int n) {
    // main reuses one target name for each repeat; without overwrite_existing the second copy
    // would throw.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    sqlite3* db = nullptr;
    sqlite3_open(to.c_str(), &db);
    char sql[128];
    // The number is padded to 12 digits, so n = 1 gives the id ending in 000000000001, which main
    // later exports from the store.
    std::snprintf(sql, sizeof sql, "UPDATE run SET run_id = '00000000-0000-4000-8000-%012d'", n);
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// The table without its "# key: value" lines (which name the file and the time of export).
std::string Table(const std::string& text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a newline ends at text.size(). The append below then asks for one
        // character too many, which std::string cuts off, and at moves past the end and stops the
        // loop.
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, 2, "# ") != 0) out.append(text, at, end - at + 1);
        at = end + 1;
    }
    return out;
}

}  // namespace

// The exit code is 2 for bad arguments, 1 for a failed step or differing exports, and 0 otherwise,
// also when a goal is missed.
int main(int argc, char** argv) {
    int entries = 100, repeat = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--entries") entries = std::atoi(argv[i + 1]);
        else if (a == "--repeat") repeat = std::atoi(argv[i + 1]);
    }
    // The program name plus option and value pairs makes argc odd, so an even count means a value
    // is absent. Text that atoi can't read becomes 0 and is caught by the lower bounds.
    if (argc % 2 == 0 || entries < 1 || entries > 65535 || repeat < 1) {
        std::fprintf(stderr, "usage: bench_results_push [--entries N] [--repeat N]\n");
        return 2;
    }
    // A machine without what the server needs counts as skipped, not failed.
    if (const std::string missing = PgServer::Missing(); !missing.empty()) {
        std::printf("bench_results_push: skipped: %s\n", missing.c_str());
        return 0;
    }
    // The link resolves to this program, so ombrel is looked for beside it whatever the working
    // directory is.
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    TempDir dir;
    int rc = 0;
    try {
        // pg is local to the try block and dir is not, so the server object is destroyed before
        // the temporary folder.
        PgServer pg(true);
        const std::string url = pg.Url(), ombrel = (bin / "ombrel").string();
        int st = 0;
        Seconds({ombrel, "store", "init", url}, dir.Path(), st);
        if (st != 0) throw std::runtime_error("store init failed: " + ReadFile(dir / "child.err"));
        const fs::path file = dir / "run.sqlite";
        MakeFile(bin, dir.Path(), entries, file);
        double push = 1e30;
        for (int k = 1; k <= repeat; ++k) {
            // The copy is made outside Seconds, so its cost stays out of push_s.
            CopyAsRun(file, dir / "copy.sqlite", k);
            push = std::min(push, Seconds({ombrel, "results", "push", (dir / "copy.sqlite").string(), "--to", url}, dir.Path(), st));
            if (st != 0) throw std::runtime_error("push failed: " + ReadFile(dir / "child.err"));
        }
        // This names the run of the first push, while copy.sqlite now holds the last one. Both
        // come from run.sqlite, so their values agree although their ids differ when repeat is
        // above 1.
        const std::string ref = url + "#00000000-0000-4000-8000-000000000001";
        double fromFile = 1e30, fromStore = 1e30;
        // File and store exports alternate, so a slow spell of the machine tends to fall on both.
        for (int k = 0; k < repeat; ++k) {
            fromFile = std::min(fromFile, Seconds({ombrel, "results", "export", (dir / "copy.sqlite").string(), "-o",
                                                   (dir / "f.tsv").string()}, dir.Path(), st));
            if (st != 0) throw std::runtime_error("export failed: " + ReadFile(dir / "child.err"));
            fromStore = std::min(fromStore, Seconds({ombrel, "results", "export", ref, "-o", (dir / "s.tsv").string()},
                                                    dir.Path(), st));
            if (st != 0) throw std::runtime_error("export from the store failed: " + ReadFile(dir / "child.err"));
        }
        // The check comes before the printout, so no figures appear when the two tables differ.
        if (Table(ReadFile(dir / "f.tsv")) != Table(ReadFile(dir / "s.tsv")))
            throw std::runtime_error("the exports from the file and from the store differ");
        auto goal = [](bool met) { return met ? "met" : "MISSED"; };
        // points=1201 is fixed text that matches the wavelength range in MakeFile; change both
        // together.
        std::printf("entries=%d points=1201\npush_s=%.3f (goal <= 1: %s)\nexport_file_s=%.3f\nexport_store_s=%.3f\n"
                    "export_ratio=%.2f (goal <= 2: %s)\n",
                    entries, push, goal(push <= 1.0), fromFile, fromStore, fromStore / fromFile,
                    goal(fromStore <= 2.0 * fromFile));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_results_push: %s\n", e.what());
        rc = 1;
    }
    return rc;
}
