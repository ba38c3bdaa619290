// Sweepable parameters, scan settings and the entry grid.
#include "spectral/UCOmbrel3D.h"

namespace ombrel {
// pending: method engineer
void UCOmbrel3D::AdoptInstrumentRanges(kx::ParamDescList&) {}
void UCOmbrel3D::BuildScanParams() {}
void UCOmbrel3D::BindScanSettings() {}
void UCOmbrel3D::BuildScanGrid() {}
void UCOmbrel3D::OnRangeValueChanged() {}
void UCOmbrel3D::OnScanTypeChanged() {}
void UCOmbrel3D::OnAutoLampChanged() {}
void UCOmbrel3D::OnParamModeChanged() {}
void UCOmbrel3D::OnScanCellChanged(int32_t, int32_t) {}
void UCOmbrel3D::OnScanColSelChanged(int32_t) {}
void UCOmbrel3D::OnScanRowSelChanged(int32_t) {}
void UCOmbrel3D::OnModScanClick(int32_t) {}
}  // namespace ombrel
