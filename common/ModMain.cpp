/*
 * Keeps one start state per thread: LibraryStart fills it once, and noInstrumentCode runs that
 * start-up itself, so the code it returns has been registered on the calling thread.
 */
#include "common/ModMain.h"

#include "common/ModuleMessages.h"
#include "platform/framework/ErrorService.h"

namespace ombrel {

namespace {

struct StartState {
    bool started = false;
    int32_t noInstrument = 0;
};

StartState& State() {
    thread_local StartState state;
    return state;
}

}  // namespace

void LibraryStart() {
    StartState& state = State();
    if (state.started) return;
    RegisterModuleMessages();
    state.noInstrument =
        kx::ErrorService::Instance().RegisterMessage("AcqModule", "NoInstrument", "No instrument assigned", false);
    // Set last: if a registration throws, the thread stays unstarted and the next call tries
    // again.
    state.started = true;
}

bool LibraryStarted() { return State().started; }

int32_t noInstrumentCode() {
    LibraryStart();
    return State().noInstrument;
}

}  // namespace ombrel
