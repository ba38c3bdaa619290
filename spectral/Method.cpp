// Method defaults, load and store.
#include "spectral/UCOmbrel3D.h"

namespace ombrel {
// pending: method engineer
void UCOmbrel3D::ClearMethod() {}
int32_t UCOmbrel3D::LoadMethod(kx::MethodPtr) { return ax::err::Unexpected; }
int32_t UCOmbrel3D::UpdateMethod(kx::MethodPtr) { return ax::err::Unexpected; }
void UCOmbrel3D::CopyMethod() {}
void UCOmbrel3D::Defaults() {}
int32_t UCOmbrel3D::Load(kx::Method&) { return ax::err::Unexpected; }
int32_t UCOmbrel3D::Store(kx::Method&) { return ax::err::Unexpected; }
void UCOmbrel3D::BuildResultView(kx::Method&) {}
}  // namespace ombrel
