// Renders the intensity control's page offscreen to a PNG, as a host shows it after a new method
// with the instrument panel open. Run with QT_QPA_PLATFORM=offscreen:
//   intensity_render_page [--flexible] OUT.png [WIDTH_TWIPS HEIGHT_TWIPS]

#include <QApplication>
#include <QPixmap>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "intensity/UCOmbrel.h"
#include "platform/controls/KxEntry.h"
#include "platform/controls/KxPicButton.h"
#include "platform/framework/InstInfo.h"

namespace {

// Builds the control without a host, brings it into the state to be pictured and saves a grab of
// its widget as a PNG. Page only makes two inherited entries public so that main can operate them.
// The exit code is 0 on success, 1 when the image cannot be written and 2 for bad arguments.
class Page : public ombrel::UCOmbrel {
public:
    using CAcqModule::KxEParamMode;
    using CAcqModule::KxPShowDetails;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    bool flexible = false;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--flexible") {
            flexible = true;
        } else {
            rest.push_back(a);
        }
    }
    // Width and height come as a pair: either the output path alone or all three.
    if (rest.size() != 1 && rest.size() != 3) {
        std::fprintf(stderr, "usage: intensity_render_page [--flexible] OUT.png [WIDTH_TWIPS HEIGHT_TWIPS]\n");
        return 2;
    }
    // atoi gives 0 for text that is no number, which the check below then refuses.
    const int32_t width = rest.size() == 3 ? std::atoi(rest[1].c_str()) : 13245;
    const int32_t height = rest.size() == 3 ? std::atoi(rest[2].c_str()) : 10245;
    if (width <= 0 || height <= 0) {
        std::fprintf(stderr, "intensity_render_page: the size must be positive twips\n");
        return 2;
    }

    Page control;
    control.SetupModule(nullptr, std::make_shared<kx::Rights>());
    control.LocalizeControl();
    control.ClearMethod();
    // Comes after ClearMethod, which would put the mode back to equidistant.
    if (flexible) control.KxEParamMode->PickChoice(2);
    control.Surface().SetWidth(width);
    control.Surface().SetHeight(height);
    control.DisplayPage(1, false);
    control.KxPShowDetails->Press();

    QWidget* page = control.Surface().Widget();
    page->show();
    // No event loop runs here, so pending layout and paint events are handled by hand before the
    // grab.
    app.processEvents();
    if (!page->grab().save(QString::fromStdString(rest[0]), "PNG")) {
        std::fprintf(stderr, "intensity_render_page: cannot write %s\n", rest[0].c_str());
        return 1;
    }
    return 0;
}
