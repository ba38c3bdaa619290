// Parameter-mode layout of the setup panel.
#include "spectral/UCOmbrel3D.h"

namespace ombrel {
void UCOmbrel3D::LayoutParamMode() {}  // pending: frame
}  // namespace ombrel
