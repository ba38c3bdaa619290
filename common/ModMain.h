#pragma once
// Library start-up of the acquisition plug-ins. The framework's services are per thread, so the
// start-up runs once on every thread that creates a control, before the first one exists there.

#include <cstdint>

namespace ombrel {

// Registers the module messages on the calling thread; later calls on that thread do nothing.
void LibraryStart();
bool LibraryStarted();  // on the calling thread

// "AcqModule:NoInstrument", "No instrument assigned": a call that needs the instrument came before
// SetInstrument(1, ...). Registers the message first when the start-up has not run on this thread.
int32_t noInstrumentCode();

}  // namespace ombrel
