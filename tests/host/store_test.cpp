// The shared results store as a user drives it: ombrel pushing real results files of runs on
// drav-server into a PostgreSQL server of the test's own, and reading them back from there.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstring>
#include <map>
#include <regex>

#include "tests/host/PgServer.h"

using namespace hosttest;

namespace {

// One server for the whole program; its runs are told apart by their run ids.
PgServer* gPg = nullptr;

class PgEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (PgServer::Missing().empty()) gPg = new PgServer();
    }
    void TearDown() override {
        delete gPg;
        gPg = nullptr;
    }
};
[[maybe_unused]] auto* const gEnv = ::testing::AddGlobalTestEnvironment(new PgEnvironment);

#define NEED_SERVER()                                            \
    do {                                                         \
        if (!gPg) GTEST_SKIP() << PgServer::Missing();           \
    } while (0)

// Everything a store test needs: a folder, a drav-server, the user's configuration in the folder,
// a store initialised once, and one finished run of a small spectral sweep.
class Store : public ::testing::Test {
protected:
    void SetUp() override {
        NEED_SERVER();
        setenv("XDG_CONFIG_HOME", (mDir / "config").c_str(), 1);
        mServer = std::make_unique<Server>(mDir);
        static bool init = false;
        if (!init) {
            auto first = Ombrel({"store", "init", gPg->Url()});
            ASSERT_EQ(first.status, 0) << first.err;
            auto again = Ombrel({"store", "init", gPg->Url()});
            ASSERT_EQ(again.status, 0) << again.err;
            EXPECT_NE(again.out.find("nothing to change"), std::string::npos) << again.out;
            init = true;
        }
        auto made = Ombrel({"method", "new", "--module", "spectral", "--set", "WLStart=400", "--set", "WLEnd=440",
                            "--set", "WLStep=2", "--set", "WLSpeed=1200", "--sweep", "ExWl:340:350:10", "-o",
                            (mDir / "m.json").string()});
        ASSERT_EQ(made.status, 0) << made.err;
    }
    void TearDown() override { unsetenv("PGPASSWORD"); }

    Outcome Ombrel(std::vector<std::string> args) { return RunProgram(mDir, "ombrel", std::move(args)); }
    // A finished run in a new file; its run id.
    std::string RunTo(const std::string& name, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"run", (mDir / "m.json").string(), "-o", (mDir / name).string(), "--sample",
                                      "Quinine " + name, "--speed", "max"};
        args.insert(args.end(), extra.begin(), extra.end());
        last = Ombrel(args);
        EXPECT_EQ(last.status, 0) << last.err;
        return RunIdOf(mDir / name);
    }
    static std::string RunIdOf(const fs::path& file) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* s = nullptr;
        std::string id;
        if (sqlite3_prepare_v2(db, "SELECT run_id FROM run", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            id = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        sqlite3_close_v2(db);
        return id;
    }
    static void Sql(const fs::path& file, const char* sql) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        char* err = nullptr;
        sqlite3_exec(db, sql, nullptr, nullptr, &err);
        EXPECT_EQ(err, nullptr) << err;
        sqlite3_free(err);
        sqlite3_close_v2(db);
    }
    static std::string Count(const std::string& table, const std::string& runId);

    TempDir mDir;
    std::unique_ptr<Server> mServer;
    Outcome last;
};

std::map<int64_t, std::string> FileValues(const fs::path& file) {
    std::map<int64_t, std::string> out;
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT key, value FROM vals", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
        char buf[40] = "NULL";
        if (sqlite3_column_type(s, 1) != SQLITE_NULL) std::snprintf(buf, sizeof buf, "%a", sqlite3_column_double(s, 1));
        out[sqlite3_column_int64(s, 0)] = buf;
    }
    sqlite3_finalize(s);
    sqlite3_close_v2(db);
    return out;
}

