/*
 * Exercises the wire layer in memory, with no socket or server: bytes become lines, lines become
 * checked requests or answers, and typed items travel as JSON arrays. Most checks send a value out
 * and back or feed malformed text and look at the error. Exact text is compared where the layout
 * of a line matters, so a change of key order or escaping fails here.
 */
#include <gtest/gtest.h>

#include "platform/instrument/protocol/JsonRpc.h"
#include "platform/instrument/protocol/WireBuffer.h"

namespace drav {
namespace {

using nlohmann::json;

TEST(LineReader, SplitsLinesAcrossChunksAndDropsCarriageReturns) {
    rpc::LineReader r;
    // The 13 bytes hold the whole first line with its line end (9 bytes) and the first 4 bytes of
    // the second, so the reader must keep the rest until the next Append.
    r.Append("{\"a\":1}\r\n{\"b\"", 13);
    auto first = r.NextLine();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "{\"a\":1}");
    EXPECT_FALSE(r.NextLine());
    r.Append(":2}\n\n", 5);
    EXPECT_EQ(r.NextLine().value_or("?"), "{\"b\":2}");
    // An empty line comes back as an empty string, not as no line; the "?" fallback keeps the two
    // apart.
    EXPECT_EQ(r.NextLine().value_or("?"), "");
    EXPECT_FALSE(r.NextLine());
    EXPECT_FALSE(r.Overflow());
}

TEST(LineReader, ALineOverTheCapIsAnOverflowEvenWithoutItsEnd) {
    rpc::LineReader r(16);
    const std::string ok(16, 'x');
    // The cap counts the text without its newline: 16 characters pass although 17 bytes were
    // appended.
    r.Append((ok + "\n").data(), 17);
    EXPECT_EQ(r.NextLine().value_or("?"), ok);
    const std::string chunk(10, 'y');
    r.Append(chunk.data(), chunk.size());
    EXPECT_FALSE(r.NextLine());
    // Two chunks of 10 make 20 bytes with no newline, past the cap of 16. Each chunk alone would
    // fit, so the pending bytes must be counted together.
    r.Append(chunk.data(), chunk.size());
    EXPECT_FALSE(r.NextLine());
    EXPECT_TRUE(r.Overflow());
}

TEST(JsonRpc, RequestsAreCheckedStrictly) {
    struct Case {
        const char* line;
        int code;  // 0: a valid request
    };
    // Text that is no JSON or no UTF-8 gives ParseError; JSON of the wrong shape gives
    // InvalidRequest. An empty params array passes as no parameters, while one with elements is
    // refused, as is an unknown member.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"IsLocked"})", 0},
        {R"({"jsonrpc":"2.0","id":"x","method":"Lock","params":{"lock":true}})", 0},
        {R"({"jsonrpc":"2.0","method":"Stop"})", 0},  // a notification
        {R"({"jsonrpc":"2.0","id":1,"method":"IsLocked","params":[]})", 0},
        {R"({"jsonrpc":"2.0","id":1,"method":"IsLocked")", rpc::code::ParseError},
        {"\xff\xfe", rpc::code::ParseError},
        {R"([{"jsonrpc":"2.0","id":1,"method":"IsLocked"}])", rpc::code::InvalidRequest},
        {R"("text")", rpc::code::InvalidRequest},
        {R"({"id":1,"method":"IsLocked"})", rpc::code::InvalidRequest},
        {R"({"jsonrpc":"1.0","id":1,"method":"IsLocked"})", rpc::code::InvalidRequest},
        {R"({"jsonrpc":"2.0","id":1,"method":7})", rpc::code::InvalidRequest},
        {R"({"jsonrpc":"2.0","id":{},"method":"IsLocked"})", rpc::code::InvalidRequest},
        {R"({"jsonrpc":"2.0","id":1,"method":"Lock","params":[true]})", rpc::code::InvalidRequest},
        {R"({"jsonrpc":"2.0","id":1,"method":"IsLocked","extra":1})", rpc::code::InvalidRequest},
    };
    for (const Case& c : cases) {
        rpc::ParsedRequest p = rpc::ParseRequest(c.line);
        if (c.code == 0) {
            EXPECT_TRUE(p.request) << c.line << ": " << p.error.message;
        } else {
            EXPECT_FALSE(p.request) << c.line;
            EXPECT_EQ(p.error.code, c.code) << c.line;
        }
    }
    rpc::ParsedRequest bad = rpc::ParseRequest(R"({"jsonrpc":"2.0","id":9,"method":7})");
    EXPECT_EQ(bad.error.id, 9);  // the answer still names the request
    // A missing id alone makes the request a notification.
    EXPECT_TRUE(rpc::ParseRequest(R"({"jsonrpc":"2.0","method":"Stop"})").request->notification);
}

