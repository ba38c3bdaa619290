/*
 * Drives one acquisition control through its dispatch interface. The typed methods pack their
 * arguments into Variants and go through Call or CallI4, while events travel back from the control
 * through Sink to OnEvent, which stores the menu codes and runs the host's callbacks. Construction
 * checks the interfaces before it connects the sink. Teardown runs in the opposite direction: the
 * surface leaves its window, the control is terminated and released, and the sink is cut off
 * before the last references go.
 */
#include "host/core/ModuleClient.h"

#include <QWidget>

#include "platform/automation/Plugin.h"
#include "platform/controls/Container.h"

namespace host {

// The event source is handed a shared_ptr to the sink and may keep it longer than the client
// lives, so the way back is a plain pointer that Detach clears. Events arriving after that are
// dropped.
class ModuleClient::Sink : public ax::EventSink {
public:
    explicit Sink(ModuleClient* owner) : mOwner(owner) {}
    void OnEvent(int32_t dispid, ax::Args& args) override {
        if (mOwner) mOwner->OnEvent(dispid, args);
    }
    void Detach() { mOwner = nullptr; }

private:
    ModuleClient* mOwner;
};

// Only a reference to kind is kept, so it must outlive the client; entries of ModuleKinds() do.
// When a check throws, the destructor doesn't run, but the shared pointers already set still
// release the control.
ModuleClient::ModuleClient(const ModuleKind& kind) : mKind(kind) {
    mObject = ax::CreateObject(kind.clsid);
    mDispatch = std::dynamic_pointer_cast<ax::Dispatch>(mObject);
    if (!mDispatch)
        throw ax::Failure(ax::err::NoInterface, "the class " + kind.clsid.ToString() + " of " + kind.library +
                                                    " has no dispatch interface");
    if (!std::dynamic_pointer_cast<kx::Siteable>(mObject))
        throw ax::Failure(ax::err::NoInterface, "the control " + kind.className + " has no surface to show");
    // Events are optional: a control without an event source still works, and its callbacks then
    // stay silent.
    if (auto events = std::dynamic_pointer_cast<ax::EventSourceProvider>(mObject)) {
        mSink = std::make_shared<Sink>(this);
        mCookie = events->Events().Connect(mSink);
    }
}

ModuleClient::~ModuleClient() {
    // Teardown must not throw: each step on its own.
    try {
        Unsite();
    } catch (...) {
    }
    try {
        Terminate();
    } catch (...) {
    }
    // Must follow Terminate, which does nothing once mReleased is set.
    try {
        ReleaseExtender();
    } catch (...) {
    }
    if (mSink) {
        // Detached before Disconnect, so that even if disconnecting throws, no later event reaches
        // a destroyed client.
        mSink->Detach();
        if (auto events = std::dynamic_pointer_cast<ax::EventSourceProvider>(mObject)) {
            try {
                events->Events().Disconnect(mCookie);
            } catch (...) {
            }
        }
    }
    // Both pointers share ownership of the same control, so it can't go away until both are reset.
    mDispatch.reset();
    mObject.reset();
}

ax::Variant ModuleClient::Call(int32_t dispid, ax::Args args) { return mDispatch->Invoke(dispid, args); }

int32_t ModuleClient::CallI4(int32_t dispid, ax::Args args) {
    ax::Variant r = mDispatch->Invoke(dispid, args);
    // An empty result reads as 0, so callers can't tell it from a returned 0.
    return r.IsEmpty() ? 0 : r.ToI4();
}

void ModuleClient::OnEvent(int32_t dispid, ax::Args& args) {
    switch (dispid) {
        case dispid::GraphSelected:
            // The code is stored before the callback runs, so a callback that asks GraphMenuCode
            // sees the new value. An event without arguments counts as 0.
            mGraphCode = args.empty() ? 0 : args[0].ToI4();
            if (GraphSelected) GraphSelected(mGraphCode);
            break;
        case dispid::SpreadSelected:
            mSpreadCode = args.empty() ? 0 : args[0].ToI4();
            if (SpreadSelected) SpreadSelected(mSpreadCode);
            break;
        case dispid::NewDataAvail:
            if (NewDataAvail) NewDataAvail();
            break;
        default:
            break;
    }
}

kx::PageListPtr ModuleClient::AvailPages() { return Call(dispid::AvailPages, {}).As<kx::PageList>(); }

void ModuleClient::DisplayPage(int32_t pageId, bool locked) { Call(dispid::DisplayPage, {pageId, locked}); }

int32_t ModuleClient::SetupModule(kx::UserCfgPtr cfg, kx::RightsPtr rights) {
    return CallI4(dispid::SetupModule, {ax::Variant(cfg), ax::Variant(rights)});
}

int32_t ModuleClient::SetInstrument(int32_t index, kx::InstInfoPtr info) {
    return CallI4(dispid::SetInstrument, {index, ax::Variant(info)});
}

void ModuleClient::LocalizeControl() { Call(dispid::LocalizeControl, {}); }

int32_t ModuleClient::UpdateConfigDisplay() { return CallI4(dispid::UpdateConfigDisplay, {}); }

void ModuleClient::ClearMethod() { Call(dispid::ClearMethod, {}); }

int32_t ModuleClient::LoadMethod(kx::MethodPtr method) { return CallI4(dispid::LoadMethod, {ax::Variant(method)}); }

int32_t ModuleClient::UpdateMethod(kx::MethodPtr method) {
    return CallI4(dispid::UpdateMethod, {ax::Variant(method)});
}

int32_t ModuleClient::InitMeasurement(kx::MethodPtr method, kx::AcqDataPtr data) {
    return CallI4(dispid::InitMeasurement, {ax::Variant(method), ax::Variant(data)});
}

int32_t ModuleClient::ExitMeasurement(kx::MethodPtr method) {
    return CallI4(dispid::ExitMeasurement, {ax::Variant(method)});
}

int32_t ModuleClient::MeasureSample(kx::MethodPtr method, kx::ResType resType, int32_t sampleNo,
                                    kx::SampleInfoPtr info) {
    return CallI4(dispid::MeasureSample, {ax::Variant(method), resType, sampleNo, ax::Variant(info)});
}

void ModuleClient::ClearAcqData() { Call(dispid::ClearAcqData, {}); }

int32_t ModuleClient::LoadAcqData(kx::AcqDataPtr data) { return CallI4(dispid::LoadAcqData, {ax::Variant(data)}); }

void ModuleClient::GetSelectedCurves(kx::KeyedListPtr info, kx::KeyedListPtr curves) {
    Call(dispid::GetSelectedCurves, {ax::Variant(info), ax::Variant(curves)});
}

void ModuleClient::HandleMenuCommand(const std::string& type, const std::string& command) {
    Call(dispid::HandleMenuCommand, {type, command});
}

int32_t ModuleClient::Terminate() {
    if (mReleased) return 0;
    return CallI4(dispid::Terminate, {});
}

void ModuleClient::ReleaseExtender() {
    if (mReleased) return;
    // Set before the call, so a release that throws isn't tried again by the destructor.
    mReleased = true;
    Call(dispid::ReleaseExtender, {});
}

// The cast can't yield null here, since the constructor refuses a control that isn't Siteable.
kx::UserControl& ModuleClient::Surface() { return std::dynamic_pointer_cast<kx::Siteable>(mObject)->Surface(); }

QWidget* ModuleClient::SurfaceWidget() { return Surface().Widget(); }

void ModuleClient::Site(QWidget* parent) {
    QWidget* w = SurfaceWidget();
    if (!w) return;
    w->setParent(parent);
    // Qt hides a widget when its parent changes, so it must be shown again.
    w->show();
    // With a null parent no window holds the surface, and Unsite has nothing to take back.
    mSited = parent != nullptr;
}

void ModuleClient::Unsite() {
    if (!mSited) return;
    if (QWidget* w = SurfaceWidget()) {
        w->hide();
        w->setParent(nullptr);
    }
    mSited = false;
}

}  // namespace host
