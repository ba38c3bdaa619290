// The measurement run: instrument set-up, one spectral scan per entry, live views and storing.
#include <algorithm>
#include <string_view>

#include "common/EmCorrection.h"
#include "common/ModuleMessages.h"
#include "platform/framework/AppService.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/LanguageService.h"
#include "platform/framework/NumberService.h"
#include "platform/framework/RunService.h"
#include "common/ScanParams.h"
#include "spectral/UCOmbrel3D.h"

namespace ombrel {

namespace {

kx::ErrorService& Errors() { return kx::ErrorService::Instance(); }
kx::AppService& App() { return kx::AppService::Instance(); }
std::string Tr(std::string_view key, std::string_view def = "") {
    return kx::LanguageService::Instance().Translate(key, def);
}

void Check(int32_t number) { Errors().CheckError(number, "*"); }

bool IsFixedWavelengthKey(int32_t scanType, const std::string& key) {
    return (scanType == 1 && kx::KeyEquals(key, "EmWl")) || (scanType == 2 && kx::KeyEquals(key, "ExWl"));
}

}  // namespace

int32_t UCOmbrel3D::InitMeasurement(kx::MethodPtr pMethod, kx::AcqDataPtr pAcqData) {
    try {
        StartRun(pMethod.get(), pAcqData);

        const kx::Method& m = *pMethod;
        const double start = m.ParamValueOf("WLStart", int16_t{400}).ToDouble();
        const double end = m.ParamValueOf("WLEnd", int16_t{600}).ToDouble();
        const double step = m.ParamValueOf("WLStep", 0.5).ToDouble();
        const double speed = m.ParamValueOf("WLSpeed", int16_t{1200}).ToDouble();
        const double fixed = m.ParamValueOf("WLFixed", int16_t{400}).ToDouble();

        App().ShowStatus(Tr("Setting up instrument..."));
        Check(mProxy->SetupStatus(*m.Params(), mAutoLamp, *mInstSetupDesc));
        Check(mProxy->SetupScan(mScanType, start, end, step, speed, fixed));
        return 0;
    } catch (...) {
        return CurrentFailureNumber();
    }
}

int32_t UCOmbrel3D::ExitMeasurement(kx::MethodPtr pMethod) {
    return EndRun([&] { return pMethod && kx::KeyEquals(pMethod->ParamValueOf("AutoLamp", "Off").ToText(), "On"); });
}

int32_t UCOmbrel3D::MeasureSample(kx::MethodPtr pMethod, kx::ResType pResType, int32_t pSampleNo,
                                  kx::SampleInfoPtr pSampleInfo) {
    try {
        RequireRun(mProxy != nullptr, pMethod && pSampleInfo && mAcqData);
        const kx::Method& m = *pMethod;
        auto& run = kx::RunService::Instance();

        const double scanStart = m.Cell(1, 1, 1).ToDouble();
        kx::DataVector x;
        x.SetCount(m.RowCount(1));
        for (int32_t p = 1; p <= x.Count(); ++p) x.SetValue(p, m.Cell(1, 1, p).ToDouble());
        kx::DataVector y;
        y.Reserve(m.RowCount(1));
        kx::DataVector one;
        one.SetCount(1);

        const std::string sampleName = pSampleInfo->Value(run.SampleNameKey()).ToText();
        App().ShowStatus(Tr("Measure sample:") + " " + sampleName);
        mProxy->SetSimConc(pResType, *pSampleInfo);
        const int32_t startTime = App().GetTime();
        // An entry table without the fixed-wavelength column keeps the one the user set; 0 nm
        // would send the monochromator out of its range at every entry.
        double fixedWl = m.ParamValueOf("WLFixed", int16_t{400}).ToDouble();

        const int32_t entries = m.RowCount(2);
        const std::string sweptFormat = m.ColCount(2) > 0 && m.ColParam(2, 1) ? m.ColParam(2, 1)->OutFormat() : "";
        for (int32_t i = 1; i <= entries; ++i) {
            const std::string swept = SweptValueText(m.Cell(2, 1, i), sweptFormat);
            const int32_t curveIndex = KxGResult->AddCurve(sampleName + "(" + swept + ")");
            App().ShowStatus(Tr("Setting up instrument..."));

            for (int32_t j = 1; j <= m.ColCount(2); ++j) {
                const kx::ParamDescPtr desc = m.ColParam(2, j);
                const std::string key = desc->Key();
                const kx::Variant value = m.Cell(2, j, i);
                if (IsFixedWavelengthKey(mScanType, key)) {
                    fixedWl = value.ToDouble();
                } else {
                    // A stop during the wait ends the scan that follows, not the wait.
                    SendEntryValue(*desc, value, startTime, {true, false});
                }
                StoreEntryValue(*mAcqData, key, value);
            }

            (void)mProxy->SetScanStartWL(mScanType, scanStart, fixedWl);
            Check(mProxy->GotoScanStartWL());
            if (mAutoLamp) Check(mProxy->SendProperty("Lamp", "On"));
            App().ShowStatus(Tr("Measure sample:") + " " + sampleName + " @ " + SweptValueText(m.Cell(2, 1, i), "") +
                             " nm");
            Check(RunScan(x, y, curveIndex, i + 1));
            if (mAutoLamp) (void)mProxy->SendProperty("Lamp", "Off");

            for (int32_t p = 1; p <= y.Count(); ++p) {
                one.SetValue(1, y.GetValue(p));
                mAcqData->StoreValue(pSampleNo, p, i, pResType, one, 0);
            }
            if (pResType == 3) mAcqData->SetDone3(pSampleNo, true);
            if (pResType == 1) mAcqData->SetDone1(pSampleNo, true);
            RaiseNewDataAvail();
            if (run.StopPending()) Check(Errors().ErrorNumber(run.StopCode()));
        }
        return 0;
    } catch (...) {
        return CurrentFailureNumber();
    }
}

int32_t UCOmbrel3D::RunScan(kx::DataVector& x, kx::DataVector& y, int32_t curveIndex, int32_t column) {
    // Asked while the server answers: after a failed read, a lost or silent server would only fail
    // again, one more time-out later, and its failure would replace the failed read in the message.
    int32_t endOfData = 0;
    try {
        endOfData = mProxy->ErrCodeEOD();
    } catch (...) {
    }
    int32_t e = 0;
    try {
        y.SetCount(0);
        int32_t received = 0;
        std::string reply;
        Check(mProxy->ExecCommandSynch("Run Scan", reply));
        auto& numbers = kx::NumberService::Instance();
        for (;;) {
            App().Pause(1.0);
            std::string text;
            const int32_t code = mProxy->ReadProperty("Scan.Intensity", text);
            if (!text.empty() && code == 0) {
                // The items are read where they stand in the reply, as Split(text, ";") would
                // cut them: an empty text has none, every ";" ends one.
                const std::string_view all = text;
                const auto n = static_cast<int32_t>(std::count(all.begin(), all.end(), ';') + 1);
                y.SetCount(received + n);
                size_t from = 0;
                for (int32_t k = 1; k <= n; ++k) {
                    const size_t to = std::min(all.find(';', from), all.size());
                    const double v = numbers.ParseDouble(all.substr(from, to - from), 0);
                    from = to + 1;
                    y.SetValue(received + k, v);
                }
                // The chunk's cells of the table, one by one as Cell(column, row) would set them;
                // cells beyond the table's layout are left out: the view must not cost the scan.
                if (column <= KxSResult->NrCols())
                    KxSResult->SetColumnCells(column, received + 1, y.Values().data() + received, n);
                received += n;
                KxGResult->SetCurveData(curveIndex, x, y);
            }
            Check(code);
            if (App().StopRequested()) mProxy->EmergencyStop();
        }
    } catch (...) {
        e = CurrentFailureNumber();
    }
    return e == endOfData ? 0 : e;
}

void UCOmbrel3D::StoreEntryValue(kx::AcqData& data, const std::string& key, const kx::Variant& value) {
    const kx::MethodPtr m = data.AcqMethod();
    if (!m) return;
    const int32_t k = m->ParamIndex(key);
    if (k > 0) m->SetParamValue(k, value);
}

}  // namespace ombrel
