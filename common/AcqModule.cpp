/*
 * Builds the page of an acquisition module in code, connects its control events and serves the
 * host's calls, either as C++ members or by dispatch id. The constructor makes the controls and
 * the dispatch table, and RunCreation brings them to their start state. The host then passes the
 * rights through SetupModule and the instrument through SetInstrument, whose proxy
 * UpdateConfigDisplay needs. mMayCreate and mDetailsShown decide which areas show;
 * UpdateSetupHeight turns them into mSetupHeight, from which ArrangeAreas places the panels, so
 * the two run in that order. Event handlers swallow exceptions, while the members here that return
 * a status number turn an exception into CurrentFailureNumber().
 */
#include "common/AcqModule.h"

#include <exception>
#include <string_view>

#include "common/MethodEntries.h"
#include "common/ModMain.h"
#include "common/ModuleMessages.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/LanguageService.h"

namespace ombrel {

namespace {

constexpr int32_t kPanelColour = 16311512;
// The result views' designed looks.
constexpr const char* kViewFont = "Tahoma";
constexpr double kGraphFontPt = 9;
constexpr int32_t kButtonFaceColour = -2147483633;  // the system's button face
constexpr int32_t kGraphBackColour = 16777215;
constexpr int32_t kGraphGridColour = 14737632;
// Colours are packed with blue in the high byte (see colorBgr below), so 16711680, or 0xFF0000, is
// blue.
constexpr int32_t kGraphCurveColour = 16711680;
constexpr int32_t kRightButton = 2;

// A step that is skipped when it fails.
template <class F>
void Attempt(F&& step) noexcept {
    // Whatever the step did before it threw stays done. Without the catch-all, noexcept would end
    // the process on the first exception.
    try {
        step();
    } catch (...) {
    }
}

// Control events reach us from the widget toolkit, which must never see an exception.
template <class F>
auto Absorbing(F handler) {
    // The handler is copied into the returned lambda, so it lives as long as the event slot that
    // holds it. The arguments are forwarded unchanged, which lets one wrapper fit events of
    // different signatures; a result of the handler is dropped.
    return [handler](auto&&... args) noexcept {
        try {
            handler(std::forward<decltype(args)>(args)...);
        } catch (...) {
        }
    };
}

// Arguments of one dispatch call, converted with errors that name the member and the argument.
class CallArgs {
public:
    // Keeps a reference to the caller's arguments, so it must not outlive the call. An id that the
    // interface doesn't list leaves mMember null, which matters only for the wording of errors.
    CallArgs(const ax::InterfaceInfo& info, int32_t dispid, ax::Args& args)
        : mMember(info.FindById(dispid)), mArgs(args) {}

    // The typed getters differ in their conversion alone; Convert fetches the argument and words
    // the error. Positions count from 0.
    int32_t I4(size_t i) const {
        return Convert(i, [](const ax::Variant& v) { return v.ToI4(); });
    }
    bool Bool(size_t i) const {
        return Convert(i, [](const ax::Variant& v) { return v.ToBool(); });
    }
    std::string Text(size_t i) const {
        return Convert(i, [](const ax::Variant& v) { return v.ToText(); });
    }
    // An empty argument passes as a null reference; the member decides whether it needs one.
    template <class T>
    std::shared_ptr<T> Obj(size_t i) const {
        ax::ObjectPtr object = Convert(i, [](const ax::Variant& v) { return v.ToObject(); });
        if (!object) return nullptr;
        // An object of the wrong class is reported and not passed on as null, because null already
        // stands for an empty argument.
        auto typed = std::dynamic_pointer_cast<T>(object);
        if (!typed) throw Mismatch(i, "an object of another type");
        return typed;
    }
    // Writes into the caller's own argument list, which is how a by-reference argument gets its
    // new value back.
    void Set(size_t i, ax::Variant value) { mArgs.at(i) = std::move(value); }

private:
    template <class Fn>
    auto Convert(size_t i, Fn&& fn) const -> decltype(fn(std::declval<const ax::Variant&>())) {
        try {
            return fn(mArgs.at(i));
        } catch (const ax::Failure& f) {
            // The original failure says what went wrong but not where, so it is replaced by one
            // that also names the member and the argument. Exceptions of other types pass through
            // as they are.
            throw Mismatch(i, f.Description());
        }
    }
    ax::Failure Mismatch(size_t i, const std::string& why) const {
        // The text grows with what is known: an unknown member is called "member", and the
        // argument's name and type are added only when the description lists that position.
        std::string where = mMember ? mMember->name : std::string("member");
        if (mMember && i < mMember->args.size()) {
            where += " argument " + mMember->args[i].name + " (" + mMember->args[i].type + ")";
        }
        return ax::Failure(ax::err::TypeMismatch, "Type mismatch: " + where + ": " + why);
    }

