// ombrel store init / results push / results list --from: the shared results store.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "host/cli/Commands.h"
#include "host/cli/Common.h"
#include "host/store/PendingQueue.h"
#include "host/store/Store.h"
#include "host/store/StoreError.h"
#include "host/store/StoreUrl.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

// An unreachable store gives the measurement status and every other store error the usage status,
// so a calling script can tell a push worth repeating from one that needs a change.
int StatusOf(const store::StoreError& e) { return e.Unreachable() ? kExitMeasurement : kExitUsage; }

// Pushes one file; the line that says what happened goes to stdout, a failure is thrown.
void PushOne(store::Store& s, const std::string& file, const std::string& shownUrl) {
    const store::RunRecord run = store::ReadRunRecord(file);
    // The path handed to the store does not depend on the current folder: ../runs/a.db given in
    // /data/new becomes /data/runs/a.db.
    const std::string abs = fs::absolute(file).lexically_normal().string();
    if (s.Push(run, abs) == store::PushResult::AlreadyThere)
        std::printf("%s: run %s is already in the store; nothing added\n", Printable(file).c_str(), run.runId.c_str());
    else
        std::printf("%s: pushed to %s as run %s (%zu values)\n", Printable(file).c_str(), shownUrl.c_str(),
                    run.runId.c_str(), run.values.size());
}

// Goes by content, not by extension. The header is 15 characters and a closing NUL, so both
// strings are built with an explicit length of 16; without it the NUL would end them early. A file
// that is shorter or cannot be opened yields fewer than 16 bytes and counts as no SQLite file.
bool IsSqliteFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    char head[16] = {};
    in.read(head, sizeof head);
    return in.gcount() == 16 && std::string(head, 16) == std::string("SQLite format 3\0", 16);
}

// Retries each kept push against its own URL. One that succeeds leaves the queue, one that fails
// stays, and the remaining queue is written back once at the end.
int PushPending() {
    store::PendingQueue queue;
    std::string error;
    // Returning here also skips the Save below, so a queue that could not be loaded is not
    // overwritten.
    if (!queue.Load(error)) return Fail(kExitUsage, error);
    if (queue.Items().empty()) {
        std::printf("no pushes pending\n");
        return kExitOk;
    }
    int status = kExitOk;
    const auto items = queue.Items();  // the queue changes as they go
    for (const auto& item : items) {
        // The try is inside the loop so that one failing store or file does not keep the later
        // items from their turn.
        try {
            store::Store s(item.url);
            PushOne(s, item.file, store::RedactUrl(item.url));
            // Reached only when PushOne did not throw. A run the store already had counts as done
            // too and leaves the queue.
            queue.Remove(item);
        } catch (const store::StoreError& e) {
            Fail(StatusOf(e), std::string(e.what()) + "; still pending");
            // Keeps the numerically highest status of all failures, whatever their order.
            status = std::max(status, StatusOf(e));
        }
    }
    if (!queue.Save(error)) return Fail(kExitUsage, error);
    return status;
}

}  // namespace

std::string StoreUrlProblem(const std::string& url) { return store::UrlProblem(url); }

int StoreInit(const std::string& url) {
    try {
        store::Store s(url);
        // Init returns the schema version it found, with 0 for a store that had no tables yet; the
        // three messages below are told apart by that number alone.
        const int before = s.Init();
        const std::string shown = store::RedactUrl(url);
        if (before == store::kStoreSchemaVersion)
            std::printf("%s: the store is ready (schema %d); nothing to change\n", shown.c_str(), before);
        else if (before == 0)
            std::printf("%s: store created (schema %d)\n", shown.c_str(), store::kStoreSchemaVersion);
        else
            std::printf("%s: store upgraded from schema %d to %d\n", shown.c_str(), before, store::kStoreSchemaVersion);
    } catch (const store::StoreError& e) {
        return Fail(StatusOf(e), e.what());
    }
    return kExitOk;
}

