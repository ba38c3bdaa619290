#pragma once
// The hand-over of the instrument's emission correction to a run's results container.

#include "platform/framework/AcqData.h"
#include "platform/framework/InstInfo.h"

namespace ombrel {

// Gives acqData the instrument's emission-correction curve (the last curve named "EMCorrID") as
// its only correction when the property "EMCorr" is "On"; otherwise acqData keeps no correction.
// Framework failures reach the caller; the container then holds no correction curve.
void AttachEmCorrection(kx::AcqData& acqData, const kx::InstInfo& instInfo);

}  // namespace ombrel
