#pragma once
// ParamDescList: an ordered list of parameter descriptors, items 1..Count.

#include <memory>
#include <vector>

#include "platform/framework/ParamDesc.h"
#include "platform/framework/TransferBuffer.h"

namespace kx {

class ParamDescList : public ax::Object {
public:
    int32_t Count() const { return static_cast<int32_t>(mItems.size()); }
    void SetCount(int32_t n);                        // new items are empty descriptors
    ParamDescPtr Item(int32_t index) const;          // Failure for an index outside 1..Count
    void SetItem(int32_t index, ParamDescPtr desc);  // shares the descriptor
    void Add(ParamDescPtr desc);
    int32_t IndexOf(std::string_view key) const;     // case-insensitive; -1 when absent
    void Clear() { mItems.clear(); }

    // Descriptor list as the instrument server writes it: count, then per descriptor its fields
    // (key, data type, caption, unit, control type, output format, range, description).
    void ReadFrom(TransferBuffer& buffer, int32_t flag);
    void WriteTo(TransferBuffer& buffer, int32_t flag) const;

    std::shared_ptr<ParamDescList> Clone() const;  // deep copy

private:
    std::vector<ParamDescPtr> mItems;
};
using ParamDescListPtr = std::shared_ptr<ParamDescList>;

}  // namespace kx
