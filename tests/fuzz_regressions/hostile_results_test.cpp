// A results file from outside that holds a trigger: opening it used to succeed, and the trigger
// then ran with the container's own writes (here it renames the container and empties the values).

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>

#include "platform/framework/AcqData.h"
#include "platform/framework/ErrorService.h"

namespace {
namespace fs = std::filesystem;

std::string Query(const fs::path& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_stmt* s = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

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
        auto d = kx::AcqData::Open(path);
        kx::SampleInfo info;
        d->AddSample(1, 2, info);
        ADD_FAILURE() << "a file with a trigger was opened";
    } catch (const ax::Failure& f) {
        EXPECT_EQ(f.Number(), kx::ErrorService::Instance().NumberOf("Files", "BadResultsFile")) << f.Description();
        EXPECT_NE(f.Description().find("triggers"), std::string::npos) << f.Description();
    }
    EXPECT_EQ(Query(path, "SELECT name FROM container"), "run");
    EXPECT_EQ(Query(path, "SELECT count(*) FROM vals"), "1");
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
}

}  // namespace
