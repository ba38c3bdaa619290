#include "common/EmCorrection.h"

namespace ombrel {

void AttachEmCorrection(kx::AcqData& acqData, const kx::InstInfo& instInfo) {
    // A container reused for another run must not keep an earlier run's correction.
    acqData.SetCorrectionCount(0);

    int32_t k = 0;
    for (int32_t i = 1; i <= instInfo.CurveCount(); ++i)
        if (kx::KeyEquals(instInfo.Curve(i)->Name(), "EMCorrID")) k = i;

    if (k > 0 && kx::KeyEquals(instInfo.PropertyValue("EMCorr").ToText(), "On")) {
        try {
            acqData.SetCorrectionCount(1);
            acqData.Correction(1)->Assign(*instInfo.Curve(k));
        } catch (...) {
            // An empty or half-copied curve would pass for the correction that applied.
            try {
                acqData.SetCorrectionCount(0);
            } catch (...) {
            }
            throw;
        }
    }
}

}  // namespace ombrel
