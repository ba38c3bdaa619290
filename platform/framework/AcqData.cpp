// The results container in an SQLite file (WAL, synchronous=FULL); see docs/results-file.md.

#include "platform/framework/AcqData.h"

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "platform/framework/Internal.h"
#include "platform/framework/JsonValues.h"
#include "platform/framework/RunService.h"

namespace kx {

namespace {
namespace fs = std::filesystem;
using json::Json;

constexpr int kSchemaVersion = 2;  // 2: the run's identifier (table run)
constexpr int32_t kApplicationId = 0x6B785244;  // "kxRD"
constexpr auto kFlushInterval = std::chrono::seconds(1);
constexpr int kRowsPerInsert = 64;
// No read of a file from outside may run longer than this, whatever its content.
constexpr auto kReadBudget = std::chrono::seconds(60);

const char* const kSchema = R"sql(
CREATE TABLE container(
  id INTEGER PRIMARY KEY CHECK (id = 1),
  name TEXT NOT NULL,
  method TEXT NOT NULL,
  run_outcome TEXT NOT NULL,
  created TEXT NOT NULL);
CREATE TABLE method_params(id INTEGER PRIMARY KEY CHECK (id = 1), params TEXT NOT NULL);
CREATE TABLE run(id INTEGER PRIMARY KEY CHECK (id = 1), run_id TEXT NOT NULL);
CREATE TABLE inst_props(idx INTEGER PRIMARY KEY, props TEXT NOT NULL);
CREATE TABLE corrections(idx INTEGER PRIMARY KEY, curve TEXT NOT NULL);
CREATE TABLE samples(
  res_type INTEGER NOT NULL,
  sample_no INTEGER NOT NULL,
  id INTEGER NOT NULL UNIQUE,
  name TEXT NOT NULL,
  info TEXT NOT NULL,
  done INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (res_type, sample_no)) WITHOUT ROWID;
CREATE TABLE vals(key INTEGER PRIMARY KEY, value REAL);
CREATE VIEW vals_by_column AS
  SELECT s.res_type AS res_type, s.sample_no AS sample_no, (v.key >> 20) & 65535 AS entry,
         v.key & 1048575 AS point, (v.key >> 36) & 127 AS vidx, v.value AS value
  FROM vals v JOIN samples s ON s.id = v.key >> 43;
)sql";

// The key of a value packs (sample id, value index, entry, point) into one integer, in this order,
// so that values append to the table's own tree and a curve is one range of it.
constexpr int kPointBits = 20, kEntryBits = 16, kVidxBits = 7, kSampleBits = 20;
constexpr int64_t kMaxPoint = (int64_t{1} << kPointBits) - 1;
constexpr int64_t kMaxEntry = (int64_t{1} << kEntryBits) - 1;
constexpr int64_t kMaxVidx = (int64_t{1} << kVidxBits) - 1;
constexpr int64_t kMaxSampleId = (int64_t{1} << kSampleBits) - 1;

constexpr int64_t ValueKey(int64_t sid, int64_t vidx, int64_t entry, int64_t point) {
    return (((sid << kVidxBits | vidx) << kEntryBits | entry) << kPointBits) | point;
}

// The objects a results file of this program holds (type, name, table, SQL), as SQLite keeps
// them after running kSchema; anything else in a file came from outside.
const std::set<std::vector<std::string>>& OwnSchemaObjects() {
    static const std::set<std::vector<std::string>> objects = [] {
        std::set<std::vector<std::string>> out;
        sqlite3* db = nullptr;
        sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr);
        sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT type, name, tbl_name, ifnull(sql, '') FROM sqlite_master", -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < 4; ++i) row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, i)));
            out.insert(std::move(row));
        }
        sqlite3_finalize(s);
        sqlite3_close_v2(db);
        return out;
    }();
    return objects;
}

// SQLite's URI form of a file name, for the parameters of a read-only open.
std::string FileUri(const std::string& path) {
    std::string uri = "file:";
    for (unsigned char c : path) {
        if (c == '%' || c == '?' || c == '#' || c < 0x21 || c > 0x7e) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            uri += buf;
        } else {
            uri += static_cast<char>(c);
        }
    }
    return uri;
}

bool Blank(const std::string& s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string::npos; }

// A random (version 4) UUID in its usual text form.
std::string NewRunId() {
    std::random_device rd;
    unsigned char b[16];
    for (int i = 0; i < 16; i += 4) {
        const uint32_t v = rd();
        for (int k = 0; k < 4; ++k) b[i + k] = static_cast<unsigned char>(v >> (8 * k));
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    std::string out;
    char hex[3];
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        std::snprintf(hex, sizeof hex, "%02x", b[i]);
        out += hex;
    }
    return out;
}

std::string NowIso() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

uint64_t Fingerprint(const ResultCurve& c) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    };
    mix(c.Name().data(), c.Name().size());
    for (const auto* v : {&c.XData()->Values(), &c.YData()->Values()}) {
        size_t n = v->size();
        mix(&n, sizeof n);
        mix(v->data(), n * sizeof(double));
    }
    std::string meta = (c.XParam() ? json::DescToJson(*c.XParam()).dump() : "") +
                       (c.YResult() && c.YResult()->Def() ? json::ResultDefToJson(*c.YResult()->Def()).dump() : "");
    mix(meta.data(), meta.size());
    return h;
}

struct Sample {
    int64_t id = 0;
    SampleInfoPtr info = std::make_shared<SampleInfo>();
    std::string infoText = "[]";  // info as saved; only AddSample changes info
    std::string name;
    bool done = false;
};

struct ValueRow {
    int64_t key;
    double value;
};

// Values waiting for the next commit, in the order stored, as runs of consecutive keys: a scan's
// points stored one by one make one run, 8 bytes a value instead of a row's 16.
class PendingValues {
public:
    size_t size() const { return mValues.size(); }
    bool empty() const { return mValues.empty(); }
    void clear() {
        mRuns.clear();
        mValues.clear();
    }
    void Add(int64_t key, double value) {
        if (mRuns.empty() || mRuns.back().firstKey + static_cast<int64_t>(mRuns.back().count) != key)
            mRuns.push_back({key, 0});
        ++mRuns.back().count;
        mValues.push_back(value);
    }
    // The rows in the order stored.
    class Cursor {
    public:
        explicit Cursor(const PendingValues& p) : mP(p) {}
        ValueRow Next() {
            while (mInRun == mP.mRuns[mRun].count) ++mRun, mInRun = 0;
            const ValueRow row{mP.mRuns[mRun].firstKey + static_cast<int64_t>(mInRun), mP.mValues[mValue]};
            ++mInRun, ++mValue;
            return row;
        }

    private:
        const PendingValues& mP;
        size_t mRun = 0, mInRun = 0, mValue = 0;
    };

private:
    struct Run {
        int64_t firstKey;
        size_t count;
    };
    std::vector<Run> mRuns;
    std::vector<double> mValues;
};

class Stmt {
public:
    Stmt() = default;
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    ~Stmt() { sqlite3_finalize(mStmt); }
    sqlite3_stmt*& Ref() { return mStmt; }
    sqlite3_stmt* operator*() const { return mStmt; }

private:
    sqlite3_stmt* mStmt = nullptr;
};
}  // namespace

