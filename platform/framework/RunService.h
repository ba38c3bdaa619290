#pragma once
// RunService: the run's pending stop set by the host, keys of well-known values, and result views.

#include <string>

#include "platform/framework/GraphFormat.h"

namespace kx {

class RunService {
public:
    static RunService& Instance();

    bool StopPending() const { return mStopPending; }
    void SetStopPending(bool v) { mStopPending = v; }  // host
    int32_t StopCode();                                // message code of "run stopped"

    std::string SampleNameKey() const { return "SampleName"; }
    std::string ConcentrationKey() const { return "Concentration"; }
    std::string InstNameKey() const { return "InstName"; }
    std::string InstIDKey() const { return "InstID"; }
    std::string InstTypeKey() const { return "InstType"; }
    std::string InstValidatedKey() const { return "InstValidated"; }

    CurveSpecPtr NewCurveSpec(std::string source, std::string kind, std::string filter, std::string axes) const;
    ViewPtr NewView(std::string caption, CurveSpecPtr spec, GraphFormatPtr format, std::string text) const;

private:
    RunService() = default;
    bool mStopPending = false;
};

}  // namespace kx
