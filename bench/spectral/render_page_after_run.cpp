// Renders the spectral control's page after a run offscreen to a PNG: one sample of emission scans
// at three excitation wavelengths measured on a private drav-server, the live curves in the graph.
// render_page_after_run OUT.png   (QT_QPA_PLATFORM=offscreen; drav-server beside the program)

#include <QApplication>
#include <QPixmap>
#include <QWidget>

#include <cstdio>
#include <exception>

#include "bench/spectral/RunSetup.h"
#include "bench/spectral/ServerProcess.h"
#include "platform/controls/KxGraph.h"
#include "platform/framework/AcqData.h"
#include "platform/framework/AppService.h"

int main(int argc, char** argv) {
    using namespace bench_spectral;
    if (argc != 2) {
        std::fprintf(stderr, "usage: render_page_after_run OUT.png\n");
        return 2;
    }
    QApplication app(argc, argv);
    try {
        ServerProcess server("max");
        kx::AppService::Instance().InstallClock(std::make_shared<kx::ScaledClock>(0.0));

        ombrel::UCOmbrel3D module;
        ConnectInstrument(module);
        module.LocalizeControl();
        const kx::MethodPtr method = SpectralMethod(module, 360, 600, 0.5, {320, 335, 350}, {5.0});
        // The instrument setup a user picks for a dilute sample, as the method keeps it.
        method->SetParamValue(method->ParamIndex("ExSlit"), 5.0);
        method->SetParamValue(method->ParamIndex("Voltage"), 650.0);
        method->SetParamValue(method->ParamIndex("IntTime"), 0.5);
        Check(module.LoadMethod(method), "LoadMethod");
        module.Surface().Move(0, 0, 13245, 10245);
        module.DisplayPage(2, false);
        QWidget* page = module.Surface().Widget();
        page->show();
        app.processEvents();

        auto data = std::make_shared<kx::AcqData>();
        data->SetMethod(*method);
        Check(module.InitMeasurement(method, data), "InitMeasurement");
        auto info = NamedSample("Quinine");
        info->SetValue(kx::RunService::Instance().ConcentrationKey(), 100.0);
        data->AddSample(1, 1, *info);
        Check(module.MeasureSample(method, 1, 1, info), "MeasureSample");
        module.ExitMeasurement(method);
        kx::AppService::Instance().ShowStatus("");

        // The y range the user would pick for these spectra.
        auto* graph = FindControl<kx::KxGraph>(module, "KxGResult");
        graph->SetAxisMax(2, 1200);
        app.processEvents();
        if (!page->grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
            std::fprintf(stderr, "render_page_after_run: cannot write %s\n", argv[1]);
            return 1;
        }
        kx::AppService::Instance().InstallClock(nullptr);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "render_page_after_run: %s\n", e.what());
        return 1;
    }
}
