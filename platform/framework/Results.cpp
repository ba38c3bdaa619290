/*
 * Implements indexed access to data vectors and result lists, and the copying and transfer of
 * curves. Indexes count from 1 and are checked before they are turned into vector offsets. A
 * curve's transfer carries its name and points only, so its x parameter and y result stay as they
 * were after a read.
 */
#include "platform/framework/Results.h"

#include <algorithm>

#include "platform/framework/Internal.h"

namespace kx {

double DataVector::GetValue(int32_t index) const {
    detail::CheckIndex("value", index, mValues.size());
    return mValues[static_cast<size_t>(index - 1)];
}

void DataVector::SetValue(int32_t index, double value) {
    detail::CheckIndex("value", index, mValues.size());
    mValues[static_cast<size_t>(index - 1)] = value;
}

DataVectorPtr VectorList::Item(int32_t index) const {
    detail::CheckIndex("vector", index, mItems.size());
    return mItems[static_cast<size_t>(index - 1)];
}

ResultDefPtr ResultDefList::Item(int32_t index) const {
    detail::CheckIndex("result definition", index, mItems.size());
    return mItems[static_cast<size_t>(index - 1)];
}

int32_t ResultDefList::IndexOf(std::string_view key) const {
    // Unlike descriptor lists, this list may hold null items, which the search skips; the first
    // match wins.
    for (size_t i = 0; i < mItems.size(); ++i)
        if (mItems[i] && KeyEquals(mItems[i]->Key(), key)) return static_cast<int32_t>(i + 1);
    return kNotFound;
}

void ResultCurve::Assign(const ResultCurve& other) {
    if (&other == this) return;
    mName = other.mName;
    mXParam = other.mXParam ? other.mXParam->Clone() : nullptr;
    // The definition is cloned, but the object behind the result is shared between both curves.
    mYResult = other.mYResult
                   ? std::make_shared<Result>(other.mYResult->Def() ? other.mYResult->Def()->Clone() : nullptr,
                                              other.mYResult->Object())
                   : nullptr;
    // Fresh vectors: the copy must not share data with the source.
    mX = std::make_shared<DataVector>(*other.mX);
    mY = std::make_shared<DataVector>(*other.mY);
}

void ResultCurve::WriteTo(TransferBuffer& buffer, int32_t flag) const {
    (void)flag;
    // Points are written in pairs, so the shorter vector decides: 5 x values and 3 y values give 3
    // points.
    size_t n = std::min(mX->Values().size(), mY->Values().size());
    buffer.WriteText(mName);
    buffer.WriteLong(static_cast<int32_t>(n));
    for (size_t i = 0; i < n; ++i) {
        buffer.WriteDouble(mX->Values()[i]);
        buffer.WriteDouble(mY->Values()[i]);
    }
}

void ResultCurve::ReadFrom(TransferBuffer& buffer, int32_t flag) {
    (void)flag;
    std::string name = buffer.ReadText();
    // Each point takes two values, x and y.
    int32_t n = detail::ReadCount(buffer, 2);
    std::vector<double> x, y;
    x.reserve(static_cast<size_t>(n));
    y.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        x.push_back(buffer.ReadDouble());
        y.push_back(buffer.ReadDouble());
    }
    // The curve changes only after every point has been read, so a failed read leaves it
    // untouched. The existing vectors are refilled rather than replaced, so holders of XData or
    // YData see the new points, whereas Assign installs new vectors and leaves earlier holders
    // with the old ones.
    mName = std::move(name);
    mX->Values() = std::move(x);
    mY->Values() = std::move(y);
}

}  // namespace kx
