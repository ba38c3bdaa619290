#pragma once
// What the host asks the instrument server itself, through a DrAV object of its own (created by
// class id, as the modules' proxies create theirs).
#include <optional>
#include <string>

namespace host {

struct ServerFacts {
    std::string speed;      // the speed factor it runs at ("1", "20", "max"); "" when it does not say
    int messages = 0;       // messages of its list registered with this thread's ErrorService
};

// Reaches the server (starting it when none runs, as the DrAV class does), registers its message
// list so that the error texts it sends read as its own messages, and reads its speed. nullopt
// when it cannot be reached.
std::optional<ServerFacts> ProbeServer();

// "max" (any case) gives 0; a positive number gives itself; false otherwise.
bool ParseSpeed(const std::string& text, double& speed);

}  // namespace host
