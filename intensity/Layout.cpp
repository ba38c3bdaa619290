// Parameter-mode layout of the setup panel.
#include "intensity/UCOmbrel.h"

namespace ombrel {

namespace {
constexpr int32_t kFlexibleHeight = 3100;
constexpr int32_t kEquidistantHeight = 1060;
}  // namespace

void UCOmbrel::ApplyParamMode() {
    try {
        PnlSetup->SetHeight(mListMode ? kFlexibleHeight : kEquidistantHeight);
        for (kx::KxPicButton* button : KxPModScan) button->SetVisible(mListMode);
        BuildScanGrid();
        LayoutResultTable();
        ResetResultGraph();
        UpdateSetupHeight();
        ArrangeAreas();
    } catch (...) {
        // The first failing step ends the layout; the page keeps what was done.
    }
}

}  // namespace ombrel