TEST(JsonRpc, AnswersRoundTrip) {
    rpc::Response r;
    ASSERT_TRUE(rpc::ParseResponse(rpc::ResultLine(4, {{"error", ""}}), r));
    EXPECT_FALSE(r.isError);
    EXPECT_EQ(r.id, 4);
    EXPECT_EQ(r.result["error"], "");
    // The same r is filled again on purpose: the error flag must change from the earlier success.
    ASSERT_TRUE(rpc::ParseResponse(rpc::ErrorLine(5, rpc::code::BadSetupValue, "Value 1200 is outside"), r));
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.errorCode, rpc::code::BadSetupValue);
    EXPECT_EQ(r.errorMessage, "Value 1200 is outside");
    std::string why;
    // An answer with neither result nor error is refused, and the reason is put in why.
    EXPECT_FALSE(rpc::ParseResponse(R"({"jsonrpc":"2.0","id":1})", r, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(rpc::RequestLine(3, "Stop", json::object()).back(), '\n');
    // Byte for byte the dump of the request as one object, whatever the parameters hold.
    for (const json& params : {json::object(), json{{"command", "Set EmWl=400.0"}}, json{{"reply", "a\"b\\\n\u00e9"}},
                               json{{"buffer", json::array({1, 2.5, "x"})}}, json(nullptr)}) {
        // The json object sorts its keys, so its dump runs id, jsonrpc, method, params;
        // RequestLine must write that same order and the same escapes.
        const json whole = {{"jsonrpc", "2.0"}, {"id", -42}, {"method", "Exec\"Command"}, {"params", params}};
        EXPECT_EQ(rpc::RequestLine(-42, "Exec\"Command", params), whole.dump() + "\n") << params.dump();
        EXPECT_EQ(json::parse(rpc::RequestLine(7, "Stop", params))["params"], params);
        for (const json& id : {json(5), json("a\"b"), json(nullptr)}) {
            const json answer = {{"jsonrpc", "2.0"}, {"id", id}, {"result", params}};
            EXPECT_EQ(rpc::ResultLine(id, params), answer.dump() + "\n") << params.dump() << id.dump();
        }
    }
}

TEST(WireBuffer, EveryTypeRoundTripsInOrder) {
    const WireBuffer b = {WireItem::Long(-7), WireItem::Double(0.1), WireItem::Text("ExWl;\"x\"\n"), WireItem::Flag(true),
                          WireItem::Date(46009.59471064815)};
    const json j = BufferToJson(b);
    EXPECT_EQ(j[0], (json{{"type", "long"}, {"value", -7}}));
    // The whole part counts days and the fraction is the time: 0.59471064815 * 86400 = 51383 s,
    // which is 14:16:23.
    EXPECT_EQ(j[4]["value"], "2025-12-18T14:16:23");
    const WireBuffer back = BufferFromJson(json::parse(j.dump()));
    ASSERT_EQ(back.size(), b.size());
    // The first four items must return exactly, 0.1 included. The date travels as text, so it is
    // compared apart, within 1e-8 day or about 0.9 ms.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(back[i], b[i]) << i;
    EXPECT_NEAR(back[4].doubleValue, b[4].doubleValue, 1e-8);
}

TEST(WireBuffer, MalformedBuffersNameTheItem) {
    // Each entry breaks one rule: no array, a fraction or 2^32 as a long, a value of the wrong
    // JSON type, a day that does not exist, an unknown type, a missing value, an extra member.
    const char* bad[] = {
        R"({"type":"long","value":1})",
        R"([{"type":"long","value":1.5}])",
        R"([{"type":"long","value":4294967296}])",
        R"([{"type":"double","value":"1"}])",
        R"([{"type":"flag","value":1}])",
        R"([{"type":"date","value":"2025-02-30T00:00:00"}])",
        R"([{"type":"date","value":"yesterday"}])",
        R"([{"type":"blob","value":1}])",
        R"([{"type":"text"}])",
        R"([{"type":"text","value":"a","more":1}])",
    };
    for (const char* t : bad) EXPECT_THROW(BufferFromJson(json::parse(t)), WireError) << t;
    try {
        BufferFromJson(json::parse(R"([{"type":"text","value":"a"},{"type":"flag","value":0}])"));
    } catch (const WireError& e) {
        // Items are counted from 1 in the message, so the bad one at index 1 is "item 2".
        EXPECT_NE(std::string(e.what()).find("item 2"), std::string::npos) << e.what();
    }
}

TEST(WireBuffer, ReaderConvertsOnlyWithoutLoss) {
    const WireBuffer b = {WireItem::Long(3), WireItem::Double(4.0), WireItem::Double(4.5), WireItem::Text("x")};
    WireReader r(b);
    EXPECT_DOUBLE_EQ(r.ReadDouble(), 3.0);
    // 4.0 has no fraction and may be read as a long; 4.5 would lose its half, so the next read
    // throws.
    EXPECT_EQ(r.ReadLong(), 4);
    EXPECT_THROW(r.ReadLong(), WireError);
    WireReader r2(b);
    r2.ReadLong();
    r2.ReadLong();
    r2.ReadDouble();
    EXPECT_THROW(r2.ReadFlag(), WireError);
    EXPECT_THROW(r2.ReadText(), WireError);  // exhausted: the failed read consumed the item
}

TEST(WireBuffer, DatesConvertBothWays) {
    double serial = 0;
    ASSERT_TRUE(IsoToDateSerial("1899-12-30", serial));
    // Day 0 of the serial count is 1899-12-30.
    EXPECT_EQ(serial, 0);
    ASSERT_TRUE(IsoToDateSerial("2024-02-29T12:00", serial));
    // Seconds may be left out on input but are written on output; a fraction is written only when
    // there is one, as the 250 ms case shows.
    EXPECT_EQ(DateSerialToIso(serial), "2024-02-29T12:00:00");
    ASSERT_TRUE(IsoToDateSerial("2000-01-01T00:00:00.250", serial));
    EXPECT_EQ(DateSerialToIso(serial), "2000-01-01T00:00:00.250");
    for (const char* t : {"2023-02-29", "2024-13-01", "2024-01-01T24:00", "2024-01-01 10:00", "2024-1-01"})
        EXPECT_FALSE(IsoToDateSerial(t, serial)) << t;
}

}  // namespace
}  // namespace drav
