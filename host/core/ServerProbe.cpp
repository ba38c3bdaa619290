/*
 * Talks to the instrument server through a DrAV object made for the call and checks speed texts.
 * ProbeServer passes the server's messages to the ErrorService before it asks for the speed, so
 * messages already registered stay registered when a later step fails and the result is nullopt.
 */
#include "host/core/ServerProbe.h"

#include <cmath>

#include "platform/automation/Plugin.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/SampleInfo.h"
#include "platform/framework/TransferBuffer.h"
#include "platform/instrument/DrAV.h"

namespace host {

std::optional<ServerFacts> ProbeServer() {
    try {
        auto server = std::dynamic_pointer_cast<drav::DrAV>(ax::CreateObject(drav::ClsidDrAV()));
        if (!server) return std::nullopt;
        ServerFacts facts;
        kx::TransferBuffer list;
        server->GetMessageList(list);
        list.Rewind();
        auto& errors = kx::ErrorService::Instance();
        // The count comes first, then four reads per message; their order must stay, since each
        // read takes what follows the last.
        for (int32_t n = list.ReadLong(), i = 0; i < n; ++i) {
            const std::string module = list.ReadText();
            const std::string key = list.ReadText();
            const std::string text = list.ReadText();
            const bool flag = list.ReadFlag();
            errors.RegisterMessage(module, key, text, flag);
            ++facts.messages;
        }
        kx::TransferBuffer buffer;
        server->GetInstrumentInfo(buffer);
        kx::SampleInfo info;
        info.ReadFrom(buffer, 0);
        if (kx::Variant v = info.Value("SpeedFactor"); !v.IsEmpty()) facts.speed = v.ToText();
        return facts;
    } catch (const ax::Failure&) {
        return std::nullopt;
    }
}

bool ParseSpeed(const std::string& text, double& speed) {
    if (kx::KeyEquals(text, "max")) {
        speed = 0;
        return true;
    }
    double v = 0;
    // Zero is refused as a number because 0 is the result for "max": "20" gives 20, "0" and
    // "2000000" give false and leave speed untouched.
    if (!ax::TryParseNumber(text, v) || !std::isfinite(v) || v <= 0 || v > 1e6) return false;
    speed = v;
    return true;
}

}  // namespace host
