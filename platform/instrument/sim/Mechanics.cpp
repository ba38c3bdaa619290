/*
 * Loads timing values from a JSON instrument description into a Mechanics struct, all or nothing.
 * The file is opened, parsed and checked for its format tag before a property is looked at, and
 * each return of false leaves the path and a reason in error. Values are gathered in a copy that
 * replaces the caller's struct just before success is returned.
 */
#include "platform/instrument/sim/Mechanics.h"

#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>

namespace drav {

bool ReadMechanics(const std::string& path, Mechanics& mechanics, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception& e) {
        error = path + ": not valid JSON (" + e.what() + ")";
        return false;
    }
    if (!j.is_object() || j.value("format", "") != "kx-instrument/1") {
        error = path + ": not an instrument description (kx-instrument/1)";
        return false;
    }
    Mechanics m = mechanics;
    const auto props = j.find("properties");
    if (props != j.end() && props->is_array()) {
        for (const auto& p : *props) {
            if (!p.is_object() || !p.contains("desc") || !p["desc"].is_object()) continue;
            const std::string key = p["desc"].value("key", "");
            // Other keys give a null target and are skipped, so a description may hold further
            // properties. If a key is repeated, the last value wins.
            double* target = key == "SlewRate" ? &m.slewNmPerS
                             : key == "SettleTime" ? &m.settleS
                             : key == "FilterChangeTime" ? &m.filterChangeS
                                                         : nullptr;
            if (!target) continue;
            const auto v = p.find("value");
            const bool number = v != p.end() && v->is_number();
            const double x = number ? v->get<double>() : NAN;
            // Zero is accepted for the two times but not for the slew rate.
            if (!number || !std::isfinite(x) || x < 0 || (target == &m.slewNmPerS && x <= 0) || x > 1e6) {
                error = path + ": the property " + key + " must be a number of 0 or more" +
                        (target == &m.slewNmPerS ? " (above 0)" : "");
                return false;
            }
            *target = x;
        }
    }
    mechanics = m;
    return true;
}

}  // namespace drav