// Checks the combination of options first, then gathers the files, and opens the store only when
// there is something to push.
int ResultsPush(const PushOptions& o) {
    if (o.pending) {
        if (!o.results.empty() || !o.all.empty() || !o.to.empty())
            return Fail(kExitUsage, "--pending pushes what is pending to where it was meant to go: give no file, "
                                    "--all or --to with it");
        return PushPending();
    }
    if (o.to.empty()) return Fail(kExitUsage, "results push: name the store with --to URL (or retry with --pending)");
    // Equal means both empty or both given, so this one test refuses "neither" as well as "both".
    if (o.results.empty() == o.all.empty())
        return Fail(kExitUsage, "results push: give either a results file or --all FOLDER");
    std::vector<std::string> files;
    if (!o.all.empty()) {
        std::error_code ec;
        if (!fs::is_directory(o.all, ec)) return Fail(kExitUsage, "--all " + o.all + ": not a folder");
        for (const auto& e : fs::directory_iterator(o.all, ec)) {
            const std::string name = e.path().filename().string();
            // A hidden name is a new file still under its temporary name; exports beside it are no results.
            if (name.empty() || name[0] == '.' || !e.is_regular_file() || !IsSqliteFile(e.path())) continue;
            files.push_back(e.path().string());
        }
        // A directory is iterated in no particular order; sorting makes pushes and messages come
        // in the same order each time.
        std::sort(files.begin(), files.end());
        if (files.empty()) return Fail(kExitUsage, "--all " + o.all + ": no results files in it");
    } else {
        files.push_back(o.results);
    }
    try {
        // One store object serves all files, so a failure to open it is reported once, by the
        // outer catch.
        store::Store s(o.to);
        int status = kExitOk;
        for (const auto& f : files) {
            try {
                PushOne(s, f, store::RedactUrl(o.to));
            } catch (const store::StoreError& e) {
                // An unreachable store would fail for the remaining files as well, so this leaves
                // the loop for the outer catch. Any other error concerns the one file: it is
                // reported, the loop goes on, and the usage status is remembered even if later
                // files succeed.
                if (e.Unreachable()) throw;
                Fail(kExitUsage, e.what());
                status = kExitUsage;
            }
        }
        return status;
    } catch (const store::StoreError& e) {
        return Fail(StatusOf(e), e.what());
    }
}

int ResultsListStore(const StoreListOptions& o) {
    try {
        store::Store s(o.from);
        // The braces fill the filter by position, so the order since, instrument, method, sample
        // has to match its fields.
        const auto runs = s.List({o.since, o.instrument, o.method, o.sample});
        std::vector<std::vector<std::string>> rows{{"Run", "Instrument", "Date", "Method", "Samples", "Outcome"}};
        for (const auto& r : runs)
            rows.push_back({r.runId, Printable(r.instrument), Printable(r.created), Printable(r.method),
                            Printable(r.samples), Printable(r.outcome)});
        PrintTable(rows);
        if (runs.empty()) std::printf("(no runs)\n");
    } catch (const store::StoreError& e) {
        return Fail(StatusOf(e), e.what());
    }
    return kExitOk;
}

// Returns nothing, so a failed push cannot alter the status of the run before it. What happened is
// told on stderr, and a push that failed is queued for PushPending.
void PushAfterRun(const std::string& file, const std::string& url) {
    // Puts the run's own output ahead of the stderr lines below when both go to the same place.
    std::fflush(stdout);
    try {
        store::Store s(url);
        const store::RunRecord run = store::ReadRunRecord(file);
        const std::string abs = fs::absolute(file).lexically_normal().string();
        if (s.Push(run, abs) == store::PushResult::AlreadyThere)
            std::fprintf(stderr, "ombrel: run %s is already in the store\n", run.runId.c_str());
        else
            std::fprintf(stderr, "ombrel: pushed to %s as run %s\n", store::RedactUrl(url).c_str(), run.runId.c_str());
        return;
    } catch (const store::StoreError& e) {
        store::PendingQueue queue;
        std::string error;
        if (!queue.Load(error)) {
            // Left as it is for the user to look at: its pushes are not dropped for this one.
            std::fprintf(stderr, "ombrel: the push failed (%s), and it cannot be kept pending: %s\n", e.what(),
                         error.c_str());
            return;
        }
        // Stored as an absolute path because the retry may be started from another folder.
        queue.Add({fs::absolute(file).lexically_normal().string(), url});
        // Add alone is not enough: the push is announced as pending only after the queue has been
        // saved.
        if (!queue.Save(error)) {
            std::fprintf(stderr, "ombrel: the push failed (%s), and it cannot be kept pending: %s\n", e.what(),
                         error.c_str());
            return;
        }
        std::fprintf(stderr, "ombrel: the push is pending (%s); ombrel results push --pending retries it\n", e.what());
    }
}

}  // namespace cli
