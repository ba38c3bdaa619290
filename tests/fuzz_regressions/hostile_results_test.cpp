// Results files from outside. One holding a trigger used to open, and the trigger then ran with
// the container's own writes (here it renames the container and empties the values); one whose
// table was an endless view stalled every reader at full CPU; reading a file used to convert it
// to WAL.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/framework/AcqData.h"
#include "platform/framework/ErrorService.h"

namespace {
namespace fs = std::filesystem;

// Reads the file through plain SQLite, not AcqData, so a check does not depend on the code under
// test. Gives the first column of the first row as text, or an empty string when opening,
// preparing or stepping yields no row.
std::string Query(const fs::path& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_stmt* s = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    // A failed open can still leave a handle to close, and both calls accept null, so the clean-up
    // runs on every path.
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

// A file with one sample and one value, 1.0. The process id keeps parallel runs apart, but the
// same tag gives the same path again, so a caller removes the file before the next use. The
// AcqData is released on return, before plain SQLite touches the file.
fs::path GoodFile(const std::string& tag) {
    const fs::path path = fs::temp_directory_path() / ("kx-hostile-" + std::to_string(::getpid()) + "-" + tag + ".kxr");
    auto d = kx::AcqData::Create(path, "run", true);
    kx::SampleInfo info;
    d->AddSample(1, 1, info);
    kx::DataVector v;
    v.Values() = {1.0};
    d->StoreValue(1, 1, 1, 1, v, 0);
    d->SetDone1(1, true);
    return path;
}

// Changes the file behind AcqData's back. sqlite3_exec runs a whole list of statements, so one
// case can rename a table and put a view in its place. A failed ASSERT_EQ leaves just this helper,
// not the calling test.
void Sql(const fs::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

void Remove(const fs::path& path) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(path.string() + suffix, ec);
}

std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Opens and reads the file in a child: a stalled reader is killed after a while and counts as a
// failure. The child's status: 0 refused with the expected text, 1 opened, 2 refused otherwise.
int OpenInChild(const fs::path& path, const std::string& expected) {
    pid_t child = ::fork();
    if (child == 0) {
        try {
            // The child leaves through _exit, so it neither runs the parent's exit handlers nor
            // writes out buffers copied by the fork.
            auto d = kx::AcqData::Open(path);
            kx::DataVector x, y;
            // Opening may succeed and the stall come only with the first read, so a curve is read
            // as well.
            if (d->Count1() > 0) d->GetCurve(1, 1, 1, x, y);
            ::_exit(1);
        } catch (const ax::Failure& f) {
            ::_exit(f.Number() == kx::ErrorService::Instance().NumberOf("Files", "BadResultsFile") &&
                            f.Description().find(expected) != std::string::npos
                        ? 0
                        : 2);
        }
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child ended by a signal of its own, such as a crash, gives -1 just like a stalled one.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HostileResults, AFileWithObjectsOfItsOwnIsRefusedAtOnce) {
    struct Case {
        const char* name;
        const char* sql;
        const char* expected;
    };
    // The recursive views have no end condition: idx runs 1, 2, 3 and on, so a query that reads to
    // the last row never returns. The other four cases add one harmless column or object each and
    // must be refused too.
    const Case cases[] = {
        {"endless view for a table",
         "ALTER TABLE inst_props RENAME TO ip0; CREATE VIEW inst_props AS WITH RECURSIVE r(idx, props) AS "
         "(SELECT 1, '[]' UNION ALL SELECT idx + 1, props FROM r) SELECT idx, props FROM r;",
         "wrong schema"},
        {"endless view for the corrections",
         "DROP TABLE corrections; CREATE VIEW corrections AS WITH RECURSIVE r(idx, curve) AS "
         "(SELECT 1, '{}' UNION ALL SELECT idx + 1, curve FROM r) SELECT idx, curve FROM r;",
         "view corrections"},
        {"a column of its own", "ALTER TABLE samples ADD COLUMN note TEXT;", "table samples"},
        {"a view of its own", "CREATE VIEW extra AS SELECT 1;", "view extra"},
        {"an index of its own", "CREATE INDEX by_value ON vals(value);", "index by_value"},
        {"a table of its own", "CREATE TABLE notes(t TEXT);", "table notes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = GoodFile("objects");
        Sql(path, c.sql);
        EXPECT_EQ(OpenInChild(path, c.expected), 0) << "-1: the reader stalled, 1: opened, 2: another refusal";
        Remove(path);
    }
}

// A read opens the file read-only and changes nothing: no conversion of a rollback-journal file
// to WAL, no byte of the file changed.
TEST(HostileResults, ReadingAFileChangesNothingInIt) {
    const fs::path path = GoodFile("journal");
    Sql(path, "PRAGMA journal_mode=DELETE;");
    const std::string before = Bytes(path);
    // Byte 18 of an SQLite header is the write version: 1 for a rollback journal, 2 for WAL.
    // Without this check the test could start from a WAL file and prove nothing about conversion.
    ASSERT_EQ(before[18], 1) << "a rollback-journal file";
    {
        // The scope closes the file before the comparison, so anything written on closing would
        // count as well.
        auto d = kx::AcqData::Open(path);
        kx::DataVector x, y;
        d->GetCurve(1, 1, 1, x, y);
        EXPECT_EQ(d->Count1(), 1);
        kx::SampleInfo info;
        EXPECT_THROW(d->AddSample(1, 2, info), ax::Failure) << "a file opened for reading takes no writes";
    }
    EXPECT_EQ(Bytes(path), before);
    EXPECT_FALSE(fs::exists(path.string() + "-wal"));
    Remove(path);
}

// Opens for writing, since the trigger fires on an insert into samples: were the file accepted,
// AddSample would set it off. The set-up adds its own sample before the trigger exists.
TEST(HostileResults, AFileWithATriggerIsRefusedAndTheTriggerNeverRuns) {
    const fs::path path = fs::temp_directory_path() / ("kx-hostile-" + std::to_string(::getpid()) + ".kxr");
    {
        auto d = kx::AcqData::Create(path, "run", true);
        kx::SampleInfo info;
        d->AddSample(1, 1, info);
        kx::DataVector v;
        v.Values() = {1.0};
        d->StoreValue(1, 1, 1, 1, v, 0);
        d->SetDone1(1, true);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER t AFTER INSERT ON samples BEGIN "
                           "UPDATE container SET name = 'changed'; DELETE FROM vals; END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    try {
        auto d = kx::AcqData::Open(path, kx::AcqData::Access::Write);
        kx::SampleInfo info;
        d->AddSample(1, 2, info);
        ADD_FAILURE() << "a file with a trigger was opened";
    } catch (const ax::Failure& f) {
        // The schema refusals above carry the same number, so the text has to show that the
        // trigger was the reason.
        EXPECT_EQ(f.Number(), kx::ErrorService::Instance().NumberOf("Files", "BadResultsFile")) << f.Description();
        EXPECT_NE(f.Description().find("triggers"), std::string::npos) << f.Description();
    }
    // The set-up left the name "run" and one value; a trigger that ran would give "changed" and 0.
    EXPECT_EQ(Query(path, "SELECT name FROM container"), "run");
    EXPECT_EQ(Query(path, "SELECT count(*) FROM vals"), "1");
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
}

}  // namespace
