/*
 * Checked access to the axes of a graph format: both overloads raise BadIndex outside 1..2 and map
 * axis 1 to element 0.
 */
#include "platform/framework/GraphFormat.h"

#include "platform/framework/Internal.h"

namespace kx {

GraphFormat::Axis& GraphFormat::At(int32_t axis) {
    detail::CheckIndex("axis", axis, mAxes.size());
    return mAxes[static_cast<size_t>(axis - 1)];
}

const GraphFormat::Axis& GraphFormat::At(int32_t axis) const {
    detail::CheckIndex("axis", axis, mAxes.size());
    return mAxes[static_cast<size_t>(axis - 1)];
}

}  // namespace kx
