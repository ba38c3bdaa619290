/*
 * Registers the two module messages on a thread's first access to Codes and keeps their codes in a
 * thread-local record; the public functions all go through that one accessor.
 */
#include "common/ModuleMessages.h"

#include "platform/framework/ErrorService.h"

namespace ombrel {

namespace {

struct ModuleCodes {
    bool registered = false;
    int32_t instOffline = 0;
    int32_t invMode = 0;
};

ModuleCodes& Codes() {
    thread_local ModuleCodes codes;
    if (!codes.registered) {
        auto& errors = kx::ErrorService::Instance();
        codes.instOffline = errors.RegisterMessage("AcqModule", "InstOffline", "Instrument is offline", false);
        codes.invMode = errors.RegisterMessage(
            "AcqModule", "InvMode", "Acquisition module does not support parallel sample measurements", false);
        // Set after both registrations, so that one which throws is repeated on the next access.
        codes.registered = true;
    }
    return codes;
}

}  // namespace

void RegisterModuleMessages() { Codes(); }

int32_t instOfflineCode() { return Codes().instOffline; }

int32_t invModeCode() { return Codes().invMode; }

}  // namespace ombrel
