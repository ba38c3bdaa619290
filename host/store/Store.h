#pragma once
// The shared results store: a PostgreSQL database (schema "ombrel") holding every pushed run with
// the meaning a results file gives it. One Store is one connection.
#include <memory>
#include <string>
#include <vector>

#include "host/store/RunRecord.h"

struct pg_conn;

namespace store {

inline constexpr int kStoreSchemaVersion = 1;

struct RunFilter {
    std::string since;       // a date or time PostgreSQL reads ("2026-12-01")
    std::string instrument;  // part of the instrument's name or id, any letter case
    std::string method;      // part of the method's name
    std::string sample;      // part of a sample's name
};

struct RunSummary {
    std::string runId, instrument, created, method, samples, outcome;
};

enum class PushResult { Pushed, AlreadyThere };

class Store {
public:
    // Connects (StoreError naming the address without its password, Unreachable() when the
    // server cannot be reached).
    explicit Store(const std::string& url);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Creates the tables, or upgrades them to kStoreSchemaVersion; the version found before
    // (0: none).
    int Init();
    // Copies the run in one transaction; a run id already there adds nothing.
    PushResult Push(const RunRecord& run, const std::string& sourceFile);
    std::vector<RunSummary> List(const RunFilter& filter);
    // The run as its file held it; StoreError when the store has no such run.
    RunRecord Fetch(const std::string& runId);

private:
    void CheckVersion();
    [[noreturn]] void Fail(const std::string& what);
    pg_conn* mConn = nullptr;
    std::string mShownUrl;
};

}  // namespace store
