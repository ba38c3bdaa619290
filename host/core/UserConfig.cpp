/*
 * Holds the user's settings as texts and moves them between memory and one JSON file. Find
 * resolves a key in whatever case to its entry in ConfigKeys, and the values are stored under that
 * entry's spelling. Set checks a value before storing it, while Load takes texts as the file has
 * them, so readers can meet a value that Set would refuse. Set and Unset change memory only; Save
 * writes the file.
 */
#include "host/core/UserConfig.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "host/core/NearestName.h"
#include "host/core/ServerProbe.h"
#include "platform/framework/LanguageService.h"

namespace fs = std::filesystem;

namespace host {

namespace {

std::string Lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

const std::vector<ConfigKey>& ConfigKeys() {
    static const std::vector<ConfigKey> keys{
        {"AutoClearResults", "true",
         "true: the shown results are cleared when a setting of the method changes; false: they stay"},
        {"Language", "", "language of captions, status texts and menus (a language table: en, de)"},
        {"Instrument", "", "instrument description (default: the simulated instrument)"},
        {"Speed", "1", "simulation speed: N times real time, or max"},
    };
    return keys;
}

// A text that is no switch leaves value as it was, so callers must look at the result.
bool ParseSwitch(const std::string& text, bool& value) {
    const std::string t = Lower(text);
    if (t == "true" || t == "on" || t == "yes" || t == "1") value = true;
    else if (t == "false" || t == "off" || t == "no" || t == "0") value = false;
    else return false;
    return true;
}

fs::path UserConfig::File() {
    // A relative or empty XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask; without
    // HOME either, the path is /.config/ombrel/config.json.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return fs::path(xdg) / "ombrel" / "config.json";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/") / ".config" / "ombrel" / "config.json";
}

// The pointer goes into the static list of ConfigKeys and stays valid for the life of the program.
// The error text is written only when no key matches.
const ConfigKey* UserConfig::Find(const std::string& key, std::string& error) const {
    std::vector<std::string> names;
    for (const auto& k : ConfigKeys()) {
        if (Lower(k.name) == Lower(key)) return &k;
        names.push_back(k.name);
    }
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
    error = "no setting " + key + DidYouMean(key, names) + "; the settings are " + list;
    return nullptr;
}

bool UserConfig::Load(std::string& error) {
    // Cleared before the file is looked at, so after each failing return Get falls back to the
    // defaults.
    mValues.clear();
    mOthers.clear();
    const fs::path file = File();
    std::error_code ec;
    if (!fs::exists(file, ec)) return true;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = file.string() + ": cannot be read (" + std::strerror(errno) + ")";
        return false;
    }
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception& e) {
        error = file.string() + ": not valid JSON (" + e.what() + ")";
        return false;
    }
    if (!j.is_object()) {
        error = file.string() + ": not a JSON object of settings";
        return false;
    }
    for (auto it = j.begin(); it != j.end(); ++it) {
        std::string why;
        const ConfigKey* k = Find(it.key(), why);
        if (!k) {
            mOthers[it.key()] = it->dump();  // another version's setting: not ours to judge or drop
            continue;
        }
        // Values of different JSON types become one text form: true gives "true" and 20 gives
        // "20". A null, array or object matches no branch, so the default applies.
        if (it->is_string()) mValues[k->name] = it->get<std::string>();
        else if (it->is_boolean()) mValues[k->name] = it->get<bool>() ? "true" : "false";
        else if (it->is_number()) mValues[k->name] = it->dump();
    }
    return true;
}

