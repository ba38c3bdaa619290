#pragma once
// GUIDs in the brace form "{D9348B8E-D4FD-4E5E-97CA-9FA3F2F42E76}".

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ax {

struct Guid {
    std::array<uint8_t, 16> bytes{};  // in text order

    // Accepts the brace form and the bare form, any letter case.
    static std::optional<Guid> TryParse(std::string_view text);
    static Guid Parse(std::string_view text);  // throws Failure(err::InvalidArg)
    std::string ToString() const;              // brace form, upper case
    bool IsNull() const;
    auto operator<=>(const Guid&) const = default;
};

}  // namespace ax

template <>
struct std::hash<ax::Guid> {
    size_t operator()(const ax::Guid& g) const noexcept {
        size_t h = 0;
        for (auto b : g.bytes) h = h * 131 + b;
        return h;
    }
};
