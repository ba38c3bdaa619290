/*
 * Moves a finished run between a results file and a RunRecord in memory. ReadRunRecord opens the
 * file through kx::AcqData to check the outcome and gather the facts, then again through SQLite to
 * copy the rows, hashing them on the way in case the run has no identifier. WriteResultsFile goes
 * the other way: AcqData creates the schema and SQLite fills the tables in one transaction.
 * Problems leave as StoreError, and Db and Stmt release their handles as it unwinds.
 */
#include "host/store/RunRecord.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>

#include "host/core/RunFacts.h"
#include "host/store/StoreError.h"
#include "platform/framework/AcqData.h"
#include "platform/framework/Method.h"

namespace store {

namespace {

// Declared ahead of the statements that use it, so it is closed after they are finalized. SQLite
// usually hands out a handle even when opening fails, and this frees that one too; closing with a
// transaction open rolls it back.
struct Db {
    sqlite3* db = nullptr;
    ~Db() { sqlite3_close_v2(db); }
};

struct Stmt {
    sqlite3_stmt* s = nullptr;
    ~Stmt() { sqlite3_finalize(s); }
};

// SQL NULL comes back as a null pointer and is read as an empty string.
std::string Text(sqlite3_stmt* s, int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    return t ? reinterpret_cast<const char*>(t) : "";
}

// 128-bit FNV-1a in two halves: a stable name for a file written before runs had an identifier.
struct ContentHash {
    uint64_t a = 0xcbf29ce484222325ull, b = 0x84222325cbf29ce4ull;
    void Add(const void* data, size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < n; ++i) {
            a = (a ^ p[i]) * 0x100000001b3ull;
            b = (b ^ p[i]) * 0x1000000001b3ull + 0x9e37;
        }
    }
    void Add(const std::string& s) {
        // The length goes in first so that the borders between texts count: "ab", "c" and "a",
        // "bc" have the same bytes but different lengths.
        const uint64_t n = s.size();
        Add(&n, sizeof n);
        Add(s.data(), s.size());
    }
    // Version 8 (vendor-defined) UUID, so it never looks like a random one.
    std::string Uuid() const {
        unsigned char u[16];
        for (int i = 0; i < 8; ++i) {
            // Highest byte first: i = 0 shifts by 56 and i = 7 by 0, so the text does not depend
            // on the machine's byte order.
            u[i] = static_cast<unsigned char>(a >> (56 - 8 * i));
            u[8 + i] = static_cast<unsigned char>(b >> (56 - 8 * i));
        }
        // The upper four bits of byte 6 become the version, 0x5c turning into 0x8c; the top two
        // bits of byte 8 become the variant, 0xd3 turning into 0x93.
        u[6] = static_cast<unsigned char>((u[6] & 0x0f) | 0x80);
        u[8] = static_cast<unsigned char>((u[8] & 0x3f) | 0x80);
        std::string out;
        char hex[3];
        for (int i = 0; i < 16; ++i) {
            // Dashes before bytes 4, 6, 8 and 10 give the usual groups of 8-4-4-4-12 digits.
            if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
            std::snprintf(hex, sizeof hex, "%02x", u[i]);
            out += hex;
        }
        return out;
    }
};

[[noreturn]] void Fail(const std::filesystem::path& file, const std::string& why) {
    throw StoreError(file.string() + ": " + why);
}

void Prepare(sqlite3* db, Stmt& st, const char* sql, const std::filesystem::path& file) {
    if (sqlite3_prepare_v2(db, sql, -1, &st.s, nullptr) != SQLITE_OK) Fail(file, sqlite3_errmsg(db));
}

// For statements that return no rows. The reset makes the statement ready for the next row, and
// clearing the bindings keeps a value of this row from slipping into it.
void Step(sqlite3* db, Stmt& st, const std::filesystem::path& file) {
    if (sqlite3_step(st.s) != SQLITE_DONE) Fail(file, std::string("cannot be written (") + sqlite3_errmsg(db) + ")");
    sqlite3_reset(st.s);
    sqlite3_clear_bindings(st.s);
}

}  // namespace

bool IsFinalOutcome(const std::string& outcome) {
    // A prefix test: text may follow "failed", but "not failed" does not count.
    return outcome == "completed" || outcome == "stopped" || outcome.rfind("failed", 0) == 0;
}

