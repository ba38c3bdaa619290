#pragma once
// CAcqModule: what both acquisition controls share. It is the module's automation object (dual
// interface: the virtual functions of IAcqModule and Invoke by DISPID), the source of its events,
// and owner of its surface: the page frame, the result area with graph and table, the setup panel
// with the parameter mode, lamp switch, entry grid and its buttons, the instrument panel, the
// details buttons and the setup panel's pop-up menu. The derived control adds its own entries and
// the work that differs (method, measurement, result display).

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "common/AcqModuleInterface.h"
#include "common/CDRAVProxy.h"
#include "common/MethodEntries.h"
#include "platform/automation/Dispatch.h"
#include "platform/controls/Container.h"
#include "platform/controls/KxEntry.h"
#include "platform/controls/KxGraph.h"
#include "platform/controls/KxPicButton.h"
#include "platform/controls/KxSpread.h"
#include "platform/controls/UCDRAV.h"

namespace ombrel {

class CAcqModule : public ax::Dispatch,
                   public ax::EventSourceProvider,
                   public kx::Siteable,
                   public IAcqModule {
public:
    ~CAcqModule() override;  // releases mInstValues, mInstInfo, mInstSetupDesc, mProxy, mScanParams, mAcqData

    // Automation object.
    const ax::InterfaceInfo& Interface() const override;
    ax::Variant Invoke(int32_t dispid, ax::Args& args) override;
    ax::EventSource& Events() override { return mEvents; }
    kx::UserControl& Surface() override { return *mSurface; }
    const ax::TypeLibInfo& TypeLibrary() const { return mTypeLib; }

    // Members alike in both controls.
    kx::PageListPtr AvailPages() override;
    void DisplayPage(int32_t pPageID, bool pLocked) override;
    int32_t SetupModule(kx::UserCfgPtr pUserCfg, kx::RightsPtr pRights) override;
    int32_t NrUsedInstruments() override { return 1; }
    std::string UsedInstType(int32_t) override { return "DRAV"; }
    int32_t SetInstrument(int32_t pIndex, kx::InstInfoPtr pInstInfo) override;
    void LocalizeControl() override;
    int32_t UpdateConfigDisplay() override;
    int32_t MeasureSetup(kx::ResType pResType, int32_t pSampleNo, kx::SampleInfoPtr pSampleInfo,
                         int32_t& pSetupIdx) override;
    bool CorrectionRequired(kx::MethodPtr, kx::AcqDataPtr) override { return false; }
    int32_t MeasureCorrection(kx::MethodPtr, kx::AcqDataPtr) override { return 0; }
    void HandleMenuCommand(const std::string& pType, const std::string& pCommand) override;
    int32_t Terminate() override { return 0; }
    void ReleaseExtender() override;
    int32_t LoadMethod(kx::MethodPtr pMethod) override;    // MethodStore.cpp
    int32_t UpdateMethod(kx::MethodPtr pMethod) override;  // MethodStore.cpp
    void ClearAcqData() override;                                                  // ResultViews.cpp
    void GetSelectedCurves(kx::KeyedListPtr pInfo, kx::KeyedListPtr pCurve) override;  // ResultViews.cpp

    // Read access for tests and hosts in the same process.
    bool MayCreate() const { return mMayCreate; }
    int32_t SetupHeight() const { return mSetupHeight; }
    bool DetailsShown() const { return mDetailsShown; }
    bool GraphShown() const { return mGraphShown; }
    bool ListMode() const { return mListMode; }
    bool AutoLamp() const { return mAutoLamp; }
    bool Loading() const { return mLoading; }
    CDRAVProxy* Proxy() const { return mProxy.get(); }

protected:
    // Builds the surface and the shared controls in their design positions (twips), the events
    // interface, and connects the shared controls' events. The derived constructor then runs the
    // creation sequence (registry, scan parameters, result views, scan settings).
    CAcqModule(const ax::TypeLibInfo& typeLib, const std::string& libraryName);

    // Page layout.
    void UpdateSetupHeight();  // mSetupHeight by the setup-height rule
    void ArrangeAreas();       // each step on its own; a failing step is skipped
    void OnShowDetails();
    void OnHideDetails();
    void OnSetupMouseDown(int button, int32_t x, int32_t y);
    void RaiseGraphSelected(int32_t code);
    void RaiseSpreadSelected(int32_t code);
    void RaiseNewDataAvail();

    // What differs between the two controls.
    virtual void AdoptInstrumentRanges(kx::ParamDescList& instrumentDesc) = 0;
    // Creation steps, run in this order by RunCreation.
    virtual void BuildScanParams() = 0;
    virtual void InitResultTable() = 0;
    virtual void InitResultGraph() = 0;
    virtual void BindScanSettings() = 0;
    // Method (MethodStore.cpp): Load and Store give 0 or the error number.
    virtual int32_t Load(kx::Method& method) = 0;
    virtual int32_t Store(kx::Method& method) = 0;
    virtual void BuildResultView(kx::Method& method) = 0;
    virtual void ValidateOwnSettings() {}  // checks UpdateMethod makes after the shared ones
    // Checks UpdateMethod makes first: a value the instrument's commands cannot carry as it
    // stands is refused with the field and the granularity, never sent rounded.
    virtual void ValidateInstrumentGrain() {}
    // The result number of a failed method member.
    virtual int32_t NumberOf(const std::exception& e) const;
    // Result views (ResultViews.cpp).
    virtual void LayoutResultTable() = 0;
    virtual void ResetResultGraph() = 0;
    virtual void BeforeTableShown() {}  // the table is about to be shown instead of the graph
    // Whether a graph curve, by its name, shows the result of that name.
    virtual bool CurveOfResult(const std::string& curveName, const std::string& resultName) const = 0;
    virtual void SetCurveAxis(kx::ResultCurve&) {}  // the exported curve's x parameter, if any
    // The texts the control made from the language tables, in the current language again.
    virtual void LocalizeOwnTexts() = 0;
    // The entry grid's parameter mode has switched; mLoading is set meanwhile.
    virtual void ParamModeChanged() = 0;

    // Creation sequence shared by both constructors; a failing step ends it without reaching the host.
    void RunCreation();

    // Method (MethodStore.cpp).
    void CopyMethod();  // the pop-up command "Copy Method"
    void LoadGraphSettings(const kx::Method& method);
    void StoreGraphSettings(kx::Method& method) const;
    // The instrument panel's current setup as method parameters, no setup flag.
    void StoreInstrumentSetup(kx::Method& method, const kx::SampleInfo& setup) const;
    void StoreIdentity(kx::Method& method, const std::string& moduleTag, const std::string& formatTag) const;
    // The one view "Online Result": xKey against the first result definition.
    void SetOnlineView(kx::Method& method, const std::string& xKey) const;

    // Setup page events (SetupEvents.cpp).
    // Event handlers run inside the kit's event dispatch, which must never see an exception; a
    // failed reaction leaves the page as it was.
    template <class F>
    static void Guarded(F&& f) {
        try {
            f();
        } catch (const std::exception&) {
        }
    }
    void NewInstrumentObjects();  // empty instrument info and setup, the five identification entries
    void BindModeEntries();       // "ParamMode" and "AutoLamp"
    void ConnectGridEvents();     // lamp switch, parameter mode, entry grid and its buttons
    void BuildScanGrid();
    void OnAutoLampChanged();
    void OnParamModeChanged();
    void OnScanCellChanged(int32_t col, int32_t row);
    void OnScanColSelChanged(int32_t col);
    void OnScanRowSelChanged(int32_t flag);
    void OnModScanClick(int32_t index);

    // Run (RunSteps.cpp).
    // Fails when there is no instrument or no run objects, else locks the instrument and takes the
    // results container.
    void StartRun(kx::Method* method, kx::AcqDataPtr acqData);
    static void RequireRun(bool hasProxy, bool hasObjects);
    // Unlocks the instrument, the lamp off first when lampOn says so; nothing fails.
    int32_t EndRun(const std::function<bool()>& lampOn);
    struct CountdownStyle {
        bool translatedUnit;  // " s" as it stands, or the language's "UnitSec"
        bool reportAbort;     // a stop during the wait gives the abort error, or 0 all the same
    };
    // Counts down to target (1/100 s) in the status line.
    int32_t WaitForTime(int32_t target, CountdownStyle style);
    // One cell of the entry table to the instrument: "PhosDelay" as a command, "Time" as a wait
    // from startTime, anything else as its property.
    void SendEntryValue(const kx::ParamDesc& desc, const kx::Variant& value, int32_t startTime,
                        CountdownStyle style);
    static int32_t CurrentFailureNumber();  // inside a catch: the failure's number, never 0

    // Result views (ResultViews.cpp).
    void OnShowTableRequest();
    void OnShowGraphRequest();
    void OnSaveRequest();  // save the result table through the save dialog
    // Runs fill, which may switch the graph's drawing off and gives false when it left the views
    // untouched; drawing is on again afterwards however fill ended. 0, fill's failure, or the
    // failure to draw again.
    int32_t FillResultViews(const std::function<bool()>& fill);
    void ExportSelectedResult(const std::string& name, kx::ResType resType, int32_t index, kx::KeyedList& pInfo,
                              kx::KeyedList& pCurve);

    // Members, in declaration order.
    std::unique_ptr<CDRAVProxy> mProxy;
    kx::InstInfoPtr mInstInfo;
    kx::ParamDescListPtr mInstSetupDesc;
    kx::SampleInfoPtr mInstValues;
    std::string mMethodName;
    bool mMayCreate = false;
    bool mGraphShown = true;
    int32_t mSetupHeight = 0;
    bool mDetailsShown = false;
    kx::AcqDataPtr mAcqData;
    kx::ParamDescListPtr mScanParams;
    bool mListMode = false;
    bool mAutoLamp = false;
    bool mLoading = false;
    MethodEntries mEntries;  // this control's own entry bindings and result definitions

    // The surface and its shared controls (owned by the surface).
    std::unique_ptr<kx::UserControl> mSurface;
    kx::Frame* PgSetup = nullptr;
    kx::Panel* PnlResult = nullptr;
    kx::KxGraph* KxGResult = nullptr;
    kx::KxSpread* KxSResult = nullptr;
    kx::Panel* PnlSetup = nullptr;
    kx::Panel* PnlInst = nullptr;
    kx::UCDRAV* UCDRAV = nullptr;
    kx::KxPicButton* KxPShowDetails = nullptr;
    kx::KxPicButton* KxPHideDetails = nullptr;
    kx::PopupMenu* mnuPopUp = nullptr;
    kx::MenuItem* mnuCopyMethod = nullptr;
    kx::KxEntry* KxEParamMode = nullptr;
    kx::KxEntry* KxEAutoLamp = nullptr;
    kx::KxSpread* KxSScan = nullptr;
    std::array<kx::KxPicButton*, 6> KxPModScan{};  // indices 1..6 on the form

private:
    const ax::TypeLibInfo& mTypeLib;
    std::string mLibraryName;
    ax::EventSource mEvents;
    ax::DispatchTable mDispatch;
    void BuildDispatchTable();
    void SetResultViewDesign();  // design values of KxSResult and KxGResult
};

}  // namespace ombrel
