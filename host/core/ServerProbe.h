#pragma once
// What the host asks the instrument server itself, through an object of the DrAV class of its
// own (created by class id, like the modules' proxies create theirs).
#include <optional>
#include <string>

namespace host {

// The speed factor the server runs at ("1", "20", "max"); nullopt when the server cannot be
// reached or does not say. Starts the server when none runs, as the DrAV class does.
std::optional<std::string> ServerSpeed();

// "max" (any case) gives 0; a positive number gives itself; false otherwise.
bool ParseSpeed(const std::string& text, double& speed);

}  // namespace host
