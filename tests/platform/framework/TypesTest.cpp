/*
 * Checks the framework's data types in memory, in their transfer layout and when loaded from an
 * instrument description file. In the transfer tests an object writes itself value by value into a
 * TransferBuffer and a second object reads the same buffer back, so both the layout and the round
 * trip are fixed. Positions in the lists and tables count from one, while Items() of the buffer
 * counts from zero. Reads and resizes that fail must leave the object as it was. Expected error
 * numbers are looked up by module and key, so no test depends on their numeric value.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/framework/AppService.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/InstInfo.h"
#include "platform/framework/Method.h"
#include "platform/framework/ParamDescList.h"

namespace kx {
namespace {

// Caption and description are derived from the key, so two descriptors mixed up in a copy or a
// transfer show up as different texts. The range is fixed at "[1;2]", yet tests store values such
// as 350.5 under it: adding an entry does not check the range.
ParamDescPtr Desc(std::string key, int32_t type, std::string fmt = "") {
    return std::make_shared<ParamDesc>(key, type, key + " caption", "nm", ControlType::Number, fmt, "[1;2]",
                                       key + " text", true, false, true);
}

int32_t BadIndexNumber() { return ErrorService::Instance().NumberOf("Framework", "BadIndex"); }

// What the instrument server writes for a descriptor list, value by value.
TEST(TransferLayouts, DescriptorListAsTheServerWritesIt) {
    TransferBuffer b;
    // The count comes first, followed by eight fields for each descriptor: key, data type,
    // caption, unit, control type, format, range and description. The order is the whole contract,
    // because the buffer carries no field names.
    b.WriteLong(2);
    for (const char* key : {"ExWl", "ExFilter"}) {
        b.WriteText(key);
        b.WriteLong(std::string(key) == "ExWl" ? DataType::Double : DataType::Text);
        b.WriteText(std::string(key) + " cap");
        b.WriteText("nm");
        b.WriteLong(std::string(key) == "ExWl" ? ControlType::Number : ControlType::Choice);
        b.WriteText("0.0");
        b.WriteText(std::string(key) == "ExWl" ? "[200;900]" : "{Open;UG1}");
        b.WriteText("desc");
    }
    ParamDescList list;
    list.ReadFrom(b, 0);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Item(2)->Key(), "ExFilter");
    EXPECT_EQ(list.Item(2)->Range(), "{Open;UG1}");
    EXPECT_EQ(list.Item(2)->ControlType(), ControlType::Choice);
    EXPECT_EQ(list.Item(1)->DataType(), DataType::Double);
    EXPECT_EQ(list.IndexOf("exfilter"), 2);
    // Here a missing key gives -1, unlike the list service, where 0 means not found.
    EXPECT_EQ(list.IndexOf("Nope"), -1);

    TransferBuffer out;
    list.WriteTo(out, 0);
    // This has to stop the test on a difference, as the loop below indexes both buffers by the
    // size of the first. Reading b earlier only moved its read position; its items are still
    // there.
    ASSERT_EQ(out.Items().size(), b.Items().size());
    for (size_t i = 0; i < b.Items().size(); ++i) {
        EXPECT_EQ(out.Items()[i].dataType, b.Items()[i].dataType) << i;
        EXPECT_EQ(out.Items()[i].value, b.Items()[i].value) << i;
    }
}

TEST(TransferLayouts, SampleInfoWritesEachValueAsItsDescriptorsType) {
    SampleInfo s;
    // WriteTo converts each value to the type of its descriptor, so this text leaves as the number
    // 350.5 and the 2.0 given for Gain below leaves as an int32_t.
    s.AddEntry(Desc("ExWl", DataType::Double), "350.5");  // a text value of a number descriptor
    s.AddEntry(Desc("Lamp", DataType::Text), "On");
    s.AddEntry(Desc("Gain", DataType::Long), 2.0);
    s.AddEntry(Desc("Shutter", DataType::Boolean), true);
    TransferBuffer b;
    s.WriteTo(b, 0);
    // One count plus four entries of nine items each, eight descriptor fields and the value, makes
    // 37.
    ASSERT_EQ(b.Items().size(), 1u + 4 * 9);
    EXPECT_EQ(b.Items()[0].value, Variant(int32_t{4}));
    const auto& v1 = b.Items()[9];  // after count and 8 descriptor fields
    EXPECT_EQ(v1.dataType, DataType::Double);
    EXPECT_EQ(v1.value, Variant(350.5));
    // The third entry starts after the count and two full entries, at 1 + 18 = 19, and its value
    // lies eight items further, at 27. The fourth value is at 36, the last item.
    EXPECT_EQ(b.Items()[1 + 9 * 2 + 8].value, Variant(int32_t{2}));
    EXPECT_EQ(b.Items()[1 + 9 * 3 + 8].value, Variant(true));

    SampleInfo back;
    back.ReadFrom(b, 0);
    ASSERT_EQ(back.Count(), 4);
    EXPECT_EQ(back.Value("exwl"), Variant(350.5));
    EXPECT_EQ(back.Value("LAMP"), Variant("On"));
    const ParamDesc &got = *back.Item(1), &sent = *s.Item(1);
    EXPECT_EQ(got.Caption(), sent.Caption());
    EXPECT_EQ(got.Unit(), sent.Unit());
    EXPECT_EQ(got.Range(), sent.Range());
    EXPECT_EQ(got.Description(), sent.Description());
}

TEST(TransferLayouts, ShortOrMistypedBuffersFailAndChangeNothing) {
    SampleInfo s;
    s.AddEntry(Desc("Keep", DataType::Double), 1.0);
    TransferBuffer b;
    b.WriteLong(1000000000);  // a count no buffer of this size can hold
    b.WriteText("ExWl");
    // The count has to be checked against what the buffer can hold before anything is reserved or
    // replaced; the entry already in s must survive.
    EXPECT_THROW(s.ReadFrom(b, 0), Failure);
    EXPECT_EQ(s.Count(), 1);

    TransferBuffer t;
    SampleInfo two;
    two.AddEntry(Desc("A", DataType::Double), 1.0);
    two.AddEntry(Desc("B", DataType::Double), 2.0);
    two.WriteTo(t, 0);
    // Removing the last item takes away only the value of B. The count and all of A still read
    // correctly, so the failure comes at the very end, and s keeps its old entry only if the new
    // ones are collected before they replace it.
    t.Items().pop_back();
    t.Rewind();
    try {
        s.ReadFrom(t, 0);
        FAIL();
    } catch (const Failure& f) {
        EXPECT_EQ(f.Number(), ErrorService::Instance().NumberOf("Framework", "BufferEnd"));
    }
    EXPECT_EQ(s.Value("Keep"), Variant(1.0));

    TransferBuffer m;
    m.WriteText("abc");
    EXPECT_THROW(m.ReadLong(), Failure);
    EXPECT_EQ(m.ReadPosition(), 0u) << "a failed read consumes nothing";
    EXPECT_EQ(m.ReadText(), "abc");
    // The successful read consumed the only item, so a second read meets the end of the buffer.
    EXPECT_THROW(m.ReadText(), Failure);
}

TEST(TransferLayouts, ResultCurveIsNameCountAndPairs) {
    ResultCurve c;
    c.SetName("EmCorr");
    c.XData()->Values() = {300, 400};
    c.YData()->Values() = {1.5, 0.9};
    TransferBuffer b;
    c.WriteTo(b, 0);
    // Name, count and two points of two values make six items. X and Y alternate, so 300 is
    // followed by its own 1.5 and not by 400.
    ASSERT_EQ(b.Items().size(), 6u);
    EXPECT_EQ(b.Items()[0].value, Variant("EmCorr"));
    EXPECT_EQ(b.Items()[1].value, Variant(int32_t{2}));
    EXPECT_EQ(b.Items()[2].value, Variant(300.0));
    EXPECT_EQ(b.Items()[3].value, Variant(1.5));
    ResultCurve back;
    back.ReadFrom(b, 0);
    EXPECT_EQ(back.Name(), "EmCorr");
    EXPECT_EQ(back.YData()->Values(), c.YData()->Values());

    ResultCurve copy;
    copy.Assign(c);
    c.XData()->Values()[0] = -1;
    EXPECT_EQ(copy.XData()->GetValue(1), 300) << "Assign copies the data";
}

TEST(Lists, IndexesCountFromOneAndFailOutside) {
    DataVector v;
    v.SetCount(3);
    v.SetValue(3, 7.5);
    EXPECT_EQ(v.GetValue(3), 7.5);
    // Zero is refused as well, which catches callers that count from zero.
    for (int32_t bad : {0, 4, -1}) {
        try {
            v.GetValue(bad);
            ADD_FAILURE() << bad;
        } catch (const Failure& f) {
            EXPECT_EQ(f.Number(), BadIndexNumber());
        }
    }
    SampleInfo s;
    EXPECT_THROW(s.ValueAt(1), Failure);
    EXPECT_EQ(s.IndexOf("x"), -1);
    // Access by key is lenient where access by position is not: a missing key gives an empty
    // Variant, while ValueAt(1) on an empty list throws.
    EXPECT_TRUE(s.Value("x").IsEmpty());
    PageList p;
    p.SetCount(2);
    p.SetItem(2, "2;Online;Online");
    EXPECT_THROW(p.SetItem(3, "x"), Failure);
    VectorList l;
    EXPECT_THROW(l.Item(1), Failure);
    GraphFormat g;
    g.SetShowGrid(2, true);
    EXPECT_TRUE(g.ShowGrid(2));
    EXPECT_THROW(g.ShowGrid(3), Failure);
}

TEST(SampleInfoSet, CloneIsDeepAndAssignValuesMatchesKeys) {
    SampleInfo a;
    a.AddEntry(Desc("ExWl", DataType::Double), 350.0);
    // Setting a value under an unknown key appends an entry, and its new descriptor has the type
    // Text.
    a.SetValue("SampleName", "Q1");
    EXPECT_EQ(a.Item(2)->DataType(), DataType::Text);
    auto c = a.Clone();
    // The clone owns its descriptors as well as its values. If the descriptor pointers were
    // shared, this caption would change in the original too.
    c->Item(1)->SetCaption("changed");
    c->SetValueAt(1, 400.0);
    EXPECT_EQ(a.Item(1)->Caption(), "ExWl caption");
    EXPECT_EQ(a.ValueAt(1), Variant(350.0));

    SampleInfo b;
    b.AddEntry(Desc("exwl", DataType::Double), 1.0);
    b.AddEntry(Desc("Other", DataType::Double), 2.0);
    // Values are matched by key without letter case, not by position. Entries without a partner,
    // such as "Other", keep what they had.
    b.AssignValues(a);
    EXPECT_EQ(b.ValueAt(1), Variant(350.0));
    EXPECT_EQ(b.ValueAt(2), Variant(2.0));
}

TEST(InstInfoAndHostObjects, PropertiesRightsAndKeyedLists) {
    InstInfo i;
    i.AddProperty(Desc("EMCorr", DataType::Text), "On");
    // The key differs only in letter case, so this replaces the first property and does not add a
    // second one.
    i.AddProperty(Desc("emcorr", DataType::Text), "Off");
    EXPECT_EQ(i.Properties()->Count(), 1);
    EXPECT_EQ(i.PropertyValue("EMCORR"), Variant("Off"));
    // Prepare discards the properties collected so far.
    i.Prepare(0);
    EXPECT_EQ(i.Properties()->Count(), 0);
    EXPECT_THROW(i.Curve(1), Failure);

    Rights r;
    EXPECT_TRUE(r.IsAllowed("Method", "Create"));
    // Everything is allowed until it is denied. The "*" covers every action of that module, and
    // other modules are not affected.
    r.Deny("method", "*");
    EXPECT_FALSE(r.IsAllowed("Method", "Create"));
    EXPECT_TRUE(r.IsAllowed("Results", "Create"));

    KeyedList k;
    k.Add("1", std::make_shared<SampleInfo>());
    EXPECT_EQ(k.Count(), 1);
    EXPECT_EQ(k.Key(1), "1");
    EXPECT_NE(k.Find("1"), nullptr);
    // A missing key gives a null pointer and no failure, so callers must test the result.
    EXPECT_EQ(k.Find("2"), nullptr);
}

TEST(MethodInMemory, TablesKeepCellsWhenResizedAndRefuseHugeSizes) {
    Method m;
    m.SetTableCount(2);
    m.SetColCount(2, 1);
    m.SetRowCount(2, 2);
    // The arguments are table, column and row, so this is table 2, column 1, row 2. The counts
    // must be set beforehand, as a cell outside them throws.
    m.SetCell(2, 1, 2, 360.0);
    // Adding a column must move existing cells to their new places if they are stored row by row;
    // the new column starts with empty cells.
    m.SetColCount(2, 2);
    EXPECT_EQ(m.Cell(2, 1, 2), Variant(360.0));
    EXPECT_TRUE(m.Cell(2, 2, 2).IsEmpty());
    EXPECT_THROW(m.Cell(2, 3, 1), Failure);
    EXPECT_THROW(m.Cell(3, 1, 1), Failure);
    EXPECT_THROW(m.Cell(2, 1, 3), Failure);
    m.SetColCount(1, 1000);
    try {
        // 1000 columns by 10001 rows would make 10,001,000 cells. The request is refused before
        // anything changes, so the row count stays 0.
        m.SetRowCount(1, 10001);
        FAIL();
    } catch (const Failure& f) {
        EXPECT_EQ(f.Number(), ErrorService::Instance().NumberOf("Framework", "TooLarge"));
    }
    EXPECT_EQ(m.RowCount(1), 0);

    auto d = Desc("ExWl", DataType::Double);
    m.SetColParam(2, 1, d);
    d->SetKey("changed");
    EXPECT_EQ(m.ColParam(2, 1)->Key(), "ExWl") << "the method keeps its own copy";
    m.SetParamCount(2);
    m.SetParam(1, Desc("AutoLamp", DataType::Text));
    m.SetParamValue(1, "on");
    EXPECT_EQ(m.ParamIndex("autolamp"), 1);
    EXPECT_EQ(m.ParamValueOf("AUTOLAMP", "Off"), Variant("on"));
    // The second argument is returned only when no parameter has that key.
    EXPECT_EQ(m.ParamValueOf("Missing", "Off"), Variant("Off"));
    m.SetSetting("Speed", SettingKind::Double, "1200");
    EXPECT_EQ(m.GetSetting("speed", 0.0), Variant(1200.0)) << "settings are kept as their kind";
    // Text that cannot be read as the given kind is refused when it is set, not later when it is
    // used.
    EXPECT_THROW(m.SetSetting("Bad", SettingKind::Long, "abc"), Failure);
}

TEST(InstInfoFile, ReadsADescriptionAndNamesWhatIsWrong) {
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's files.
    fs::path dir = fs::temp_directory_path() / ("kx-inst-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string desc = R"({"key": "EMCorr", "dataType": 4, "caption": "Em. correction", "unit": "",
        "controlType": 5, "outFormat": "", "range": "{On;Off}", "description": "", "locked": true,
        "removable": false, "sortable": false, "setupFlag": true})";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before it is loaded.
    std::ofstream(dir / "inst.json") << R"({"format": "kx-instrument/1", "instType": "DRAV-SIM", "instSerial": "SIM-0001",
        "properties": [{"desc": )" << desc << R"(, "value": "On"}],
        "curves": [{"name": "EmCorr", "x": [250.0, 260.0], "y": [1.8, 1.7]}]})";
    auto info = InstInfo::LoadFromFile(dir / "inst.json");
    EXPECT_EQ(info->InstType(), "DRAV-SIM");
    EXPECT_EQ(info->InstSerial(), "SIM-0001");
    EXPECT_EQ(info->PropertyValue("emcorr"), Variant("On"));
    // The file has no setup section; that gives an empty list and not a null pointer.
    EXPECT_EQ(info->Setup()->Count(), 0);
    ASSERT_EQ(info->CurveCount(), 1);
    EXPECT_EQ(info->Curve(1)->YData()->Values(), (std::vector<double>{1.8, 1.7}));

    // One x value has no matching y value. The message must name the file and the place, and the
    // place counts from zero as in JSON, so "curves[0]" is what the program reaches as Curve(1).
    std::ofstream(dir / "bad.json") << R"({"instType": "X", "instSerial": "1", "curves": [{"name": "c", "x": [1], "y": []}]})";
    try {
        InstInfo::LoadFromFile(dir / "bad.json");
        FAIL();
    } catch (const Failure& f) {
        EXPECT_EQ(f.Number(), ErrorService::Instance().NumberOf("Files", "BadInstFile"));
        EXPECT_NE(f.Description().find("bad.json"), std::string::npos) << f.Description();
        EXPECT_NE(f.Description().find("curves[0]"), std::string::npos) << f.Description();
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kx
