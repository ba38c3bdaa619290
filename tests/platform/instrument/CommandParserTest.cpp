/*
 * Checks the command parser of the simulated instrument, which turns one line of text into either
 * a ParsedCommand or a ParseError with a message key and a detail. A table runs valid and refused
 * commands through ParseCommand and compares the message keys. Further tests look at the contents
 * of both results: normalised names, numbers and the wording of range errors. A last test feeds
 * random text and requires a registered message for each refusal.
 */
#include <gtest/gtest.h>

#include <random>

#include "platform/instrument/sim/CommandParser.h"
#include "platform/instrument/sim/Messages.h"

namespace drav {
namespace {

// "" means the command is valid.
struct Case {
    const char* text;
    std::string_view key;
};

// Each refused row has one expected key, so the table also fixes which complaint wins. A number
// must be readable before its range counts: 1e308 is a valid double and is out of range, while
// 1e999 overflows and is a bad value. "Set Scan.Type=2.0" is a bad value because that key takes
// whole numbers without decimals. Range bounds belong to the range, so "setm wl=200;800" is
// accepted.
const Case kCases[] = {
    // Valid forms, any letter case in words, keys and choices.
    {"Set ExWl=350", ""},
    {"set exwl=350.5", ""},
    {"SET EXWL=3.5e2", ""},
    {"Get Scan.Intensity", ""},
    {"get int", ""},
    {"SetM Wl=350.0;450.0", ""},
    {"setm wl=200;800", ""},
    {"Set EmMirror=out", ""},
    {"Set EmCutFilter=395", ""},
    {"Enable Phos", ""},
    {"enable scan", ""},
    {"Enable TD", ""},
    {"Run Scan", ""},
    {"SetS PhosDelay=0.50", ""},
    {"Set PhosDelay=1000", ""},
    {"Set Scan.Type=4", ""},
    {"Set SimFactor=2.5", ""},
    {"Set SimFactor=0", ""},
    {"Set TD.Type=shortphos", ""},
    {"Get Scan.Start", ""},
    // Exact form.
    {"", msg::Malformed},
    {"Set", msg::Malformed},
    {"Set ", msg::Malformed},
    {"Set  ExWl=350", msg::Malformed},
    {"Set ExWl =350", msg::Malformed},
    {"Set ExWl=350 ", msg::Malformed},
    {"Set ExWl", msg::Malformed},
    {"Set ExWl=", msg::Malformed},
    {"Set =350", msg::Malformed},
    {"Set ExWl==350", msg::Malformed},
    {"SetM Wl=350", msg::Malformed},
    {"SetM Wl=350;", msg::Malformed},
    {"SetM Wl=;450", msg::Malformed},
    {"SetM Wl=350;450;500", msg::Malformed},
    {"Get ExWl=350", msg::Malformed},
    {"Get Ex Wl", msg::Malformed},
    {"Enable Scan now", msg::Malformed},
    {"Set ExWl=350\n", msg::Malformed},
    {"Run  Scan", msg::Malformed},
    // Unknown commands and keys.
    {"Move ExWl=350", msg::UnknownCommand},
    {"Sett ExWl=350", msg::UnknownCommand},
    {"Enable Foo", msg::UnknownCommand},
    {"Run TD", msg::UnknownCommand},
    {"Set Foo=1", msg::UnknownKey},
    {"Get Foo", msg::UnknownKey},
    {"SetM Xl=350;450", msg::UnknownKey},
    {"SetS Voltage=600", msg::UnknownKey},
    {"Set Int=5", msg::ReadOnly},
    {"Set Scan.Intensity=1", msg::ReadOnly},
    // Bad values.
    {"Set ExWl=abc", msg::BadValue},
    {"Set ExWl=350,5", msg::BadValue},
    {"Set ExWl=nan", msg::BadValue},
    {"Set ExWl=inf", msg::BadValue},
    {"Set ExWl=0x15E", msg::BadValue},
    {"Set ExWl=.", msg::BadValue},
    {"Set ExWl=1e999", msg::BadValue},
    {"Set EmMirror=Half", msg::BadValue},
    {"Set EmCutFilter=300", msg::BadValue},
    {"Set Scan.Type=2.0", msg::BadValue},
    {"SetM Wl=abc;450", msg::BadValue},
    // Ranges, bounds included.
    {"Set ExWl=1200.0", msg::OutOfRange},
    {"Set ExWl=199.99", msg::OutOfRange},
    {"SetM Wl=350;801", msg::OutOfRange},
    {"Set Scan.Type=0", msg::OutOfRange},
    {"Set Scan.Type=5", msg::OutOfRange},
    {"Set Voltage=249", msg::OutOfRange},
    {"Set SimFactor=1000001", msg::OutOfRange},
    {"Set SimFactor=1e308", msg::OutOfRange},
    {"Set SimFactor=-0.5", msg::OutOfRange},
    {"Set IntTime=0.001", msg::OutOfRange},
    {"SetS PhosDelay=-0.01", msg::OutOfRange},
    {"Set ExSlit=20.01", msg::OutOfRange},
};

TEST(CommandParser, AcceptsTheVocabularyAndRejectsEverythingElseWithItsMessage) {
    for (const Case& c : kCases) {
        ParseResult r = ParseCommand(c.text);
        if (c.key.empty()) {
            // get_if gives null when the command was accepted, so the message below tests the
            // pointer before using it.
            const ParseError* e = std::get_if<ParseError>(&r);
            EXPECT_TRUE(std::holds_alternative<ParsedCommand>(r))
                << '"' << c.text << "\" was refused: " << (e ? e->detail : "");
        } else {
            // This must stop the test, because std::get on the other alternative throws and would
            // hide which command was wrongly accepted.
            ASSERT_TRUE(std::holds_alternative<ParseError>(r)) << '"' << c.text << "\" was accepted";
            EXPECT_EQ(std::get<ParseError>(r).key, c.key) << '"' << c.text << '"';
            EXPECT_FALSE(std::get<ParseError>(r).detail.empty()) << '"' << c.text << '"';
        }
    }
}

TEST(CommandParser, NormalisesKeysAndChoicesAndReadsNumbers) {
    // This helper is only for valid commands; a refused one makes std::get throw and fails the
    // test.
    auto parse = [](const char* t) { return std::get<ParsedCommand>(ParseCommand(t)); };
    ParsedCommand set = parse("set exwl=350.5");
    EXPECT_EQ(set.verb, Verb::Set);
    // The key comes from the property that was found and not from the input, so later code can
    // rely on one spelling. Choices are treated the same way: "out" becomes "Out".
    EXPECT_EQ(set.prop->key, "ExWl");
    EXPECT_DOUBLE_EQ(set.value.number, 350.5);

    ParsedCommand mirror = parse("SET EMMIRROR=out");
    EXPECT_EQ(mirror.prop->key, "EmMirror");
    EXPECT_EQ(mirror.value.text, "Out");

    ParsedCommand move = parse("SetM Wl=408.2;350");
    EXPECT_EQ(move.verb, Verb::SetM);
    // SetM fills two numbers of its own instead of value: the one before the semicolon is the
    // excitation, the one after it the emission.
    EXPECT_DOUBLE_EQ(move.exNm, 408.2);
    EXPECT_DOUBLE_EQ(move.emNm, 350.0);

    EXPECT_EQ(parse("SetS PhosDelay=0.25").verb, Verb::SetS);
    EXPECT_EQ(parse("enable td").verb, Verb::EnableTD);
    EXPECT_EQ(parse("run scan").verb, Verb::RunScan);
    EXPECT_DOUBLE_EQ(parse("Set Scan.Type=3").value.number, 3.0);
}

TEST(CommandParser, RangeErrorsNameValueRangeAndKey) {
    const ParseError e = std::get<ParseError>(ParseCommand("Set ExWl=1200.0"));
    // The value is quoted as it was typed. Writing the parsed number instead could turn "1200.0"
    // into "1200".
    EXPECT_EQ(e.detail, "Value 1200.0 is outside the range [200;800] of ExWl");
    const ParseError m = std::get<ParseError>(ParseCommand("SetM Wl=350;801"));
    // The command only says Wl, but the detail has to tell which of its two numbers was wrong. 350
    // is within range and 801 is not, so it names EmWl.
    EXPECT_NE(m.detail.find("EmWl"), std::string::npos) << m.detail;
}

// Arbitrary text never crashes the parser and always gets a registered message.
TEST(CommandParser, GarbageGetsRegisteredMessages) {
    // The seed is fixed and the raw output is reduced with %, not through a distribution whose
    // results may differ between libraries, so a failing text comes up again in each run.
    std::mt19937 rng(7);
    // The last characters are a tab, a control character and a byte above 127, which is negative
    // where char is signed.
    const std::string alphabet = "SetGMWlxEmIn=;. 0123456789-+eE,\t\x01\xff";
    // Starting with real words gets many of the texts past the first checks and into the parsing
    // of keys and values.
    const std::string words[] = {"Set ", "Get ", "SetM Wl=", "SetS ", "Enable ", "Run ", "ExWl=", "Scan."};
    for (int i = 0; i < 20000; ++i) {
        std::string t = words[rng() % 8];
        // Between 0 and 23 characters are added, so the bare prefix is tried too.
        const int n = static_cast<int>(rng() % 24);
        for (int k = 0; k < n; ++k) t += alphabet[rng() % alphabet.size()];
        ParseResult r = ParseCommand(t);
        // Random text may happen to form a valid command, so acceptance is not a failure here;
        // only the key of a refusal is checked.
        if (const ParseError* e = std::get_if<ParseError>(&r)) {
            ASSERT_TRUE(IsRegisteredKey(e->key)) << t;
        }
    }
}

}  // namespace
}  // namespace drav