// The values of one key range in key order: fn(entry, values of points 1.. without gaps). An entry
// whose rows all lie after a gap comes with no values. Returns SQLite's complaint, or "".
template <class Fn>
std::string StreamRange(sqlite3* db, int64_t lo, int64_t hi, size_t expectedPoints, Fn&& fn) {
    Stmt s;
    if (sqlite3_prepare_v2(db, "SELECT key, value FROM vals WHERE key BETWEEN ? AND ? ORDER BY key", -1, &s.Ref(),
                           nullptr) != SQLITE_OK)
        return sqlite3_errmsg(db);
    sqlite3_bind_int64(*s, 1, lo);
    sqlite3_bind_int64(*s, 2, hi);
    int rc;
    int32_t entry = std::numeric_limits<int32_t>::min();
    bool any = false;
    std::vector<double> cur;
    cur.reserve(expectedPoints);
    while ((rc = sqlite3_step(*s)) == SQLITE_ROW) {
        int64_t key = sqlite3_column_int64(*s, 0);
        int32_t e = static_cast<int32_t>((key >> kPointBits) & kMaxEntry);
        int32_t p = static_cast<int32_t>(key & kMaxPoint);
        if (e != entry) {
            if (any) fn(entry, cur);
            entry = e;
            any = true;
            cur.clear();
        }
        if (p != static_cast<int32_t>(cur.size()) + 1) continue;  // a gap ends what this entry shows
        sqlite3_value* v = sqlite3_column_value(*s, 1);
        cur.push_back(sqlite3_value_type(v) == SQLITE_NULL ? std::numeric_limits<double>::quiet_NaN()
                                                           : sqlite3_value_double(v));
    }
    if (rc != SQLITE_DONE) return std::string("damaged (") + sqlite3_errmsg(db) + ")";
    if (any) fn(entry, cur);
    return "";
}

// Below this many values a sample is read on the container's own connection.
constexpr int64_t kParallelReadValues = 4'000'000;

struct AcqData::Impl {
    sqlite3* db = nullptr;
    fs::path path;      // empty: memory only
    fs::path tempPath;  // a new file under its temporary name until its first commit; then empty
    bool tempHoldsCommits = false;  // committed into the temporary file, which then must not go
    bool readOnly = false;
    // Reads of a file from outside end at this moment (the progress handler); writes are not bound.
    std::chrono::steady_clock::time_point readDeadline = std::chrono::steady_clock::time_point::max();
    bool ready = false;  // nothing is written into a file that has not been opened and checked

    std::string name;
    MethodPtr method = std::make_shared<Method>();
    std::string outcome;
    std::map<int32_t, SampleInfoPtr> instProps;
    std::vector<ResultCurvePtr> corrections;
    std::map<std::pair<ResType, int32_t>, Sample> samples;

    // What is in the file, to write only what changed.
    bool containerDirty = false;  // name or run outcome
    bool methodDirty = false;     // the whole method copy
    // A run changes the method's parameters at every entry; they are written into a row of their
    // own, so a commit does not rewrite the method copy with its tables. Files made before that
    // row existed get the whole method copy again.
    bool hasParamsTable = false;
    std::string runId;  // empty for a file written before runs had one
    std::string writtenParams;
    // The parameters as written, field by field: most commits find them unchanged without
    // turning them into text.
    std::vector<std::pair<ParamDesc, Variant>> writtenParamFields;
    std::map<int32_t, std::string> writtenInstProps;
    std::vector<uint64_t> writtenCorrections;
    std::set<std::pair<ResType, int32_t>> dirtySamples;
    PendingValues pending;
    int64_t maxSampleId = 0;
    std::pair<ResType, int32_t> lastKey{0, 0};  // the sample stored last, found again without a look-up
    Sample* lastSample = nullptr;
    std::chrono::steady_clock::time_point lastFlush = std::chrono::steady_clock::now();
    int64_t storedSeq = 0, writtenSeq = 0;  // counts of stores and marks: made, and in the file
    Stmt insertValue, insertValues, writeSample, writeParams;  // insertValues: kRowsPerInsert rows

    ~Impl() {
        CloseDb();
        DropTemp();
    }

    // A new file that never took its name goes with the container.
    void DropTemp() {
        if (tempPath.empty()) return;
        if (tempHoldsCommits) {
            std::fprintf(stderr, "kx: the results stay in %s\n", tempPath.c_str());
            return;
        }
        std::error_code ec;
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(tempPath.string() + suffix, ec);
        tempPath.clear();
    }

    static int Progress(void* self) {
        return std::chrono::steady_clock::now() > static_cast<Impl*>(self)->readDeadline ? 1 : 0;
    }
    void ArmReadBudget() { readDeadline = std::chrono::steady_clock::now() + kReadBudget; }
    void DisarmReadBudget() { readDeadline = std::chrono::steady_clock::time_point::max(); }
    std::string DbError() const {
        return sqlite3_errcode(db) == SQLITE_INTERRUPT
                   ? "a read took longer than " + std::to_string(kReadBudget.count()) + " s and was ended"
                   : sqlite3_errmsg(db);
    }

    void CloseDb() {
        ready = false;
        for (Stmt* st : {&insertValue, &insertValues, &writeSample, &writeParams}) {
            sqlite3_finalize(st->Ref());
            st->Ref() = nullptr;
        }
        if (db) sqlite3_close_v2(db);
        db = nullptr;
    }

    std::string Where() const { return path.empty() ? std::string("(in memory)") : "'" + path.string() + "'"; }

    [[noreturn]] void ReadFail(const std::string& what) const {
        ErrorService::Instance().Raise("Files", "BadResultsFile", Where() + ": " + what);
    }
    [[noreturn]] void WriteFail(const std::string& what) const {
        ErrorService::Instance().Raise("Files", "ResultsWriteFailed", Where() + ": " + what);
    }

