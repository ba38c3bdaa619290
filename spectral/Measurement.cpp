// The measurement run.
#include "spectral/UCOmbrel3D.h"

namespace ombrel {
// pending: run engineer
int32_t UCOmbrel3D::InitMeasurement(kx::MethodPtr, kx::AcqDataPtr) { return ax::err::Unexpected; }
int32_t UCOmbrel3D::ExitMeasurement(kx::MethodPtr) { return 0; }
int32_t UCOmbrel3D::MeasureSample(kx::MethodPtr, kx::ResType, int32_t, kx::SampleInfoPtr) { return ax::err::Unexpected; }
void UCOmbrel3D::WaitForTime(int32_t) {}
int32_t UCOmbrel3D::RunScan(kx::DataVector&, kx::DataVector&, int32_t, int32_t) { return ax::err::Unexpected; }
void UCOmbrel3D::StoreEntryValue(kx::AcqData&, const std::string&, const kx::Variant&) {}
}  // namespace ombrel