bool UserConfig::Save(std::string& error) const {
    const fs::path file = File();
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) {
        error = file.parent_path().string() + ": cannot be created (" + ec.message() + ")";
        return false;
    }
    nlohmann::json j = nlohmann::json::object();
    // These texts were made by dump in Load, so they parse again, and the value keeps its JSON
    // type.
    for (const auto& [k, v] : mOthers) j[k] = nlohmann::json::parse(v);
    for (const auto& [k, v] : mValues) {
        bool b = false;
        // A recognised switch is written as a JSON boolean. Another text goes back as a string, so
        // what the user wrote there is not replaced by a guess.
        if (k == "AutoClearResults" && ParseSwitch(v, b)) j[k] = b;
        else j[k] = v;
    }
    const std::string text = j.dump(2) + "\n";
    // The temporary file lies in the same folder, as a rename cannot cross file systems; the
    // process id keeps two hosts saving at once from sharing one.
    fs::path tmp = file;
    tmp += ".tmp" + std::to_string(::getpid());
    {
        // Reset so that an error reported below belongs to this write; EIO stands in when the
        // stream fails without setting errno.
        errno = 0;
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Brings out a write error, such as a full disk, while the old file is still in place.
        if (out) out.flush();
        if (!out) {
            error = file.string() + ": cannot be written (" + std::strerror(errno ? errno : EIO) + ")";
            fs::remove(tmp, ec);
            return false;
        }
    }
    // The inner scope has closed the stream by now. The rename swaps the whole file at once, so a
    // reader finds either the old settings or the new ones.
    fs::rename(tmp, file, ec);
    if (ec) {
        error = file.string() + ": cannot be written (" + ec.message() + ")";
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

std::string UserConfig::Get(const std::string& key) const {
    std::string error;
    const ConfigKey* k = Find(key, error);
    if (!k) return "";
    auto it = mValues.find(k->name);
    return it != mValues.end() ? it->second : k->defaultValue;
}

bool UserConfig::IsSet(const std::string& key) const {
    std::string error;
    const ConfigKey* k = Find(key, error);
    return k && mValues.count(k->name) > 0;
}

bool UserConfig::Set(const std::string& key, const std::string& value, std::string& error) {
    const ConfigKey* k = Find(key, error);
    if (!k) return false;
    std::string v = value;
    // Starts the reason for a refused value, as in "Speed -1: a positive number or max".
    const std::string what = k->name + " " + value + ": ";
    if (k->name == "AutoClearResults") {
        bool b = false;
        if (!ParseSwitch(value, b)) {
            error = what + "true or false";
            return false;
        }
        v = b ? "true" : "false";
    } else if (k->name == "Language") {
        std::string known;
        bool found = false;
        for (const auto& l : kx::LanguageService::Instance().AvailableLanguages()) {
            if (Lower(l) == Lower(value)) {
                // The table's own spelling is stored, so "EN" becomes "en" if that is how the
                // language is listed.
                v = l;
                found = true;
            }
            known += (known.empty() ? "" : ", ") + l;
        }
        if (!found) {
            error = what + "no such language (there are " + (known.empty() ? "none" : known) + ")";
            return false;
        }
    } else if (k->name == "Instrument") {
        std::error_code ec;
        if (!fs::is_regular_file(value, ec)) {
            error = what + "no such file";
            return false;
        }
        // Made absolute so that the setting does not depend on the folder a host is started in:
        // "a/../b.json" set in /data becomes /data/b.json.
        v = fs::absolute(value, ec).lexically_normal().string();
    } else if (k->name == "Speed") {
        double speed = 0;
        if (!ParseSpeed(value, speed)) {
            error = what + "a positive number or max";
            return false;
        }
        // ParseSpeed gives 0 for "max" alone, so "MAX" is stored as "max"; a number keeps the text
        // as typed.
        v = speed == 0 ? "max" : value;
    }
    mValues[k->name] = v;
    return true;
}

bool UserConfig::Unset(const std::string& key, std::string& error) {
    const ConfigKey* k = Find(key, error);
    if (!k) return false;
    // Removing a key that has no value set also succeeds.
    mValues.erase(k->name);
    return true;
}

kx::Variant UserConfig::AutoClearResultsSetting() const {
    bool b = true;
    const std::string v = Get("AutoClearResults");
    // With no value set, Get gives the default "true" and the result is a boolean. A file holding
    // "maybe" gives the text "maybe" here, but true from AutoClearResults.
    return ParseSwitch(v, b) ? kx::Variant(b) : kx::Variant(v);
}

bool UserConfig::AutoClearResults() const {
    bool b = true;
    return ParseSwitch(Get("AutoClearResults"), b) ? b : true;
}

}  // namespace host
