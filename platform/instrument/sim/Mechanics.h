#pragma once
// How long the simulated instrument's mechanics take, in instrument time. The instrument
// description (share/instrument/simulated.json) carries the same values as properties, so that a
// host's estimate of a run and the simulator agree.
#include <string>

namespace drav {

struct Mechanics {
    double slewNmPerS = 3000.0 / 60.0;  // "SlewRate": monochromator travel
    double settleS = 0.2;               // "SettleTime": after a move
    double filterChangeS = 1.0;         // "FilterChangeTime"
};

// Reads the properties "SlewRate", "SettleTime" and "FilterChangeTime" of an instrument description
// (format "kx-instrument/1"); missing ones keep their value. False with the reason when the file
// cannot be read or a value is not a positive number (zero for the times).
bool ReadMechanics(const std::string& path, Mechanics& mechanics, std::string& error);

}  // namespace drav
