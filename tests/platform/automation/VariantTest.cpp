/*
 * Pins down how Variant converts between numbers, text, Booleans, dates and object references, and
 * which error number a refused conversion raises. Tables pair inputs with expected results, and
 * FailureOf reports 0 when a conversion succeeds, so success and failure are compared in the same
 * way. FormatShortest and TryParseNumber are tested as a pair, and the rounding tests then reuse
 * the text form to check that text and number round alike. Dates are day counts in a double,
 * tested from ISO text to count and back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/automation/Failure.h"
#include "platform/automation/Variant.h"

using ax::Date;
using ax::Failure;
using ax::Variant;
using ax::VarType;
namespace err = ax::err;

namespace {

// Runs f and returns the failure's number (0 when it did not fail) and its text.
template <class F>
std::pair<int32_t, std::string> FailureOf(F&& f) {
    try {
        f();
    } catch (const Failure& failure) {
        return {failure.Number(), failure.Description()};
    }
    return {0, {}};
}

TEST(VariantText, NumbersPrintShortestWithAPoint) {
    // Large whole numbers stay plain up to at least 123456789012, while 1e21 and 1e-7 use an
    // exponent of at least two digits. Negative zero prints without its sign.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {350, "350"},
        {0.5, "0.5"},
        {0.1, "0.1"},
        {-2.25, "-2.25"},
        {1e-7, "1e-07"},
        {1.0 / 3, "0.3333333333333333"},
        {123456789012.0, "123456789012"},
        {1e21, "1e+21"},
        {-0.0, "0"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Variant(c.value).ToText(), c.text) << c.value;
    }
    EXPECT_EQ(Variant(int32_t{-42}).ToText(), "-42");
    EXPECT_EQ(Variant(int16_t{7}).ToText(), "7");
    EXPECT_EQ(Variant().ToText(), "");
}

TEST(VariantText, ShortestTextReadsBackExactly) {
    // Includes the largest finite double and the smallest subnormal one. The comparison is exact
    // because the shortest text must still identify one single double.
    for (double v : {0.1, 1.0 / 3, 2.0 / 3 * 1e-300, 1.7976931348623157e308, 4.9e-324, 450.123456789, -6.02214076e23}) {
        double back = 0;
        ASSERT_TRUE(ax::TryParseNumber(ax::FormatShortest(v), back)) << v;
        EXPECT_EQ(back, v);
    }
}

TEST(VariantText, TextToNumberUsesAPointAndAllowsSurroundingBlanks) {
    const struct {
        const char* text;
        double value;
    } good[] = {{"350", 350}, {" 350 ", 350}, {"\t0.5", 0.5}, {".5", 0.5}, {"+2", 2}, {"-1e3", -1000}, {"1E-3", 0.001}};
    for (const auto& c : good) {
        EXPECT_EQ(Variant(c.text).ToDouble(), c.value) << c.text;
    }
    // Beyond plain nonsense this refuses a decimal comma, hexadecimal, the words nan and inf,
    // blanks inside the number, and 1e999, which exceeds the range of a double.
    for (const char* bad : {"", "  ", "1,5", "abc", "1.2.3", "nan", "inf", "0x10", "1e999", "--1", "+-1", "12abc", "1 2"}) {
        const auto [number, text] = FailureOf([&] { (void)Variant(bad).ToDouble(); });
        EXPECT_EQ(number, err::TypeMismatch) << '"' << bad << '"';
        EXPECT_NE(text.find(std::string("\"") + bad + "\""), std::string::npos) << text;
        // Starts at a value that no parse here gives, to show that a failed parse leaves the
        // output untouched.
        double out = 99;
        EXPECT_FALSE(ax::TryParseNumber(bad, out)) << bad;
        EXPECT_EQ(out, 99);
    }
}

// Automation represents True as -1, all bits set, so a conversion that gave 1 would break callers
// that compare against it.
TEST(VariantBool, TrueIsMinusOne) {
    EXPECT_EQ(Variant(true).ToI4(), -1);
    EXPECT_EQ(Variant(true).ToI2(), -1);
    EXPECT_EQ(Variant(true).ToDouble(), -1);
    EXPECT_EQ(Variant(false).ToI4(), 0);
    EXPECT_EQ(Variant(true).ToText(), "True");
    EXPECT_EQ(Variant(false).ToText(), "False");
    EXPECT_EQ(Variant::BoolAsI4(true), -1);
}

TEST(VariantBool, FromTextAndNumbers) {
    // Text may be a Boolean word in any letter case or a number, where everything but zero is
    // true. An empty Variant is false, whereas empty text is refused below.
    const struct {
        Variant value;
        bool expected;
    } cases[] = {
        {"True", true}, {"TRUE", true}, {" true ", true}, {"false", false}, {"False", false}, {"0", false},
        {"-1", true},   {"2.5", true},  {0.0, false},     {int32_t{5}, true}, {Variant(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.ToBool(), c.expected) << c.value.ToText();
    }
    for (const char* bad : {"yes", "", "Truee"}) {
        EXPECT_EQ(FailureOf([&] { (void)Variant(bad).ToBool(); }).first, err::TypeMismatch) << bad;
    }
    // Text "True" counts as -1 wherever a number is wanted.
    EXPECT_EQ(Variant("True").ToI4(), -1);
}

TEST(VariantInteger, RoundsHalvesToEven) {
    // An exact half goes to the even neighbour, so 2.5 gives 2 and 3.5 gives 4; the least bit
    // above the half, as in 2.5000001, gives 3.
    const struct {
        double value;
        int32_t expected;
    } cases[] = {{0.5, 0},   {1.5, 2},   {2.5, 2},     {3.5, 4},       {-0.5, 0}, {-1.5, -2},
                 {-2.5, -2}, {2.4999, 2}, {2.5000001, 3}, {-2.5000001, -3}, {7, 7}};
    for (const auto& c : cases) {
        EXPECT_EQ(Variant(c.value).ToI4(), c.expected) << c.value;
        EXPECT_EQ(Variant(c.value).ToI2(), c.expected) << c.value;
        // The same number as text must round the same way: "2.5" also gives 2.
        EXPECT_EQ(Variant(ax::FormatShortest(c.value)).ToI4(), c.expected) << c.value;
    }
}

TEST(VariantInteger, OverflowIsReported) {
    // The range is checked after rounding. For I2, 32767.5 becomes 32768 and no longer fits, while
    // -32768.5 becomes the even -32768 and does. The text "3e9" is a readable number, so it counts
    // as an overflow and not as a type mismatch.
    const struct {
        Variant value;
        bool i4Fits;
        bool i2Fits;
    } cases[] = {
        {2147483647.4, true, false},
        {2147483647.5, false, false},  // rounds to 2^31
        {-2147483648.5, true, false},  // rounds to the even -2^31
        {32767.5, true, false},
        {-32768.5, true, true},
        {int32_t{40000}, true, false},
        {"3e9", false, false},
        {std::numeric_limits<double>::quiet_NaN(), false, false},
        {std::numeric_limits<double>::infinity(), false, false},
    };
    for (const auto& c : cases) {
        const auto i4 = FailureOf([&] { (void)c.value.ToI4(); });
        const auto i2 = FailureOf([&] { (void)c.value.ToI2(); });
        EXPECT_EQ(i4.first, c.i4Fits ? 0 : err::Overflow) << c.value.ToText();
        EXPECT_EQ(i2.first, c.i2Fits ? 0 : err::Overflow) << c.value.ToText();
    }
    EXPECT_EQ(Variant(-2147483648.5).ToI4(), std::numeric_limits<int32_t>::min());
    EXPECT_NE(FailureOf([] { (void)Variant(2147483648.0).ToI4(); }).second.find("I4"), std::string::npos);
}

TEST(VariantInteger, WiderIntegersBecomeI4OrDouble) {
    EXPECT_EQ(Variant(int64_t{5}).Type(), VarType::I4);
    EXPECT_EQ(Variant(size_t{7}).ToI4(), 7);
    // 2^40 does not fit I4 but is exact as a double, which holds whole numbers up to 2^53 without
    // loss.
    const Variant big(int64_t{1} << 40);
    EXPECT_EQ(big.Type(), VarType::Double);
    EXPECT_EQ(big.ToDouble(), 1099511627776.0);
}

TEST(VariantDate, SerialsCountDaysFromTheEpoch) {
    // Before the epoch the fraction still counts forward from midnight: -1.25 is day -1,
    // 1899-12-29, plus a quarter day, so 06:00. Plain arithmetic on the number line would give
    // 18:00 on the 28th.
    const struct {
        const char* iso;
        double serial;
    } cases[] = {
        {"1899-12-30T00:00:00", 0},        {"1899-12-31T00:00:00", 1},
        {"1900-01-01T00:00:00", 2},        {"2000-01-01T12:00:00", 36526.5},
        {"1899-12-30T06:00:00", 0.25},     {"1899-12-29T06:00:00", -1.25},
        {"2024-02-29T00:00:00", 45351},    {"2026-12-18T14:16:23", 46374 + (14 * 3600 + 16 * 60 + 23) / 86400.0},
    };
    for (const auto& c : cases) {
        // Times of day are mostly not exact in binary; the tolerance of 1e-9 day is about 86
        // microseconds.
        EXPECT_NEAR(Date::FromIso8601(c.iso).serial, c.serial, 1e-9) << c.iso;
        EXPECT_EQ(Date{c.serial}.ToIso8601(), c.iso) << c.serial;
        EXPECT_EQ(Variant(Date{c.serial}).ToText(), c.iso);
    }
    EXPECT_EQ(Date::FromIso8601("2000-01-01").serial, 36526);
    EXPECT_EQ(Date::FromIso8601("2000-01-01 12:00").serial, 36526.5);
    EXPECT_EQ(Variant("2000-01-01T12:00:00.6").ToDate().ToIso8601(), "2000-01-01T12:00:01");
    // Just before midnight rounds to the next day, not to a 24th hour.
    EXPECT_EQ(Date{36526.9999999}.ToIso8601(), "2000-01-02T00:00:00");
}

TEST(VariantDate, BadTextsAreTypeMismatches) {
    for (const char* bad : {"2026-13-01", "2026-02-29", "26-1-1", "2026-01-01T25:00", "2026-01-01T10:61",
                            "2026-01-01X10:00", "yesterday", "", "2026-01-01T10:00:00+02:00"}) {
        const auto [number, text] = FailureOf([&] { (void)Date::FromIso8601(bad); });
        EXPECT_EQ(number, err::TypeMismatch) << bad;
        EXPECT_NE(text.find(bad), std::string::npos) << text;
    }
    // NaN has no calendar date and is reported as an overflow, unlike unreadable text.
    EXPECT_EQ(FailureOf([] { (void)Date{std::nan("")}.ToIso8601(); }).first, err::Overflow);
}

struct Thing : ax::Object {
    int id = 3;
};

TEST(VariantObject, ReferencesAndMismatches) {
    auto thing = std::make_shared<Thing>();
    const Variant v(thing);
    EXPECT_EQ(v.Type(), VarType::Object);
    EXPECT_EQ(v.ToObject(), thing);
    EXPECT_EQ(v.As<Thing>()->id, 3);
    // An empty Variant gives a null reference, while a number is refused as a type mismatch.
    EXPECT_EQ(Variant().ToObject(), nullptr);
    EXPECT_EQ(FailureOf([&] { (void)v.ToI4(); }).first, err::TypeMismatch);
    EXPECT_EQ(FailureOf([&] { (void)v.ToText(); }).first, err::TypeMismatch);
    EXPECT_EQ(FailureOf([] { (void)Variant(int32_t{5}).ToObject(); }).first, err::TypeMismatch);
    EXPECT_TRUE(Variant(int32_t{1}) == Variant(int32_t{1}));
    // Equality compares the type as well as the value, so I4 1 and Double 1.0 differ.
    EXPECT_FALSE(Variant(int32_t{1}) == Variant(1.0));
}

}  // namespace
