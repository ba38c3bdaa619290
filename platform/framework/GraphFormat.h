#pragma once
// GraphFormat (the format of a result graph as a value), and the result view kept with a method.

#include <array>
#include <memory>
#include <string>

#include "platform/framework/Types.h"

namespace kx {

class GraphFormat : public ax::Object {
public:
    struct Axis {
        bool showGrid = false;
        double min = 0.0, max = 1.0;
        bool autoMin = false, autoMax = false;
        std::string caption, unit, format;
        bool operator==(const Axis&) const = default;
    };
    // axis 1 = x, 2 = y; Failure for another axis number.
    bool ShowGrid(int32_t axis) const { return At(axis).showGrid; }
    void SetShowGrid(int32_t axis, bool v) { At(axis).showGrid = v; }
    Axis& At(int32_t axis);
    const Axis& At(int32_t axis) const;
    std::shared_ptr<GraphFormat> Clone() const { return std::make_shared<GraphFormat>(*this); }
    bool operator==(const GraphFormat& o) const { return mAxes == o.mAxes; }

private:
    std::array<Axis, 2> mAxes;
};
using GraphFormatPtr = std::shared_ptr<GraphFormat>;

// RunService::NewCurveSpec(source, kind, filter, axes): what a view shows.
struct CurveSpec : public ax::Object {
    std::string source, kind, filter, axes;  // axes: "WL;Int"
};
using CurveSpecPtr = std::shared_ptr<CurveSpec>;

// RunService::NewView(caption, spec, graph format, text).
struct View : public ax::Object {
    std::string caption;
    CurveSpecPtr spec;
    GraphFormatPtr format;
    std::string text;
};
using ViewPtr = std::shared_ptr<View>;

}  // namespace kx
