/*
 * Moves runs between RunRecord and the PostgreSQL schema ombrel over one libpq connection, which
 * the constructor opens and the destructor closes. Init must have set up the tables before Push,
 * List or Fetch work, as these begin with CheckVersion. Push writes the run's row first, then its
 * child rows as COPY text, and commits them together. Fetch reads the same tables back in one
 * snapshot and rebuilds the record, unpacking the curves into single values. Failures leave as
 * StoreError with the address redacted, and the state of the connection decides whether they count
 * as unreachable.
 */
#include "host/store/Store.h"

#include <libpq-fe.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <cstring>
#include <ctime>

#include "host/store/StoreError.h"
#include "host/store/StoreUrl.h"
#include "platform/framework/AcqData.h"

namespace store {

namespace {

// Owns one PGresult and clears it at the end of the scope, also when an exception passes through.
// Copying is deleted because two owners would clear the same result twice. A null result is fine:
// PQclear ignores it and PQresultStatus reports it as a fatal error, so Ok() is false.
struct Result {
    PGresult* r = nullptr;
    explicit Result(PGresult* res) : r(res) {}
    ~Result() { PQclear(r); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    // PGRES_COPY_IN does not count as Ok, so the start of a COPY has to be tested by its own
    // status, as Push does.
    bool Ok() const {
        const auto s = PQresultStatus(r);
        return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
    }
    // NULL and the empty text both come back as "". Where the difference matters the caller asks
    // PQgetisnull itself, as Fetch does for method_params.
    std::string Get(int row, int col) const { return PQgetisnull(r, row, col) ? "" : PQgetvalue(r, row, col); }
};

// Runs as one PQexec of many statements, inside Init's transaction. The statements use IF NOT
// EXISTS or OR REPLACE, so they can run over tables that are already there. IF NOT EXISTS leaves
// an existing table as it is: a column changed for a later schema version needs an ALTER TABLE of
// its own.
const char* const kSchemaSql = R"sql(
CREATE SCHEMA IF NOT EXISTS ombrel;
CREATE TABLE IF NOT EXISTS ombrel.store_version(
  id integer PRIMARY KEY CHECK (id = 1),
  version integer NOT NULL);
CREATE TABLE IF NOT EXISTS ombrel.runs(
  run_id uuid PRIMARY KEY,
  instrument text NOT NULL,
  instrument_id text NOT NULL,
  container_name text NOT NULL,
  method text NOT NULL,
  method_name text NOT NULL,
  module_tag text NOT NULL,
  method_params text,
  run_outcome text NOT NULL,
  created text NOT NULL,
  created_at timestamptz,
  file_schema integer NOT NULL,
  run_id_derived boolean NOT NULL,
  source_file text NOT NULL,
  pushed_at timestamptz NOT NULL DEFAULT now(),
  pushed_by name NOT NULL DEFAULT session_user);
CREATE INDEX IF NOT EXISTS runs_created_at ON ombrel.runs(created_at);
CREATE TABLE IF NOT EXISTS ombrel.inst_props(
  run_id uuid NOT NULL REFERENCES ombrel.runs,
  idx integer NOT NULL,
  props text NOT NULL,
  PRIMARY KEY (run_id, idx));
CREATE TABLE IF NOT EXISTS ombrel.corrections(
  run_id uuid NOT NULL REFERENCES ombrel.runs,
  idx integer NOT NULL,
  curve text NOT NULL,
  PRIMARY KEY (run_id, idx));
CREATE TABLE IF NOT EXISTS ombrel.samples(
  run_id uuid NOT NULL REFERENCES ombrel.runs,
  res_type integer NOT NULL,
  sample_no integer NOT NULL,
  id integer NOT NULL,
  name text NOT NULL,
  info text NOT NULL,
  done boolean NOT NULL,
  PRIMARY KEY (run_id, res_type, sample_no));
CREATE TABLE IF NOT EXISTS ombrel.curves(
  run_id uuid NOT NULL REFERENCES ombrel.runs,
  curve_key bigint NOT NULL,
  first_point integer NOT NULL,
  vals double precision[] NOT NULL,
  PRIMARY KEY (run_id, curve_key));
-- The rows of a run are added by the login that added the run, so no writer can add samples or
-- values to another's run (a trigger, as COPY does not go through row-level security).
CREATE OR REPLACE FUNCTION ombrel.rows_of_own_run() RETURNS trigger
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM ombrel.runs WHERE run_id = NEW.run_id AND pushed_by = session_user) THEN
    RAISE EXCEPTION 'run % was not added by %', NEW.run_id, session_user USING ERRCODE = 'insufficient_privilege';
  END IF;
  RETURN NEW;
END $$;
CREATE OR REPLACE TRIGGER own_run BEFORE INSERT ON ombrel.inst_props FOR EACH ROW EXECUTE FUNCTION ombrel.rows_of_own_run();
CREATE OR REPLACE TRIGGER own_run BEFORE INSERT ON ombrel.corrections FOR EACH ROW EXECUTE FUNCTION ombrel.rows_of_own_run();
CREATE OR REPLACE TRIGGER own_run BEFORE INSERT ON ombrel.samples FOR EACH ROW EXECUTE FUNCTION ombrel.rows_of_own_run();
CREATE OR REPLACE TRIGGER own_run BEFORE INSERT ON ombrel.curves FOR EACH ROW EXECUTE FUNCTION ombrel.rows_of_own_run();
)sql";

// The low 20 bits give points 0 to 1048575, and the bits above them name the curve. Key 0x300005
// is point 5 of curve 0x300000. Push splits keys with this mask, and Fetch joins them again.
constexpr int64_t kPointMask = (int64_t{1} << 20) - 1;  // the point's bits of a value's key

std::string Trimmed(const char* text) {
    // libpq ends its messages with a line end, which would break the closing bracket off the error
    // text built around them.
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Local "2026-12-18T22:34:16" of the file as UTC for the index; "" when it is not of that form.
std::string CreatedUtc(const std::string& created) {
    // strptime fills only the fields of its format, so the rest must start at zero.
    std::tm tm{};
    const char* end = strptime(created.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    // Text left over after the seconds, such as a "Z" or a fraction, also counts as another form.
    if (!end || *end) return "";
    // Lets mktime work out whether summer time applied on that date; with 0, times in summer would
    // come out an hour off.
    tm.tm_isdst = -1;
    // The text carries no zone, so the zone of the machine that pushes is used: at UTC+1, 22:34:16
    // becomes 21:34:16Z.
    const std::time_t t = std::mktime(&tm);
    if (t == -1) return "";
    std::tm utc{};
    gmtime_r(&t, &utc);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buf;
}

// A value of COPY's text format: backslash, tab and line ends escaped.
void CopyText(std::string& out, const std::string& s) {
    // Going character by character keeps an added backslash from being escaped again. A text of
    // backslash and N arrives as those two characters and not as NULL, since its backslash is
    // doubled.
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
}

}  // namespace

Store::Store(const std::string& url) : mShownUrl(RedactUrl(url)) {
    // Checked before connecting, so an address that holds a password is refused without being
    // used.
    if (const std::string problem = UrlProblem(url); !problem.empty()) throw StoreError(problem);
    // A store that does not answer must not hold up a run's end for long.
    const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
    // The last argument of PQconnectdbParams makes libpq expand a URI or connection string given
    // as dbname. Later entries win over earlier ones, so with dbname last, an address with its own
    // connect_timeout or application_name overrides these defaults. The timeout is in seconds.
    const char* values[] = {"10", "ombrel", url.c_str(), nullptr};
    mConn = PQconnectdbParams(keys, values, 1);
    // libpq returns null only when it has no memory. Any other failed attempt still returns a
    // connection object, which holds the message and has to be freed.
    if (!mConn || PQstatus(mConn) != CONNECTION_OK) {
        const std::string why = mConn ? RedactUrl(Trimmed(PQerrorMessage(mConn))) : "out of memory";
        // The destructor does not run when the constructor throws, so the connection is closed
        // here, after its message has been copied.
        PQfinish(mConn);
        mConn = nullptr;
        throw StoreError(mShownUrl + ": cannot reach the store (" + why + ")", true);
    }
    // By default libpq prints notices to stderr, and the IF NOT EXISTS statements of Init raise
    // one for each thing already there.
    PQsetNoticeProcessor(mConn, [](void*, const char*) {}, nullptr);
}

Store::~Store() { PQfinish(mConn); }

// Call it straight after the failed command: PQerrorMessage tells of the latest operation on the
// connection, so another command in between would replace the reason.
void Store::Fail(const std::string& what) {
    const bool gone = PQstatus(mConn) != CONNECTION_OK;
    throw StoreError(mShownUrl + ": " + what + " (" + RedactUrl(Trimmed(PQerrorMessage(mConn))) + ")", gone);
}

// Looks up the version, creates the tables and records the new version in one transaction.
// PostgreSQL rolls back table creation like any other change, so a failure half way leaves no
// partial schema.
int Store::Init() {
    Result begin(PQexec(mConn, "BEGIN"));
    if (!begin.Ok()) Fail("cannot start a transaction");
    // One initialiser at a time.
    Result lock(PQexec(mConn, "SELECT pg_advisory_xact_lock(7237458)"));
    // The lock belongs to the transaction and goes with its end, whether by commit or rollback. An
    // initialiser that waited here then finds the version the first one committed and skips the
    // creation.
    if (!lock.Ok()) Fail("cannot lock the store");
    // to_regclass gives NULL for a missing table where a plain SELECT would raise an error and
    // abort the transaction. On an empty database `before` therefore stays 0.
    Result found(PQexec(mConn, "SELECT to_regclass('ombrel.store_version') IS NOT NULL"));
    if (!found.Ok()) Fail("cannot read the store");
    int before = 0;
    if (found.Get(0, 0) == "t") {
        Result v(PQexec(mConn, "SELECT version FROM ombrel.store_version WHERE id = 1"));
        if (!v.Ok()) Fail("cannot read the store's version");
        if (PQntuples(v.r) == 1) before = std::atoi(v.Get(0, 0).c_str());
    }
    // A newer store is left alone, as recording this program's version over it would misstate its
    // tables.
    if (before > kStoreSchemaVersion)
        throw StoreError(mShownUrl + ": the store has schema " + std::to_string(before) +
                         ", written by a later program version; this program knows schema " +
                         std::to_string(kStoreSchemaVersion));
    if (before < kStoreSchemaVersion) {
        Result made(PQexec(mConn, kSchemaSql));
        if (!made.Ok()) Fail("cannot create the tables");
        const std::string v = std::to_string(kStoreSchemaVersion);
        const char* params[] = {v.c_str()};
        // The table holds a single row with id 1, so a first setup inserts it and an upgrade
        // overwrites it.
        Result set(PQexecParams(mConn,
                                "INSERT INTO ombrel.store_version(id, version) VALUES (1, $1) "
                                "ON CONFLICT (id) DO UPDATE SET version = excluded.version",
                                1, nullptr, params, nullptr, nullptr, 0));
        if (!set.Ok()) Fail("cannot record the schema version");
    }
    Result commit(PQexec(mConn, "COMMIT"));
    if (!commit.Ok()) Fail("cannot commit");
    return before;
}

// Asks for exactly this program's version, neither older nor newer. Callers run it before BEGIN,
// so a missing version table does not leave them in an aborted transaction.
void Store::CheckVersion() {
    Result v(PQexec(mConn, "SELECT version FROM ombrel.store_version WHERE id = 1"));
    if (!v.Ok() || PQntuples(v.r) != 1) {
        // A failed query can mean a missing table or a lost connection; only the latter is
        // reported as unreachable.
        if (PQstatus(mConn) != CONNECTION_OK) Fail("cannot read the store");
        throw StoreError(mShownUrl + ": not an ombrel store (run: ombrel store init URL)");
    }
    const int version = std::atoi(v.Get(0, 0).c_str());
    if (version != kStoreSchemaVersion)
        throw StoreError(mShownUrl + ": the store has schema " + std::to_string(version) + "; this program knows " +
                         std::to_string(kStoreSchemaVersion) + (version < kStoreSchemaVersion ? " (run: ombrel store init URL)" : ""));
}

// The order of the inserts matters: the child tables refer to ombrel.runs by foreign key, and
// their trigger looks for the run's row with pushed_by equal to the login. That row must exist
// before the first COPY.
PushResult Store::Push(const RunRecord& run, const std::string& sourceFile) {
    CheckVersion();
    Result begin(PQexec(mConn, "BEGIN"));
    if (!begin.Ok()) Fail("cannot start a transaction");
    // Running ROLLBACK replaces the connection's error message, so the failure paths below build
    // their text and read the status before calling this.
    auto rollback = [&] { PQclear(PQexec(mConn, "ROLLBACK")); };
    const std::string createdAt = CreatedUtc(run.created);
    const std::string schema = std::to_string(run.fileSchema);
    // The order must match $1 to $14. The pointers go into strings that have to live until the
    // call returns, which is why createdAt and schema are named variables. A null pointer becomes
    // SQL NULL, keeping absent method parameters apart from empty ones.
    const char* params[] = {run.runId.c_str(), run.instrument.c_str(), run.instrumentId.c_str(),
                            run.containerName.c_str(), run.method.c_str(), run.methodName.c_str(),
                            run.moduleTag.c_str(), run.hasMethodParams ? run.methodParams.c_str() : nullptr,
                            run.outcome.c_str(), run.created.c_str(), createdAt.empty() ? nullptr : createdAt.c_str(),
                            schema.c_str(), run.derivedRunId ? "t" : "f", sourceFile.c_str()};
    // A concurrent push of the same run waits here for the first one's commit, then adds nothing.
    Result ins(PQexecParams(mConn,
                            "INSERT INTO ombrel.runs(run_id, instrument, instrument_id, container_name, method, "
                            "method_name, module_tag, method_params, run_outcome, created, created_at, file_schema, "
                            "run_id_derived, source_file) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, "
                            "$13, $14) ON CONFLICT (run_id) DO NOTHING",
                            14, nullptr, params, nullptr, nullptr, 0));
    if (!ins.Ok()) {
        const std::string why = "cannot add the run";
        std::string msg = mShownUrl + ": " + why + " (" + RedactUrl(Trimmed(PQerrorMessage(mConn))) + ")";
        const bool gone = PQstatus(mConn) != CONNECTION_OK;
        rollback();
        throw StoreError(msg, gone);
    }
    // PQcmdTuples returns the row count as text; "0" means the conflict clause skipped the insert.
    // The stored run is kept as it is, without comparing its content.
    if (std::strcmp(PQcmdTuples(ins.r), "0") == 0) {
        rollback();
        return PushResult::AlreadyThere;
    }
    // Sends one finished block of COPY text. A failure rolls back the whole push, including tables
    // copied before.
    auto copy = [&](const char* sql, const std::string& data) {
        Result start(PQexec(mConn, sql));
        if (PQresultStatus(start.r) != PGRES_COPY_IN) {
            const std::string msg = mShownUrl + ": cannot copy the values (" + RedactUrl(Trimmed(PQerrorMessage(mConn))) + ")";
            const bool gone = PQstatus(mConn) != CONNECTION_OK;
            rollback();
            throw StoreError(msg, gone);
        }
        bool ok = PQputCopyData(mConn, data.data(), static_cast<int>(data.size())) == 1 && PQputCopyEnd(mConn, nullptr) == 1;
        // Rows refused by the trigger or a constraint show up here, not when the data is sent. The
        // results after this one must be read until null before the connection takes another
        // command.
        Result end(PQgetResult(mConn));
        ok = ok && end.Ok();
        while (PGresult* more = PQgetResult(mConn)) PQclear(more);
        if (!ok) {
            const std::string msg = mShownUrl + ": cannot copy the values (" + RedactUrl(Trimmed(PQerrorMessage(mConn))) + ")";
            const bool gone = PQstatus(mConn) != CONNECTION_OK;
            rollback();
            throw StoreError(msg, gone);
        }
    };
    std::string data;
    // The table text includes its column list and goes into the COPY statement as it stands; its
    // order must match the fields written below.
    for (const auto& [table, rows] : {std::pair{"inst_props(run_id, idx, props)", &run.instProps},
                                      std::pair{"corrections(run_id, idx, curve)", &run.corrections}}) {
        if (rows->empty()) continue;
        data.clear();
        for (const auto& row : *rows) {
            data += run.runId + "\t" + std::to_string(row.idx) + "\t";
            CopyText(data, row.text);
            data += '\n';
        }
        copy((std::string("COPY ombrel.") + table + " FROM STDIN").c_str(), data);
    }
    if (!run.samples.empty()) {
        data.clear();
        for (const auto& s : run.samples) {
            data += run.runId + "\t" + std::to_string(s.resType) + "\t" + std::to_string(s.sampleNo) + "\t" +
                    std::to_string(s.id) + "\t";
            CopyText(data, s.name);
            data += '\t';
            CopyText(data, s.info);
            // COPY reads booleans as t and f.
            data += s.done ? "\tt\n" : "\tf\n";
        }
        copy("COPY ombrel.samples(run_id, res_type, sample_no, id, name, info, done) FROM STDIN", data);
    }
    if (!run.values.empty()) {
        // One row a curve (sample, value index, entry): its points from the first stored one on, a
        // point never stored as NULL, a stored NaN as NaN. Seventeen significant digits: every
        // double reads back exactly.
        data.clear();
        // An estimate to save reallocations, not a limit.
        data.reserve(run.values.size() * 24);
        char buf[64];
        size_t at = 0;
        while (at < run.values.size()) {
            // Relies on the values being in key order, so that a curve's values are adjacent; a
            // curve met twice would break the primary key. Keys 0x300002, 0x300003 and 0x300005
            // holding 1, 2.5 and NaN become curve 3145728, first point 2 and {1,2.5,NULL,NaN}.
            const int64_t curve = run.values[at].key & ~kPointMask;
            const int64_t first = run.values[at].key & kPointMask;
            std::snprintf(buf, sizeof buf, "\t%lld\t%lld\t{", static_cast<long long>(curve), static_cast<long long>(first));
            data += run.runId;
            data += buf;
            int64_t next = first;
            for (; at < run.values.size() && (run.values[at].key & ~kPointMask) == curve; ++at) {
                // Fills the gap up to this point: after point 3 `next` is 4, so point 5 writes one
                // NULL first.
                for (const int64_t point = run.values[at].key & kPointMask; next < point; ++next) data += "NULL,";
                const auto& v = run.values[at].value;
                if (!v) data += "NaN";
                else if (std::isinf(*v)) data += *v > 0 ? "Infinity" : "-Infinity";
                else {
                    std::snprintf(buf, sizeof buf, "%.17g", *v);
                    data += buf;
                }
                data += ',';
                ++next;
            }
            // Each curve has at least the value that opened it, so the last character is a comma,
            // which the closing brace replaces.
            data.back() = '}';
            data += '\n';
        }
        copy("COPY ombrel.curves(run_id, curve_key, first_point, vals) FROM STDIN", data);
    }
    Result commit(PQexec(mConn, "COMMIT"));
    // If the connection is lost here, the run may or may not be in the store. Pushing it again
    // settles that: it is either added or reported as AlreadyThere.
    if (!commit.Ok()) Fail("cannot commit the run");
    return PushResult::Pushed;
}

std::vector<RunSummary> Store::List(const RunFilter& f) {
    CheckVersion();
    // An empty filter field is sent as NULL, which makes its condition in the query true for all
    // runs.
    const char* params[] = {f.since.empty() ? nullptr : f.since.c_str(),
                            f.instrument.empty() ? nullptr : f.instrument.c_str(),
                            f.method.empty() ? nullptr : f.method.c_str(), f.sample.empty() ? nullptr : f.sample.c_str()};
    // strpos compares plain text, so % and _ in a filter stand for themselves. A run without
    // created_at is listed first, but drops out once `since` is given, as a comparison with NULL
    // does not hold.
    Result r(PQexecParams(
        mConn,
        "SELECT r.run_id, r.instrument, r.instrument_id, r.created, r.method_name, "
        "  coalesce((SELECT string_agg(s.name, ', ' ORDER BY s.res_type, s.sample_no) FROM ombrel.samples s "
        "            WHERE s.run_id = r.run_id), ''), r.run_outcome "
        "FROM ombrel.runs r "
        "WHERE ($1::timestamptz IS NULL OR r.created_at >= $1::timestamptz) "
        "  AND ($2::text IS NULL OR strpos(lower(r.instrument || ' ' || r.instrument_id), lower($2)) > 0) "
        "  AND ($3::text IS NULL OR strpos(lower(r.method_name), lower($3)) > 0) "
        "  AND ($4::text IS NULL OR EXISTS (SELECT 1 FROM ombrel.samples s WHERE s.run_id = r.run_id "
        "                                   AND strpos(lower(s.name), lower($4)) > 0)) "
        "ORDER BY r.created_at NULLS FIRST, r.run_id",
        4, nullptr, params, nullptr, nullptr, 0));
    if (!r.Ok()) Fail("cannot list the runs");
    std::vector<RunSummary> out;
    for (int i = 0; i < PQntuples(r.r); ++i) {
        RunSummary s;
        s.runId = r.Get(i, 0);
        s.instrument = r.Get(i, 1);
        // Falls back to the instrument's id when it has no name.
        if (s.instrument.empty()) s.instrument = r.Get(i, 2);
        s.created = r.Get(i, 3);
        s.method = r.Get(i, 4);
        s.samples = r.Get(i, 5);
        s.outcome = r.Get(i, 6);
        out.push_back(std::move(s));
    }
    return out;
}

RunRecord Store::Fetch(const std::string& runId) {
    if (!kx::IsRunId(runId)) throw StoreError("#" + runId + ": not a run id (see ombrel results list --from URL)");
    CheckVersion();
    // Under REPEATABLE READ the queries below share one snapshot, so the parts of the run fit
    // together whatever others commit meanwhile.
    Result begin(PQexec(mConn, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
    if (!begin.Ok()) Fail("cannot start a transaction");
    const char* id[] = {runId.c_str()};
    RunRecord run;
    {
        Result r(PQexecParams(mConn,
                              "SELECT container_name, method, method_params, run_outcome, created, file_schema, "
                              "instrument, instrument_id, method_name, module_tag, run_id_derived "
                              "FROM ombrel.runs WHERE run_id = $1",
                              1, nullptr, id, nullptr, nullptr, 0));
        if (!r.Ok()) Fail("cannot read the run");
        if (PQntuples(r.r) != 1)
            throw StoreError(mShownUrl + "#" + runId + ": no such run in the store (see ombrel results list --from URL)");
        run.runId = runId;
        run.containerName = r.Get(0, 0);
        run.method = r.Get(0, 1);
        run.hasMethodParams = !PQgetisnull(r.r, 0, 2);
        run.methodParams = r.Get(0, 2);
        run.outcome = r.Get(0, 3);
        run.created = r.Get(0, 4);
        run.fileSchema = std::atoi(r.Get(0, 5).c_str());
        run.instrument = r.Get(0, 6);
        run.instrumentId = r.Get(0, 7);
        run.methodName = r.Get(0, 8);
        run.moduleTag = r.Get(0, 9);
        run.derivedRunId = r.Get(0, 10) == "t";
    }
    // Each query is paired with the vector it fills; ORDER BY is needed because a table has no
    // order of its own.
    for (auto [sql, out] : {std::pair{"SELECT idx, props FROM ombrel.inst_props WHERE run_id = $1 ORDER BY idx", &run.instProps},
                            std::pair{"SELECT idx, curve FROM ombrel.corrections WHERE run_id = $1 ORDER BY idx", &run.corrections}}) {
        Result r(PQexecParams(mConn, sql, 1, nullptr, id, nullptr, nullptr, 0));
        if (!r.Ok()) Fail("cannot read the run");
        for (int i = 0; i < PQntuples(r.r); ++i) out->push_back({std::atoi(r.Get(i, 0).c_str()), r.Get(i, 1)});
    }
    {
        Result r(PQexecParams(mConn,
                              "SELECT res_type, sample_no, id, name, info, done FROM ombrel.samples WHERE run_id = $1 "
                              "ORDER BY res_type, sample_no",
                              1, nullptr, id, nullptr, nullptr, 0));
        if (!r.Ok()) Fail("cannot read the run");
        for (int i = 0; i < PQntuples(r.r); ++i)
            run.samples.push_back({std::atoi(r.Get(i, 0).c_str()), std::atoi(r.Get(i, 1).c_str()),
                                   std::atoi(r.Get(i, 2).c_str()), r.Get(i, 3), r.Get(i, 4), r.Get(i, 5) == "t"});
    }
    {
        // Binary: eight bytes a value, nothing to print or parse on either side.
        Result r(PQexecParams(mConn,
                              "SELECT curve_key, first_point, vals FROM ombrel.curves WHERE run_id = $1 "
                              "ORDER BY curve_key",
                              1, nullptr, id, nullptr, nullptr, 1));
        if (!r.Ok()) Fail("cannot read the values");
        // PostgreSQL sends binary numbers with the highest byte first. The cast to unsigned char
        // keeps a byte such as 0x80 from being sign-extended over the bits already read.
        auto be32 = [](const char* p) {
            uint32_t v = 0;
            for (int k = 0; k < 4; ++k) v = v << 8 | static_cast<unsigned char>(p[k]);
            return v;
        };
        auto be64 = [&](const char* p) { return uint64_t{be32(p)} << 32 | be32(p + 4); };
        for (int i = 0; i < PQntuples(r.r); ++i) {
            const int64_t curve = static_cast<int64_t>(be64(PQgetvalue(r.r, i, 0)));
            int64_t point = static_cast<int32_t>(be32(PQgetvalue(r.r, i, 1)));
            // ndim, has-null flag, element type, then (size, lower bound) a dimension, then the
            // elements, each its length (-1: NULL) and its bytes.
            const char* a = PQgetvalue(r.r, i, 2);
            const size_t len = static_cast<size_t>(PQgetlength(r.r, i, 2));
            // The three leading fields take 12 bytes, and an empty array consists of these alone,
            // with 0 dimensions. One dimension adds 8 bytes, so elements start at offset 20.
            if (len < 12 || be32(a) == 0) continue;
            if (be32(a) != 1 || len < 20) throw StoreError(mShownUrl + "#" + runId + ": a curve of the store is damaged");
            const uint32_t n = be32(a + 12);
            size_t at = 20;
            // The point advances for NULL elements too, since `continue` still runs the loop's
            // increments. First point 2 with {1,2.5,NULL,NaN} gives values at points 2, 3 and 5.
            for (uint32_t k = 0; k < n; ++k, ++point) {
                if (at + 4 > len) throw StoreError(mShownUrl + "#" + runId + ": a curve of the store is damaged");
                const int32_t size = static_cast<int32_t>(be32(a + at));
                at += 4;
                if (size < 0) continue;
                // A double is 8 bytes; checking the size and the remaining length keeps the reads
                // inside the field.
                if (size != 8 || at + 8 > len) throw StoreError(mShownUrl + "#" + runId + ": a curve of the store is damaged");
                const uint64_t bits = be64(a + at);
                at += 8;
                double d;
                std::memcpy(&d, &bits, sizeof d);
                // The curve's low 20 bits are zero, so OR puts the point back into the key. Rows
                // sorted by curve_key and rising points give the key order RunRecord asks for.
                ValueRow row{curve | point, std::nullopt};
                // A NaN becomes an empty value, as RunRecord represents it.
                if (!std::isnan(d)) row.value = d;
                run.values.push_back(row);
            }
        }
    }
    // The transaction has only read, so the result of its end does not affect the record.
    PQclear(PQexec(mConn, "COMMIT"));
    return run;
}

}  // namespace store
