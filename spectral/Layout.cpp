// Parameter-mode layout of the setup panel.
#include "spectral/UCOmbrel3D.h"

namespace ombrel {

namespace {
constexpr int32_t kFlexibleHeight = 3500;
constexpr int32_t kEquidistantHeight = 1260;
constexpr int32_t kGridMargin = 60;
}  // namespace

void UCOmbrel3D::LayoutParamMode() {
    try {
        PnlSetup->SetHeight(mListMode ? kFlexibleHeight : kEquidistantHeight);
        // The entry grid takes the panel's height below its top, so "Flexible" shows more rows.
        KxSScan->SetHeight(PnlSetup->Height() - KxSScan->Top() - kGridMargin);
        for (kx::KxPicButton* button : KxPModScan) button->SetVisible(mListMode);
        UpdateSetupHeight();
        ArrangeAreas();
    } catch (...) {
        // The first failing step ends the layout; the page keeps what was done.
    }
}

}  // namespace ombrel
