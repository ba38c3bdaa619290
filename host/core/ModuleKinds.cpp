/*
 * Holds the fixed table of loadable plug-ins and searches it by user name or method tag, comparing
 * with kx::KeyEquals and returning the first match.
 */
#include "host/core/ModuleKinds.h"

#include "platform/framework/Types.h"

namespace host {

const std::vector<ModuleKind>& ModuleKinds() {
    // Built on the first call and never changed, so pointers and references to its entries stay
    // valid until static destruction at exit.
    static const std::vector<ModuleKind> kinds{
        {"spectral", "Ombrel3D", "DRAVOmbrel3D", "UCOmbrel3D",
         ax::Guid::Parse("{B88595E6-8A2B-4A0D-9134-D80B4E9E4E02}"), true},
        {"intensity", "Ombrel", "DRAVOmbrel", "UCOmbrel",
         ax::Guid::Parse("{5A77D095-7142-4AEC-9743-888D53AC5A86}"), false},
    };
    return kinds;
}

const ModuleKind* FindModuleByName(std::string_view name) {
    for (const auto& k : ModuleKinds())
        if (kx::KeyEquals(k.name, name)) return &k;
    return nullptr;
}

const ModuleKind* FindModuleByTag(std::string_view tag) {
    for (const auto& k : ModuleKinds())
        if (kx::KeyEquals(k.moduleTag, tag)) return &k;
    return nullptr;
}

}  // namespace host
