/*
 * Turns what a command was given, a file path or a reference to a stored run, into an open
 * container, narrows its samples to the ones asked for, and writes a matrix together with its
 * sidecar. A stored run is first written out as a temporary results file, so callers handle both
 * sources alike. OpenResults comes first, then ChooseSamples on the list read from the container.
 * A null or false result follows a printed message, so callers just return their exit code.
 */
#include "host/cli/ResultsSelection.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <filesystem>

#include "host/cli/Commands.h"
#include "host/cli/Common.h"
#include "host/store/RunRecord.h"
#include "host/store/Store.h"
#include "host/store/StoreError.h"
#include "host/store/StoreUrl.h"

namespace cli {

namespace {

// A run of the store as a read-only results file in a private temporary folder, which goes when
// the last reader lets the container go: every reader of files reads it unchanged.
kx::AcqDataPtr OpenStoreRun(const std::string& url, const std::string& runId) {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/ombrel-run-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so `folder` holds the real path only after this call.
    if (!mkdtemp(folder.data())) {
        Fail(kExitUsage, "cannot make a temporary folder for the run (" + std::string(std::strerror(errno)) + ")");
        return nullptr;
    }
    struct Holder {
        std::filesystem::path folder;
        kx::AcqDataPtr data;
        ~Holder() {
            // The container is let go before its folder is deleted. The error code keeps
            // remove_all from throwing inside a destructor.
            data.reset();
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
    };
    // From here on each early return drops the holder, which deletes the folder again.
    auto holder = std::make_shared<Holder>();
    holder->folder = folder;
    try {
        store::Store s(url);
        const store::RunRecord run = s.Fetch(runId);
        // Named by the run, so the headers and descriptions of what is read from it name the run.
        const auto file = holder->folder / (runId + ".sqlite");
        store::WriteResultsFile(run, file);
        holder->data = kx::AcqData::Open(file);
    } catch (const store::StoreError& e) {
        // A store that cannot be reached exits as a measurement failure, other store errors as a
        // usage error.
        Fail(e.Unreachable() ? kExitMeasurement : kExitUsage, e.what());
        return nullptr;
    } catch (const ax::Failure& f) {
        Fail(kExitUsage, store::RedactUrl(url) + "#" + runId + ": " + f.Description());
        return nullptr;
    }
    // The raw pointer is read first because the move empties `holder`. The returned pointer refers
    // to the container but shares ownership of the holder, so the folder lives as long as any copy
    // of it.
    kx::AcqData* data = holder->data.get();
    return kx::AcqDataPtr(std::move(holder), data);
}

}  // namespace

kx::AcqDataPtr OpenResults(const std::string& path) {
    std::string url, runId;
    // Both tests must hold; anything else is opened as a plain file path.
    if (store::SplitRunRef(path, url, runId) && store::IsStoreUrl(url)) return OpenStoreRun(url, runId);
    try {
        return kx::AcqData::Open(path);
    } catch (const ax::Failure& f) {
        Fail(kExitUsage, f.Description());
        return nullptr;
    }
}

std::string Lower(std::string s) {
    // The cast to unsigned char matters: tolower is undefined for negative values, which bytes of
    // UTF-8 names can be.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Only s is lowered, so `tail` has to be passed in lower case.
bool EndsWith(const std::string& s, const std::string& tail) {
    const std::string l = Lower(s);
    return l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0;
}

// The samples chosen by --sample (0: all); false with the message printed.
bool ChooseSamples(const std::vector<host::SampleRef>& all, int sample, bool single, const std::string& file,
                   const char* what, std::vector<host::SampleRef>& out) {
    if (all.empty()) {
        Fail(kExitUsage, file + " holds no results");
        return false;
    }
    // Counts from 1: --sample 3 picks all[2], and with two samples it is refused. Zero and below
    // fall through to the rules for no choice.
    if (sample > 0) {
        if (sample > static_cast<int>(all.size())) {
            Fail(kExitUsage, "--sample " + std::to_string(sample) + ": " + file + " holds " +
                                 std::to_string(all.size()) + " sample" + (all.size() == 1 ? "" : "s"));
            return false;
        }
        out = {all[static_cast<size_t>(sample - 1)]};
        return true;
    }
    if (single && all.size() > 1) {
        Fail(kExitUsage, std::string(what) + " shows one sample and " + file + " holds " + std::to_string(all.size()) +
                             ": choose one with --sample N (see ombrel results list)");
        return false;
    }
    out = all;
    return true;
}

nlohmann::json MaskStep(const host::ScatterMask& mask, int64_t blanked) {
    // The braces build an object from the name and value pairs, while {1, 2} stays an array
    // because its first item is not a string.
    return {{"step", "scatter_mask"},
            {"rayleigh_width_nm", mask.rayleighNm},
            {"raman_width_nm", mask.ramanNm},
            {"raman_shift_cm1", mask.ramanShiftCm1},
            {"orders", {1, 2}},
            {"blanked", blanked}};
}

bool WriteMatrix(const std::string& path, const std::string& matrix, const nlohmann::json& sidecar) {
    return WriteMatrixBy(path, [&](const host::TextSink& out) { out(matrix); }, sidecar);
}

bool WriteMatrixBy(const std::string& path, const std::function<void(const host::TextSink&)>& produce,
                   const nlohmann::json& sidecar) {
    const std::string side = path + ".json";
    if (!WriteTextFile(side, sidecar.dump(1) + "\n")) return false;
    std::error_code ec;
    try {
        // On false and on an exception alike the sidecar just written is removed; the exception
        // then goes on to the caller.
        if (WriteTextFileBy(path, produce)) return true;
    } catch (...) {
        std::filesystem::remove(side, ec);
        throw;
    }
    std::filesystem::remove(side, ec);
    return false;
}

}  // namespace cli