std::map<int64_t, std::string> StoreValues(const std::string& runId) {
    std::map<int64_t, std::string> out;
    PGconn* c = PQconnectdb(gPg->Url().c_str());
    PQclear(PQexec(c, "SET extra_float_digits = 3"));
    const char* p[] = {runId.c_str()};
    PGresult* r = PQexecParams(c,
                               "SELECT c.curve_key + c.first_point + u.n - 1, u.v::text FROM ombrel.curves c, "
                               "unnest(c.vals) WITH ORDINALITY AS u(v, n) WHERE c.run_id = $1 AND u.v IS NOT NULL",
                               1, nullptr, p, nullptr, nullptr, 0);
    for (int i = 0; i < PQntuples(r); ++i) {
        char buf[40] = "NULL";
        if (std::strcmp(PQgetvalue(r, i, 1), "NaN") != 0) std::snprintf(buf, sizeof buf, "%a", std::strtod(PQgetvalue(r, i, 1), nullptr));
        out[std::strtoll(PQgetvalue(r, i, 0), nullptr, 10)] = buf;
    }
    PQclear(r);
    PQfinish(c);
    return out;
}

}  // namespace

// The rows of a table of the run, or for "vals" the values in its curves.
std::string Store::Count(const std::string& table, const std::string& runId) {
    if (table == "vals") return std::to_string(StoreValues(runId).size());
    return gPg->Admin("SELECT count(*) FROM ombrel." + table + " WHERE run_id = '" + runId + "'", "lab");
}

TEST_F(Store, APushedRunReadsBackExactlyAndOnlyOnce) {
    const std::string id = RunTo("r.sqlite");
    ASSERT_EQ(id.size(), 36u);
    const std::string file = (mDir / "r.sqlite").string();
    auto push = Ombrel({"results", "push", file, "--to", gPg->Url()});
    ASSERT_EQ(push.status, 0) << push.err;
    EXPECT_NE(push.out.find("as run " + id), std::string::npos) << push.out;
    auto again = Ombrel({"results", "push", file, "--to", gPg->Url()});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("already in the store"), std::string::npos) << again.out;
    EXPECT_EQ(gPg->Admin("SELECT count(*) FROM ombrel.runs WHERE run_id = '" + id + "'", "lab"), "1");

    // Every value, bit for bit, NaN as NULL.
    const auto values = FileValues(file);
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(StoreValues(id), values);

    // The readers give the same from the store as from the file.
    const std::string ref = gPg->Url() + "#" + id;
    for (const std::string format : {"tsv", "long"}) {
        auto fromFile = Ombrel({"results", "export", file, "--format", format, "--no-header", "-o", "-"});
        auto fromStore = Ombrel({"results", "export", ref, "--format", format, "--no-header", "-o", "-"});
        ASSERT_EQ(fromStore.status, 0) << fromStore.err;
        EXPECT_EQ(fromStore.out, fromFile.out) << format;
    }
    auto shown = Ombrel({"results", "show", ref});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("Quinine r.sqlite"), std::string::npos) << shown.out;
    auto plot = Ombrel({"results", "plot", ref, "-o", (mDir / "c.png").string()});
    EXPECT_EQ(plot.status, 0) << plot.err;
    EXPECT_TRUE(fs::exists(mDir / "c.png"));
    auto eem = Ombrel({"eem", ref, "-o", (mDir / "e.csv").string()});
    auto eemFile = Ombrel({"eem", file, "-o", (mDir / "f.csv").string()});
    ASSERT_EQ(eem.status, 0) << eem.err;
    EXPECT_EQ(ReadFile(mDir / "e.csv"), ReadFile(mDir / "f.csv"));
    EXPECT_FALSE(fs::exists(mDir / "run.sqlite"));

    // Listed with its instrument, method and sample, and found by the filters.
    auto list = Ombrel({"results", "list", "--from", gPg->Url(), "--sample", "quinine R.SQLITE", "--instrument", "sim-0001"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find(id), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("completed"), std::string::npos) << list.out;
    auto none = Ombrel({"results", "list", "--from", gPg->Url(), "--sample", "no such sample", "--since", "2000-01-01"});
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out.find(id), std::string::npos) << none.out;
}

