// Method defaults, load and store.
#include <cmath>

#include "common/ClipboardText.h"
#include "common/MethodEntries.h"
#include "common/ScanParams.h"
#include "platform/framework/AppService.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/LanguageService.h"
#include "platform/framework/NumberService.h"
#include "platform/framework/RunService.h"
#include "spectral/UCOmbrel3D.h"

namespace ombrel {
namespace {

constexpr const char* kModuleTag = "Ombrel3D";
constexpr const char* kFormatTag = "DRAVOmbrel3D:1.00.00";
constexpr int32_t kAxisTable = 1;  // wavelength axis of each scan
// One row for each scan and one column for each parameter set before it; Load and Store must use
// the same table number.
constexpr int32_t kEntryTable = 2;

std::string Tr(std::string_view key, std::string_view def = "") {
    return kx::LanguageService::Instance().Translate(key, def);
}

kx::ParamDescPtr FixedWavelengthDesc() {
    return kx::AppService::Instance().NewParamDesc("WLFixed", kx::DataType::Double, Tr("WLFixed"), "",
                                                   kx::ControlType::Number, "", "", "", true, false, false);
}

// Shared by Store, which writes the axis column, and BuildResultView, which takes the key from it
// when a method has no axis, so both use the same key.
kx::ParamDescPtr WavelengthAxisDesc() {
    return kx::AppService::Instance().NewParamDesc("WL", kx::DataType::Double, Tr("WL"), Tr("UnitNM", "nm"),
                                                   kx::ControlType::Number, "0.0", "", "", true, false, false);
}

}  // namespace

void UCOmbrel3D::ClearMethod() {
    try {
        mMethodName = Tr("New") + " " + Tr("Ombrel 3D");
        // Comes before Defaults, which writes EmWl into the same setup.
        UCDRAV->ResetSetup();
        // The flag and the selected item are set as a pair: Load reads position 1 of this entry
        // back as true.
        mAutoLamp = true;
        SelectItem(*KxEAutoLamp, 1);
        Defaults();
        ClearAcqData();
    } catch (const std::exception&) {
        // A new method has no error result; what was reset stays reset.
    }
}

void UCOmbrel3D::Defaults() {
    LoadingScope loading(mLoading);
    mScanType = 2;
    SelectItem(*KxEScanType, 2);
    KxEWLStart->SetValue(kx::Variant(400.0));
    KxEWLEnd->SetValue(kx::Variant(600.0));
    KxEWLSpeed->SetValue(kx::Variant(1200.0));
    KxEWLStep->SetValue(kx::Variant(0.5));
    // With scan type 2 the excitation is the fixed wavelength and the emission is swept, so EmWl
    // gets the scan's start.
    UCDRAV->SetParamValue("EmWl", KxEWLStart->Value());
    mListMode = false;
    SelectItem(*KxEParamMode, 1);
    // The order matters: the grid is built for mListMode first, then the result table takes its
    // column captions from the grid's cells.
    BuildScanGrid();
    LayoutResultTable();
    ResetResultGraph();
    LayoutParamMode();
}

int32_t UCOmbrel3D::Load(kx::Method& method) {
    LoadingScope loading(mLoading);
    try {
        UCDRAV->LoadSetup(*method.Params());
        mEntries.LoadEntries(method);
        // The members are derived from the entries, so this must follow LoadEntries; the grid and
        // layout calls below then work from the members. Position 1 means on, and the scan type is
        // the position itself.
        mAutoLamp = PositionOf(*KxEAutoLamp) == 1;
        mScanType = PositionOf(*KxEScanType);
        mListMode = PositionOf(*KxEParamMode) == 2;
        BuildScanGrid();
        // Fills the grid just built, and must precede LayoutResultTable, which makes a result
        // column for each entry it finds there.
        LoadEntryTable(method, kEntryTable, *KxSScan, *mScanParams, mListMode);
        LayoutResultTable();
        ResetResultGraph();
        LayoutParamMode();

        // Runs after ResetResultGraph, which sets captions and limits of the x axis from the scan
        // entries and could otherwise overwrite what the method brings.
        LoadGraphSettings(method);
        return 0;
    } catch (const std::exception& e) {
        return NumberOf(e);
    }
}

// Turns an exception into the result number of Load and Store: a Failure gives its own number,
// anything else Unexpected.
int32_t UCOmbrel3D::NumberOf(const std::exception& e) const {
    // A failure numbered 0 gives 0 here, as this control's method members always have.
    if (auto* f = dynamic_cast<const ax::Failure*>(&e)) return f->Number();
    return ax::err::Unexpected;
}

// The scan settings go to the instrument in the format "0.0" (Scan.Start, Scan.End,
// Scan.Interval) and the step entry takes steps of .1: a finer value would be sent rounded while
// the wavelength axis keeps it, so intensities would stand against the wrong wavelengths. And the
// axis must end where the instrument's scan ends: within the range, a whole number of steps.
void UCOmbrel3D::ValidateInstrumentGrain() {
    const auto& num = kx::NumberService::Instance();
    auto text = [&](double v) { return num.FormatDouble(v, "", true) + " nm"; };
    const kx::Variant startV = KxEWLStart->Value(), endV = KxEWLEnd->Value(), stepV = KxEWLStep->Value();
    if (!startV.IsNumber() || !endV.IsNumber() || !stepV.IsNumber()) return;  // the entries say so themselves
    const double start = startV.ToDouble(), end = endV.ToDouble(), step = stepV.ToDouble();
    constexpr double kGrain = 0.1;
    // The entry's own interval counts only where it is coarser than 0.1, through the max below: an
    // interval of 0.5 demands steps of 0.5, one of 0.05 still demands 0.1.
    const double interval = KxEWLStep->Interval() > 0 ? KxEWLStep->Interval() : kGrain;
    const std::string grain = Tr("takes steps of") + " ";
    if (std::isfinite(start) && !OnGrain(start, kGrain))
        RaiseMethodError("OffGrain", Tr("Scan Start") + " " + text(start) + ": " + grain + text(kGrain));
    if (std::isfinite(end) && !OnGrain(end, kGrain))
        RaiseMethodError("OffGrain", Tr("Scan End") + " " + text(end) + ": " + grain + text(kGrain));
    if (std::isfinite(step) && !OnGrain(step, std::max(interval, kGrain)))
        RaiseMethodError("OffGrain", Tr("Scan Step") + " " + text(step) + ": " + grain + text(std::max(interval, kGrain)));
    // Written as !(step > 0) so that a NaN step leaves here as well. An end below the start is
    // reported by ValidateOwnSettings.
    if (!(step > 0) || !std::isfinite(start) || !std::isfinite(end) || end <= start) return;
    const double steps = (end - start) / step;
    if (steps >= 1e9) return;  // the row count check says so
    // The slack lets a quotient such as 399.9999999999 count as 400 whole steps.
    const double whole = std::floor(steps + 1e-9);
    // Refuses a range only when rounding the step count would pass its end. From 400 to 401, steps
    // of 0.6 give 1.67, which rounds to 2, and the message offers 400.6 or 401.2. Steps of 0.3
    // give 3.33, which rounds to 3, so the axis ends inside the range at 400.9.
    if (RoundHalfEven(steps) > static_cast<int64_t>(whole)) {
        RaiseMethodError("OffGrain", Tr("Scan End") + " " + text(end) + ": " + Tr("steps of") + " " + text(step) + " " +
                                         Tr("from") + " " + text(start) + " " + Tr("end at") + " " +
                                         text(start + whole * step) + " " + Tr("or") + " " +
                                         text(start + (whole + 1) * step));
    }
}

void UCOmbrel3D::ValidateOwnSettings() {
    // Equal start and end pass; only an end below the start is refused.
    if (KxEWLEnd->Value().ToDouble() < KxEWLStart->Value().ToDouble()) {
        RaiseMethodError("ReversedRange", Tr("Scan End"));
    }
}

int32_t UCOmbrel3D::Store(kx::Method& method) {
    try {
        mEntries.StoreEntries(method);

        const kx::SampleInfoPtr setup = UCDRAV->CurrentSetup();
        // Scan type 1 sweeps the excitation and so fixes the emission; type 2 is the reverse. The
        // measurement falls back on this value when the entry table has no column for the fixed
        // wavelength.
        double fixedWl = 0;
        if (mScanType == 1) fixedWl = setup->Value("EmWl").ToDouble();
        if (mScanType == 2) fixedWl = setup->Value("ExWl").ToDouble();
        // Parameters count from 1, so an index below 1 means absent. The parameter is appended
        // once, and storing again only replaces its value.
        if (method.ParamIndex("WLFixed") < 1) {
            const int32_t i = method.ParamCount() + 1;
            method.SetParamCount(i);
            method.SetParam(i, FixedWavelengthDesc());
        }
        method.SetParamValue(method.ParamIndex("WLFixed"), kx::Variant(fixedWl));

        StoreGraphSettings(method);

        StoreInstrumentSetup(method, *setup);

        method.SetTableCount(2);
        const double start = KxEWLStart->Value().ToDouble();
        const double end = KxEWLEnd->Value().ToDouble();
        const double step = KxEWLStep->Value().ToDouble();
        const int32_t n = EquidistantRows(std::fabs(end - start), step);
        // Checked before the axis table gets its rows. The failure leaves through the catch below
        // as a number, and what was stored until then stays in the method.
        if (n < 1) RaiseMethodError("ReversedRange", Tr("Scan Step"));
        method.SetColCount(kAxisTable, 1);
        method.SetColParam(kAxisTable, 1, WavelengthAxisDesc());
        method.SetRowCount(kAxisTable, n);
        // Each wavelength is computed from the start, not from the row before, so rounding errors
        // do not add up: from 400 in steps of 0.5, row 401 holds 600.
        for (int32_t i = 1; i <= n; ++i) method.SetCell(kAxisTable, 1, i, kx::Variant(start + (i - 1) * step));

        StoreEntryTable(method, kEntryTable, *KxSScan, *mScanParams, mListMode);

        StoreIdentity(method, kModuleTag, kFormatTag);
        return 0;
    } catch (const std::exception& e) {
        return NumberOf(e);
    }
}

void UCOmbrel3D::BuildResultView(kx::Method& method) {
    // A hand-written method may leave the axis out: Store makes it from the scan settings.
    const bool hasAxis = method.TableCount() >= kAxisTable && method.ColCount(kAxisTable) >= 1;
    // The fallback key is the one Store would write, so the view fits the axis made later.
    const std::string axis = hasAxis ? method.ColParam(kAxisTable, 1)->Key() : WavelengthAxisDesc()->Key();
    SetOnlineView(method, axis);
}

}  // namespace ombrel
