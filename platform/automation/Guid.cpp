/*
 * Converts ids between text and sixteen bytes kept in text order, so that what ToString writes is
 * read back as the same id by TryParse and by Parse, its throwing form.
 */
#include "platform/automation/Guid.h"

#include "platform/automation/Failure.h"

namespace ax {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<Guid> Guid::TryParse(std::string_view text) {
    // Braces are dropped only as a pair and before the length test, so 32 bare digits in braces
    // pass too.
    if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, text.size() - 2);
    }
    // With hyphens 8-4-4-4-12, or the 32 digits alone.
    const bool hyphens = text.size() == 36;
    if (!hyphens && text.size() != 32) return std::nullopt;
    if (hyphens && (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')) {
        return std::nullopt;
    }
    Guid g;
    size_t n = 0;
    // Holds the first digit of a pair until the second arrives; -1 means none is pending. "D9"
    // holds 13, then stores 13 * 16 + 9 = 217.
    int high = -1;
    for (size_t i = 0; i < text.size(); ++i) {
        if (hyphens && (i == 8 || i == 13 || i == 18 || i == 23)) continue;
        const int v = HexValue(text[i]);
        // A hyphen in any other place fails here, so a parse that succeeds has read 32 digits and
        // filled all 16 bytes.
        if (v < 0) return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            g.bytes[n++] = static_cast<uint8_t>(high * 16 + v);
            high = -1;
        }
    }
    return g;
}

Guid Guid::Parse(std::string_view text) {
    if (auto g = TryParse(text)) return *g;
    throw Failure(err::InvalidArg, "Invalid class or interface id \"" + std::string(text) +
                                       "\": expected {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");
}

std::string Guid::ToString() const {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(38);
    s += '{';
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 0xF];
    }
    s += '}';
    return s;
}

bool Guid::IsNull() const {
    for (auto b : bytes) {
        if (b != 0) return false;
    }
    return true;
}

}  // namespace ax
