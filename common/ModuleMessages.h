#pragma once
// Library-wide message codes of the acquisition modules, one set per thread (the framework's
// ErrorService is per thread too).

#include <cstdint>

namespace ombrel {

// Registers the module's own messages on the calling thread; the library start-up calls it before
// the first control of a thread exists. Calling it again changes nothing.
void RegisterModuleMessages();

// "AcqModule:InstOffline", "Instrument is offline". Registers the messages first when the start-up
// has not run on this thread, so a proxy used on its own still reports a real message.
int32_t instOfflineCode();
// "AcqModule:InvMode", "Acquisition module does not support parallel sample measurements".
int32_t invModeCode();

}  // namespace ombrel
