#pragma once
// SampleInfo: an ordered set of (descriptor, value) entries, items 1..Count. Used for sample
// information, instrument setups, user settings and a method's parameters.

#include <memory>
#include <vector>

#include "platform/framework/ParamDesc.h"
#include "platform/framework/TransferBuffer.h"

namespace kx {

class SampleInfo : public ax::Object {
public:
    int32_t Count() const { return static_cast<int32_t>(mEntries.size()); }
    ParamDescPtr Item(int32_t index) const;     // the entry's descriptor (shared, not a copy)
    ParamDescPtr ParamAt(int32_t index) const { return Item(index); }
    void SetParamAt(int32_t index, ParamDescPtr desc);
    Variant ValueAt(int32_t index) const;
    void SetValueAt(int32_t index, Variant value);
    int32_t IndexOf(std::string_view key) const;  // case-insensitive; -1 when absent
    Variant Value(std::string_view key) const;    // empty Variant when absent
    // Sets the value of an existing key, or appends an entry with a plain descriptor.
    void SetValue(std::string_view key, Variant value);
    int32_t AddEntry(ParamDescPtr desc, Variant value);  // returns the new index
    void RemoveAt(int32_t index);
    void Clear() { mEntries.clear(); }

    std::shared_ptr<SampleInfo> Clone() const;  // deep copy (descriptors copied too)
    // Takes the values of the keys both sets hold; own entries without a match keep their value.
    void AssignValues(const SampleInfo& other);

    // Count, then per entry: descriptor fields as ParamDescList writes them, then the value as
    // the descriptor's data type.
    void WriteTo(TransferBuffer& buffer, int32_t flag) const;
    void ReadFrom(TransferBuffer& buffer, int32_t flag);  // replaces the entries

private:
    struct Entry {
        ParamDescPtr desc;
        Variant value;
    };
    std::vector<Entry> mEntries;
};
using SampleInfoPtr = std::shared_ptr<SampleInfo>;

}  // namespace kx
