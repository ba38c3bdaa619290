#pragma once
// Type information of a plug-in: type library, creatable class, dual default interface and the
// dispatch event interface, with members, DISPIDs and argument kinds.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/Guid.h"

namespace ax {

enum class MemberKind { Method, PropertyGet };
enum class ArgKind { ByValue, InOut, Out };

struct ArgInfo {
    std::string name;  // "pMethod"
    std::string type;  // "Method", "I4", "Bool", "String", ...
    ArgKind kind = ArgKind::ByValue;
};

struct MemberInfo {
    std::string name;
    int32_t dispid = 0;
    MemberKind kind = MemberKind::Method;
    std::vector<ArgInfo> args;
    std::string result;  // empty: no result
};

struct InterfaceInfo {
    std::string name;
    Guid iid;
    std::vector<MemberInfo> members;  // interface order

    const MemberInfo* FindById(int32_t dispid) const;
    const MemberInfo* FindByName(std::string_view name) const;  // case-insensitive
};

struct TypeLibInfo {
    std::string name;  // "DRAVOmbrel3D"
    Guid libid;
    std::string className;  // "UCOmbrel3D"
    Guid clsid;
    InterfaceInfo defaultInterface;  // "_UCOmbrel3D"
    InterfaceInfo eventInterface;    // "__UCOmbrel3D"
};

// "pMethod Method, pSetupIdx I4 (in/out)" — the argument column of kx-typeinfo.
std::string DescribeArgs(const std::vector<ArgInfo>& args);

}  // namespace ax
