// The measurement run: instrument set-up, one intensity reading per entry, live views and storing.
#include <charconv>
#include <cmath>
#include <exception>
#include <optional>

#include "common/EmCorrection.h"
#include "common/ModuleMessages.h"
#include "intensity/UCOmbrel.h"
#include "platform/framework/AppService.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/LanguageService.h"
#include "platform/framework/NumberService.h"
#include "platform/framework/RunService.h"

namespace ombrel {

namespace {

kx::ErrorService& Errors() { return kx::ErrorService::Instance(); }
kx::AppService& App() { return kx::AppService::Instance(); }
std::string Tr(std::string_view key, std::string_view def = "") {
    return kx::LanguageService::Instance().Translate(key, def);
}

void Check(int32_t number) { Errors().CheckError(number, "*"); }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The characters of the number at the start of text, blanks before it skipped; with blanksInside
// also the blanks between its characters, which is how a lenient reader joins "1 2" into 12.
std::string NumberText(std::string_view text, bool blanksInside) {
    std::string number;
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    auto next = [&]() -> char {
        if (blanksInside) {
            while (i < text.size() && IsBlank(text[i])) ++i;
        }
        return i < text.size() ? text[i] : '\0';
    };
    char c = next();
    if (c == '+' || c == '-') {
        if (c == '-') number += '-';
        ++i;
        c = next();
    }
    bool digits = false, point = false;
    for (;; c = next()) {
        if (IsDigit(c)) {
            digits = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
        number += c;
        ++i;
    }
    if (!digits) return "";
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
        // The exponent counts only with at least one digit; "12E" reads as 12.
        std::string exponent = "e";
        ++i;
        c = next();
        if (c == '+' || c == '-') {
            exponent += c;
            ++i;
            c = next();
        }
        bool expDigits = false;
        for (; IsDigit(c); c = next()) {
            exponent += c;
            expDigits = true;
            ++i;
        }
        if (expDigits) number += exponent;
    }
    return number;
}

}  // namespace

std::optional<double> LeadingNumber(std::string_view text) {
    const std::string number = NumberText(text, false);
    // Blanks inside a number split it in two (or garble it): refused, never joined.
    if (NumberText(text, true) != number) return std::nullopt;
    if (number.empty()) return 0.0;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    (void)end;
    if (ec == std::errc::result_out_of_range) {
        // Beyond a double: too small reads as 0, too large as infinity, never a wrong finite value.
        const bool tiny = number.find("e-") != std::string::npos;
        const double magnitude = tiny ? 0.0 : HUGE_VAL;
        value = number[0] == '-' ? -magnitude : magnitude;
    }
    return value;
}

int32_t UCOmbrel::InitMeasurement(kx::MethodPtr pMethod, kx::AcqDataPtr pAcqData) {
    try {
        StartRun(pMethod.get(), pAcqData);
        App().ShowStatus(Tr("Setting up instrument..."));
        Check(mProxy->SetupStatus(*pMethod->Params(), mAutoLamp, *mInstSetupDesc));
        return 0;
    } catch (...) {
        return CurrentFailureNumber();
    }
}

int32_t UCOmbrel::ExitMeasurement(kx::MethodPtr /*pMethod: the lamp follows the setup page*/) {
    return EndRun([this] { return mAutoLamp; });
}

int32_t UCOmbrel::MeasureSample(kx::MethodPtr pMethod, kx::ResType pResType, int32_t pSampleNo,
                                kx::SampleInfoPtr pSampleInfo) {
    try {
        RequireRun(mProxy != nullptr, pMethod && pSampleInfo && mAcqData);
        const kx::Method& m = *pMethod;
        auto& lists = kx::ListService::Instance();
        auto& app = App();

        kx::DataVector x;
        SweptAxis(m, x);
        kx::DataVector y;
        y.Reserve(m.RowCount(1));
        kx::DataVector values;
        values.SetCount(2);

        const std::string name =
            CurveName(*mAcqData, pSampleInfo->Value(kx::RunService::Instance().SampleNameKey()).ToText());
        app.ShowStatus(Tr("Measure sample:") + " " + name);
        mProxy->SetSimConc(pResType, *pSampleInfo);
        const int32_t column = KxSResult->AddColumn(ResultColumn(pResType, pSampleNo, name), 1300);
        const int32_t curve = KxGResult->AddCurve(name);
        if (mAutoLamp) Check(mProxy->SendProperty("Lamp", "On"));
        const int32_t startTime = app.GetTime();

        const int32_t entries = m.RowCount(1);
        for (int32_t i = 1; i <= entries; ++i) {
            for (int32_t j = 1; j <= m.ColCount(1); ++j) {
                // The countdown's unit reads the same in every language; a stop ends the run.
                SendEntryValue(*m.ColParam(1, j), m.Cell(1, j, i), startTime, {false, true});
            }

            app.ShowStatus(Tr("Measure sample"));
            std::string reading;
            Check(mProxy->ReadProperty("Int", reading));
            app.ShowStatus("");
            const std::string answer = reading;
            const std::string first = lists.NextToken(reading, ",");
            const std::optional<double> intensity = LeadingNumber(first);
            const std::optional<double> temperature = LeadingNumber(reading);
            // Digits with blanks between are two numbers or a garbled one: never join them.
            if (!intensity || !temperature) {
                Errors().RegisterMessage("AcqModule", "BadReading", "The instrument's reading cannot be read", false);
                Errors().Raise("AcqModule", "BadReading", "Int = " + answer);
            }
            values.SetValue(1, *intensity);
            values.SetValue(2, *temperature);
            mAcqData->StoreValues(pSampleNo, i, pResType, values, 0);

            y.SetCount(i);
            y.SetValue(i, values.GetValue(1));
            // A table laid out for fewer entries shows what fits; the run must not fail for the view.
            if (i <= KxSResult->NrRows()) KxSResult->SetCell(column, i, y.GetValue(i));
            // The curve so far stays; only the new reading goes to the graph.
            KxGResult->AppendCurveData(curve, x, y);

            if (app.StopRequested()) Check(Errors().ErrorNumber(app.AbortCode()));
            // The host ends a run this way too (a results file that cannot take more, for one).
            auto& run = kx::RunService::Instance();
            if (run.StopPending()) Check(Errors().ErrorNumber(run.StopCode()));
        }

        if (mAutoLamp) Check(mProxy->SendProperty("Lamp", "Off"));
        if (pResType == 3) mAcqData->SetDone3(pSampleNo, true);
        if (pResType == 1) mAcqData->SetDone1(pSampleNo, true);
        RaiseNewDataAvail();
        return 0;
    } catch (...) {
        return CurrentFailureNumber();
    }
}

}  // namespace ombrel