    // Runs SQL that yields no rows; false and msg on failure.
    bool Exec(const char* sql, std::string& msg) {
        char* err = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &err) == SQLITE_OK) return true;
        msg = err ? err : sqlite3_errmsg(db);
        sqlite3_free(err);
        return false;
    }

    void Prepare(Stmt& s, const char* sql) {
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s.Ref(), nullptr) != SQLITE_OK)
            ReadFail(std::string("wrong schema (") + sqlite3_errmsg(db) + ")");
    }

    std::string ParamsJson() const { return json::SampleInfoToJson(*method->Params(), "params").dump(); }

    bool ParamsAsWritten() const {
        const SampleInfo& p = *method->Params();
        if (static_cast<size_t>(p.Count()) != writtenParamFields.size()) return false;
        for (int32_t i = 1; i <= p.Count(); ++i) {
            const auto& [desc, value] = writtenParamFields[static_cast<size_t>(i - 1)];
            const ParamDescPtr d = p.Item(i);
            if (!d || !(*d == desc) || !(p.ValueAt(i) == value)) return false;
        }
        return true;
    }
    void KeepParamFields() {
        const SampleInfo& p = *method->Params();
        writtenParamFields.clear();
        for (int32_t i = 1; i <= p.Count(); ++i)
            if (const ParamDescPtr d = p.Item(i)) writtenParamFields.emplace_back(*d, p.ValueAt(i));
    }

    void Open(int flags) {
        const fs::path& file = tempPath.empty() ? path : tempPath;
        int rc = sqlite3_open_v2(file.empty() ? ":memory:" : file.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
            // The system's reason (no such folder, permission denied) says more than SQLite's own.
            if (const int why = db ? sqlite3_system_errno(db) : 0) msg = std::strerror(why);
            sqlite3_close_v2(db);
            db = nullptr;
            if (flags & SQLITE_OPEN_CREATE) WriteFail("cannot be created (" + msg + ")");
            ReadFail("cannot be opened (" + msg + ")");
        }
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_timeout(db, 2000);
    }

    void SetFilePragmas() {
        std::string msg;
        if (path.empty()) return;
        // Under its temporary name a new file keeps a rollback journal, which stays beside it
        // only inside a transaction: nothing is left behind when it takes its own name.
        if (!readOnly && tempPath.empty() && !Exec("PRAGMA journal_mode=WAL;", msg))
            WriteFail("cannot switch to WAL (" + msg + ")");
        Exec("PRAGMA synchronous=FULL; PRAGMA cache_size=-65536; PRAGMA mmap_size=1073741824;", msg);
    }

    void CreateSchema() {
        std::string msg;
        std::string sql = "BEGIN;" + std::string(kSchema) + "PRAGMA application_id=" + std::to_string(kApplicationId) +
                          "; PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";";
        std::string ignored;  // a failed rollback must not hide why the tables failed
        if (!Exec(sql.c_str(), msg)) {
            Exec("ROLLBACK;", ignored);
            WriteFail("cannot create the tables (" + msg + ")");
        }
        Stmt s;
        Prepare(s, "INSERT INTO container(id, name, method, run_outcome, created) VALUES (1, ?, ?, '', ?)");
        std::string m = method->ToJson();
        std::string created = NowIso();
        sqlite3_bind_text(*s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(*s, 2, m.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(*s, 3, created.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(*s) != SQLITE_DONE) {
            msg = sqlite3_errmsg(db);
            Exec("ROLLBACK;", ignored);
            WriteFail("cannot create the tables (" + msg + ")");
        }
        writtenParams = ParamsJson();
        Stmt p;
        Prepare(p, "INSERT INTO method_params(id, params) VALUES (1, ?)");
        sqlite3_bind_text(*p, 1, writtenParams.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(*p) != SQLITE_DONE) {
            msg = sqlite3_errmsg(db);
            Exec("ROLLBACK;", ignored);
            WriteFail("cannot create the tables (" + msg + ")");
        }
        runId = NewRunId();
        Stmt r;
        Prepare(r, "INSERT INTO run(id, run_id) VALUES (1, ?)");
        sqlite3_bind_text(*r, 1, runId.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(*r) != SQLITE_DONE) {
            msg = sqlite3_errmsg(db);
            Exec("ROLLBACK;", ignored);
            WriteFail("cannot create the tables (" + msg + ")");
        }
        if (!Exec("COMMIT;", msg)) WriteFail(msg);
        KeepParamFields();
        hasParamsTable = true;
        PrepareWrites();
    }

    void PrepareWrites() {
        Prepare(insertValue, "INSERT OR REPLACE INTO vals(key, value) VALUES (?, ?)");
        std::string many = "INSERT OR REPLACE INTO vals(key, value) VALUES (?, ?)";
        for (int i = 1; i < kRowsPerInsert; ++i) many += ",(?, ?)";
        Prepare(insertValues, many.c_str());
        Prepare(writeSample,
                "INSERT OR REPLACE INTO samples(res_type, sample_no, id, name, info, done) VALUES (?, ?, ?, ?, ?, ?)");
        if (hasParamsTable) Prepare(writeParams, "INSERT OR REPLACE INTO method_params(id, params) VALUES (1, ?)");
    }

    // The new file takes its own name: closed (nothing stays in a journal), renamed over an older
    // file in one step, opened again under the name.
    void Publish() {
        if (tempPath.empty()) return;
        for (Stmt* st : {&insertValue, &insertValues, &writeSample, &writeParams}) {
            sqlite3_finalize(st->Ref());
            st->Ref() = nullptr;
        }
        sqlite3_close_v2(db);
        db = nullptr;
        std::error_code ec;
        // An older file's journals must never meet the new file.
        for (const char* suffix : {"-wal", "-shm", "-journal"}) fs::remove(path.string() + suffix, ec);
        const bool renamed = ::rename(tempPath.c_str(), path.c_str()) == 0;
        const std::string why = renamed ? "" : std::strerror(errno);
        if (renamed) {
            tempPath.clear();
            if (int dir = ::open(path.has_parent_path() ? path.parent_path().c_str() : ".", O_RDONLY | O_DIRECTORY);
                dir >= 0) {
                ::fsync(dir);
                ::close(dir);
            }
        }
        Open(SQLITE_OPEN_READWRITE);
        SetFilePragmas();
        PrepareWrites();
        // The WAL and its index are opened now, by a read, not at some later commit of the run.
        std::string ignored;
        Exec("SELECT count(*) FROM sqlite_master;", ignored);
        if (!renamed) WriteFail("cannot take its name (" + why + ")");
    }

    int64_t PragmaInt(const char* pragma) {
        Stmt s;
        if (sqlite3_prepare_v2(db, pragma, -1, &s.Ref(), nullptr) != SQLITE_OK)
            ReadFail(std::string("not a results file (") + sqlite3_errmsg(db) + ")");
        int rc = sqlite3_step(*s);
        if (rc != SQLITE_ROW) ReadFail("damaged (" + DbError() + ")");
        return sqlite3_column_int64(*s, 0);
    }

    void Check() {
        int64_t app = PragmaInt("PRAGMA application_id");
        int64_t version = PragmaInt("PRAGMA user_version");
        if (app != kApplicationId) {
            if (version == 0 && PragmaInt("SELECT count(*) FROM sqlite_master") == 0)
                ReadFail("not a results file (an empty database)");
            ReadFail("not a results file (an SQLite database of another program)");
        }
        if (version > kSchemaVersion)
            ReadFail("written by a later program version (schema " + std::to_string(version) +
                     "); this program reads schema " + std::to_string(kSchemaVersion));
        if (version < 1) ReadFail("not a results file (no schema version)");
        Stmt s;
        if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &s.Ref(), nullptr) != SQLITE_OK)
            ReadFail(std::string("damaged (") + sqlite3_errmsg(db) + ")");
        int rc = sqlite3_step(*s);
        if (rc != SQLITE_ROW) ReadFail("damaged or truncated (" + DbError() + ")");
        std::string result = reinterpret_cast<const char*>(sqlite3_column_text(*s, 0));
        if (result != "ok") ReadFail("damaged or truncated (" + result + ")");
        CheckSchemaObjects();
    }

    // Only what this program makes: a trigger from outside would run with every write, a view
    // or a virtual table in place of a table can make every read endless, another column
    // another meaning.
    void CheckSchemaObjects() {
        Stmt s;
        if (sqlite3_prepare_v2(db, "SELECT type, name, tbl_name, ifnull(sql, '') FROM sqlite_master", -1, &s.Ref(),
                               nullptr) != SQLITE_OK)
            ReadFail("damaged (" + DbError() + ")");
        const auto& own = OwnSchemaObjects();
        int rc;
        while ((rc = sqlite3_step(*s)) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < 4; ++i) row.push_back(ColText(*s, i));
            if (own.count(row)) continue;
            if (row[0] == "trigger") ReadFail("wrong schema (it holds triggers)");
            ReadFail("wrong schema (" + row[0] + " " + row[1] + " is not one a results file makes)");
        }
        if (rc != SQLITE_DONE) ReadFail("damaged (" + DbError() + ")");
    }

    static std::string ColText(sqlite3_stmt* s, int i) {
        const unsigned char* t = sqlite3_column_text(s, i);
        return t ? reinterpret_cast<const char*>(t) : "";
    }

    Json ParseStored(const std::string& text, const std::string& what) {
        try {
            return json::Parse(text);
        } catch (const json::JsonError& e) {
            ReadFail(what + " is damaged: " + e.what());
        }
    }

    void Load() {
        int rc;
        Stmt c;
        Prepare(c, "SELECT name, method, run_outcome FROM container WHERE id = 1");
        if (sqlite3_step(*c) != SQLITE_ROW) ReadFail("no container record");
        name = ColText(*c, 0);
        outcome = ColText(*c, 2);
        try {
            method = Method::FromJson(ColText(*c, 1), Where() + " (method copy)");
        } catch (const Failure& f) {
            ReadFail(std::string("the method copy is damaged: ") + f.Description());
        }
        hasParamsTable = PragmaInt("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'method_params'") != 0;
        if (hasParamsTable) {
            // Newer than the parameters inside the method copy when a run was cut short.
            Stmt p;
            Prepare(p, "SELECT params FROM method_params WHERE id = 1");
            rc = sqlite3_step(*p);
            if (rc == SQLITE_ROW) {
                SampleInfoPtr params;
                try {
                    params = json::SampleInfoFromJson(ParseStored(ColText(*p, 0), "the method's parameters"), "params");
                } catch (const json::JsonError& e) {
                    ReadFail(std::string("the method's parameters are damaged: ") + e.what());
                }
                method->Params()->Clear();
                for (int32_t i = 1; i <= params->Count(); ++i) method->Params()->AddEntry(params->Item(i), params->ValueAt(i));
            } else if (rc != SQLITE_DONE) {
                ReadFail("damaged (" + DbError() + ")");
            }
        }
        writtenParams = ParamsJson();
        KeepParamFields();
        if (PragmaInt("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'run'") != 0) {
            Stmt r;
            Prepare(r, "SELECT run_id FROM run WHERE id = 1");
            rc = sqlite3_step(*r);
            if (rc == SQLITE_ROW) runId = ColText(*r, 0);
            else if (rc != SQLITE_DONE) ReadFail("damaged (" + DbError() + ")");
            if (!runId.empty() && !IsRunId(runId)) ReadFail("the run identifier is damaged");
        }

        Stmt ip;
        Prepare(ip, "SELECT idx, props FROM inst_props ORDER BY idx");
        while ((rc = sqlite3_step(*ip)) == SQLITE_ROW) {
            int32_t idx = sqlite3_column_int(*ip, 0);
            std::string text = ColText(*ip, 1);
            try {
                instProps[idx] = json::SampleInfoFromJson(ParseStored(text, "instrument properties"), "instProps");
            } catch (const json::JsonError& e) {
                ReadFail(std::string("instrument properties are damaged: ") + e.what());
            }
            writtenInstProps[idx] = json::SampleInfoToJson(*instProps[idx], "instProps").dump();
        }
        if (rc != SQLITE_DONE) ReadFail("damaged (" + DbError() + ")");

        Stmt cc;
        Prepare(cc, "SELECT idx, curve FROM corrections ORDER BY idx");
        while ((rc = sqlite3_step(*cc)) == SQLITE_ROW) {
            try {
                corrections.push_back(json::CurveFromJson(ParseStored(ColText(*cc, 1), "a correction curve"), "correction"));
            } catch (const json::JsonError& e) {
                ReadFail(std::string("a correction curve is damaged: ") + e.what());
            }
            writtenCorrections.push_back(Fingerprint(*corrections.back()));
        }
        if (rc != SQLITE_DONE) ReadFail("damaged (" + DbError() + ")");

        Stmt sm;
        Prepare(sm, "SELECT res_type, sample_no, id, name, info, done FROM samples");
        while ((rc = sqlite3_step(*sm)) == SQLITE_ROW) {
            Sample s;
            s.id = sqlite3_column_int64(*sm, 2);
            if (s.id < 1 || s.id > kMaxSampleId) ReadFail("damaged (sample id " + std::to_string(s.id) + ")");
            maxSampleId = std::max(maxSampleId, s.id);
            s.name = ColText(*sm, 3);
            s.infoText = ColText(*sm, 4);
            try {
                s.info = json::SampleInfoFromJson(ParseStored(s.infoText, "sample information"), "info");
            } catch (const json::JsonError& e) {
                ReadFail(std::string("sample information is damaged: ") + e.what());
            }
            s.done = sqlite3_column_int(*sm, 5) != 0;
            samples[{sqlite3_column_int(*sm, 0), sqlite3_column_int(*sm, 1)}] = std::move(s);
        }
        if (rc != SQLITE_DONE) ReadFail("damaged (" + DbError() + ")");
        // The statements used later must fit the schema too.
        Stmt probe;
        Prepare(probe, "SELECT key, value FROM vals LIMIT 0");
        PrepareWrites();
    }

    Sample& SampleOf(ResType resType, int32_t sampleNo) {
        auto key = std::make_pair(resType, sampleNo);
        if (lastSample && lastKey == key) return *lastSample;
        auto it = samples.find(key);
        if (it == samples.end()) {
            if (maxSampleId >= kMaxSampleId)
                ErrorService::Instance().Raise("Framework", "TooLarge", "more than " + std::to_string(kMaxSampleId) +
                                                                           " samples in one results file");
            Sample s;
            s.id = ++maxSampleId;
            s.name = "Sample " + std::to_string(sampleNo);
            it = samples.emplace(key, std::move(s)).first;
            dirtySamples.insert(key);
        }
        lastKey = key;
        lastSample = &it->second;  // map nodes stay where they are
        return it->second;
    }

    // The sample number of result index (1..count of that result type, in sample-number order).
    int32_t SampleNoAt(ResType resType, int32_t index) const {
        int32_t i = 0;
        for (const auto& [key, s] : samples)
            if (key.first == resType && ++i == index) return key.second;
        ErrorService::Instance().Raise("Files", "NoSuchSample",
                                       "result " + std::to_string(index) + " of type " + std::to_string(resType) +
                                           " (" + std::to_string(i) + " stored)");
    }

    bool Step(sqlite3_stmt* s, std::string& msg) {
        int rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
        msg = sqlite3_errmsg(db);
        return false;
    }

    // One transaction with everything that changed; on failure the file keeps what it had and
    // the pending values stay in memory for the next attempt. Everything is turned into text
    // before the transaction starts, so a value that cannot be saved leaves no transaction open.
    void Flush() {
        if (!ready || !db) return;
        lastFlush = std::chrono::steady_clock::now();
        std::string params, methodText;
        std::map<int32_t, std::string> props;
        std::vector<std::string> curves;
        std::vector<uint64_t> prints;
        bool paramsChanged = false, wholeMethod = false, corr = false;
        try {
            const bool unchanged = ParamsAsWritten();
            params = unchanged ? writtenParams : ParamsJson();
            paramsChanged = params != writtenParams;
            wholeMethod = methodDirty || (paramsChanged && !hasParamsTable);
            if (wholeMethod) methodText = method->ToJson();
            for (const auto& [idx, p] : instProps) {
                std::string t = json::SampleInfoToJson(*p, "instrument properties").dump();
                auto w = writtenInstProps.find(idx);
                if (w == writtenInstProps.end() || w->second != t) props[idx] = std::move(t);
            }
            for (const auto& c : corrections) prints.push_back(Fingerprint(*c));
            corr = prints != writtenCorrections;
            if (corr)
                for (const auto& c : corrections) curves.push_back(json::CurveToJson(*c).dump());
        } catch (const json::JsonError& e) {
            WriteFail(std::string("cannot be saved: ") + e.what());
        } catch (const Failure& f) {
            WriteFail(std::string("cannot be saved: ") + f.Description());
        }
        const bool container = containerDirty || wholeMethod;
        if (!container && !paramsChanged && props.empty() && !corr && dirtySamples.empty() && pending.empty()) {
            writtenSeq = storedSeq;
            if (!samples.empty()) Publish();
            return;
        }
        if (readOnly) WriteFail("opened for reading only; " + std::to_string(pending.size()) + " values are kept in memory");
        DisarmReadBudget();

        std::string msg;
        if (!Exec("BEGIN IMMEDIATE;", msg)) WriteFail(msg);
        bool ok = true;
        auto prepare = [&](Stmt& st, const char* sql) {
            if (ok && sqlite3_prepare_v2(db, sql, -1, &st.Ref(), nullptr) != SQLITE_OK) {
                ok = false;
                msg = sqlite3_errmsg(db);
            }
        };
        if (container) {
            Stmt st;
            prepare(st, wholeMethod ? "UPDATE container SET name = ?, run_outcome = ?, method = ? WHERE id = 1"
                                    : "UPDATE container SET name = ?, run_outcome = ? WHERE id = 1");
            if (ok) {
                sqlite3_bind_text(*st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(*st, 2, outcome.c_str(), -1, SQLITE_TRANSIENT);
                if (wholeMethod) sqlite3_bind_text(*st, 3, methodText.c_str(), -1, SQLITE_STATIC);
                ok = Step(*st, msg);
            }
        }
        // Kept equal to the parameters of the method copy whenever that is written.
        if (ok && hasParamsTable && (paramsChanged || wholeMethod)) {
            sqlite3_bind_text(*writeParams, 1, params.c_str(), -1, SQLITE_STATIC);
            ok = Step(*writeParams, msg);
        }
        if (!props.empty()) {
            Stmt st;
            prepare(st, "INSERT OR REPLACE INTO inst_props(idx, props) VALUES (?, ?)");
            for (auto it = props.begin(); ok && it != props.end(); ++it) {
                sqlite3_bind_int(*st, 1, it->first);
                sqlite3_bind_text(*st, 2, it->second.c_str(), -1, SQLITE_TRANSIENT);
                ok = Step(*st, msg);
            }
        }
        if (corr && ok) {
            ok = Exec("DELETE FROM corrections;", msg);
            Stmt st;
            prepare(st, "INSERT INTO corrections(idx, curve) VALUES (?, ?)");
            for (size_t i = 0; ok && i < curves.size(); ++i) {
                sqlite3_bind_int(*st, 1, static_cast<int>(i + 1));
                sqlite3_bind_text(*st, 2, curves[i].c_str(), -1, SQLITE_TRANSIENT);
                ok = Step(*st, msg);
            }
        }
        for (auto it = dirtySamples.begin(); ok && it != dirtySamples.end(); ++it) {
            sqlite3_stmt* st = *writeSample;
            const Sample& sm = samples.at(*it);
            sqlite3_bind_int(st, 1, it->first);
            sqlite3_bind_int(st, 2, it->second);
            sqlite3_bind_int64(st, 3, sm.id);
            sqlite3_bind_text(st, 4, sm.name.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 5, sm.infoText.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int(st, 6, sm.done ? 1 : 0);
            ok = Step(st, msg);
        }
        // Rows in statements of kRowsPerInsert, the rest one by one: most of an insert's cost is
        // the statement's own run, not the row.
        auto bind = [](sqlite3_stmt* st, int at, const ValueRow& r) {
            sqlite3_bind_int64(st, at, r.key);
            if (std::isnan(r.value)) sqlite3_bind_null(st, at + 1);  // SQLite has no NaN; NULL reads back as NaN
            else sqlite3_bind_double(st, at + 1, r.value);
        };
        PendingValues::Cursor rows(pending);
        size_t i = 0;
        for (; ok && i + kRowsPerInsert <= pending.size(); i += kRowsPerInsert) {
            for (int k = 0; k < kRowsPerInsert; ++k) bind(*insertValues, 2 * k + 1, rows.Next());
            ok = Step(*insertValues, msg);
        }
        for (; ok && i < pending.size(); ++i) {
            bind(*insertValue, 1, rows.Next());
            ok = Step(*insertValue, msg);
        }
        if (ok && !Exec("COMMIT;", msg)) ok = false;
        if (ok && !tempPath.empty()) tempHoldsCommits = true;
        if (!ok) {
            std::string ignored;
            Exec("ROLLBACK;", ignored);
            WriteFail(msg + "; " + std::to_string(pending.size()) + " values are kept in memory");
        }
        containerDirty = false;
        methodDirty = false;
        if (paramsChanged) KeepParamFields();
        writtenParams = std::move(params);
        for (auto& [idx, t] : props) writtenInstProps[idx] = std::move(t);
        writtenCorrections = std::move(prints);
        dirtySamples.clear();
        pending.clear();
        writtenSeq = storedSeq;
        if (!samples.empty()) Publish();
    }

    // A file opened for reading takes no change, not even in memory.
    void CheckWritable() const {
        if (readOnly) WriteFail("opened for reading only");
    }

    void CheckSavable(const SampleInfo& info, const char* what) const {
        try {
            (void)json::SampleInfoToJson(info, what);
        } catch (const json::JsonError& e) {
            WriteFail(std::string("cannot be saved: ") + e.what());
        }
    }

    // Asked at every stored value: the coarse clock (steps of a few ms, plenty for a second)
    // costs a fraction of a precise read.
    void MaybeFlush() {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
        const auto t = std::chrono::steady_clock::time_point(std::chrono::seconds(now.tv_sec) +
                                                             std::chrono::nanoseconds(now.tv_nsec));
        if (t - lastFlush >= kFlushInterval) Flush();
    }

    void Store(int32_t sampleNo, int32_t point, int32_t entry, ResType resType, const DataVector& values) {
        CheckWritable();
        const auto& v = values.Values();
        if (point < 0 || point > kMaxPoint || entry < 0 || entry > kMaxEntry ||
            v.size() > static_cast<size_t>(kMaxVidx))
            ErrorService::Instance().Raise(
                "Framework", "TooLarge",
                "point " + std::to_string(point) + ", entry " + std::to_string(entry) + ", " +
                    std::to_string(v.size()) + " values: a results file holds points 0.." + std::to_string(kMaxPoint) +
                    ", entries 0.." + std::to_string(kMaxEntry) + " and " + std::to_string(kMaxVidx) +
                    " values per point");
        const int64_t sid = SampleOf(resType, sampleNo).id;
        ++storedSeq;
        for (size_t k = 0; k < v.size(); ++k) {
            pending.Add(ValueKey(sid, static_cast<int64_t>(k + 1), entry, point), v[k]);
        }
        MaybeFlush();
    }

    // Values of one result definition, entry by entry in key order (StreamRange).
    template <class Fn>
    void StreamValues(ResType resType, int32_t sampleNo, int32_t vidx, size_t expectedPoints, Fn&& fn) {
        Flush();
        auto it = samples.find({resType, sampleNo});
        if (it == samples.end() || vidx < 1 || vidx > kMaxVidx) return;
        const int64_t sid = it->second.id;
        ArmReadBudget();
        const std::string err = StreamRange(db, ValueKey(sid, vidx, 0, 0), ValueKey(sid, vidx, kMaxEntry, kMaxPoint),
                                            expectedPoints, fn);
        if (!err.empty()) ReadFail(err);
    }

    // The same for entries 1..entries of a big sample, read ahead by several read-only connections of
    // the file, each in a thread of its own, a block of entries at a time; fn still runs in the
    // caller's thread, in entry order, and only a few blocks wait at any time. A file that cannot
    // take more connections is read as StreamValues does.
    void StreamValuesAhead(ResType resType, int32_t sampleNo, int32_t vidx, size_t expectedPoints, int32_t entries,
                           const std::function<void(int32_t, const std::vector<double>&)>& fn) {
        const unsigned readers = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
        auto it = samples.find({resType, sampleNo});
        if (path.empty() || readers < 2 || it == samples.end() || vidx < 1 || vidx > kMaxVidx ||
            static_cast<int64_t>(entries) * static_cast<int64_t>(expectedPoints) < kParallelReadValues)
            return StreamValues(resType, sampleNo, vidx, expectedPoints, fn);
        Flush();
        const int64_t sid = it->second.id;
        ArmReadBudget();  // the readers' connections share this connection's deadline
        std::vector<sqlite3*> dbs(readers, nullptr);
        bool opened = true;
        for (auto& c : dbs) {
            // A connection of its own pages through a small cache, never a mapping of the file.
            opened = opened &&
                     sqlite3_open_v2(path.c_str(), &c, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK &&
                     sqlite3_db_config(c, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr) == SQLITE_OK &&
                     sqlite3_exec(c, "PRAGMA mmap_size=0; PRAGMA cache_size=-2048;", nullptr, nullptr, nullptr) ==
                         SQLITE_OK;
            if (c) {
                sqlite3_busy_timeout(c, 2000);
                sqlite3_progress_handler(c, 10000, &Impl::Progress, this);
            }
        }
        auto closeAll = [&] {
            for (auto* c : dbs) sqlite3_close_v2(c);
        };
        if (!opened) {
            closeAll();
            return StreamValues(resType, sampleNo, vidx, expectedPoints, fn);
        }
        // Blocks of about 256k values; block k holds entries first(k)..first(k+1)-1, the last one up
        // to the largest entry a file can hold.
        const int64_t perBlock = std::max<int64_t>(1, (int64_t{1} << 18) / static_cast<int64_t>(std::max<size_t>(expectedPoints, 1)));
        const int64_t blocks = (entries + perBlock - 1) / perBlock;
        constexpr int64_t kAhead = 16;  // blocks read but not yet handed on, at most
        struct Block {
            bool ready = false;
            std::string err;
            std::vector<std::pair<int32_t, std::vector<double>>> spectra;
        };
        std::vector<Block> list(static_cast<size_t>(blocks));
        std::mutex lock;
        std::condition_variable changed;
        int64_t next = 0, handed = 0;
        bool stop = false;
        auto reader = [&](sqlite3* c) {
            for (;;) {
                int64_t k;
                {
                    std::unique_lock<std::mutex> hold(lock);
                    changed.wait(hold, [&] { return stop || next >= blocks || next < handed + kAhead; });
                    if (stop || next >= blocks) return;
                    k = next++;
                }
                const int64_t first = k == 0 ? 0 : 1 + k * perBlock;
                const int64_t last = k + 1 == blocks ? kMaxEntry : (k + 1) * perBlock;
                Block got;
                try {
                    got.err = StreamRange(c, ValueKey(sid, vidx, first, 0), ValueKey(sid, vidx, last, kMaxPoint),
                                          expectedPoints, [&](int32_t e, const std::vector<double>& y) {
                                              got.spectra.emplace_back(e, y);
                                          });
                } catch (const std::exception& e) {
                    got.err = e.what();
                }
                got.ready = true;
                std::lock_guard<std::mutex> hold(lock);
                list[static_cast<size_t>(k)] = std::move(got);
                changed.notify_all();
            }
        };
        std::vector<std::thread> threads;
        for (auto* c : dbs) threads.emplace_back(reader, c);
        auto finish = [&] {
            {
                std::lock_guard<std::mutex> hold(lock);
                stop = true;
            }
            changed.notify_all();
            for (auto& t : threads) t.join();
            closeAll();
        };
        try {
            for (int64_t k = 0; k < blocks; ++k) {
                Block b;
                {
                    std::unique_lock<std::mutex> hold(lock);
                    changed.wait(hold, [&] { return list[static_cast<size_t>(k)].ready; });
                    b = std::move(list[static_cast<size_t>(k)]);
                    handed = k + 1;
                }
                changed.notify_all();
                if (!b.err.empty()) ReadFail(b.err);
                for (const auto& [e, y] : b.spectra) fn(e, y);
            }
        } catch (...) {
            finish();
            throw;
        }
        finish();
    }

    // Values of one result definition: entry -> values of points 1.. without gaps.
    std::map<int32_t, std::vector<double>> ReadValues(ResType resType, int32_t sampleNo, int32_t vidx,
                                                      size_t expectedPoints) {
        std::map<int32_t, std::vector<double>> out;
        StreamValues(resType, sampleNo, vidx, expectedPoints,
                     [&](int32_t e, const std::vector<double>& v) { out[e] = v; });
        return out;
    }

    double CellNumber(int32_t t, int32_t c, int32_t r) const {
        try {
            return method->Cell(t, c, r).ToDouble();
        } catch (const Failure&) {
            return std::numeric_limits<double>::quiet_NaN();
        }
    }
};

AcqData::AcqData() : mImpl(std::make_unique<Impl>()) {
    mImpl->Open(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY);
    mImpl->CreateSchema();
    mImpl->ready = true;
}

AcqData::~AcqData() {
    try {
        mImpl->Flush();
        mImpl->Publish();
    } catch (const Failure& f) {
        std::fprintf(stderr, "kx: results not saved: %s\n", f.what());
    }
    // A new file that could not commit even once does not replace anything (Impl drops it).
}

bool AcqData::Published() const { return mImpl->tempPath.empty(); }

void AcqData::Discard() {
    if (mImpl->tempPath.empty()) return;
    mImpl->CloseDb();
    mImpl->tempHoldsCommits = false;
    mImpl->DropTemp();
}

std::shared_ptr<AcqData> AcqData::Create(const fs::path& path, std::string name, bool overwrite) {
    if (Blank(path.string()))
        ErrorService::Instance().Raise("Files", "ResultsWriteFailed", "no file name given (an empty or blank path)");
    auto d = std::make_shared<AcqData>();
    Impl& m = *d->mImpl;
    m.CloseDb();  // the file takes the place of the memory database
    m.path = path;
    m.name = std::move(name);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec))) {
        if (!overwrite) ErrorService::Instance().Raise("Files", "FileExists", "'" + path.string() + "'");
        if (!fs::is_regular_file(fs::symlink_status(path, ec))) m.WriteFail("is no regular file, so it is not replaced");
    }
    // Written under a temporary name beside it; an older file stays until the first commit.
    std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) m.WriteFail(std::string("cannot be created (") + std::strerror(errno) + ")");
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    m.tempPath = temp;
    m.Open(SQLITE_OPEN_READWRITE);
    std::string ignored;
    m.Exec("PRAGMA page_size=16384;", ignored);  // fewer, fuller pages for long runs of values
    m.SetFilePragmas();
    // A run appends: its inserts touch the last pages only, and a cache as large as for reading
    // would keep a second copy of the values written (tens of megabytes in a long run).
    m.Exec("PRAGMA cache_size=-4096;", ignored);
    m.CreateSchema();
    m.ready = true;
    return d;
}

