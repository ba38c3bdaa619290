#pragma once
// The user's own configuration: the setting "AutoClearResults" the modules read from UserCfg, and
// the defaults a user would otherwise type every time (language, instrument description,
// simulation speed). A small JSON file in the XDG config folder, shared by both hosts; options
// given on a command line win over it.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/framework/Types.h"

namespace host {

struct ConfigKey {
    std::string name;          // as in the file and in `ombrel config set`
    std::string defaultValue;  // "" for none
    std::string description;
};
// The keys in the order `ombrel config list` shows them.
const std::vector<ConfigKey>& ConfigKeys();

class UserConfig {
public:
    // $XDG_CONFIG_HOME/ombrel/config.json, else ~/.config/ombrel/config.json.
    static std::filesystem::path File();
    // The file's settings; a missing file gives the defaults. False with the reason when the file
    // cannot be read or is damaged (the defaults apply then).
    bool Load(std::string& error);
    // Writes the file atomically, creating its folder; false with the system's reason.
    bool Save(std::string& error) const;

    // The value set, else the key's default. The key compares without regard to letter case.
    std::string Get(const std::string& key) const;
    bool IsSet(const std::string& key) const;
    // Checks and normalises the value (true/false, a known language, an existing file made
    // absolute, a speed N or max); false with the reason, naming the key meant for a misspelt one.
    bool Set(const std::string& key, const std::string& value, std::string& error);
    bool Unset(const std::string& key, std::string& error);
    // Whether the key is one of ConfigKeys; false with the reason, naming the key meant.
    bool Knows(const std::string& key, std::string& error) const { return Find(key, error) != nullptr; }

    bool AutoClearResults() const;
    // As the modules get it: true or false, or the text as the file holds it when it is neither,
    // so that the module refuses it with its own message rather than the host guessing.
    kx::Variant AutoClearResultsSetting() const;
    std::string Language() const { return Get("Language"); }
    std::string Instrument() const { return Get("Instrument"); }
    std::string Speed() const { return Get("Speed"); }

private:
    const ConfigKey* Find(const std::string& key, std::string& error) const;
    std::map<std::string, std::string> mValues;  // by the key's own spelling
    std::map<std::string, std::string> mOthers;  // keys of another version, as JSON text: kept on save
};

// Reads "true", "on", "yes", "1" (and their opposites) in any case; false when it is none.
bool ParseSwitch(const std::string& text, bool& value);

}  // namespace host
