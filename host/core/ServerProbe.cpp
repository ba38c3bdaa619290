#include "host/core/ServerProbe.h"

#include <cmath>

#include "platform/automation/Plugin.h"
#include "platform/framework/SampleInfo.h"
#include "platform/framework/TransferBuffer.h"
#include "platform/instrument/DrAV.h"

namespace host {

std::optional<std::string> ServerSpeed() {
    try {
        auto server = std::dynamic_pointer_cast<drav::DrAV>(ax::CreateObject(drav::ClsidDrAV()));
        if (!server) return std::nullopt;
        kx::TransferBuffer buffer;
        server->GetInstrumentInfo(buffer);
        kx::SampleInfo info;
        info.ReadFrom(buffer, 0);
        kx::Variant v = info.Value("SpeedFactor");
        if (v.IsEmpty()) return std::nullopt;
        return v.ToText();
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
    if (!ax::TryParseNumber(text, v) || !std::isfinite(v) || v <= 0 || v > 1e6) return false;
    speed = v;
    return true;
}

}  // namespace host
