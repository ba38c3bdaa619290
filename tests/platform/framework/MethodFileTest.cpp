/*
 * Saves methods to JSON files, loads them back and checks that nothing is lost, that damaged or
 * oversized files are refused with a useful message, and that a failed save does no harm.
 * FullMethod builds the richest method; the round trip, clone, damage and save tests all start
 * from it, so a change there can alter the text and positions they expect. Each test works in a
 * temporary folder of its own. Method positions count from 1, while the paths in error messages
 * count from 0.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/framework/AppService.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/Method.h"
#include "platform/framework/RunService.h"

namespace kx {
namespace {
namespace fs = std::filesystem;

class MethodFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep tests that run in parallel from sharing, or
        // deleting, each other's files.
        dir = fs::temp_directory_path() / ("kx-method-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path Write(const std::string& name, const std::string& text) {
        fs::path p = dir / name;
        // Binary mode writes the bytes unchanged, which the damaged samples with line ends and
        // zero bytes rely on. The stream closes at the end of the statement, so the file is
        // complete when p is returned.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    fs::path dir;
};

ParamDescPtr Desc(std::string key, int32_t type) {
    auto d = std::make_shared<ParamDesc>(key, type, key + " caption", "nm", ControlType::Choice, "0.00",
                                         "{Excitation;Emission}", "about " + key, true, true, true);
    // The constructor has no argument for this flag, so it is set separately to a value the round
    // trip can tell from the default.
    d->SetSetupFlag(false);
    return d;
}

// Every field the file holds, each with a value that differs from its default.
MethodPtr FullMethod() {
    auto m = std::make_shared<Method>();
    m->SetName("Sweep \"quoted\" ü");
    m->SetModuleTag("Ombrel3D");
    m->SetFormatTag("DRAVOmbrel3D:1.00.00");
    m->Params()->AddEntry(Desc("ScanType", DataType::Text), "Emission");
    m->Params()->AddEntry(Desc("WLStart", DataType::Double), 400.0);
    m->Params()->AddEntry(Desc("Count", DataType::Long), int32_t{7});
    m->Params()->AddEntry(Desc("Flag", DataType::Boolean), true);
    m->Params()->AddEntry(Desc("Validated", DataType::Date), ax::Date::FromIso8601("2025-03-04T05:06:07"));
    m->Params()->AddEntry(Desc("Empty", DataType::Empty), Variant());
    m->Params()->AddEntry(Desc("Whole", DataType::Double), 350.0);  // a double with no fraction stays a double
    // Counts are set before the entries they make room for; results, tables, columns, rows, views
    // and instruments below follow the same order.
    m->SetResultCount(2);
    auto r = std::make_shared<ResultDef>("Int", DataType::Double, "Int", "#", "intensity");
    r->SetFlag(1);
    m->SetResultDef(1, r);
    m->SetResultDef(2, std::make_shared<ResultDef>("Temp", DataType::Double, "Temp", "°C", ""));
    m->SetSetting("AutoLamp", SettingKind::Boolean, true);
    m->SetSetting("Speed", SettingKind::Double, 1200.5);
    m->SetSetting("Mode", SettingKind::Text, "Flexible");
    m->SetSetting("Rows", SettingKind::Long, int32_t{3});
    m->SetTableCount(2);
    m->SetColCount(1, 1);
    m->SetColParam(1, 1, Desc("WL", DataType::Double));
    m->SetRowCount(1, 3);
    // Fills the rows with 400.5, 401.0 and 401.5. Arguments run table, column, row.
    for (int32_t r = 1; r <= 3; ++r) m->SetCell(1, 1, r, 400.0 + 0.5 * r);
    m->SetColCount(2, 2);
    m->SetColParam(2, 1, Desc("ExWl", DataType::Double));
    m->SetColParam(2, 2, Desc("EmFilter", DataType::Text));
    m->SetRowCount(2, 2);
    m->SetCell(2, 1, 1, 350.0);
    m->SetCell(2, 2, 1, "UG1");
    // A whole number in a Double column checks that a cell keeps its own value type rather than
    // taking the column's. Column 2 of this row stays unset, to cover an empty cell.
    m->SetCell(2, 1, 2, int32_t{360});
    auto& run = RunService::Instance();
    auto format = std::make_shared<GraphFormat>();
    format->At(1) = {true, 400, 600, false, true, "WL", "nm", "0.0"};
    format->At(2) = {false, -1, 1000.25, true, false, "Int", "#", "0.0000"};
    m->SetViewCount(2);
    m->SetView(1, run.NewView("Online Result", run.NewCurveSpec("", "Acq", "Any", "WL;Int"), format, "view text"));
    // Null spec and format have to survive saving too.
    m->SetView(2, run.NewView("Empty view", nullptr, nullptr, ""));
    // Only the first of the two instruments gets properties; the second must load as an empty set,
    // not disappear.
    m->SetInstCount(2);
    auto props = std::make_shared<SampleInfo>();
    props->AddEntry(Desc("InstName", DataType::Text), "Bench 1");
    m->SetInstProps(1, props);
    return m;
}

TEST_F(MethodFile, RoundTripKeepsEveryFieldAndValueType) {
    MethodPtr m = FullMethod();
    fs::path p = dir / "m.json";
    m->SaveToFile(p);
    MethodPtr back = Method::LoadFromFile(p);
    // Equal JSON alone wouldn't reveal a field that ToJson leaves out, since it would be absent on
    // both sides. The checks below therefore read values through the accessors.
    EXPECT_EQ(back->ToJson(), m->ToJson());

    EXPECT_EQ(back->Name(), m->Name());
    EXPECT_EQ(back->FormatTag(), "DRAVOmbrel3D:1.00.00");
    ASSERT_EQ(back->ParamCount(), 7);
    EXPECT_EQ(*back->Param(1), *m->Param(1));
    EXPECT_FALSE(back->Param(1)->SetupFlag());
    EXPECT_EQ(back->ParamValue(2).Type(), ax::VarType::Double);
    EXPECT_EQ(back->ParamValue(3), Variant(int32_t{7}));
    EXPECT_EQ(back->ParamValue(4), Variant(true));
    EXPECT_EQ(back->ParamValue(5).ToDate().ToIso8601(), "2025-03-04T05:06:07");
    EXPECT_TRUE(back->ParamValue(6).IsEmpty());
    EXPECT_EQ(back->ParamValue(7), Variant(350.0));
    ASSERT_EQ(back->ResultCount(), 2);
    EXPECT_EQ(*back->GetResultDef(1), *m->GetResultDef(1));
    // Setting names are matched without regard to case. The default passed is false, so true can
    // only come from the file.
    EXPECT_EQ(back->GetSetting("autolamp", false), Variant(true));
    EXPECT_EQ(back->GetSetting("Speed", 0.0), Variant(1200.5));
    EXPECT_EQ(back->GetSetting("Rows", 0), Variant(int32_t{3}));
    EXPECT_EQ(back->RowCount(1), 3);
    EXPECT_EQ(back->Cell(1, 1, 3), Variant(401.5));
    EXPECT_EQ(back->Cell(2, 2, 1), Variant("UG1"));
    EXPECT_EQ(back->Cell(2, 1, 2), Variant(int32_t{360}));
    EXPECT_TRUE(back->Cell(2, 2, 2).IsEmpty());
    EXPECT_EQ(*back->ColParam(2, 2), *m->ColParam(2, 2));
    ASSERT_EQ(back->ViewCount(), 2);
    EXPECT_EQ(back->GetView(1)->spec->axes, "WL;Int");
    EXPECT_EQ(*back->GetView(1)->format, *m->GetView(1)->format);
    EXPECT_EQ(back->GetView(1)->text, "view text");
    EXPECT_EQ(back->GetView(2)->spec, nullptr);
    ASSERT_EQ(back->InstCount(), 2);
    EXPECT_EQ(back->InstProps(1)->Value("InstName"), Variant("Bench 1"));
    EXPECT_EQ(back->InstProps(2)->Count(), 0);
}

TEST_F(MethodFile, CloneIsDeep) {
    MethodPtr m = FullMethod();
    MethodPtr c = m->Clone();
    EXPECT_EQ(c->ToJson(), m->ToJson());
    // Changes a cell, a descriptor and a nested graph format, because the last two are reached
    // through pointers that a shallow copy would share with the original.
    c->SetCell(2, 1, 1, 999.0);
    c->Param(1)->SetCaption("x");
    c->GetView(1)->format->At(1).min = -5;
    EXPECT_EQ(m->Cell(2, 1, 1), Variant(350.0));
    EXPECT_EQ(m->Param(1)->Caption(), "ScanType caption");
    EXPECT_EQ(m->GetView(1)->format->At(1).min, 400);
}

TEST_F(MethodFile, DamagedFilesFailWithTheFileAndTheProblem) {
    const std::string good = FullMethod()->ToJson();
    // Replaces the first match only, so the position of that match decides the path expected in
    // the message. A pattern that isn't found fails the test instead of silently using the good
    // text; this happens if ToJson changes its spacing or indentation.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        size_t p = s.find(from);
        EXPECT_NE(p, std::string::npos) << from;
        return p == std::string::npos ? s : s.replace(p, from.size(), to);
    };
    struct Case {
        const char* name;
        std::string text;
        // Part of the description that must appear, not the whole message.
        const char* expected;
    };
    // Paths follow from FullMethod: the first "dataType": 4 belongs to ScanType, hence params[0],
    // and the row with 350.0 and UG1 is the first of the second table, hence tables[1].rows[0].
    // Dropping UG1 leaves 1 cell for 2 columns. The binary sample gives its length of 11
    // explicitly, since its zero bytes would otherwise end the string early. The deeply nested
    // sample must meet a depth limit before it can exhaust the stack.
    const Case cases[] = {
        {"empty", "", "empty"},
        {"blank", " \n\t\n", "empty"},
        {"truncated", good.substr(0, good.size() / 2), "not valid JSON"},
        {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0", 11), "not valid JSON"},
        {"foreign JSON", R"({"foo": 1})", "not a method file"},
        {"array", "[1, 2]", "not a method file"},
        {"other format", replaced("kx-method/1", "kx-results/1"), "not a method file"},
        {"later version", replaced("kx-method/1", "kx-method/2"), "later program version"},
        {"mistyped field", replaced(R"("dataType": 4)", R"("dataType": "four")"), "params[0].desc.dataType"},
        {"unknown data type", replaced(R"("dataType": 4)", R"("dataType": 9)"), "unknown data type 9"},
        {"missing key", replaced(R"("key": "ScanType",)", ""), "params[0].desc: \"key\" is missing"},
        {"short row", replaced(R"([
     350.0,
     "UG1"
    ])", "[350.0]"), "tables[1].rows[0]: has 1 cells but the table has 2 columns"},
        {"rows not arrays", replaced(R"("rows": [
    [
     350.0)", R"("rows": [5, [350.0)"), "tables[1].rows[0]"},
        {"inst count", replaced(R"("instCount": 2)", R"("instCount": 3)"), "instCount"},
        {"setting kind", replaced(R"("value": 1200.5)", R"("value": "fast")"), "settings[1].value"},
        {"bad date", replaced("2025-03-04T05:06:07", "yesterday"), "not an ISO 8601 date"},
        {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), "nested deeper"},
    };
    // Callers can rely on one number for the different kinds of damage; only the description tells
    // them apart.
    const int32_t number = ErrorService::Instance().NumberOf("Files", "BadMethodFile");
    for (const auto& c : cases) {
        fs::path p = Write("damaged.json", c.text);
        try {
            Method::LoadFromFile(p);
            ADD_FAILURE() << c.name << " loaded";
        } catch (const Failure& f) {
            EXPECT_EQ(f.Number(), number) << c.name;
            EXPECT_NE(f.Description().find(p.string()), std::string::npos) << c.name << ": " << f.Description();
            EXPECT_NE(f.Description().find(c.expected), std::string::npos) << c.name << ": " << f.Description();
            // The error service must return the detailed text of this failure, including the path,
            // not just a general message for the number.
            EXPECT_EQ(ErrorService::Instance().ErrorText(f.Number()), f.Description()) << c.name;
        }
    }
    try {
        Method::LoadFromFile(dir / "missing.json");
        FAIL();
    } catch (const Failure& f) {
        EXPECT_NE(f.Description().find("no such file"), std::string::npos) << f.Description();
    }
    // The folder exists but isn't a file, so checking for existence alone wouldn't catch it.
    EXPECT_THROW(Method::LoadFromFile(dir), Failure);
}

TEST_F(MethodFile, TablesOverTenMillionCellsAreRefused) {
    // 2 columns x 5,000,001 rows: refused by counting, before any cell is read.
    std::string rows;
    // Eight bytes a row is more than the six needed, so the text of about 30 MB is built without
    // reallocation.
    rows.reserve(5000001 * 8);
    for (int i = 0; i < 5000001; ++i) rows += i ? ",[0,0]" : "[0,0]";
    std::string col = R"({"key":"c","dataType":2,"caption":"","unit":"","controlType":1,"outFormat":"","range":"",)"
                      R"("description":"","locked":false,"removable":false,"sortable":false,"setupFlag":true})";
    // Two columns by 5,000,001 rows make 10,000,002 cells, just over the limit. The document is
    // otherwise well formed, so the size is the only reason to refuse it.
    fs::path p = Write("huge.json", R"({"format":"kx-method/1","name":"","moduleTag":"","formatTag":"","tables":[{"columns":[)" +
                                        col + "," + col + R"(],"rows":[)" + rows + "]}]}");
    try {
        Method::LoadFromFile(p);
        FAIL();
    } catch (const Failure& f) {
        EXPECT_NE(f.Description().find("10,000,000"), std::string::npos) << f.Description();
    }
}

TEST_F(MethodFile, HandWrittenFilesMayLeaveOutEmptyParts) {
    fs::path p = Write("short.json", R"({"format": "kx-method/1", "name": "n", "moduleTag": "Ombrel", "formatTag": "t",
      "tables": [{"columns": [], "rows": []}]})");
    MethodPtr m = Method::LoadFromFile(p);
    EXPECT_EQ(m->ParamCount(), 0);
    // A table without columns or rows still counts as a table, while parts left out of the file
    // load as empty.
    EXPECT_EQ(m->TableCount(), 1);
    EXPECT_EQ(m->InstCount(), 0);
}

TEST_F(MethodFile, AFailedSaveLeavesTheOldFile) {
    fs::path p = dir / "m.json";
    MethodPtr m = FullMethod();
    m->SaveToFile(p);
    // Taken before the change below, as this is the content the file must still have after the
    // failed save.
    const std::string before = m->ToJson();
    m->SetParamValue(1, std::make_shared<SampleInfo>());  // an object cannot be saved
    try {
        m->SaveToFile(p);
        FAIL();
    } catch (const Failure& f) {
        EXPECT_EQ(f.Number(), ErrorService::Instance().NumberOf("Files", "MethodWriteFailed"));
        // The message names the parameter whose value couldn't be written, so the user can find
        // it.
        EXPECT_NE(f.Description().find("ScanType"), std::string::npos) << f.Description();
    }
    EXPECT_EQ(Method::LoadFromFile(p)->ToJson(), before);
    // Makes the method savable again, so the next failure can come only from the missing folder.
    m->SetParamValue(1, "Excitation");
    try {
        m->SaveToFile(dir / "no-such-dir" / "m.json");
        FAIL();
    } catch (const Failure& f) {
        EXPECT_NE(f.Description().find("no-such-dir"), std::string::npos) << f.Description();
    }
    // Also shows that the failed save didn't create no-such-dir, which would appear here as a
    // second entry.
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename(), "m.json") << "no temporary file is left behind";
}

}  // namespace
}  // namespace kx