std::shared_ptr<AcqData> AcqData::Open(const fs::path& path, Access access) {
    auto d = std::make_shared<AcqData>();
    Impl& m = *d->mImpl;
    m.CloseDb();
    m.path = path;
    m.method = std::make_shared<Method>();
    m.runId.clear();  // the file's own, read with it
    if (Blank(path.string())) m.ReadFail("no file name given (an empty or blank path)");

    std::error_code ec;
    auto st = fs::status(path, ec);
    if (ec || !fs::exists(st)) m.ReadFail("no such file");
    if (!fs::is_regular_file(st)) m.ReadFail("not a regular file");
    auto size = fs::file_size(path, ec);
    if (size == 0) m.ReadFail("the file is empty");
    unsigned char header[100] = {};
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) m.ReadFail(std::string("cannot be opened (") + std::strerror(errno) + ")");
        in.read(reinterpret_cast<char*>(header), sizeof header);
        if (in.gcount() < 16 || std::memcmp(header, "SQLite format 3", 16) != 0)
            m.ReadFail("not a results file (not an SQLite database)");
        if (in.gcount() < static_cast<std::streamsize>(sizeof header)) m.ReadFail("truncated (shorter than its header)");
    }
    // A file cut short with no journal beside it: the header says how long it must be.
    auto be32 = [&](int o) {
        return (uint32_t(header[o]) << 24) | (uint32_t(header[o + 1]) << 16) | (uint32_t(header[o + 2]) << 8) | header[o + 3];
    };
    uint32_t pageSize = (uint32_t(header[16]) << 8) | header[17];
    if (pageSize == 1) pageSize = 65536;
    uint32_t pages = be32(28);
    const bool hasWal = fs::exists(path.string() + "-wal", ec);
    if (be32(24) == be32(92) && pages > 0 && !hasWal && static_cast<uintmax_t>(pages) * pageSize > size)
        m.ReadFail("truncated (" + std::to_string(size) + " of " + std::to_string(uintmax_t(pages) * pageSize) +
                   " bytes)");

    auto setUp = [&m] {
        sqlite3_extended_result_codes(m.db, 1);
        sqlite3_busy_timeout(m.db, 2000);
        // A file from outside: its schema may not call functions that have side effects, and no
        // read of it may run for ever.
        sqlite3_db_config(m.db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        sqlite3_progress_handler(m.db, 10000, &Impl::Progress, &m);
    };
    if (access == Access::Read) {
        m.readOnly = true;
        m.Open(SQLITE_OPEN_READONLY);
        setUp();
        // A WAL file that no writer has open (no journal beside it) on a disk or in a folder this
        // user cannot write: SQLite cannot make the shared-memory file it wants, and the file
        // cannot change while it is read, so it is read as it stands.
        const bool walFile = header[18] == 2 && header[19] == 2;
        m.ArmReadBudget();
        if (walFile && !hasWal && sqlite3_exec(m.db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK &&
            (sqlite3_extended_errcode(m.db) & 0xff) == SQLITE_CANTOPEN) {
            sqlite3_close_v2(m.db);
            m.db = nullptr;
            const std::string uri = FileUri(path.string()) + "?immutable=1";
            if (sqlite3_open_v2(uri.c_str(), &m.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                nullptr) != SQLITE_OK) {
                std::string msg = m.db ? sqlite3_errmsg(m.db) : "out of memory";
                sqlite3_close_v2(m.db);
                m.db = nullptr;
                m.ReadFail("cannot be opened (" + msg + ")");
            }
            setUp();
        }
    } else {
        int rc = sqlite3_open_v2(path.c_str(), &m.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK || sqlite3_db_readonly(m.db, "main") == 1) {
            sqlite3_close_v2(m.db);
            m.db = nullptr;
            m.Open(SQLITE_OPEN_READONLY);  // a read-only file can still be shown
            m.readOnly = true;
        }
        setUp();
    }
    m.ArmReadBudget();
    m.Check();
    m.SetFilePragmas();
    // An opened file pages through the bounded cache: a mapping would make a reader of a big file
    // as big as the file.
    std::string ignored;
    m.Exec("PRAGMA mmap_size=0;", ignored);
    m.Load();
    m.DisarmReadBudget();
    m.ready = true;
    return d;
}

const fs::path& AcqData::Path() const { return mImpl->path; }

const std::string& AcqData::Name() const { return mImpl->name; }

void AcqData::SetName(std::string name) {
    mImpl->CheckWritable();
    mImpl->name = std::move(name);
    mImpl->containerDirty = true;
    mImpl->Flush();
}

void AcqData::SetMethod(const Method& method) {
    mImpl->CheckWritable();
    try {
        (void)method.ToJson();  // refused here rather than at every later commit
    } catch (const Failure& f) {
        mImpl->WriteFail("the method cannot be saved: " + f.Description());
    }
    mImpl->method = method.Clone();
    mImpl->methodDirty = true;
    mImpl->Flush();
}

MethodPtr AcqData::AcqMethod() const { return mImpl->method; }

int32_t AcqData::SetInstProps(int32_t index, const SampleInfo& props) {
    try {
        mImpl->CheckWritable();
        if (index < 1) detail::BadIndex("instrument", index, static_cast<int32_t>(mImpl->instProps.size()));
        mImpl->CheckSavable(props, "instrument properties");
        mImpl->instProps[index] = props.Clone();
        mImpl->Flush();
        return 0;
    } catch (const Failure& f) {
        return f.Number();
    }
}

SampleInfoPtr AcqData::InstProps(int32_t index) const {
    auto it = mImpl->instProps.find(index);
    return it == mImpl->instProps.end() ? nullptr : it->second;
}

void AcqData::AddSample(ResType resType, int32_t sampleNo, const SampleInfo& info) {
    mImpl->CheckWritable();
    std::string text;
    try {
        text = json::SampleInfoToJson(info, "sample information").dump();
    } catch (const json::JsonError& e) {
        mImpl->WriteFail(std::string("cannot be saved: ") + e.what());
    }
    Sample& s = mImpl->SampleOf(resType, sampleNo);
    s.info = info.Clone();
    s.infoText = std::move(text);
    Variant n = info.Value(RunService::Instance().SampleNameKey());
    std::string name = n.IsEmpty() ? std::string() : n.ToText();
    s.name = name.empty() ? "Sample " + std::to_string(sampleNo) : name;
    mImpl->dirtySamples.insert({resType, sampleNo});
    mImpl->Flush();
}

int32_t AcqData::SampleCount(ResType resType) const {
    int32_t n = 0;
    for (const auto& [key, s] : mImpl->samples) n += key.first == resType;
    return n;
}

int32_t AcqData::Count1() const { return SampleCount(1); }
int32_t AcqData::Count3() const { return SampleCount(3); }

std::string AcqData::SampleName(ResType resType, int32_t index) const {
    return mImpl->samples.at({resType, mImpl->SampleNoAt(resType, index)}).name;
}

std::string AcqData::Name1(int32_t index) const { return SampleName(1, index); }
std::string AcqData::Name3(int32_t index) const { return SampleName(3, index); }

void AcqData::GetSampleInfo(ResType resType, int32_t index, SampleInfo& info) const {
    const Sample& s = mImpl->samples.at({resType, mImpl->SampleNoAt(resType, index)});
    auto copy = s.info->Clone();
    info.Clear();
    for (int32_t i = 1; i <= copy->Count(); ++i) info.AddEntry(copy->Item(i), copy->ValueAt(i));
}

void AcqData::StoreValue(int32_t sampleNo, int32_t point, int32_t entry, ResType resType, const DataVector& values,
                         int32_t flag) {
    (void)flag;
    mImpl->Store(sampleNo, point, entry, resType, values);
}

void AcqData::StoreValues(int32_t sampleNo, int32_t entry, ResType resType, const DataVector& values, int32_t flag) {
    (void)flag;
    mImpl->Store(sampleNo, 1, entry, resType, values);
}

void AcqData::SetDone1(int32_t sampleNo, bool done) {
    mImpl->CheckWritable();
    mImpl->SampleOf(1, sampleNo).done = done;
    mImpl->dirtySamples.insert({1, sampleNo});
    ++mImpl->storedSeq;
    mImpl->MaybeFlush();
}

void AcqData::SetDone3(int32_t sampleNo, bool done) {
    mImpl->CheckWritable();
    mImpl->SampleOf(3, sampleNo).done = done;
    mImpl->dirtySamples.insert({3, sampleNo});
    ++mImpl->storedSeq;
    mImpl->MaybeFlush();
}

bool AcqData::Done(ResType resType, int32_t sampleNo) const {
    auto it = mImpl->samples.find({resType, sampleNo});
    return it != mImpl->samples.end() && it->second.done;
}

void AcqData::Commit() { mImpl->Flush(); }

void AcqData::CommitIfDue() { mImpl->MaybeFlush(); }

int64_t AcqData::StoreMark() const { return mImpl->storedSeq; }

bool AcqData::Written(int64_t mark) const { return mImpl->writtenSeq >= mark; }

int64_t AcqData::ValueCount(ResType resType, int32_t sampleNo) const {
    mImpl->Flush();
    auto it = mImpl->samples.find({resType, sampleNo});
    if (it == mImpl->samples.end()) return 0;
    mImpl->ArmReadBudget();
    Stmt s;
    sqlite3_prepare_v2(mImpl->db, "SELECT count(*) FROM vals WHERE key BETWEEN ? AND ?", -1, &s.Ref(), nullptr);
    sqlite3_bind_int64(*s, 1, ValueKey(it->second.id, 0, 0, 0));
    sqlite3_bind_int64(*s, 2, ValueKey(it->second.id, kMaxVidx, kMaxEntry, kMaxPoint));
    if (sqlite3_step(*s) != SQLITE_ROW) mImpl->ReadFail(mImpl->DbError());
    return sqlite3_column_int64(*s, 0);
}

void AcqData::GetCurveSet(ResType resType, int32_t index, int32_t resultNo, DataVector& x, VectorList& ys) const {
    int32_t sampleNo = mImpl->SampleNoAt(resType, index);
    const Method& m = *mImpl->method;
    ys.Clear();
    x.Values().clear();
    const bool spectral = m.TableCount() >= 2;
    auto values = mImpl->ReadValues(resType, sampleNo, resultNo,
                                    spectral && m.ColCount(1) > 0 ? static_cast<size_t>(m.RowCount(1)) : 1);
    if (spectral) {
        // Spectral: the wavelength axis, and one spectrum per entry up to the last one measured.
        int32_t points = m.ColCount(1) > 0 ? m.RowCount(1) : 0;
        for (int32_t p = 1; p <= points; ++p) x.Values().push_back(mImpl->CellNumber(1, 1, p));
        int32_t entries = m.RowCount(2);
        int32_t last = 0;
        for (const auto& [e, v] : values)
            if (e >= 1 && e <= entries) last = e;
        for (int32_t e = 1; e <= last; ++e) {
            auto y = std::make_shared<DataVector>();
            auto it = values.find(e);
            if (it != values.end()) {
                y->Values() = std::move(it->second);
                if (y->Values().size() > static_cast<size_t>(points)) y->Values().resize(static_cast<size_t>(points));
            }
            ys.Add(std::move(y));
        }
    } else if (m.TableCount() == 1) {
        // Intensity: one point per entry, x the entry's first column; entries not measured are left out.
        auto y = std::make_shared<DataVector>();
        int32_t entries = m.ColCount(1) > 0 ? m.RowCount(1) : 0;
        for (const auto& [e, v] : values) {
            if (e < 1 || e > entries || v.empty()) continue;
            x.Values().push_back(mImpl->CellNumber(1, 1, e));
            y->Values().push_back(v.front());
        }
        ys.Add(std::move(y));
    }
}

namespace {

// What a spectral result holds for ForEachSpectrum: the x values, and fn cut to at most `points`.
template <class Read>
void SpectraOf(const Method& m, DataVector& x, const std::function<double(int32_t)>& wavelength, Read&& read,
               const std::function<void(int32_t, const std::vector<double>&)>& fn) {
    x.Values().clear();
    if (m.TableCount() < 2) return;
    const int32_t points = m.ColCount(1) > 0 ? m.RowCount(1) : 0;
    for (int32_t p = 1; p <= points; ++p) x.Values().push_back(wavelength(p));
    const int32_t entries = m.RowCount(2);
    read(static_cast<size_t>(points), entries, [&, points, entries](int32_t e, const std::vector<double>& y) {
        if (e < 1 || e > entries) return;
        if (y.size() <= static_cast<size_t>(points)) return fn(e, y);
        fn(e, std::vector<double>(y.begin(), y.begin() + points));
    });
}

}  // namespace

void AcqData::ForEachSpectrum(ResType resType, int32_t index, int32_t resultNo, DataVector& x,
                              const std::function<void(int32_t, const std::vector<double>&)>& fn) const {
    const int32_t sampleNo = mImpl->SampleNoAt(resType, index);
    SpectraOf(
        *mImpl->method, x, [&](int32_t p) { return mImpl->CellNumber(1, 1, p); },
        [&](size_t points, int32_t entries, const std::function<void(int32_t, const std::vector<double>&)>& each) {
            mImpl->StreamValuesAhead(resType, sampleNo, resultNo, points, entries, each);
        },
        fn);
}

void AcqData::GetCurve(ResType resType, int32_t index, int32_t resultNo, DataVector& x, DataVector& y) const {
    VectorList ys;
    GetCurveSet(resType, index, resultNo, x, ys);
    y.Values().clear();
    if (ys.Count() > 0) y.Values() = ys.Item(1)->Values();
    // A single curve pairs every y with its x.
    if (x.Values().size() > y.Values().size()) x.Values().resize(y.Values().size());
}

int32_t AcqData::CorrectionCount() const { return static_cast<int32_t>(mImpl->corrections.size()); }

void AcqData::SetCorrectionCount(int32_t n) {
    size_t count = n < 0 ? 0 : static_cast<size_t>(n);
    while (mImpl->corrections.size() < count) mImpl->corrections.push_back(std::make_shared<ResultCurve>());
    mImpl->corrections.resize(count);
}

ResultCurvePtr AcqData::Correction(int32_t i) const {
    detail::CheckIndex("correction curve", i, mImpl->corrections.size());
    return mImpl->corrections[static_cast<size_t>(i - 1)];
}

void AcqData::SetRunOutcome(const std::string& outcome) {
    mImpl->CheckWritable();
    mImpl->outcome = outcome;
    mImpl->containerDirty = true;
    mImpl->methodDirty = true;  // a finished run leaves a method copy complete in itself
    mImpl->Flush();
}

std::string AcqData::RunOutcome() const { return mImpl->outcome; }
const std::string& AcqData::RunId() const { return mImpl->runId; }

bool IsRunId(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace kx
