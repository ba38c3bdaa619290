// Renders the spectral control's page offscreen to a PNG, as a host shows it after a new method
// with the instrument panel open. Run with QT_QPA_PLATFORM=offscreen:
//   frame_render_page [--instrument] [--flexible] OUT.png [WIDTH_TWIPS HEIGHT_TWIPS]
// --instrument assigns the simulated instrument (drav-server, started when none listens) so the
// instrument panel shows its setup; --flexible shows the entry list in "Flexible" mode.

#include <QApplication>
#include <QPixmap>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/spectral/frame_support.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    bool instrument = false, flexible = false;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--instrument") {
            instrument = true;
        } else if (a == "--flexible") {
            flexible = true;
        } else {
            rest.push_back(a);
        }
    }
    if (rest.size() != 1 && rest.size() != 3) {
        std::fprintf(stderr, "usage: frame_render_page [--instrument] [--flexible] OUT.png [WIDTH_TWIPS HEIGHT_TWIPS]\n");
        return 2;
    }
    const int32_t width = rest.size() == 3 ? std::atoi(rest[1].c_str()) : 13245;
    const int32_t height = rest.size() == 3 ? std::atoi(rest[2].c_str()) : 10245;
    if (width <= 0 || height <= 0) {
        std::fprintf(stderr, "frame_render_page: the size must be positive twips\n");
        return 2;
    }

    frame_test::Probe control;
    control.SetupModule(nullptr, frame_test::Rights(true));
    if (instrument) {
        auto info = std::make_shared<kx::InstInfo>();
        info->SetInstType("DRAV");
        info->SetInstSerial("SIM-1");
        const int32_t rc = control.SetInstrument(1, info);
        const int32_t shown = rc != 0 ? rc : control.UpdateConfigDisplay();
        if (shown != 0) std::fprintf(stderr, "frame_render_page: no instrument configuration (error %d)\n", shown);
    }
    control.LocalizeControl();
    control.ClearMethod();
    if (flexible) control.KxEParamMode->PickChoice(2);
    control.Surface().SetWidth(width);
    control.Surface().SetHeight(height);
    control.DisplayPage(1, false);
    control.KxPShowDetails->Press();

    QWidget* page = control.Surface().Widget();
    page->show();
    app.processEvents();
    if (!page->grab().save(QString::fromStdString(rest[0]), "PNG")) {
        std::fprintf(stderr, "frame_render_page: cannot write %s\n", rest[0].c_str());
        return 1;
    }
    return 0;
}
