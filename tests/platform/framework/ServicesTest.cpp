/*
 * Checks the framework services reached through Instance(): number formatting and parsing,
 * delimited lists, paths, key comparison and error registration. Formatting and parsing are tested
 * as a pair, so text written by one must be readable by the other wherever the value is finite. In
 * the error tests a message is registered or looked up by module and key, its code is turned into
 * an error number, and that number leads to a text or a thrown Failure. Error registration is
 * state held per thread, so each test that registers messages uses keys of its own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include "platform/framework/AppService.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/NumberService.h"
#include "platform/framework/RunService.h"

namespace kx {
namespace {

struct FormatCase {
    double value;
    const char* format;
    const char* expected;
};

// Rounding works on the shortest decimal text of the value, not on its binary value. 2.675 is
// stored slightly below 2.675, so rounding the stored value would give 2.67; taking the digits
// "2.675" makes it a true half, which goes away from zero to 2.68. The same holds for 1.005.
TEST(NumberFormat, FixedDecimalsRoundHalvesAwayFromZeroOnTheShortestDecimalForm) {
    const double inf = std::numeric_limits<double>::infinity();
    // The rows also fix the edges: a result that rounds to zero loses its sign (-0.04 gives
    // "0.0"), a carry may add a digit (9.995 gives "10.00"), and large values are written without
    // an exponent. "00" pads the integer part to two digits, while "#" stands for a decimal that
    // is left out when not needed, so "0.0#" turns 0.1 into "0.1" but 0.125 into "0.13". NaN and
    // infinities ignore the format.
    const FormatCase cases[] = {
        {0.125, "0.00", "0.13"},          {2.675, "0.00", "2.68"},      {1.005, "0.00", "1.01"},
        {-2.675, "0.00", "-2.68"},        {0.5, "0", "1"},              {-0.5, "0", "-1"},
        {1.5, "0", "2"},                  {2.5, "0", "3"},              {2.4999, "0", "2"},
        {-0.04, "0.0", "0.0"},            {-0.0, "0.0", "0.0"},         {-0.0, "0", "0"},
        {350, "0.0", "350.0"},            {0.05, "0.0", "0.1"},         {9.995, "0.00", "10.00"},
        {999.96, "0.0", "1000.0"},        {1e-7, "0.00", "0.00"},       {408.16326530612247, "0.0", "408.2"},
        {123456789.125, "0.00", "123456789.13"}, {1e21, "0", "1000000000000000000000"},
        {1.0 / 3, "0.0000", "0.3333"},    {5, "00", "05"},              {0.125, "0.0#", "0.13"},
        {0.1, "0.0#", "0.1"},             {1200, "0", "1200"},          {0.5, "0.0", "0.5"},
        {std::nan(""), "0.0", "NaN"},     {inf, "0.00", "Inf"},         {-inf, "0", "-Inf"},
    };
    auto& n = NumberService::Instance();
    for (const auto& c : cases)
        EXPECT_EQ(n.FormatDouble(c.value, c.format, false), c.expected) << c.value << " with \"" << c.format << "\"";
}

TEST(NumberFormat, EmptyFormatGivesTheShortestTextThatReadsBack) {
    auto& n = NumberService::Instance();
    EXPECT_EQ(n.FormatDouble(350, "", true), "350");
    EXPECT_EQ(n.FormatDouble(0.5, "", true), "0.5");
    EXPECT_EQ(n.FormatDouble(-0.0, "", true), "0");
    EXPECT_EQ(n.FormatDouble(2.5, "", false), "2.5");
    // The comparison is exact, so the text must carry enough digits to identify the double: 0.1 +
    // 0.2 has to come out as 0.30000000000000004, since "0.3" would read back as a different
    // value.
    for (double v : {0.1 + 0.2, 1e-7, -123.456, 6.02214076e23, 408.16326530612247})
        EXPECT_EQ(n.ParseDouble(n.FormatDouble(v, "", true), 0), v);
}

TEST(NumberFormat, LongsAndUnknownFormats) {
    auto& n = NumberService::Instance();
    EXPECT_EQ(n.FormatLong(2, ""), "2");
    // The zeros count digits only; the minus sign comes on top of the three places.
    EXPECT_EQ(n.FormatLong(-12, "000"), "-012");
    EXPECT_EQ(n.FormatLong(7, "0.0"), "7.0");
    // The magnitude of this value does not fit in int64_t, so negating it before writing the
    // digits would overflow. Going through the shortest text of a double would also lose the last
    // digits.
    EXPECT_EQ(n.FormatLong(std::numeric_limits<int64_t>::min(), "0"), "-9223372036854775808");
    try {
        // A comma is not part of the format language, and the failure has to quote the format so
        // that the caller can find it. FAIL() returns from the test and throws nothing, so the
        // catch below cannot swallow it.
        n.FormatDouble(1.0, "0,00", false);
        FAIL() << "an unknown format must fail";
    } catch (const Failure& f) {
        EXPECT_EQ(f.Number(), ErrorService::Instance().NumberOf("Framework", "BadFormat"));
        EXPECT_NE(f.Description().find("0,00"), std::string::npos) << f.Description();
    }
}

TEST(NumberParse, ReadsWhatFormatWritesAndNamesTextThatIsNoNumber) {
    auto& n = NumberService::Instance();
    // Surrounding blanks and line ends are skipped, and a leading plus sign and an exponent are
    // accepted.
    EXPECT_EQ(n.ParseDouble(" 1.5 ", 0), 1.5);
    EXPECT_EQ(n.ParseDouble("+2", 0), 2.0);
    EXPECT_EQ(n.ParseDouble("-3e2\r\n", 0), -300.0);
    EXPECT_EQ(n.ParseDouble(n.FormatDouble(-0.04, "0.0", false), 0), 0.0);
    // The whole text must be one finite decimal number. "nan" and "-Inf" are refused although
    // FormatDouble writes such words, so non-finite values do not survive a round trip. "1e999" is
    // too large for a double, and "0x10" would pass if parsing were left to strtod alone.
    for (const char* bad : {"", "  ", "abc", "1,5", "1.5x", "nan", "inf", "-Inf", "1e999", "0x10", "--1"}) {
        try {
            n.ParseDouble(bad, 0);
            // ADD_FAILURE, unlike FAIL, lets the loop go on, so one run reports every text that
            // was wrongly accepted.
            ADD_FAILURE() << "'" << bad << "' parsed";
        } catch (const Failure& f) {
            EXPECT_EQ(f.Number(), ax::err::TypeMismatch);
            // The refused text appears between quotes exactly as it was given, which keeps an
            // empty or blank input visible in the message.
            EXPECT_NE(f.Description().find(std::string("'") + bad + "'"), std::string::npos) << f.Description();
        }
    }
}

TEST(NumberParse, ValuesOfEachDataType) {
    auto& n = NumberService::Instance();
    EXPECT_EQ(n.ParseValue("5", DataType::Long, "", 0), Variant(int32_t{5}));
    // A Long may be written with decimals as long as the value is whole. 5.5 is refused instead of
    // rounded, and 3000000000 is refused because it exceeds the int32_t maximum of 2147483647.
    EXPECT_EQ(n.ParseValue("2.0", DataType::Long, "", 0), Variant(int32_t{2}));
    EXPECT_THROW(n.ParseValue("5.5", DataType::Long, "", 0), Failure);
    EXPECT_THROW(n.ParseValue("3000000000", DataType::Long, "", 0), Failure);
    EXPECT_EQ(n.ParseValue("25.3", DataType::Double, "", 0), Variant(25.3));
    EXPECT_EQ(n.ParseValue("true", DataType::Boolean, "", 0), Variant(true));
    EXPECT_EQ(n.ParseValue("0", DataType::Boolean, "", 0), Variant(false));
    EXPECT_THROW(n.ParseValue("maybe", DataType::Boolean, "", 0), Failure);
    // Text keeps its blanks, while numbers are read with the blanks around them ignored.
    EXPECT_EQ(n.ParseValue(" a ", DataType::Text, "", 0), Variant(" a "));
    EXPECT_EQ(n.ParseValue("2024-01-02T03:04:05", DataType::Date, "", 0).ToDate().ToIso8601(), "2024-01-02T03:04:05");
}

TEST(NumberFormat, TypedValuesAndEmptyValues) {
    auto& n = NumberService::Instance();
    EXPECT_EQ(n.FormatValue(350.0, DataType::Double, "0.0", 0), "350.0");
    EXPECT_EQ(n.FormatValue(0.125, DataType::Double, "", 0), "0.125");
    EXPECT_EQ(n.FormatValue(int32_t{3}, DataType::Long, "", 0), "3");
    // The data type decides whether the format counts: text passes through unchanged even with a
    // number format.
    EXPECT_EQ(n.FormatValue("Off", DataType::Text, "0.0", 0), "Off");
    EXPECT_EQ(n.FormatValue(true, DataType::Boolean, "", 0), "True");
    // An empty Variant gives empty text, not "0.0", so a value that was never set stays
    // distinguishable from zero.
    EXPECT_EQ(n.FormatValue(Variant(), DataType::Double, "0.0", 0), "");
    // The value arrives as text but its format says Double, so it is read as a number first and
    // then written with two decimals.
    EXPECT_EQ(n.FormatParamValue("350", ValueFormat{DataType::Double, "0.00"}, true), "350.00");
    EXPECT_EQ(n.EmptyValue(DataType::Long), Variant(int32_t{0}));
    EXPECT_EQ(n.EmptyValue(DataType::Double), Variant(0.0));
    EXPECT_EQ(n.EmptyValue(DataType::Text), Variant(""));
    EXPECT_EQ(n.EmptyValue(DataType::Boolean), Variant(false));
    // Only the type of the empty date is fixed here, not which date it holds.
    EXPECT_EQ(n.EmptyValue(DataType::Date).Type(), ax::VarType::Date);
    EXPECT_TRUE(n.IsNumeric(DataType::Long));
    EXPECT_TRUE(n.IsNumeric(DataType::Double));
    EXPECT_FALSE(n.IsNumeric(DataType::Text));
    EXPECT_FALSE(n.IsNumeric(DataType::Boolean));
}

TEST(ListService, PositionsCountFromOneAndIgnoreCase) {
    auto& l = ListService::Instance();
    // Position 0 means not found, which is why counting starts at one. The braces around a list
    // are optional, blanks around an item are ignored ("b" matches the item "b "), and "{}" holds
    // no items, so even the empty text is not found in it.
    struct Case {
        const char* value;
        const char* list;
        int32_t index;
    } cases[] = {{"On", "{On;Off}", 1},           {"off", "{On;Off}", 2}, {"x", "{On;Off}", 0},
                 {"", "{}", 0},                    {"b", "{a; b }", 2},    {"Emission", "{Excitation;Emission}", 2},
                 {"ShortPhos", "FixWave;ShortPhos", 2}};
    for (const auto& c : cases) EXPECT_EQ(l.IndexInList(c.value, c.list), c.index) << c.value << " in " << c.list;
    EXPECT_EQ(l.ItemOfList(2, "{FixWave;ShortPhos}"), "ShortPhos");
    // A position outside the list, 0 included, gives empty text and does not throw.
    EXPECT_EQ(l.ItemOfList(3, "{FixWave;ShortPhos}"), "");
    EXPECT_EQ(l.ItemOfList(0, "{FixWave;ShortPhos}"), "");
    EXPECT_EQ(l.ListCount("{a;b;c}"), 3);
    EXPECT_EQ(l.ListCount("{}"), 0);
    // A list is built by starting from EmptyList, appending each item with its separator and
    // closing at the end. CloseList drops the last separator, so "ExWl;" and "EmWl;" become
    // "{ExWl;EmWl}" without an empty third item.
    std::string list = l.EmptyList();
    for (const char* k : {"ExWl", "EmWl"}) list += std::string(k) + ";";
    EXPECT_EQ(l.CloseList(list), "{ExWl;EmWl}");
    EXPECT_EQ(l.CloseList(l.EmptyList()), "{}");
}

TEST(ListService, SplitAndNextToken) {
    auto& l = ListService::Instance();
    // Empty items between separators are kept, so the positions of later items do not shift. Empty
    // text gives no items at all, not one empty item.
    EXPECT_EQ(l.Split("1;2;;3", ";"), (std::vector<std::string>{"1", "2", "", "3"}));
    EXPECT_TRUE(l.Split("", ";").empty());
    EXPECT_EQ(l.Split("12.5", ";"), (std::vector<std::string>{"12.5"}));
    std::string text = "AcqModule:Key:With:Colons";
    // NextToken changes its argument: the token and one separator are cut off the front. Only the
    // first separator counts, so the rest may contain colons of its own.
    EXPECT_EQ(l.NextToken(text, ":"), "AcqModule");
    EXPECT_EQ(text, "Key:With:Colons");
    text = "NoSeparator";
    // Without a separator the whole text is the token and the remainder becomes empty, which lets
    // a caller loop until nothing is left.
    EXPECT_EQ(l.NextToken(text, ":"), "NoSeparator");
    EXPECT_EQ(text, "");
}

TEST(PathAndMath, ResolveDirAndLarger) {
    const char* home = std::getenv("HOME");
    // This must stop the test, because comparing a std::string with a null pointer is undefined.
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(PathService::Instance().ResolveDir(""), home);
    EXPECT_EQ(PathService::Instance().ResolveDir("/data/run"), "/data/run");
    EXPECT_EQ(MathService::Instance().Larger(3, 2), 3);
    EXPECT_EQ(MathService::Instance().Larger(1, 2), 2);
}

TEST(Keys, CompareWithoutLetterCase) {
    EXPECT_TRUE(KeyEquals("ExWl", "EXWL"));
    // The lengths must agree too; a key that is only the beginning of the other does not match.
    EXPECT_FALSE(KeyEquals("ExWl", "ExWl2"));
    EXPECT_FALSE(KeyEquals("ExWl", "EmWl"));
}

TEST(ErrorService, NumbersAreNonZeroDistinctAndApartFromTheAutomationLayer) {
    auto& e = ErrorService::Instance();
    // RegisterMessage returns a code, which is not yet the number that gets raised; ErrorNumber
    // turns the code into that number.
    int32_t a = e.RegisterMessage("AcqModule", "InstOffline", "Instrument is offline", false);
    int32_t b = e.RegisterMessage("AcqModule", "NoData", "No data", false);
    // Module and key are matched without letter case, so this counts as the same message and
    // returns the code already given out.
    EXPECT_EQ(e.RegisterMessage("acqmodule", "INSTOFFLINE", "Another text", true), a);
    EXPECT_EQ(e.FindMessage("AcqModule", "instoffline"), a);
    int32_t na = e.ErrorNumber(a), nb = e.ErrorNumber(b);
    EXPECT_NE(na, 0);
    EXPECT_NE(nb, 0);
    EXPECT_NE(na, nb);
    for (int32_t n : {na, nb, e.ErrorNumber(AppService::Instance().AbortCode()), e.ErrorNumber(RunService::Instance().StopCode())}) {
        EXPECT_LT(n, 0);
        uint32_t u = static_cast<uint32_t>(n);
        // The mask keeps the upper 16 bits, so the whole block from 0x80020000 to 0x8002FFFF is
        // excluded. The next check excludes the 16 numbers from 0x80040150 to 0x8004015F.
        EXPECT_NE(u & 0xFFFF0000u, 0x80020000u);
        EXPECT_FALSE(u >= 0x80040150u && u <= 0x8004015Fu);
    }
    EXPECT_EQ(e.ErrorText(na), "Instrument is offline");  // the first text is kept
    // Code 0 must still give a non-zero number, since CheckError takes 0 as success and the
    // failure would be lost.
    EXPECT_NE(e.ErrorNumber(0), 0);
}

TEST(ErrorService, CheckErrorRaisesTheNumberWithItsText) {
    auto& e = ErrorService::Instance();
    EXPECT_NO_THROW(e.CheckError(0, "*"));
    int32_t n = e.ErrorNumber(AppService::Instance().AbortCode());
    try {
        e.CheckError(n, "*");
        FAIL();
    } catch (const Failure& f) {
        EXPECT_EQ(f.Number(), n);
        EXPECT_EQ(f.Description(), "Measurement stopped by the user");
    }
    EXPECT_EQ(e.ErrorText(e.ErrorNumber(RunService::Instance().StopCode())), "Run stopped");
}

TEST(ErrorService, DetailStaysWithItsErrorUntilAnotherBecomesCurrent) {
    auto& e = ErrorService::Instance();
    int32_t n = e.ErrorNumber(e.RegisterMessage("DrAV", "BadValue", "Value out of range", false));
    int32_t other = e.ErrorNumber(e.RegisterMessage("DrAV", "Busy", "Instrument busy", false));
    // The order matters: a detail is attached to the current error, and raising n is what makes it
    // current.
    EXPECT_THROW(e.CheckError(n), Failure);
    e.SetErrorDetail("Set ExWl=9999.0");
    EXPECT_EQ(e.ErrorText(n), "Value out of range: Set ExWl=9999.0");
    try {
        e.CheckError(n);  // the same failure raised again further up keeps its detail
        FAIL();
    } catch (const Failure& f) {
        EXPECT_EQ(f.Description(), "Value out of range: Set ExWl=9999.0");
    }
    // Raising another error drops the detail held for n, so the next time n is raised it shows its
    // plain text again.
    EXPECT_THROW(e.CheckError(other), Failure);
    EXPECT_THROW(e.CheckError(n), Failure);
    EXPECT_EQ(e.ErrorText(n), "Value out of range") << "a later, unrelated failure must not show an old command";
    // NoteFailure makes an error current without throwing, so a detail can also be added to a
    // failure that did not come from CheckError.
    e.NoteFailure(ax::err::TypeMismatch);
    e.SetErrorDetail("ReadProperty Scan.Intensity");
    EXPECT_EQ(e.ErrorText(ax::err::TypeMismatch), ax::DescribeError(ax::err::TypeMismatch) + ": ReadProperty Scan.Intensity");
}

TEST(ErrorService, UnknownMessagesAndForeignNumbersStillGetTexts) {
    auto& e = ErrorService::Instance();
    // Looking up an unregistered key does not fail. It hands out a code that later look-ups and a
    // later registration share, with a placeholder text naming module and key.
    int32_t code = e.FindMessage("AcqModule", "Foo");
    int32_t n = e.ErrorNumber(code);
    EXPECT_EQ(e.ErrorText(n), "Unknown error AcqModule:Foo");
    EXPECT_EQ(e.FindMessage("AcqModule", "Foo"), code);
    EXPECT_NE(e.ErrorNumber(e.FindMessage("AcqModule", "Bar")), n);
    std::string module, key;
    ASSERT_TRUE(e.MessageOf(n, module, key));
    EXPECT_EQ(module + ":" + key, "AcqModule:Foo");
    // Registered later (a server's message list arriving after a look-up): the real text wins.
    EXPECT_EQ(e.RegisterMessage("AcqModule", "Foo", "Foo happened", false), code);
    EXPECT_EQ(e.ErrorText(n), "Foo happened");
    EXPECT_EQ(e.ErrorText(ax::err::MemberNotFound), ax::DescribeError(ax::err::MemberNotFound));
    EXPECT_FALSE(ax::DescribeError(ax::err::MemberNotFound).empty());
    // A number found neither in the registry nor among the known automation errors is shown in
    // hexadecimal, and MessageOf reports false for it.
    EXPECT_EQ(e.ErrorText(0x12345678), "Error 0x12345678");
    EXPECT_FALSE(e.MessageOf(0x12345678, module, key));
}

TEST(ErrorService, EachThreadHasItsOwnRegistry) {
    auto& e = ErrorService::Instance();
    e.RegisterMessage("ThreadTest", "MainOnly", "Main thread message", false);
    std::string textInThread;
    std::thread t([&] {
        auto& mine = ErrorService::Instance();
        EXPECT_NE(&mine, &e);
        // The message registered by the main thread is not visible here, so this look-up creates a
        // placeholder in the registry of the new thread.
        textInThread = mine.ErrorText(mine.ErrorNumber(mine.FindMessage("ThreadTest", "MainOnly")));
    });
    // The lambda uses locals by reference, so the thread must end before textInThread is read and
    // before the locals go out of scope.
    t.join();
    EXPECT_EQ(textInThread, "Unknown error ThreadTest:MainOnly");
}

}  // namespace
}  // namespace kx
