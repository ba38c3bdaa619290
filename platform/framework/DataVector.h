/*
 * Two containers addressed through 1-based int32_t indices: a resizable array of doubles, and a
 * list that holds such arrays by shared pointer, so an entry stays shared with other holders.
 */
#pragma once
// DataVector (values 1..n as doubles) and VectorList (a list of DataVectors).

#include <memory>
#include <vector>

#include "platform/framework/Types.h"

namespace kx {

class DataVector : public ax::Object {
public:
    int32_t Count() const { return static_cast<int32_t>(mValues.size()); }
    // New places are filled with 0.0, a smaller count drops values from the end, and a negative
    // one empties the vector.
    void SetCount(int32_t n) { mValues.resize(n < 0 ? 0 : static_cast<size_t>(n), 0.0); }
    void Reserve(int32_t n) { mValues.reserve(n < 0 ? 0 : static_cast<size_t>(n)); }
    double GetValue(int32_t index) const;        // Failure outside 1..Count
    void SetValue(int32_t index, double value);  // Failure outside 1..Count
    const std::vector<double>& Values() const { return mValues; }
    // Positions in the returned vector start at 0, and its operator[] checks no index.
    std::vector<double>& Values() { return mValues; }

private:
    std::vector<double> mValues;
};
using DataVectorPtr = std::shared_ptr<DataVector>;

class VectorList : public ax::Object {
public:
    int32_t Count() const { return static_cast<int32_t>(mItems.size()); }
    DataVectorPtr Item(int32_t index) const;  // Failure outside 1..Count
    void Add(DataVectorPtr v) { mItems.push_back(std::move(v)); }
    void Clear() { mItems.clear(); }

private:
    std::vector<DataVectorPtr> mItems;
};
using VectorListPtr = std::shared_ptr<VectorList>;

}  // namespace kx
