#pragma once
// Helpers of the frame tests: a control whose surface parts the test can reach, an event recorder
// and rights objects.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/automation/Dispatch.h"
#include "platform/framework/InstInfo.h"
#include "spectral/UCOmbrel3D.h"

namespace frame_test {

// The spectral control with its shared surface parts and state opened up for checks.
class Probe : public ombrel::UCOmbrel3D {
public:
    using CAcqModule::ArrangeAreas;
    using CAcqModule::KxEAutoLamp;
    using CAcqModule::KxEParamMode;
    using CAcqModule::KxGResult;
    using CAcqModule::KxPHideDetails;
    using CAcqModule::KxPModScan;
    using CAcqModule::KxPShowDetails;
    using CAcqModule::KxSResult;
    using CAcqModule::KxSScan;
    using CAcqModule::mEntries;
    using CAcqModule::mInstInfo;
    using CAcqModule::mInstSetupDesc;
    using CAcqModule::mInstValues;
    using CAcqModule::mnuCopyMethod;
    using CAcqModule::mnuPopUp;
    using CAcqModule::PgSetup;
    using CAcqModule::PnlInst;
    using CAcqModule::PnlResult;
    using CAcqModule::PnlSetup;
    using CAcqModule::UCDRAV;
};

struct Event {
    int32_t dispid;
    std::vector<int32_t> args;
    bool operator==(const Event&) const = default;
};

class EventLog : public ax::EventSink {
public:
    std::vector<Event> events;
    void OnEvent(int32_t dispid, ax::Args& args) override {
        Event e{dispid, {}};
        for (const auto& a : args) e.args.push_back(a.ToI4());
        events.push_back(std::move(e));
    }
};

inline std::shared_ptr<EventLog> Listen(ax::EventSource& source) {
    auto log = std::make_shared<EventLog>();
    source.Connect(log);
    return log;
}

inline kx::RightsPtr Rights(bool mayCreate) {
    auto rights = std::make_shared<kx::Rights>();
    if (!mayCreate) rights->Deny("CProcess", "Create");
    return rights;
}

}  // namespace frame_test
