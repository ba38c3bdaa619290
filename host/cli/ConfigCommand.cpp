// ombrel config: the user's settings, in the file both hosts read.
#include <cstdio>

#include "host/cli/Commands.h"
#include "host/cli/Common.h"
#include "host/core/UserConfig.h"

namespace cli {

// Loads its own copy of the settings instead of using the shared Config(), because set and unset
// change it and a load error has to stop them. Returns kExitUsage for a wrong form, an unknown key
// or a refused value.
int ConfigCommand(const std::vector<std::string>& args) {
    const std::string verb = args.empty() ? "" : args[0];
    // The count n includes the verb itself: "set KEY VALUE" is 3 arguments. On a mismatch the
    // expected form is printed and the caller only has to return.
    auto wants = [&](size_t n, const char* form) {
        if (args.size() == n) return true;
        Fail(kExitUsage, std::string("config ") + form);
        return false;
    };
    host::UserConfig config;
    std::string error;
    if (!config.Load(error)) {
        // Changing a damaged file would lose what the user wrote into it.
        if (verb != "list" && verb != "get") return Fail(kExitUsage, error);
        Fail(kExitOk, error + "; the defaults apply");
    }
    if (verb == "list") {
        if (!wants(1, "list")) return kExitUsage;
        std::printf("# %s\n", host::UserConfig::File().c_str());
        for (const auto& k : host::ConfigKeys()) {
            const std::string v = config.Get(k.name);
            // A dash stands for an empty value, so the column is not left blank.
            std::printf("%-17s %-12s %s\n", k.name.c_str(), v.empty() ? "-" : v.c_str(),
                        config.IsSet(k.name) ? "" : "(default)");
        }
        return kExitOk;
    }
    if (verb == "get") {
        if (!wants(2, "get KEY")) return kExitUsage;
        if (!config.Knows(args[1], error)) return Fail(kExitUsage, error);
        std::printf("%s\n", config.Get(args[1]).c_str());
        return kExitOk;
    }
    if (verb == "set" || verb == "unset") {
        if (verb == "set" ? !wants(3, "set KEY VALUE") : !wants(2, "unset KEY")) return kExitUsage;
        // Set and Unset work on the loaded copy; the file is written by Save below, and only once
        // the change was accepted.
        const bool ok = verb == "set" ? config.Set(args[1], args[2], error) : config.Unset(args[1], error);
        if (!ok) return Fail(kExitUsage, error);
        if (!config.Save(error)) return Fail(kExitUsage, error);
        return kExitOk;
    }
    return Fail(kExitUsage, "config " + verb + ": list, get KEY, set KEY VALUE or unset KEY");
}

}  // namespace cli
