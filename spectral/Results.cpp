// Result table and graph.
#include "spectral/UCOmbrel3D.h"

namespace ombrel {
// pending: run engineer
void UCOmbrel3D::ClearAcqData() {}
int32_t UCOmbrel3D::LoadAcqData(kx::AcqDataPtr) { return 0; }
void UCOmbrel3D::GetSelectedCurves(kx::KeyedListPtr, kx::KeyedListPtr) {}
void UCOmbrel3D::OnShowTableRequest() {}
void UCOmbrel3D::OnShowGraphRequest() {}
void UCOmbrel3D::InitResultTable() {}
void UCOmbrel3D::InitResultGraph() {}
void UCOmbrel3D::LayoutResultTable() {}
void UCOmbrel3D::ResetResultGraph() {}
int32_t UCOmbrel3D::ShowResult(kx::AcqData&, kx::ResType, int32_t) { return 0; }
void UCOmbrel3D::RefreshResultTable() {}
void UCOmbrel3D::ExportSelectedResult(const std::string&, kx::ResType, int32_t, kx::KeyedList&, kx::KeyedList&) {}
kx::ParamDescPtr UCOmbrel3D::WavelengthParam(int32_t) { return nullptr; }
}  // namespace ombrel
