// Writes a method file and a results file through the framework and reads both back:
// kx-files-demo [output folder, default "demo"].

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "platform/framework/AcqData.h"
#include "platform/framework/AppService.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/RunService.h"

namespace {
using namespace kx;

// Builds the method in memory: scan parameters, one result definition, a setting, two tables and a
// view. Counts are set before the items they make room for, and all indexes start at 1.
MethodPtr BuildMethod() {
    auto& app = AppService::Instance();
    auto m = std::make_shared<Method>();
    m->SetName("Excitation sweep 330-370 nm");
    m->SetModuleTag("Ombrel3D");
    m->SetFormatTag("DRAVOmbrel3D:1.00.00");
    m->Params()->AddEntry(app.NewParamDesc("ScanType", DataType::Text, "Scan Type", "", ControlType::Choice, "",
                                           "{Excitation;Emission}", "", false, false, false),
                          "Emission");
    // Start, end and step are stored as plain parameters; the wavelength table below is filled
    // from its own constants, so a change here must be repeated there.
    m->Params()->AddEntry(app.NewParamDesc("WLStart", DataType::Double, "Scan Start", "nm", ControlType::Number, "0.0",
                                           "", "", false, false, false),
                          400.0);
    m->Params()->AddEntry(app.NewParamDesc("WLEnd", DataType::Double, "Scan End", "nm", ControlType::Number, "0.0", "",
                                           "", false, false, false),
                          600.0);
    m->Params()->AddEntry(app.NewParamDesc("WLStep", DataType::Double, "Scan Step", "nm", ControlType::Number, "0.0",
                                           "[.5;5]", "", false, false, false),
                          1.0);
    m->SetResultCount(1);
    m->SetResultDef(1, app.NewResultDef("Int", DataType::Double, "Int", "#", ""));
    m->SetSetting("AutoLamp", SettingKind::Text, "On");
    // Table 1 lists the emission wavelengths and table 2 the excitation wavelengths, each in a
    // single column; main loops over their rows.
    m->SetTableCount(2);
    m->SetColCount(1, 1);
    m->SetColParam(1, 1, app.NewParamDesc("WL", DataType::Double, "WL", "nm", ControlType::Number, "0.0", "", "", true,
                                          false, false));
    m->SetRowCount(1, 201);
    // Row 1 is 400 nm and row 201 is 600 nm, matching the scan parameters: (600 - 400) / 1 + 1 =
    // 201 rows.
    for (int32_t r = 1; r <= 201; ++r) m->SetCell(1, 1, r, 400.0 + (r - 1));
    m->SetColCount(2, 1);
    m->SetColParam(2, 1, app.NewParamDesc("ExWl", DataType::Double, "Ex.WL", "nm", ControlType::Number, "0.0", "", "",
                                          true, false, false));
    m->SetRowCount(2, 5);
    // Gives 330, 340, 350, 360 and 370 nm.
    for (int32_t r = 1; r <= 5; ++r) m->SetCell(2, 1, r, 330.0 + 10 * (r - 1));
    auto& run = RunService::Instance();
    m->SetViewCount(1);
    // The axes text names the key of table 1's column, WL, and the key of the result definition,
    // Int.
    m->SetView(1, run.NewView("Online Result", run.NewCurveSpec("", "Acq", "Any", "WL;Int"),
                              std::make_shared<GraphFormat>(), ""));
    return m;
}
}  // namespace

// Saves the method, loads it again and runs the simulated measurement from the loaded copy, so the
// stored tables are what drives the loops. The results file is then opened again and its first
// curve set is summed up on the console.
int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path("demo");
    try {
        // Creates missing parent folders too, and an existing folder is no error.
        fs::create_directories(dir);
        MethodPtr method = BuildMethod();
        fs::path methodFile = dir / "excitation-sweep.kxm.json";
        method->SaveToFile(methodFile);
        MethodPtr loaded = Method::LoadFromFile(methodFile);

        fs::path resultsFile = dir / "excitation-sweep.kxr";
        {
            // The inner block ends the life of data before the same file is opened again below.
            auto data = AcqData::Create(resultsFile, "Demo run", true);
            data->SetMethod(*loaded);
            SampleInfo info;
            // The set is still empty, so this appends an entry whose descriptor gets the key as
            // its caption and the type Text.
            info.SetValue(RunService::Instance().SampleNameKey(), "Quinine 1 ppm");
            data->AddSample(1, 1, info);
            DataVector one;
            // The vector needs its one slot before SetValue(1, ...) can pass the index check; it
            // is then reused for every point.
            one.SetCount(1);
            // One pass per excitation wavelength stores a whole emission spectrum.
            for (int32_t e = 1; e <= loaded->RowCount(2); ++e) {
                double ex = loaded->Cell(2, 1, e).ToDouble();
                for (int32_t p = 1; p <= loaded->RowCount(1); ++p) {
                    double em = loaded->Cell(1, 1, p).ToDouble();
                    // A band near 450 nm whose height follows the excitation near 350 nm.
                    double v = 1000.0 * std::exp(-std::pow((em - 450.0) / 40.0, 2)) *
                               std::exp(-std::pow((ex - 350.0) / 25.0, 2));
                    // The peak is 1000, at 450 nm emission (p = 51) and 350 nm excitation (e = 3).
                    // At 330 nm excitation the second factor is exp(-0.64), so the band reaches
                    // only about 527.
                    one.SetValue(1, v);
                    data->StoreValue(1, p, e, 1, one, 0);
                }
                // Called once per spectrum, after its 201 points, and not for each point.
                data->Commit();
            }
            data->SetDone1(1, true);
            data->SetRunOutcome("completed");
        }
        auto reopened = AcqData::Open(resultsFile);
        DataVector x;
        VectorList ys;
        // Fills x with the shared axis and ys with the curves; the loops above stored 5 entries of
        // 201 points.
        reopened->GetCurveSet(1, 1, 1, x, ys);
        std::printf("Method file:  %s (%d parameters, %d wavelengths, %d entries)\n",
                    fs::absolute(methodFile).c_str(), loaded->ParamCount(), loaded->RowCount(1), loaded->RowCount(2));
        std::printf("Results file: %s (sample \"%s\", %d spectra of %d points, %s)\n",
                    fs::absolute(resultsFile).c_str(), reopened->Name1(1).c_str(), ys.Count(), x.Count(),
                    reopened->RunOutcome().c_str());
        return 0;
    } catch (const Failure& f) {
        // The cast is there because %X expects an unsigned argument.
        std::fprintf(stderr, "kx-files-demo: %s (error 0x%08X)\n", f.what(), static_cast<unsigned>(f.Number()));
        return 1;
    }
}
