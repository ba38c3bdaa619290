// Renders the spectral control's page offscreen to a PNG, as a host shows it after a new method
// with the instrument panel open: frame_render_page OUT.png [WIDTH_TWIPS HEIGHT_TWIPS]
// Run with QT_QPA_PLATFORM=offscreen.

#include <QApplication>
#include <QPixmap>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/spectral/frame_support.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: frame_render_page OUT.png [WIDTH_TWIPS HEIGHT_TWIPS]\n");
        return 2;
    }
    QApplication app(argc, argv);
    const int32_t width = argc == 4 ? std::atoi(argv[2]) : 13245;
    const int32_t height = argc == 4 ? std::atoi(argv[3]) : 10245;
    if (width <= 0 || height <= 0) {
        std::fprintf(stderr, "frame_render_page: the size must be positive twips\n");
        return 2;
    }

    frame_test::Probe control;
    control.SetupModule(nullptr, frame_test::Rights(true));
    control.LocalizeControl();
    control.ClearMethod();
    control.Surface().SetWidth(width);
    control.Surface().SetHeight(height);
    control.DisplayPage(1, false);
    control.KxPShowDetails->Press();

    QWidget* page = control.Surface().Widget();
    page->show();
    app.processEvents();
    if (!page->grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "frame_render_page: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
