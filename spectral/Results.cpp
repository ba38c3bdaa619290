// Result table and graph: their layout, stored results shown in them, and the selected curves.
#include <algorithm>
#include <cmath>

#include "common/MethodEntries.h"
#include "common/ScanParams.h"
#include "platform/framework/AppService.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/LanguageService.h"
#include "platform/framework/NumberService.h"
#include "spectral/UCOmbrel3D.h"

namespace ombrel {

namespace {

std::string Tr(std::string_view key, std::string_view def = "") {
    return kx::LanguageService::Instance().Translate(key, def);
}

// Values the result table holds at most (about 40 bytes each).
constexpr size_t kMaxLiveCells = 4'000'000;

// How many entry columns of `points` values each the table shows.
size_t LiveColumns(int32_t points) { return std::max<size_t>(1, kMaxLiveCells / static_cast<size_t>(std::max(points, 1))); }

kx::ParamDescPtr WavelengthColumn(const std::string& key) {
    return kx::AppService::Instance().NewParamDesc(key, kx::DataType::Double, Tr("WL"), Tr("UnitNM", "nm"),
                                                   kx::ControlType::Number, "0.0", "", "", true, false, false);
}

// Whether a curve of the graph belongs to a result: the kit names a curve by its whole caption,
// which this module makes of the result's name and "(" swept value ")".
bool CurveOfResultName(const std::string& curveName, const std::string& resultName) {
    if (kx::KeyEquals(curveName, resultName)) return true;
    if (curveName.empty() || curveName.back() != ')') return false;
    const auto open = curveName.rfind('(');
    return open != std::string::npos && kx::KeyEquals(curveName.substr(0, open), resultName);
}

constexpr int32_t kWavelengthWidth = 1300;  // twips

}  // namespace

int32_t UCOmbrel3D::LoadAcqData(kx::AcqDataPtr pData) {
    int32_t n1 = 0, n3 = 0;
    try {
        mAcqData = pData;
        if (!pData) kx::ErrorService::Instance().CheckError(ax::err::InvalidArg, "*");
        n3 = pData->Count3();
        n1 = pData->Count1();
    } catch (const ax::Failure& f) {
        return f.Number();
    }
    if (n3 > 0) {
        (void)ShowResult(*pData, 3, n3);
    } else if (n1 > 0) {
        (void)ShowResult(*pData, 1, n1);
    }
    return 0;
}

void UCOmbrel3D::InitResultTable() {
    KxSResult->Clear();
    KxSResult->SetNrCols(0);
    KxSResult->AddColumn(WavelengthColumn("ExWl"), kWavelengthWidth);
}

void UCOmbrel3D::InitResultGraph() {
    KxGResult->SetResetValue(0);
    KxGResult->SetAxisMin(1, 400);
    KxGResult->SetAxisMax(1, 600);
    KxGResult->SetAxisKeyCaption(1, "EmWl");
    KxGResult->SetAxisUnit(1, "nm");
    KxGResult->SetAxisMax(2, 1000);
    KxGResult->SetAxisKeyCaption(2, "Int");
    KxGResult->SetAxisUnit(2, "#");
    KxGResult->ClearCurves();
    // Both views share one place; the one that mGraphShown names is the one on show.
    KxGResult->SetVisible(mGraphShown);
    KxSResult->SetVisible(!mGraphShown);
}

void UCOmbrel3D::LayoutResultTable() {
    auto& app = kx::AppService::Instance();
    auto& numbers = kx::NumberService::Instance();

    KxSResult->SetNrRows(0);
    KxSResult->AddColumn(WavelengthColumn("WL"), kWavelengthWidth);

    const double start = KxEWLStart->Value().ToDouble();
    const double end = KxEWLEnd->Value().ToDouble();
    const double step = KxEWLStep->Value().ToDouble();
    const int32_t rows = EquidistantRows(std::fabs(end - start), step);
    // The live table shows as many entries as fit in kMaxLiveCells; a long entry list of long
    // scans would take gigabytes before the first scan. The results file keeps every value.
    const auto shown = static_cast<int32_t>(std::min<size_t>(LiveColumns(rows), INT32_MAX));

    std::vector<std::string> texts;
    if (mListMode) {
        const int32_t n = std::min(KxSScan->NrRows(), shown);
        for (int32_t r = 1; r <= n; ++r) texts.push_back(KxSScan->CellText(1, r));
    } else {
        const int32_t k = mScanParams->IndexOf(KxSScan->CellText(1, 1));
        const std::string format = k > 0 ? mScanParams->Item(k)->OutFormat() : "";
        const double first = KxSScan->Cell(2, 1).ToDouble();
        const double last = KxSScan->Cell(3, 1).ToDouble();
        const double by = KxSScan->Cell(4, 1).ToDouble();
        // A range whose end lies below its start has no entries; the wavelength column stays.
        const int32_t n = std::min(EquidistantRows(last - first, by), shown);
        for (int32_t e = 0; e < n; ++e) texts.push_back(SweptValueText(first + e * by, format));
    }
    KxSResult->SetNrCols(static_cast<int32_t>(texts.size()) + 1);
    const std::string prefix = Tr("CapFLIntens", "Int");
    for (int32_t k = 2; k <= static_cast<int32_t>(texts.size()) + 1; ++k) {
        std::string key = "Int" + numbers.FormatLong(k, ""), caption = prefix + "(" + texts[k - 2] + ")";
        // Every change of the entry grid lays the table out again; a column that this layout
        // described so before is left as it is.
        if (const kx::ParamDescPtr now = KxSResult->ColParam(k); now && now->Key() == key && now->Caption() == caption)
            continue;
        KxSResult->SetColParam(k, app.NewParamDesc(std::move(key), kx::DataType::Double, std::move(caption), "",
                                                   kx::ControlType::Number, "", "", "", true, false, false));
    }

    KxSResult->SetNrRows(rows);
    for (int32_t r = 1; r <= rows; ++r) KxSResult->SetCell(1, r, start + (r - 1) * step);
}

void UCOmbrel3D::ResetResultGraph() {
    KxGResult->ClearCurves();
    KxGResult->SetAxisCaption(1, Tr(mScanType == 1 ? "ExWl" : "EmWl"));
    KxGResult->SetAxisMin(1, KxEWLStart->Value().ToDouble());
    KxGResult->SetAxisMax(1, KxEWLEnd->Value().ToDouble());
}

int32_t UCOmbrel3D::ShowResult(kx::AcqData& data, kx::ResType resType, int32_t index) {
    return FillResultViews([&] {
        if (resType == 1) {
            if (index < 1 || index > data.Count1()) return false;
        } else if (resType == 3) {
            if (index < 1 || index > data.Count3()) return false;
        } else {
            return false;
        }
        kx::DataVector x, y;
        KxGResult->SetRedraw(false);
        const std::string name = resType == 1 ? data.Name1(index) : data.Name3(index);
        const kx::MethodPtr method = data.AcqMethod();
        const std::string format =
            method && method->ColCount(2) > 0 && method->ColParam(2, 1) ? method->ColParam(2, 1)->OutFormat() : "";
        kx::SheetData& sheet = KxSResult->Data();
        int32_t shown = 0, last = 0;
        auto showEntry = [&](int32_t d) {
            const int32_t c = KxGResult->AddCurve(name + "(" + SweptValueText(data.Cell(2, 1, d), format) + ")");
            KxGResult->SetCurveData(c, x, y);
            if (d > shown) return;  // as in the live table
            // An entry ended early holds fewer points than the axis.
            const int32_t points = std::min({x.Count(), y.Count(), KxSResult->NrRows()});
            for (int32_t i = 1; i <= points; ++i) sheet.SetCell(d + 1, i, y.GetValue(i));
        };
        // One spectrum at a time: a long list of long scans is never held twice. An entry without
        // values still gets its (empty) curve, so curve d stays entry d.
        data.ForEachSpectrum(resType, index, 1, x, [&](int32_t e, const std::vector<double>& values) {
            // Only the cells of the current layout: a wider result keeps its curves, not extra columns.
            shown = std::min(static_cast<int32_t>(LiveColumns(x.Count())), KxSResult->NrCols() - 1);
            y.Values().clear();
            for (int32_t d = last + 1; d < e; ++d) showEntry(d);
            y.Values() = values;
            showEntry(e);
            last = e;
        });
        mTableStale = true;
        if (!mGraphShown) RefreshResultTable();
        return true;
    });
}

void UCOmbrel3D::RefreshResultTable() {
    if (!mTableStale) return;
    KxSResult->SetViewData(KxSResult->Data());
    mTableStale = false;
}

bool UCOmbrel3D::CurveOfResult(const std::string& curveName, const std::string& resultName) const {
    return CurveOfResultName(curveName, resultName);
}

void UCOmbrel3D::SetCurveAxis(kx::ResultCurve& curve) { curve.SetXParam(WavelengthParam(mScanType)); }

void UCOmbrel3D::BeforeTableShown() { RefreshResultTable(); }

kx::ParamDescPtr UCOmbrel3D::WavelengthParam(int32_t scanType) {
    if (scanType != 1 && scanType != 2) return nullptr;
    const std::string key = scanType == 1 ? "ExWl" : "EmWl";
    return kx::AppService::Instance().NewParamDesc(key, kx::DataType::Double, Tr(key), Tr("UnitNM", "nm"),
                                                   kx::ControlType::Number, "0.0", "", "", true, false, false);
}

}  // namespace ombrel
