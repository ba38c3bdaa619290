// A request or an answer nested a few hundred thousand levels deep (a line of brackets, far below
// the 16 MiB line limit) overflowed the stack when its params were copied, ending the server.

#include <gtest/gtest.h>

#include "platform/instrument/protocol/JsonRpc.h"

namespace {
namespace rpc = drav::rpc;

std::string Nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(WireDepth, DeepLinesAreRefusedAndShallowOnesStillPass) {
    struct Case {
        const char* name;
        size_t depth;
        bool accepted;
    };
    const Case cases[] = {{"deep as no real message is", 60, true}, {"past the limit", 65, false},
                          {"a line of brackets", 500000, false}};
    for (const auto& c : cases) {
        const std::string request =
            R"({"jsonrpc":"2.0","id":1,"method":"Stop","params":{"a":)" + Nested(c.depth) + "}}";
        const rpc::ParsedRequest parsed = rpc::ParseRequest(request);
        EXPECT_EQ(parsed.request.has_value(), c.accepted) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(parsed.error.code, rpc::code::InvalidRequest) << c.name;
            EXPECT_NE(parsed.error.message.find("nested deeper"), std::string::npos) << parsed.error.message;
        }
        rpc::Response response;
        std::string why;
        EXPECT_EQ(rpc::ParseResponse(R"({"jsonrpc":"2.0","id":1,"result":)" + Nested(c.depth) + "}", response, &why),
                  c.accepted)
            << c.name << ": " << why;
    }
    // Broken JSON stays a parse error however deep it goes.
    EXPECT_EQ(rpc::ParseRequest(std::string(100000, '[')).error.code, rpc::code::ParseError);
}

}  // namespace
