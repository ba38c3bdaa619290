// Result table and graph: one column and one curve per sample, their layout for the entry list,
// stored results shown again, and the selected curves handed to the host.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <vector>

#include "common/MethodEntries.h"
#include "common/ScanParams.h"
#include "intensity/UCOmbrel.h"
#include "platform/framework/AppService.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/LanguageService.h"
#include "platform/framework/NumberService.h"

namespace ombrel {

namespace {

std::string Tr(std::string_view key, std::string_view def = "") {
    return kx::LanguageService::Instance().Translate(key, def);
}

// A step that is skipped when it fails.
template <class F>
void Attempt(F&& step) noexcept {
    try {
        step();
    } catch (...) {
    }
}

// Values count as equal when their texts are, without regard to letter case.
bool AllDistinct(const std::vector<kx::Variant>& values) {
    std::set<std::string> seen;
    for (const kx::Variant& v : values) {
        std::string text = v.ToText();
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        if (!seen.insert(std::move(text)).second) return false;
    }
    return true;
}

kx::ParamDescPtr WavelengthColumn() {
    return kx::AppService::Instance().NewParamDesc("ExWl", kx::DataType::Double, Tr("WL"), Tr("UnitNM", "nm"),
                                                   kx::ControlType::Number, "0.0", "", "", true, false, false);
}

constexpr int32_t kResultColumnWidth = 1300;  // twips

}  // namespace

kx::ParamDescPtr UCOmbrel::ResultColumn(kx::ResType resType, int32_t index, const std::string& curveName) {
    const std::string key =
        std::string(resType == 3 ? "IntS" : "IntR") + kx::NumberService::Instance().FormatLong(index, "");
    return kx::AppService::Instance().NewParamDesc(key, kx::DataType::Double,
                                                   Tr("CapFLIntens", "Int") + "(" + curveName + ")", "",
                                                   kx::ControlType::Number, "", "", "", true, false, false);
}

std::string UCOmbrel::CurveName(const kx::AcqData& data, const std::string& sampleName) const {
    return mAutoClear ? sampleName : data.Name() + "." + sampleName;
}

void UCOmbrel::SweptAxis(const kx::Method& method, kx::DataVector& x) {
    const int32_t n = method.ColCount(1) > 0 ? method.RowCount(1) : 0;
    std::vector<kx::Variant> values;
    for (int32_t i = 1; i <= n; ++i) values.push_back(method.Cell(1, 1, i));
    x.SetCount(n);
    bool numeric = true;
    for (int32_t i = 1; i <= n && numeric; ++i) {
        try {
            x.SetValue(i, values[static_cast<size_t>(i - 1)].ToDouble());
        } catch (const ax::Failure&) {
            numeric = false;  // a filter column: its choices have no place on a number axis
        }
    }
    if (const kx::ParamDescPtr d = n > 0 ? method.ColParam(1, 1) : nullptr; d && d->DataType() == kx::DataType::Text)
        numeric = false;
    if (!numeric || !AllDistinct(values)) {
        for (int32_t i = 1; i <= n; ++i) x.SetValue(i, i);
    }
}

int32_t UCOmbrel::LoadAcqData(kx::AcqDataPtr pData) {
    mAcqData = pData;
    if (!pData) {
        try {
            kx::ErrorService::Instance().CheckError(ax::err::InvalidArg, "*");
        } catch (const ax::Failure& f) {
            return f.Number();
        }
    }
    (void)ShowAllResults(*pData);  // what could be shown stays; the host learns of no display error
    return 0;
}

int32_t UCOmbrel::ShowAllResults(kx::AcqData& data) {
    return FillResultViews([&] {
        kx::DataVector x, y;
        ClearAcqData();
        KxGResult->SetRedraw(false);
        const int32_t rows = data.RowCount(1);
        KxSResult->SetNrRows(rows);
        for (int32_t r = 1; r <= rows; ++r) KxSResult->SetCell(1, r, data.Cell(1, 1, r));
        kx::DataVector axis;
        SweptAxis(*data.AcqMethod(), axis);

        for (kx::ResType resType : {kx::ResType{1}, kx::ResType{3}}) {
            const int32_t count = resType == 1 ? data.Count1() : data.Count3();
            for (int32_t m = 1; m <= count; ++m) {
                const std::string name = CurveName(data, resType == 1 ? data.Name1(m) : data.Name3(m));
                data.GetCurve(resType, m, 1, x, y);
                // Entries are measured in order: a stopped sample holds the first ones.
                const int32_t points = std::min(y.Count(), axis.Count());
                x.SetCount(points);
                for (int32_t i = 1; i <= points; ++i) x.SetValue(i, axis.GetValue(i));
                const int32_t c = KxGResult->AddCurve(name);
                KxGResult->SetCurveData(c, x, y);
                const int32_t column = KxSResult->AddColumn(ResultColumn(resType, m, name), kResultColumnWidth);
                for (int32_t r = 1; r <= std::min(rows, y.Count()); ++r) KxSResult->SetCell(column, r, y.GetValue(r));
            }
        }
        return true;
    });
}

bool UCOmbrel::CurveOfResult(const std::string& curveName, const std::string& resultName) const {
    // The graph names a curve as it is shown, with the container's name when that goes first.
    return kx::KeyEquals(curveName, CurveName(*mAcqData, resultName)) || kx::KeyEquals(curveName, resultName);
}

void UCOmbrel::InitResultTable() {
    KxSResult->Clear();
    KxSResult->SetNrCols(0);
    KxSResult->AddColumn(WavelengthColumn(), 1300);
}

void UCOmbrel::InitResultGraph() {
    KxGResult->SetResetValue(0);
    KxGResult->SetAxisMin(1, 400);
    KxGResult->SetAxisMax(1, 600);
    KxGResult->SetAxisCaption(1, Tr("EmWl"));
    KxGResult->SetAxisUnit(1, Tr("UnitNM", "nm"));
    KxGResult->SetAxisMax(2, 1000);
    KxGResult->SetAxisCaption(2, Tr("CapFLIntens", "Int"));
    KxGResult->SetAxisFormat(2, "0.0000");
    KxGResult->SetAxisUnit(2, Tr("UnitFLIntens", "#"));
    KxGResult->ClearCurves();
    // Both views share one place; the one that mGraphShown names is the one on show.
    KxGResult->SetVisible(mGraphShown);
    KxSResult->SetVisible(!mGraphShown);
}

void UCOmbrel::LayoutResultTable() {
    KxSResult->SetNrRows(0);
    if (mListMode) {
        const int32_t cols = KxSScan->NrCols();
        const int32_t rows = KxSScan->NrRows();
        KxSResult->SetNrCols(cols);
        KxSResult->SetNrRows(rows);
        for (int32_t c = 1; c <= cols; ++c) {
            KxSResult->SetColParam(c, KxSScan->ColDesc(c));
            for (int32_t r = 1; r <= rows; ++r) KxSResult->SetCell(c, r, KxSScan->Cell(c, r));
        }
        return;
    }
    KxSResult->SetNrCols(1);
    const int32_t k = mScanParams->IndexOf(KxSScan->CellText(1, 1));
    if (k < 1) RaiseMethodError("UnknownParam", KxSScan->CellText(1, 1));
    KxSResult->SetColParam(1, mScanParams->Item(k));
    const double start = KxSScan->Cell(2, 1).ToDouble();
    const double end = KxSScan->Cell(3, 1).ToDouble();
    const double step = KxSScan->Cell(4, 1).ToDouble();
    // A range whose end lies below its start has no entries.
    const int32_t rows = std::max(EquidistantRows(end - start, step), 0);
    KxSResult->SetNrRows(rows);
    for (int32_t r = 1; r <= rows; ++r) KxSResult->SetCell(1, r, start + (r - 1) * step);
}

bool UCOmbrel::ValuesDistinct() const {
    std::vector<kx::Variant> values;
    for (int32_t r = 1; r <= KxSScan->NrRows(); ++r) values.push_back(KxSScan->Cell(1, r));
    return AllDistinct(values);
}

void UCOmbrel::ResetResultGraph() {
    if (mLoading) return;
    // Each setting on its own: a cell that is not a number leaves that bound as it was.
    Attempt([&] { KxGResult->ClearCurves(); });
    if (mListMode) {
        bool distinct = true;
        Attempt([&] { distinct = ValuesDistinct(); });
        const int32_t rows = KxSScan->NrRows();
        kx::ParamDescPtr d;
        Attempt([&] { d = KxSScan->ColDesc(1); });
        // A text column (a filter) has no number axis: its curve stands at the entries 1..N.
        const bool text = d && d->DataType() == kx::DataType::Text;
        if (distinct && !text) {
            if (d) {
                Attempt([&] { KxGResult->SetAxisKeyCaption(1, d->Key()); });
                Attempt([&] { KxGResult->SetAxisUnit(1, d->Unit()); });
            }
            // The smallest and the largest value: a descending list (a cooling ramp) is drawn too.
            double lo = INFINITY, hi = -INFINITY;
            for (int32_t r = 1; r <= rows; ++r)
                Attempt([&] {
                    const double v = KxSScan->Cell(1, r).ToDouble();
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                });
            if (rows > 1 && hi > lo) {
                Attempt([&] { KxGResult->SetAxisMin(1, lo); });
                Attempt([&] { KxGResult->SetAxisMax(1, hi); });
            }
        } else {
            Attempt([&] { KxGResult->SetAxisCaption(1, Tr("Setup")); });
            Attempt([&] { KxGResult->SetAxisUnit(1, "#"); });
            Attempt([&] { KxGResult->SetAxisMin(1, 1); });
            Attempt([&] {
                KxGResult->SetAxisMax(1, kx::MathService::Instance().Larger(static_cast<double>(rows), 2.0));
            });
        }
        return;
    }
    kx::ParamDescPtr d;
    Attempt([&] { d = mScanParams->Item(mScanParams->IndexOf(KxSScan->Cell(1, 1).ToText())); });
    if (d) {
        Attempt([&] { KxGResult->SetAxisKeyCaption(1, d->Key()); });
        Attempt([&] { KxGResult->SetAxisUnit(1, d->Unit()); });
    }
    Attempt([&] { KxGResult->SetAxisMin(1, KxSScan->Cell(2, 1).ToDouble()); });
    Attempt([&] { KxGResult->SetAxisMax(1, KxSScan->Cell(3, 1).ToDouble()); });
}

}  // namespace ombrel