    const ax::MemberInfo* mMember;
    ax::Args& mArgs;
};

}  // namespace

// Lays out the page at its designed size first, then attaches the handlers, then fills the
// dispatch table. The positions are starting values; ArrangeAreas recomputes many of them from the
// real size of the surface.
CAcqModule::CAcqModule(const ax::TypeLibInfo& typeLib, const std::string& libraryName)
    : mTypeLib(typeLib),
      mLibraryName(libraryName),
      mEvents(typeLib.eventInterface),
      mDispatch(typeLib.defaultInterface) {
    LibraryStart();
    // Empty until the host and the instrument fill them; never null, so no member meets a null.
    mInstInfo = std::make_shared<kx::InstInfo>();
    mInstSetupDesc = std::make_shared<kx::ParamDescList>();
    mInstValues = std::make_shared<kx::SampleInfo>();
    mScanParams = std::make_shared<kx::ParamDescList>();

    mSurface = std::make_unique<kx::UserControl>(libraryName + "#" + typeLib.className, typeLib.className);
    mSurface->SetWidth(13245);
    mSurface->SetHeight(10245);

    PgSetup = mSurface->Add<kx::Frame>("PgSetup");
    PgSetup->Move(0, 0, 13245, 10245);

    PnlResult = PgSetup->Add<kx::Panel>("PnlResult");
    PnlResult->Move(0, 0, 13000, 3555);
    PnlResult->SetBackColor(kPanelColour);
    // The graph and the table sit at the same place in one panel; mGraphShown tells which of them
    // is the current view.
    KxGResult = PnlResult->Add<kx::KxGraph>("KxGResult");
    KxGResult->Move(0, 0, 12915, 3465);
    KxSResult = PnlResult->Add<kx::KxSpread>("KxSResult");
    KxSResult->Move(0, 0, 12900, 1965);
    // Needs both result views to exist already, since it sets up the table and the graph together.
    SetResultViewDesign();

    PnlSetup = PgSetup->Add<kx::Panel>("PnlSetup");
    PnlSetup->Move(0, 3570, 13000, 3000);
    PnlSetup->SetBackColor(kPanelColour);

    KxEParamMode = PnlSetup->Add<kx::KxEntry>("KxEParamMode");
    KxEParamMode->SetCtrlType(kx::ControlType::Choice);
    KxEParamMode->SetRange("{Equidistant;Flexible}");
    KxEParamMode->SetCaption("Scan Y-Axis");
    KxEParamMode->SetLabelWidth(1200);
    KxEParamMode->Move(120, 450, 2880, 330);

    KxEAutoLamp = PnlSetup->Add<kx::KxEntry>("KxEAutoLamp");
    KxEAutoLamp->SetCtrlType(kx::ControlType::Choice);
    KxEAutoLamp->SetRange("{On;Off}");
    KxEAutoLamp->SetCaption("Auto Lamp");
    KxEAutoLamp->SetLabelWidth(1200);
    KxEAutoLamp->Move(120, 840, 2880, 330);

    // Left 5400 plus width 5460 puts the right edge at 10860, 60 units short of the details
    // buttons at 10920.
    KxSScan = PnlSetup->Add<kx::KxSpread>("KxSScan");
    // Its right edge stays clear of the details buttons at the panel's bottom right.
    KxSScan->Move(5400, 450, 5460, 750);
    KxSScan->SetPopupCode(32);
    KxSScan->SetSelectable(true, true, false);
    KxSScan->SetValidation(true);

    static const char* const kModScanCaptions[6] = {"Add Param.", "Delete Param.", "Add Point",
                                                    "Delete Point", "Fill down", "Fill down inc."};
    // The control index k counts from 1, while the caption and button arrays count from 0. For k =
    // 5 the column is 4 % 3 = 1 and the row 4 / 3 = 1, so the button goes to left 1880 and top
    // 1740.
    for (int k = 1; k <= 6; ++k) {
        kx::KxPicButton* button = PnlSetup->Add<kx::KxPicButton>("KxPModScan", k);
        button->SetCaption(kModScanCaptions[k - 1]);
        // Two rows of three below the scan settings; they show in "Flexible" mode only.
        button->Move(120 + ((k - 1) % 3) * 1760, 1320 + ((k - 1) / 3) * 420, 1700, 345);
        KxPModScan[k - 1] = button;
    }
    // Slots 1 and 3 are "Delete Param." and "Delete Point"; both start disabled.
    KxPModScan[1]->SetEnabled(false);
    KxPModScan[3]->SetEnabled(false);

    PnlInst = PgSetup->Add<kx::Panel>("PnlInst");
    PnlInst->Move(0, 6570, 13000, 3585);
    PnlInst->SetBackColor(kPanelColour);
    UCDRAV = PnlInst->Add<kx::UCDRAV>("UCDRAV");
    UCDRAV->Move(90, 60, 12495, 3435);

    // Made after the panels so that they stay on top of the instrument panel.
    KxPShowDetails = PgSetup->Add<kx::KxPicButton>("KxPShowDetails");
    KxPShowDetails->SetCaption("Show Details");
    KxPShowDetails->Move(10920, 6690, 1905, 345);
    KxPHideDetails = PgSetup->Add<kx::KxPicButton>("KxPHideDetails");
    KxPHideDetails->SetCaption("Hide Details");
    KxPHideDetails->Move(10920, 7050, 1905, 345);

    mnuPopUp = mSurface->Add<kx::PopupMenu>("mnuPopUp");
    mnuCopyMethod = mnuPopUp->AddItem("mnuCopyMethod", "Copy Method");

    // The handlers capture this, so the module must stay at its address and outlive their use.
    // They are attached after all controls exist, so none of the settings above can run one on a
    // half-built page.
    KxPShowDetails->Click = Absorbing([this](int32_t) { OnShowDetails(); });
    KxPHideDetails->Click = Absorbing([this](int32_t) { OnHideDetails(); });
    PnlSetup->MouseDown = Absorbing([this](int button, int32_t x, int32_t y) { OnSetupMouseDown(button, x, y); });
    mnuCopyMethod->Click = Absorbing([this] { CopyMethod(); });
    KxGResult->ShowTableRequest = Absorbing([this] { OnShowTableRequest(); });
    KxSResult->ShowGraphRequest = Absorbing([this] { OnShowGraphRequest(); });
    KxGResult->ActionRequest = Absorbing([this] { KxGResult->RunAction(); });
    KxSResult->ActionRequest = Absorbing([this] { KxSResult->RunAction(); });
    KxSResult->SaveRequest = Absorbing([this] { OnSaveRequest(); });
    // ArrangeAreas touches nearly every area of the page, so this must not be connected before the
    // panels and buttons are made.
    mSurface->Resized = Absorbing([this] { ArrangeAreas(); });

    BuildDispatchTable();
}

// All steps share one try block: the first one that throws ends the rest, and the caller isn't
// told.
void CAcqModule::RunCreation() {
    try {
        PgSetup->SetLeft(0);
        PgSetup->SetTop(0);
        PnlResult->SetTop(-30);
        KxGResult->SetLeft(0);
        KxGResult->SetTop(0);
        KxSResult->SetLeft(0);
        KxSResult->SetTop(0);
        // Both flags are set ahead of the build steps below, so those start from a known view and
        // outside a load.
        mGraphShown = true;
        mLoading = false;
        mEntries.InitEntries();
        BuildScanParams();
        InitResultTable();
        InitResultGraph();
        BindScanSettings();
    } catch (...) {
    }
}

void CAcqModule::SetResultViewDesign() {
    KxSResult->SetEnablePopup(true);
    // DisplayPage reads this code back and sends it to the host while the table is the current
    // view; the graph's code below is used the same way.
    KxSResult->SetPopupCode(76);
    KxSResult->SetSelectable(false, false, false);
    KxSResult->SetRowCaptionsVisible(false);
    KxSResult->SetValidation(true);
    KxSResult->SetBackColor(kPanelColour);
    KxSResult->SetFont(kViewFont);
    KxSResult->SetCaptionBold(true);
    KxSResult->SetCaptionColor(kButtonFaceColour);
    // Placeholders until the first result layout replaces them.
    KxSResult->AddColumn(std::make_shared<kx::ParamDesc>("WL", kx::DataType::Double, "WL", "nm",
                                                         kx::ControlType::Number, "", "", "", true, false, false),
                         1200);
    KxSResult->AddColumn(std::make_shared<kx::ParamDesc>("Intensity", kx::DataType::Double, "Intensity", "#",
                                                         kx::ControlType::Number, "", "", "", true, false, false),
                         1400);

    KxGResult->SetEnablePopup(true);
    KxGResult->SetPopupCode(124);
    KxGResult->SetMultiSelect(false);
    KxGResult->SetFont(kViewFont, kGraphFontPt);
    KxGResult->SetBorderStyle(1);
    KxGResult->SetGraphBackColor(kGraphBackColour);
    KxGResult->SetGridColor(kGraphGridColour);
    // Axis 1 is x and axis 2 is y. Automatic limits are switched off before the fixed range 0 to 1
    // is set; the tick spacing divides that range into 5 steps on x and 10 on y.
    for (int32_t axis = 1; axis <= 2; ++axis) {
        KxGResult->SetAxisType(axis, kx::KxGraph::kAxisLinear);
        KxGResult->SetAutoMin(axis, false);
        KxGResult->SetAutoMax(axis, false);
        KxGResult->SetAxisMin(axis, 0.0);
        KxGResult->SetAxisMax(axis, 1.0);
        KxGResult->SetShowGrid(axis, false);
        KxGResult->SetTickSpacing(axis, axis == 1 ? 0.2 : 0.1, true);
    }
    KxGResult->SetLegendPosition(1);
    kx::KxGraph::CurveStyle curve;
    curve.colorBgr = kGraphCurveColour;
    curve.pattern = kx::KxGraph::kPatternSolid;
    curve.symbol = kx::KxGraph::kSymbolNone;
    curve.symbolSize = 6;
    KxGResult->SetCurveStyle(1, curve);
}

// The resize handler is removed first because it captures this and moves controls, and it could
// otherwise run during the teardown.
CAcqModule::~CAcqModule() {
    // The surface goes last: no event may reach a control half torn down.
    if (mSurface) mSurface->Resized = nullptr;
    // Resetting a shared pointer gives up this module's share; the instrument description, which
    // the host passed in, lives on if the host still holds it.
    mInstValues.reset();
    mInstInfo.reset();
    mInstSetupDesc.reset();
    mProxy.reset();
    mScanParams.reset();
    mAcqData.reset();
    mSurface.reset();
}

const ax::InterfaceInfo& CAcqModule::Interface() const { return mDispatch.Interface(); }

// Calls by dispatch id end in the same C++ members as direct calls, through the bodies registered
// in BuildDispatchTable.
ax::Variant CAcqModule::Invoke(int32_t dispid, ax::Args& args) { return mDispatch.Invoke(dispid, args); }

void CAcqModule::BuildDispatchTable() {
    const ax::InterfaceInfo& info = mTypeLib.defaultInterface;
    auto on = [&](int32_t dispid, auto body) {
        // info refers to the interface inside mTypeLib and not to a local copy, so the stored
        // lambda may use it after this function returns. The body is copied in, and the captured
        // this ties the table to this one object.
        mDispatch.On(dispid, [this, &info, dispid, body](ax::Args& args) -> ax::Variant {
            // A fresh CallArgs for each call carries the dispatch id, so a conversion error names
            // the member that was called.
            CallArgs a(info, dispid, args);
            return body(a);
        });
    };
    using V = ax::Variant;
    // Bodies wrap a member's result in a variant; members without a result answer with an empty
    // one.
    on(dispid::AvailPages, [this](CallArgs&) { return V(AvailPages()); });
    on(dispid::DisplayPage, [this](CallArgs& a) {
        DisplayPage(a.I4(0), a.Bool(1));
        return V();
    });
    on(dispid::SetupModule,
       [this](CallArgs& a) { return V(SetupModule(a.Obj<kx::UserCfg>(0), a.Obj<kx::Rights>(1))); });
    on(dispid::NrUsedInstruments, [this](CallArgs&) { return V(NrUsedInstruments()); });
    on(dispid::UsedInstType, [this](CallArgs& a) { return V(UsedInstType(a.I4(0))); });
    on(dispid::SetInstrument,
       [this](CallArgs& a) { return V(SetInstrument(a.I4(0), a.Obj<kx::InstInfo>(1))); });
    on(dispid::LocalizeControl, [this](CallArgs&) {
        LocalizeControl();
        return V();
    });
    on(dispid::UpdateConfigDisplay, [this](CallArgs&) { return V(UpdateConfigDisplay()); });
    on(dispid::ClearMethod, [this](CallArgs&) {
        ClearMethod();
        return V();
    });
    on(dispid::LoadMethod, [this](CallArgs& a) { return V(LoadMethod(a.Obj<kx::Method>(0))); });
    on(dispid::UpdateMethod, [this](CallArgs& a) { return V(UpdateMethod(a.Obj<kx::Method>(0))); });
    on(dispid::InitMeasurement,
       [this](CallArgs& a) { return V(InitMeasurement(a.Obj<kx::Method>(0), a.Obj<kx::AcqData>(1))); });
    on(dispid::ExitMeasurement, [this](CallArgs& a) { return V(ExitMeasurement(a.Obj<kx::Method>(0))); });
    on(dispid::MeasureSample, [this](CallArgs& a) {
        return V(MeasureSample(a.Obj<kx::Method>(0), a.I4(1), a.I4(2), a.Obj<kx::SampleInfo>(3)));
    });
    on(dispid::MeasureSetup, [this](CallArgs& a) {
        // The index is an in-out argument: it is read into a local, passed by reference, and
        // written back after the call so that the caller sees the member's value.
        int32_t setupIdx = a.I4(3);
        const int32_t result = MeasureSetup(a.I4(0), a.I4(1), a.Obj<kx::SampleInfo>(2), setupIdx);
        a.Set(3, V(setupIdx));
        return V(result);
    });
    on(dispid::CorrectionRequired,
       [this](CallArgs& a) { return V(CorrectionRequired(a.Obj<kx::Method>(0), a.Obj<kx::AcqData>(1))); });
    on(dispid::MeasureCorrection,
       [this](CallArgs& a) { return V(MeasureCorrection(a.Obj<kx::Method>(0), a.Obj<kx::AcqData>(1))); });
    on(dispid::ClearAcqData, [this](CallArgs&) {
        ClearAcqData();
        return V();
    });
    on(dispid::LoadAcqData, [this](CallArgs& a) { return V(LoadAcqData(a.Obj<kx::AcqData>(0))); });
    on(dispid::GetSelectedCurves, [this](CallArgs& a) {
        GetSelectedCurves(a.Obj<kx::KeyedList>(0), a.Obj<kx::KeyedList>(1));
        return V();
    });
    on(dispid::HandleMenuCommand, [this](CallArgs& a) {
        HandleMenuCommand(a.Text(0), a.Text(1));
        return V();
    });
    on(dispid::Terminate, [this](CallArgs&) { return V(Terminate()); });
    on(dispid::ReleaseExtender, [this](CallArgs&) {
        ReleaseExtender();
        return V();
    });
}

// Each item holds the page id, the translated caption and a name that stays the same in each
// language, separated by semicolons. Positions count from 1.
kx::PageListPtr CAcqModule::AvailPages() {
    auto& lang = kx::LanguageService::Instance();
    auto pages = std::make_shared<kx::PageList>();
    pages->SetCount(2);
    pages->SetItem(1, "1;" + lang.Translate("Setup", "") + ";Setup");
    pages->SetItem(2, "2;" + lang.Translate("Online", "") + ";Online");
    return pages;
}

// Applies the lock and the rights to the controls, tells the host which view is current, and then
// lays out the page. SetupModule should have run before, as it supplies mMayCreate.
void CAcqModule::DisplayPage(int32_t /*pPageID: both pages are one view*/, bool pLocked) {
    try {
        const bool e = !pLocked;
        PnlSetup->SetEnabled(e);
        PnlInst->SetEnabled(e);
        KxGResult->SetEnablePopup(e);
        KxSResult->SetEnablePopup(e);

        // Without the right to create, the setup panel, the instrument panel and both details
        // buttons are hidden. With it, exactly one of the two buttons shows, depending on
        // mDetailsShown.
        PnlSetup->SetVisible(mMayCreate);
        PnlInst->SetVisible(mDetailsShown && mMayCreate);
        KxPShowDetails->SetVisible(!mDetailsShown && mMayCreate);
        KxPHideDetails->SetVisible(mDetailsShown && mMayCreate);

        // Has to come before ArrangeAreas, which reads the height computed here.
        UpdateSetupHeight();

        // Both events are raised each time, and the view that isn't current reports 0, so the host
        // can drop the commands of the other view.
        int32_t g = 0, t = 0;
        if (mGraphShown) {
            g = KxGResult->PopupCode();
        } else {
            t = KxSResult->PopupCode();
        }
        RaiseGraphSelected(g);
        RaiseSpreadSelected(t);

        ArrangeAreas();
    } catch (...) {
        // Stops at the first failing step; the host sees a normal return.
    }
}

int32_t CAcqModule::SetupModule(kx::UserCfgPtr /*pUserCfg: not read*/, kx::RightsPtr pRights) {
    try {
        if (!pRights) {
            // Thrown inside the try on purpose of the common path: the catch below turns it into
            // the returned number, so a null argument doesn't reach the host as an exception.
            throw ax::Failure(ax::err::InvalidArg, "Invalid argument: SetupModule needs the user's rights");
        }
        // The right is just stored here; the panels follow at the next DisplayPage.
        mMayCreate = pRights->IsAllowed("CProcess", "Create");
        return 0;
    } catch (...) {
        return CurrentFailureNumber();
    }
}

int32_t CAcqModule::SetInstrument(int32_t pIndex, kx::InstInfoPtr pInstInfo) {
    // The module works with one instrument, at index 1; other indexes are accepted and change
    // nothing.
    if (pIndex != 1) return 0;
    try {
        // Every later step reads the description; a null one would only fail them one by one.
        if (!pInstInfo) {
            throw ax::Failure(ax::err::InvalidArg, "Invalid argument: SetInstrument needs an instrument description");
        }
        mInstInfo = std::move(pInstInfo);
        // The new proxy is built in a local, so when Create returns an error code the earlier
        // proxy stays in mProxy.
        std::unique_ptr<CDRAVProxy> proxy;
        if (const int32_t rc = CDRAVProxy::Create(proxy); rc != 0) return rc;
        mProxy = std::move(proxy);  // the earlier proxy, if any, unlocks and goes
        return 0;
    } catch (...) {
        return CurrentFailureNumber();
    }
}

void CAcqModule::LocalizeControl() {
    auto& lang = kx::LanguageService::Instance();
    // -1 means no entry, whether the lookup says so or throws.
    int32_t f = -1;
    try {
        f = lang.GetTextTable()->FindForm(mSurface->FormKey());
    } catch (...) {
        f = -1;
    }
    // No entry for this form: the captions stay as designed and the instrument panel is not asked.
    if (f < 0) return;

    kx::TextNodePtr form;
    // A failure here leaves form null, which skips the designed captions but still runs the
    // translations further down.
    Attempt([&] { form = lang.GetTextTable()->FormNode(f); });
    if (form) {
        int32_t count = 0;
        Attempt([&] { count = mSurface->ControlCount(); });
        for (int32_t i = 0; i < count; ++i) {
            // Each control, and each text within it, has its own Attempt, so one bad table entry
            // costs that text alone and the loop goes on.
            Attempt([&] {
                kx::NamedControl& c = mSurface->ControlAt(i);
                const int32_t index = c.Index();
                // A negative index marks a control outside an array and is looked up with an empty
                // string; the third KxPModScan button is looked up with "3".
                const std::string idx = index < 0 ? std::string() : std::to_string(index);
                kx::TextNodePtr n = form->ControlNode(c.Name(), idx);
                if (!n) return;
                // Texts of a node count from 1, unlike the controls of the surface, which count
                // from 0.
                for (int32_t k = 1; k <= n->TextCount(); ++k) {
                    Attempt([&] { lang.ApplyText(c, n->PropName(k), n->PropText(k)); });
                }
            });
        }
    }
    // What the control translated when it made it: the grids' headers and the graph's axes.
    const bool loading = mLoading;
    // The flag is raised while the module rewrites its own texts and then set back to its earlier
    // value, not to false, so a call made during a load doesn't end that load's state. The Attempt
    // makes sure the restoring line is reached.
    mLoading = true;
    Attempt([&] { LocalizeOwnTexts(); });
    mLoading = loading;
    // The captions the page stores with a method (Copy Method shows them).
    Attempt([&] { mEntries.LocalizeTexts(); });
    Attempt([&] { KxGResult->Localize(); });
    Attempt([&] { UCDRAV->Localize(); });
}

// Reads the setup description through the proxy and hands it to the instrument panel and the scan
// ranges. A failure midway leaves the earlier steps in effect and returns its number.
int32_t CAcqModule::UpdateConfigDisplay() {
    try {
        if (!mProxy) {
            auto& errors = kx::ErrorService::Instance();
            // This branch relies on CheckError to throw, as the statement after it uses mProxy.
            errors.CheckError(errors.ErrorNumber(noInstrumentCode()), "*");
        }
        // The list is filled in place, so the panel and AdoptInstrumentRanges below work from this
        // same description; both must come after it.
        mProxy->GetInstSetupDesc(*mInstSetupDesc);

        UCDRAV->SetInstInfo(mInstInfo);
        UCDRAV->RefreshSetup();
        UCDRAV->SetSetupDesc(mInstSetupDesc);
        UCDRAV->SetViewMode(2);

        // When the description has no setup, mInstValues keeps its present values.
        if (kx::SampleInfoPtr setup = mInstInfo->Setup()) mInstValues->AssignValues(*setup);

        AdoptInstrumentRanges(*mInstSetupDesc);

        ArrangeAreas();
        return 0;
    } catch (...) {
        return CurrentFailureNumber();
    }
}

int32_t CAcqModule::MeasureSetup(kx::ResType, int32_t, kx::SampleInfoPtr, int32_t& /*pSetupIdx: unchanged*/) {
    try {
        // This module has no setup measurement: it does no work and answers with the error number
        // for an invalid mode.
        return kx::ErrorService::Instance().ErrorNumber(invModeCode());
    } catch (...) {
        return CurrentFailureNumber();
    }
}

void CAcqModule::HandleMenuCommand(const std::string& pType, const std::string& pCommand) {
    // The type picks the view that runs the command; any other type is ignored.
    if (kx::KeyEquals(pType, "Graph")) {
        KxGResult->ExecMenuCommand(pCommand);
    } else if (kx::KeyEquals(pType, "Table")) {
        KxSResult->ExecMenuCommand(pCommand);
    }
}

void CAcqModule::ReleaseExtender() {
    int32_t count = 0;
    // If the count can't be read it stays 0: the loop is skipped, and the entries are still
    // cleared at the end.
    Attempt([&] { count = mSurface->ControlCount(); });
    for (int32_t i = 0; i < count; ++i) {
        Attempt([&] {
            kx::NamedControl& c = mSurface->ControlAt(i);
            if (c.HasReleaseExtender()) c.ReleaseExtender();
        });
    }
    Attempt([this] { mEntries.ClearEntries(); });
}

// ---- Page layout ----

void CAcqModule::UpdateSetupHeight() {
    // With the designed heights this gives 3000 + 30 = 3030 when the details are hidden and 3030 +
    // 3585 = 6615 when they show, provided the user may create.
    mSetupHeight = (mMayCreate ? PnlSetup->Height() + 30 : 0) + (mDetailsShown ? PnlInst->Height() : 0);
}

// Stacks the result view, the setup panel and the instrument panel from top to bottom. With a
// surface height of 10245 and mSetupHeight 6615, the views get 3630, the setup panel starts at
// 3645 and the instrument panel at 6660, so it ends at 6660 + 3585 = 10245.
void CAcqModule::ArrangeAreas() {
    int32_t H = 0, W = 0;
    try {
        // Everything below depends on these two sizes, so when they can't be read nothing is moved
        // at all.
        H = mSurface->Height();
        W = mSurface->Width() + 15;
    } catch (...) {
        return;
    }
    // The kit takes a negative size as 0: a window smaller than the setup area hides the views.
    auto width = [](kx::Control* c, int32_t w) { Attempt([&] { c->SetWidth(w); }); };
    // Each size is set in its own Attempt, so a control that refuses its size doesn't stop the
    // others from being placed.
    auto height = [](kx::Control* c, int32_t h) { Attempt([&] { c->SetHeight(h); }); };
    width(PgSetup, W);
    height(PgSetup, H);
    width(PnlResult, W);
    height(PnlResult, H - mSetupHeight + 45);
    width(KxGResult, W);
    height(KxGResult, H - mSetupHeight);
    width(KxSResult, W);
    height(KxSResult, H - mSetupHeight);
    // The top is taken from the table's actual height and not from H - mSetupHeight, because a
    // negative height becomes 0; the panel then starts at 15 and not above the window.
    Attempt([&] { PnlSetup->SetTop(KxSResult->Height() + 15); });
    width(PnlSetup, W);
    // Reads the top just set for the setup panel, so this must follow that step.
    Attempt([&] { PnlInst->SetTop(PnlSetup->Top() + PnlSetup->Height() + 15); });
    width(PnlInst, W);
    width(UCDRAV, W - 30);
    // Both buttons get the same top, 450 above the lower edge, and so share one place; the
    // visibility set elsewhere decides which one is seen.
    Attempt([&] { KxPHideDetails->SetTop(H - 450); });
    Attempt([&] { KxPShowDetails->SetTop(H - 450); });
}

// Swaps the two buttons and shows the panel directly, then recomputes the height before the
// layout, as DisplayPage does. The result views shrink by the height of the instrument panel.
void CAcqModule::OnShowDetails() {
    mDetailsShown = true;
    KxPShowDetails->SetVisible(false);
    KxPHideDetails->SetVisible(true);
    PnlInst->SetVisible(true);
    UpdateSetupHeight();
    ArrangeAreas();
}

void CAcqModule::OnHideDetails() {
    mDetailsShown = false;
    KxPShowDetails->SetVisible(true);
    KxPHideDetails->SetVisible(false);
    PnlInst->SetVisible(false);
    // Without this step ArrangeAreas would go on reserving room for the hidden panel; with it the
    // result views grow into that space.
    UpdateSetupHeight();
    ArrangeAreas();
}

void CAcqModule::OnSetupMouseDown(int button, int32_t x, int32_t y) {
    if (button == kRightButton) mnuPopUp->Popup(*PnlSetup, x, y);
}

// The code is the popup code of the graph, or 0 when DisplayPage finds the table to be the current
// view.
void CAcqModule::RaiseGraphSelected(int32_t code) { mEvents.Fire(dispid::GraphSelected, {ax::Variant(code)}); }

void CAcqModule::RaiseSpreadSelected(int32_t code) { mEvents.Fire(dispid::SpreadSelected, {ax::Variant(code)}); }

void CAcqModule::RaiseNewDataAvail() { mEvents.Fire(dispid::NewDataAvail); }

}  // namespace ombrel
