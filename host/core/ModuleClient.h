#pragma once
// ModuleClient: one acquisition control created by class id and driven late-bound, the way a host
// drives it: every call goes through ax::Dispatch by DISPID with Variant arguments, events come in
// through an ax::EventSink connected to the control's event source.
//
// Ownership: the client owns the control through a shared_ptr<ax::Object>. The control's surface
// belongs to the control; a window that shows it borrows the widget (Site) and must hand it back
// (Unsite) before the client releases the control, so Qt never deletes it through the window.
#include <functional>
#include <memory>
#include <string>

#include "host/core/ModuleKinds.h"
#include "platform/automation/Dispatch.h"
#include "platform/framework/AcqData.h"
#include "platform/framework/InstInfo.h"
#include "platform/framework/Method.h"

class QWidget;

namespace kx {
class UserControl;
}

namespace host {

class ModuleClient {
public:
    // Loads the plug-in and creates its control; Failure with the registry's error otherwise.
    explicit ModuleClient(const ModuleKind& kind);
    ~ModuleClient();  // Unsite, Terminate, ReleaseExtender, then the control is released
    ModuleClient(const ModuleClient&) = delete;
    ModuleClient& operator=(const ModuleClient&) = delete;

    const ModuleKind& Kind() const { return mKind; }

    // The members of the default interface. I4 results are returned as they come.
    kx::PageListPtr AvailPages();
    void DisplayPage(int32_t pageId, bool locked);
    int32_t SetupModule(kx::UserCfgPtr cfg, kx::RightsPtr rights);
    int32_t SetInstrument(int32_t index, kx::InstInfoPtr info);
    void LocalizeControl();
    int32_t UpdateConfigDisplay();
    void ClearMethod();
    int32_t LoadMethod(kx::MethodPtr method);
    int32_t UpdateMethod(kx::MethodPtr method);
    int32_t InitMeasurement(kx::MethodPtr method, kx::AcqDataPtr data);
    int32_t ExitMeasurement(kx::MethodPtr method);
    int32_t MeasureSample(kx::MethodPtr method, kx::ResType resType, int32_t sampleNo, kx::SampleInfoPtr info);
    void ClearAcqData();
    int32_t LoadAcqData(kx::AcqDataPtr data);
    void GetSelectedCurves(kx::KeyedListPtr info, kx::KeyedListPtr curves);
    void HandleMenuCommand(const std::string& type, const std::string& command);
    int32_t Terminate();
    void ReleaseExtender();

    // Events of the control.
    std::function<void(int32_t menuCode)> GraphSelected;
    std::function<void(int32_t menuCode)> SpreadSelected;
    std::function<void()> NewDataAvail;

    // The menu codes of the last GraphSelected / SpreadSelected (0: that view is hidden).
    int32_t GraphMenuCode() const { return mGraphCode; }
    int32_t SpreadMenuCode() const { return mSpreadCode; }

    kx::UserControl& Surface();
    QWidget* SurfaceWidget();
    // Places the surface into a window's widget (parent); Unsite takes it back.
    void Site(QWidget* parent);
    void Unsite();

private:
    class Sink;
    ax::Variant Call(int32_t dispid, ax::Args args);
    int32_t CallI4(int32_t dispid, ax::Args args);
    void OnEvent(int32_t dispid, ax::Args& args);

    const ModuleKind& mKind;
    ax::ObjectPtr mObject;
    ax::DispatchPtr mDispatch;
    std::shared_ptr<Sink> mSink;
    int mCookie = 0;
    bool mSited = false;
    bool mReleased = false;
    int32_t mGraphCode = 0, mSpreadCode = 0;
};

}  // namespace host
