/*
 * Exercises how Guid reads, prints, orders and hashes its 16 bytes. Good texts are parsed and
 * printed back in one canonical form, while bad ones go through both TryParse, which reports by
 * its result, and Parse, which throws. Order and hash are checked on values that differ in a
 * single digit.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "platform/automation/Failure.h"
#include "platform/automation/Guid.h"

using ax::Guid;

TEST(Guid, ParsesBraceAndBareFormsInAnyCase) {
    const std::string canonical = "{D9348B8E-D4FD-4E5E-97CA-9FA3F2F42E76}";
    for (const char* text : {"{D9348B8E-D4FD-4E5E-97CA-9FA3F2F42E76}", "{d9348b8e-d4fd-4e5e-97ca-9fa3f2f42e76}",
                             "D9348B8E-D4FD-4E5E-97CA-9FA3F2F42E76", "d9348b8ed4fd4e5e97ca9fa3f2f42e76"}) {
        auto g = Guid::TryParse(text);
        ASSERT_TRUE(g) << text;
        EXPECT_EQ(g->ToString(), canonical);
        EXPECT_EQ(Guid::Parse(g->ToString()), *g);
    }
    // The bytes follow the order of the digits in the text: the first pair, D9, is bytes[0], so
    // the leading group is not stored byte-swapped.
    EXPECT_EQ(Guid::Parse(canonical).bytes[0], 0xD9);
    EXPECT_EQ(Guid::Parse(canonical).bytes[15], 0x76);
}

TEST(Guid, RejectsBadTexts) {
    for (const char* bad : {"", "{}", "{D9348B8E-D4FD-4E5E-97CA-9FA3F2F42E7}", "{D9348B8E-D4FD-4E5E-97CA-9FA3F2F42E76",
                            "{G9348B8E-D4FD-4E5E-97CA-9FA3F2F42E76}", "D9348B8E+D4FD-4E5E-97CA-9FA3F2F42E76",
                            "{D9348B8E-D4FD-4E5E-97CA-9FA3F2F42E76}x", " {D9348B8E-D4FD-4E5E-97CA-9FA3F2F42E76}"}) {
        EXPECT_FALSE(Guid::TryParse(bad)) << bad;
        try {
            Guid::Parse(bad);
            ADD_FAILURE() << bad;
        } catch (const ax::Failure& f) {
            EXPECT_EQ(f.Number(), ax::err::InvalidArg);
            EXPECT_NE(f.Description().find(bad), std::string::npos);
        }
    }
}

TEST(Guid, NullOrderAndHash) {
    EXPECT_TRUE(Guid{}.IsNull());
    EXPECT_EQ(Guid{}.ToString(), "{00000000-0000-0000-0000-000000000000}");
    const Guid a = Guid::Parse("{00000000-0000-0000-0000-000000000001}");
    const Guid b = Guid::Parse("{10000000-0000-0000-0000-000000000000}");
    EXPECT_FALSE(a.IsNull());
    EXPECT_LT(a, b);
    // The second a must be dropped, which needs the hash and the equality of Guid to agree.
    std::unordered_set<Guid> set{a, b, a};
    EXPECT_EQ(set.size(), 2u);
}
