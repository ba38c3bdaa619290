// The result views as both controls handle them: switching between graph and table, clearing, and
// the selected curves handed to the host.
#include "common/AcqModule.h"
#include "common/MethodEntries.h"
#include "platform/framework/AppService.h"
#include "platform/framework/NumberService.h"

namespace ombrel {

void CAcqModule::ClearAcqData() {
    LayoutResultTable();
    ResetResultGraph();
}

// Offers the results of types 1 and 3 to ExportSelectedResult, which keeps those selected in the
// graph. Without data or without either target list nothing is added.
void CAcqModule::GetSelectedCurves(kx::KeyedListPtr pInfo, kx::KeyedListPtr pCurve) {
    try {
        if (!mAcqData || !pInfo || !pCurve) return;
        const kx::AcqDataPtr data = mAcqData;
        for (int32_t i = 1; i <= data->Count1(); ++i) ExportSelectedResult(data->Name1(i), 1, i, *pInfo, *pCurve);
        for (int32_t j = 1; j <= data->Count3(); ++j) ExportSelectedResult(data->Name3(j), 3, j, *pInfo, *pCurve);
    } catch (...) {
    }
}

// Catches its own failures, so a result that cannot be read does not keep the caller's loops from
// going on to the next one.
void CAcqModule::ExportSelectedResult(const std::string& name, kx::ResType resType, int32_t index,
                                      kx::KeyedList& pInfo, kx::KeyedList& pCurve) {
    try {
        const auto selection = KxGResult->SelectedCurves();
        bool selected = false;
        // A null selection counts as nothing selected, and the search stops at the first curve
        // that belongs to the result.
        for (int32_t s = 1; selection && s <= selection->Count() && !selected; ++s)
            selected = CurveOfResult(KxGResult->CurveName(selection->Item(s)), name);
        if (!selected) return;

        const std::string key = kx::NumberService::Instance().FormatLong(index, "");
        auto info = std::make_shared<kx::SampleInfo>();
        mAcqData->GetSampleInfo(resType, index, *info);
        pInfo.Add(key, info);

        auto curve = std::make_shared<kx::ResultCurve>();
        curve->SetName(name);
        SetCurveAxis(*curve);
        curve->SetYResult(kx::AppService::Instance().NewResult(mEntries.GetResultDefs()->Item(1), nullptr));
        // Reads straight into the arrays of the new curve, which joins the list only once it is
        // filled.
        mAcqData->GetCurve(resType, index, 1, *curve->XData(), *curve->YData());
        pCurve.Add(key, curve);
    } catch (...) {
    }
}

// Runs `fill`, which tells whether it touched the views, and turns the graph's redraw back on if
// it did. The return value is 0 or the first error: one from `fill` takes precedence over one from
// the redraw.
int32_t CAcqModule::FillResultViews(const std::function<bool()>& fill) {
    int32_t rc = 0;
    // Stays true when `fill` throws: it may have stopped halfway, with the redraw still off.
    bool touched = true;
    try {
        touched = fill();
    } catch (const ax::Failure& f) {
        rc = f.Number();
    } catch (...) {
        rc = ax::err::Unexpected;
    }
    if (!touched) return rc;
    try {
        KxGResult->SetRedraw(true);
    } catch (const ax::Failure& f) {
        if (rc == 0) rc = f.Number();
    }
    return rc;
}

void CAcqModule::OnShowTableRequest() {
    try {
        mGraphShown = false;
        KxGResult->SetVisible(false);
        // Runs while both the graph is already hidden and the table is not yet shown by this call.
        BeforeTableShown();
        KxSResult->SetVisible(true);
        // The view now shown reports its popup code and the other one 0; OnShowGraphRequest does
        // the same the other way round.
        RaiseSpreadSelected(KxSResult->PopupCode());
        RaiseGraphSelected(0);
    } catch (...) {
    }
}

void CAcqModule::OnShowGraphRequest() {
    try {
        mGraphShown = true;
        KxGResult->SetVisible(true);
        KxSResult->SetVisible(false);
        RaiseGraphSelected(KxGResult->PopupCode());
        RaiseSpreadSelected(0);
    } catch (...) {
    }
}

}  // namespace ombrel