RunRecord ReadRunRecord(const std::filesystem::path& file) {
    RunRecord r;
    kx::AcqDataPtr data;
    try {
        data = kx::AcqData::Open(file);
    } catch (const ax::Failure& f) {
        throw StoreError(f.Description());
    }
    if (!IsFinalOutcome(data->RunOutcome()))
        Fail(file, "the run has not ended (no outcome recorded): it is still being written, or was cut short");
    r.runId = data->RunId();
    r.outcome = data->RunOutcome();
    const host::RunFacts facts = host::GatherFacts(*data);
    r.instrument = facts.InstrumentText();
    for (const auto& s : facts.instrument)
        if (kx::KeyEquals(s.key, "InstSerial") || kx::KeyEquals(s.key, "InstID")) r.instrumentId = s.value;
    if (auto m = data->AcqMethod()) {
        r.methodName = m->Name();
        r.moduleTag = m->ModuleTag();
    }
    // What is needed from the container is in r by now, so it is let go before the same file is
    // opened a second time.
    data.reset();

    // The rows as they stand in the file, read in one read transaction.
    Db db;
    if (sqlite3_open_v2(file.c_str(), &db.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        Fail(file, "cannot be opened");
    // A plain BEGIN is deferred: the snapshot starts with the first SELECT and lasts until the
    // connection closes. Nothing is written, so there is no COMMIT.
    sqlite3_exec(db.db, "BEGIN", nullptr, nullptr, nullptr);
    ContentHash hash;
    {
        Stmt v;
        Prepare(db.db, v, "PRAGMA user_version", file);
        if (sqlite3_step(v.s) == SQLITE_ROW) r.fileSchema = sqlite3_column_int(v.s, 0);
    }
    {
        Stmt c;
        Prepare(db.db, c, "SELECT name, method, run_outcome, created FROM container WHERE id = 1", file);
        if (sqlite3_step(c.s) != SQLITE_ROW) Fail(file, "no container record");
        r.containerName = Text(c.s, 0);
        r.method = Text(c.s, 1);
        r.created = Text(c.s, 3);
        // Which fields are hashed, and in which order, decides the derived identifier; a change
        // here would give the same file another name.
        for (int i = 0; i < 4; ++i) hash.Add(Text(c.s, i));
    }
    Stmt has;
    // Preparing a SELECT on a missing table is an error, so the schema is asked first.
    // hasMethodParams keeps a missing row apart from an empty text.
    Prepare(db.db, has, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'method_params'", file);
    if (sqlite3_step(has.s) == SQLITE_ROW && sqlite3_column_int(has.s, 0) > 0) {
        Stmt p;
        Prepare(db.db, p, "SELECT params FROM method_params WHERE id = 1", file);
        if (sqlite3_step(p.s) == SQLITE_ROW) {
            r.hasMethodParams = true;
            r.methodParams = Text(p.s, 0);
            hash.Add(r.methodParams);
        }
    }
    // Both tables have the same shape, so one loop fills both lists. ORDER BY fixes the order in
    // which the texts reach the hash.
    for (auto [sql, out] : {std::pair{"SELECT idx, props FROM inst_props ORDER BY idx", &r.instProps},
                            std::pair{"SELECT idx, curve FROM corrections ORDER BY idx", &r.corrections}}) {
        Stmt s;
        Prepare(db.db, s, sql, file);
        while (sqlite3_step(s.s) == SQLITE_ROW) {
            out->push_back({sqlite3_column_int(s.s, 0), Text(s.s, 1)});
            hash.Add(out->back().text);
        }
    }
    {
        Stmt s;
        Prepare(db.db, s, "SELECT res_type, sample_no, id, name, info, done FROM samples ORDER BY res_type, sample_no",
                file);
        while (sqlite3_step(s.s) == SQLITE_ROW) {
            SampleRow row{sqlite3_column_int(s.s, 0), sqlite3_column_int(s.s, 1), sqlite3_column_int(s.s, 2),
                          Text(s.s, 3), Text(s.s, 4), sqlite3_column_int(s.s, 5) != 0};
            // Numbers are hashed as they lie in memory, so widening one of these fields would also
            // change derived identifiers.
            hash.Add(&row.resType, sizeof row.resType);
            hash.Add(&row.sampleNo, sizeof row.sampleNo);
            hash.Add(&row.id, sizeof row.id);
            hash.Add(row.name);
            hash.Add(row.info);
            r.samples.push_back(std::move(row));
        }
    }
    {
        Stmt s;
        Prepare(db.db, s, "SELECT key, value FROM vals ORDER BY key", file);
        int rc;
        while ((rc = sqlite3_step(s.s)) == SQLITE_ROW) {
            ValueRow row{sqlite3_column_int64(s.s, 0), std::nullopt};
            // sqlite3_column_double returns 0 for NULL, so the type is asked first to keep "no
            // value" apart from a measured 0.
            if (sqlite3_column_type(s.s, 1) != SQLITE_NULL) row.value = sqlite3_column_double(s.s, 1);
            hash.Add(&row.key, sizeof row.key);
            if (row.value) hash.Add(&*row.value, sizeof(double));
            r.values.push_back(row);
        }
        // A read error ends the loop just as the last row does; only SQLITE_DONE says that the
        // values are complete.
        if (rc != SQLITE_DONE) Fail(file, std::string("damaged (") + sqlite3_errmsg(db.db) + ")");
    }
    // The hash is used only when the file names no run. The same content gives the same identifier
    // on a second reading, and derivedRunId tells where it came from.
    if (r.runId.empty()) {
        r.runId = hash.Uuid();
        r.derivedRunId = true;
    }
    return r;
}

void WriteResultsFile(const RunRecord& run, const std::filesystem::path& file) {
    try {
        // The file with this program's own schema, then the rows as they were.
        auto data = kx::AcqData::Create(file, run.containerName);
        data->Commit();
    } catch (const ax::Failure& f) {
        throw StoreError(f.Description());
    }
    Db db;
    if (sqlite3_open_v2(file.c_str(), &db.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        Fail(file, "cannot be opened");
    auto exec = [&](const char* sql) {
        if (sqlite3_exec(db.db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            Fail(file, std::string("cannot be written (") + sqlite3_errmsg(db.db) + ")");
    };
    // A copy for reading only: it needs no durability.
    exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=OFF; BEGIN; DELETE FROM method_params; DELETE FROM run;");
    // SQLITE_STATIC makes SQLite use the caller's bytes without a copy, so the string must live
    // until Step has run. The members of run do; a temporary would not.
    auto text = [](Stmt& s, int i, const std::string& t) { sqlite3_bind_text(s.s, i, t.data(), static_cast<int>(t.size()), SQLITE_STATIC); };
    {
        Stmt c;
        // Relies on the row with id 1 being there already: an UPDATE that matches no row reports
        // no error.
        Prepare(db.db, c, "UPDATE container SET name = ?, method = ?, run_outcome = ?, created = ? WHERE id = 1", file);
        text(c, 1, run.containerName);
        text(c, 2, run.method);
        text(c, 3, run.outcome);
        text(c, 4, run.created);
        Step(db.db, c, file);
    }
    if (run.hasMethodParams) {
        Stmt p;
        Prepare(db.db, p, "INSERT INTO method_params(id, params) VALUES (1, ?)", file);
        text(p, 1, run.methodParams);
        Step(db.db, p, file);
    }
    {
        Stmt p;
        // The fixed id 1 is free because the opening statements emptied this table and
        // method_params.
        Prepare(db.db, p, "INSERT INTO run(id, run_id) VALUES (1, ?)", file);
        text(p, 1, run.runId);
        Step(db.db, p, file);
    }
    for (auto [sql, rows] : {std::pair{"INSERT INTO inst_props(idx, props) VALUES (?, ?)", &run.instProps},
                             std::pair{"INSERT INTO corrections(idx, curve) VALUES (?, ?)", &run.corrections}}) {
        Stmt s;
        Prepare(db.db, s, sql, file);
        for (const auto& row : *rows) {
            sqlite3_bind_int(s.s, 1, row.idx);
            text(s, 2, row.text);
            Step(db.db, s, file);
        }
    }
    {
        Stmt s;
        Prepare(db.db, s, "INSERT INTO samples(res_type, sample_no, id, name, info, done) VALUES (?, ?, ?, ?, ?, ?)",
                file);
        for (const auto& row : run.samples) {
            sqlite3_bind_int(s.s, 1, row.resType);
            sqlite3_bind_int(s.s, 2, row.sampleNo);
            sqlite3_bind_int(s.s, 3, row.id);
            text(s, 4, row.name);
            text(s, 5, row.info);
            sqlite3_bind_int(s.s, 6, row.done ? 1 : 0);
            Step(db.db, s, file);
        }
    }
    {
        // Many rows a statement: the values are most of the file.
        constexpr size_t kRows = 128;
        // The text ends up with 128 pairs, thus 256 parameters. Row k has its key at 2k + 1 and
        // its value at 2k + 2: 1 and 2 for the first row, 255 and 256 for the last.
        std::string many = "INSERT INTO vals(key, value) VALUES (?, ?)";
        for (size_t i = 1; i < kRows; ++i) many += ",(?, ?)";
        Stmt batch, one;
        Prepare(db.db, batch, many.c_str(), file);
        Prepare(db.db, one, "INSERT INTO vals(key, value) VALUES (?, ?)", file);
        auto bind = [](Stmt& s, int at, const ValueRow& row) {
            sqlite3_bind_int64(s.s, at, row.key);
            if (row.value) sqlite3_bind_double(s.s, at + 1, *row.value);
            else sqlite3_bind_null(s.s, at + 1);
        };
        size_t at = 0;
        // 300 values make two batches, which leaves at = 256, and the loop below writes the other
        // 44 one by one. Fewer than 128 skip the batches.
        for (; at + kRows <= run.values.size(); at += kRows) {
            for (size_t k = 0; k < kRows; ++k) bind(batch, static_cast<int>(2 * k + 1), run.values[at + k]);
            Step(db.db, batch, file);
        }
        for (; at < run.values.size(); ++at) {
            bind(one, 1, run.values[at]);
            Step(db.db, one, file);
        }
    }
    // A failure before this point closes the connection with the transaction open, so none of the
    // rows above stay in the file.
    exec("COMMIT;");
}

}  // namespace store