TEST_F(Store, CarelessInputIsRefusedBeforeAnythingIsWritten) {
    const std::string id = RunTo("r.sqlite");
    const fs::path file = mDir / "r.sqlite";
    auto copy = [&](const std::string& name, const char* sql) {
        fs::copy_file(file, mDir / name);
        if (sql) Sql(mDir / name, sql);
        return (mDir / name).string();
    };
    const std::string unended = copy("unended.sqlite", "UPDATE container SET run_outcome = ''");
    const std::string hostile = copy("hostile.sqlite", "CREATE TRIGGER t AFTER INSERT ON vals BEGIN SELECT 1; END");
    const std::string old = copy("old.sqlite", "DROP TABLE run; PRAGMA user_version = 1");
    const std::string cut = copy("cut.sqlite", nullptr);
    fs::resize_file(cut, fs::file_size(cut) / 2);
    const std::string noServer = "postgresql:///lab?host=" + (mDir / "nowhere").string();
    gPg->Admin("CREATE DATABASE empty");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{"results", "push", unended, "--to", gPg->Url()}, 2, "has not ended"},
        {{"results", "push", hostile, "--to", gPg->Url()}, 2, "wrong schema"},
        {{"results", "push", cut, "--to", gPg->Url()}, 2, "cut.sqlite"},
        {{"results", "push", file.string(), "--to", noServer}, 1, "cannot reach the store"},
        {{"results", "push", file.string(), "--to", gPg->Url("ombrel_admin", "empty")}, 2, "store init"},
        {{"results", "push", file.string(), "--to", "postgresql://ombrel_admin:s3cret@localhost/lab"}, 2, "~/.pgpass"},
        {{"results", "push", file.string(), "--to", "host=/x password=s3cret dbname=lab"}, 2, "PGPASSWORD"},
        {{"results", "push", file.string()}, 2, "--to"},
        {{"results", "export", gPg->Url() + "#not-a-run", "-o", "-"}, 2, "not a run id"},
        {{"results", "show", gPg->Url() + "#00000000-0000-4000-8000-000000000000"}, 2, "no such run"},
        {{"results", "list", "--from", noServer}, 1, "cannot reach the store"},
        {{"results", "list", file.string(), "--method", "x"}, 2, "--from"},
        {{"run", (mDir / "m.json").string(), "-o", (mDir / "x.sqlite").string(), "--push", "postgresql://u:s3cret@h/lab"}, 2, "~/.pgpass"},
    };
    for (const auto& c : cases) {
        auto r = Ombrel(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1] << " " << c.args.back() << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ((r.out + r.err).find("s3cret"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(mDir / "x.sqlite"));
    EXPECT_EQ(gPg->Admin("SELECT count(*) FROM ombrel.runs WHERE run_id = '" + id + "'", "lab"), "0");

    // A folder: what is finished goes in, what is not is named and left out.
    auto all = Ombrel({"results", "push", "--all", mDir.Path().string(), "--to", gPg->Url()});
    EXPECT_EQ(all.status, 2) << all.err;
    EXPECT_NE(all.out.find("r.sqlite: pushed"), std::string::npos) << all.out;
    EXPECT_NE(all.err.find("unended.sqlite: the run has not ended"), std::string::npos) << all.err;
    // A file from before runs had identifiers gets one from its content: pushed once as well.
    EXPECT_NE(all.out.find("old.sqlite: pushed"), std::string::npos) << all.out;
    auto oldAgain = Ombrel({"results", "push", old, "--to", gPg->Url()});
    EXPECT_EQ(oldAgain.status, 0) << oldAgain.err;
    EXPECT_NE(oldAgain.out.find("already in the store"), std::string::npos) << oldAgain.out << all.out << all.err;
    EXPECT_EQ(oldAgain.out.find(id), std::string::npos) << oldAgain.out;
    EXPECT_NE(all.err.find("hostile.sqlite"), std::string::npos) << all.err;
    EXPECT_EQ(Count("vals", id), std::to_string(FileValues(file).size()));
}

TEST_F(Store, AStoreThatGoesAwayLosesNothingAndTakesItLater) {
    // Down when the run ends: the run succeeds and its push waits.
    gPg->Stop();
    const std::string pending = RunTo("pending.sqlite", {"--push", gPg->Url()});
    EXPECT_NE(last.err.find("the push is pending"), std::string::npos) << last.err;
    gPg->Start();

    // Down in the middle of a push: nothing of it stays.
    const std::string cut = RunTo("cut.sqlite");
    PGconn* blocker = PQconnectdb(gPg->Url().c_str());
    PGresult* locked = PQexec(blocker, "BEGIN; LOCK TABLE ombrel.curves IN ACCESS EXCLUSIVE MODE");
    ASSERT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK) << PQerrorMessage(blocker);
    PQclear(locked);
    const pid_t push = Spawn({(BinDir() / "ombrel").string(), "results", "push", (mDir / "cut.sqlite").string(), "--to",
                              gPg->Url()},
                             mDir / "push.out", mDir / "push.err");
    for (int i = 0; i < 500; ++i) {
        if (gPg->Admin("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'") != "0") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    gPg->Stop();
    PQfinish(blocker);
    EXPECT_EQ(Wait(push, 60), 1) << ReadFile(mDir / "push.err");
    gPg->Start();
    EXPECT_EQ(gPg->Admin("SELECT count(*) FROM ombrel.runs WHERE run_id = '" + cut + "'", "lab"), "0");
    EXPECT_EQ(Count("vals", cut), "0");

    auto retry = Ombrel({"results", "push", "--pending"});
    ASSERT_EQ(retry.status, 0) << retry.err;
    EXPECT_NE(retry.out.find("as run " + pending), std::string::npos) << retry.out;
    EXPECT_EQ(Count("vals", pending), std::to_string(FileValues(mDir / "pending.sqlite").size()));
    auto nothing = Ombrel({"results", "push", "--pending"});
    EXPECT_NE(nothing.out.find("no pushes pending"), std::string::npos) << nothing.out;
    auto again = Ombrel({"results", "push", (mDir / "cut.sqlite").string(), "--to", gPg->Url()});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(Count("vals", cut), std::to_string(FileValues(mDir / "cut.sqlite").size()));
}

TEST_F(Store, TwoHostsPushingAtOnceStoreEachRunOnce) {
    const std::string a = RunTo("a.sqlite"), b = RunTo("b.sqlite");
    std::vector<pid_t> pids;
    for (const char* f : {"a.sqlite", "a.sqlite", "b.sqlite", "a.sqlite"}) {
        const int n = static_cast<int>(pids.size());
        pids.push_back(Spawn({(BinDir() / "ombrel").string(), "results", "push", (mDir / f).string(), "--to", gPg->Url()},
                             mDir / ("p" + std::to_string(n) + ".out"), mDir / ("p" + std::to_string(n) + ".err")));
    }
    std::string outs;
    for (size_t i = 0; i < pids.size(); ++i) {
        EXPECT_EQ(Wait(pids[i], 60), 0) << ReadFile(mDir / ("p" + std::to_string(i) + ".err"));
        outs += ReadFile(mDir / ("p" + std::to_string(i) + ".out"));
    }
    EXPECT_EQ(std::count(outs.begin(), outs.end(), '\n'), 4) << outs;
    EXPECT_EQ(gPg->Admin("SELECT count(*) FROM ombrel.runs WHERE run_id IN ('" + a + "', '" + b + "')", "lab"), "2");
    EXPECT_EQ(Count("vals", a), std::to_string(FileValues(mDir / "a.sqlite").size()));
    size_t already = 0;
    for (size_t at = outs.find("already in the store"); at != std::string::npos; at = outs.find("already in the store", at + 1))
        ++already;
    EXPECT_EQ(already, 2u) << outs;
}

// The roles of docs/shared-store.md, with passwords from PGPASSWORD.
TEST_F(Store, TheWriterOnlyAddsItsOwnRunsAndTheReaderOnlyReads) {
    static bool made = false;
    if (!made) {
        const std::string doc = ReadFile(fs::path(KX_SOURCE_DIR) / "docs" / "shared-store.md");
        const size_t from = doc.find("```sql", doc.find("<!-- roles-sql -->")) + 6;
        std::string sql = doc.substr(from, doc.find("```", from) - from);
        sql = std::regex_replace(sql, std::regex("choose-one"), "pw-of-the-test");
        gPg->Admin(sql, "lab");
        gPg->Admin("CREATE ROLE ombrel_writer_other LOGIN PASSWORD 'pw-of-the-test' IN ROLE ombrel_writers", "lab");
        gPg->Admin("CREATE POLICY writer_other ON ombrel.runs FOR INSERT TO ombrel_writer_other WITH CHECK (instrument_id = 'OTHER-1')", "lab");
        made = true;
    }
    const std::string id = RunTo("r.sqlite");
    const std::string file = (mDir / "r.sqlite").string();
    setenv("PGPASSWORD", "pw-of-the-test", 1);
    auto reader = Ombrel({"results", "push", file, "--to", gPg->Url("ombrel_reader")});
    EXPECT_EQ(reader.status, 2) << reader.err;
    EXPECT_NE(reader.err.find("permission denied"), std::string::npos) << reader.err;
    auto other = Ombrel({"results", "push", file, "--to", gPg->Url("ombrel_writer_other")});
    EXPECT_EQ(other.status, 2) << other.err;
    EXPECT_NE(other.err.find("row-level security"), std::string::npos) << other.err;
    EXPECT_EQ(Count("runs", id), "0");

    auto writer = Ombrel({"results", "push", file, "--to", gPg->Url("ombrel_writer_sim0001")});
    ASSERT_EQ(writer.status, 0) << writer.err;
    auto twice = Ombrel({"results", "push", file, "--to", gPg->Url("ombrel_writer_sim0001")});
    EXPECT_EQ(twice.status, 0) << twice.err;
    EXPECT_NE(twice.out.find("already in the store"), std::string::npos) << twice.out;
    // Nor can a writer add rows to a run another writer added.
    EXPECT_THROW(PgServer::Query(gPg->Url("ombrel_writer_other"),
                                 "INSERT INTO ombrel.samples VALUES ('" + id + "', 3, 99, 99, 'forged', '{}', true)"),
                 std::runtime_error);
    EXPECT_EQ(gPg->Admin("SELECT count(*) FROM ombrel.samples WHERE run_id = '" + id + "' AND sample_no = 99", "lab"), "0");
    auto writerReads = Ombrel({"results", "list", "--from", gPg->Url("ombrel_writer_sim0001")});
    EXPECT_EQ(writerReads.status, 2) << writerReads.out;
    EXPECT_NE(writerReads.err.find("permission denied"), std::string::npos) << writerReads.err;

    auto list = Ombrel({"results", "list", "--from", gPg->Url("ombrel_reader")});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find(id), std::string::npos) << list.out;
    auto exported = Ombrel({"results", "export", gPg->Url("ombrel_reader") + "#" + id, "-o", "-"});
    EXPECT_EQ(exported.status, 0) << exported.err;
    unsetenv("PGPASSWORD");
    auto noPassword = Ombrel({"results", "list", "--from", gPg->Url("ombrel_reader")});
    EXPECT_EQ(noPassword.status, 1) << noPassword.err;
    EXPECT_NE(noPassword.err.find("password"), std::string::npos) << noPassword.err;
    for (const auto* o : {&reader, &other, &writer, &twice, &writerReads, &list, &exported})
        EXPECT_EQ((o->out + o->err).find("pw-of-the-test"), std::string::npos);
}
