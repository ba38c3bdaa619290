// A number too large for a double ("1e400") in any JSON the framework reads from a file was let
// through as a foreign exception instead of the file's own error.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/framework/AcqData.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/InstInfo.h"

namespace {
namespace fs = std::filesystem;

class JsonNumbers : public ::testing::Test {
protected:
    // The process id keeps parallel runs apart; the folder goes after each test with all it holds.
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kx-json-numbers-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path Write(const std::string& name, const std::string& text) {
        // The unnamed stream is closed at the end of this statement, so the text is in the file
        // before a loader opens the path.
        std::ofstream(dir / name, std::ios::binary) << text;
        return dir / name;
    }

    // A real results file with one stored text replaced by sql.
    fs::path ResultsWith(const std::string& sql) {
        const fs::path path = dir / "run.kxr";
        {
            // Method and properties are stored first: an UPDATE that matches no row would succeed
            // and change nothing. The scope ends before plain SQLite opens the file.
            auto d = kx::AcqData::Create(path, "run", true);
            kx::Method m;
            m.SetName("m");
            d->SetMethod(m);
            kx::SampleInfo props;
            props.SetValue("InstSerial", "SIM-0001");
            d->SetInstProps(1, props);
        }
        sqlite3* db = nullptr;
        // EXPECT, not ASSERT, because ASSERT returns without a value and this method owes a path.
        EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
        return path;
    }

    fs::path dir;
};

// The failure of f: its number and its text.
template <class F>
std::pair<int32_t, std::string> FailureOf(F&& f) {
    // A foreign exception, or none at all, is reported here and still gives a pair, so the caller
    // goes on with the next case.
    try {
        f();
    } catch (const ax::Failure& e) {
        return {e.Number(), e.Description()};
    } catch (const std::exception& e) {
        ADD_FAILURE() << "foreign exception: " << e.what();
        return {0, e.what()};
    }
    ADD_FAILURE() << "no failure";
    return {0, ""};
}

TEST_F(JsonNumbers, ANumberTooLargeIsTheFilesOwnError) {
    auto& errors = kx::ErrorService::Instance();
    // 577.1e400 is well-formed JSON; it only exceeds the largest double, about 1.8e308. So the
    // range is at fault, not the syntax.
    const std::string method =
        R"({"format":"kx-method/1","name":"m","moduleTag":"","formatTag":"","params":[],"x":577.1e400})";
    struct Case {
        const char* name;
        // Runs inside FailureOf, so each case makes its file only when its turn comes, and a
        // failure while loading is caught there.
        std::function<void()> load;
        const char* key;
        const char* where;  // what the text must name
    };
    const Case cases[] = {
        {"method file", [&] { kx::Method::LoadFromFile(Write("m.json", method)); }, "BadMethodFile", "m.json"},
        {"method text", [&] { kx::Method::FromJson(R"({"format":"kx-method/1","v":[-1e999]})", "pasted"); },
         "BadMethodFile", "pasted"},
        {"instrument description",
         [&] { kx::InstInfo::LoadFromFile(Write("i.json", R"({"instType":"X","instSerial":"1","n":1e400})")); },
         "BadInstFile", "i.json"},
        {"method copy in a results file",
         [&] { kx::AcqData::Open(ResultsWith("UPDATE container SET method='" + method + "'")); }, "BadResultsFile",
         "method copy"},
        {"instrument properties in a results file",
         [&] { kx::AcqData::Open(ResultsWith("UPDATE inst_props SET props='[1e400]'")); }, "BadResultsFile",
         "instrument properties"},
    };
    for (const auto& c : cases) {
        const auto [number, text] = FailureOf(c.load);
        EXPECT_EQ(number, errors.NumberOf("Files", c.key)) << c.name << ": " << text;
        EXPECT_NE(text.find(c.where), std::string::npos) << c.name << ": " << text;
        // The short texts above could be refused for other reasons, such as absent fields; this
        // check ties the failure to the number.
        EXPECT_NE(text.find("number overflow"), std::string::npos) << c.name << ": " << text;
    }
}

}  // namespace
