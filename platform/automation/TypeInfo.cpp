/*
 * Finds interface members by DISPID or by name and lists a member's arguments as text, with linear
 * searches in which the first match wins.
 */
#include "platform/automation/TypeInfo.h"

namespace ax {

namespace {

// Folds only A to Z, so the result does not depend on the locale and other bytes must match
// exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

const MemberInfo* InterfaceInfo::FindById(int32_t dispid) const {
    for (const auto& m : members) {
        // The pointer refers into members and stays valid only while that vector is unchanged.
        if (m.dispid == dispid) return &m;
    }
    return nullptr;
}

const MemberInfo* InterfaceInfo::FindByName(std::string_view name) const {
    for (const auto& m : members) {
        if (EqualsNoCase(m.name, name)) return &m;
    }
    return nullptr;
}

std::string DescribeArgs(const std::vector<ArgInfo>& args) {
    std::string s;
    for (const auto& a : args) {
        if (!s.empty()) s += ", ";
        s += a.name;
        s += ' ';
        s += a.type;
        if (a.kind == ArgKind::InOut) s += " (in/out)";
        if (a.kind == ArgKind::Out) s += " (out)";
    }
    return s;
}

}  // namespace ax
