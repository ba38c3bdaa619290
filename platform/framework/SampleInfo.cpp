/*
 * Keeps descriptors and values together in ordered entries and finds them by position or by key.
 * Key look-ups go through IndexOf, which returns the first match, and its result is the vector
 * offset plus 1. Every path that stores a descriptor replaces null by an empty one, because
 * searching, cloning and writing dereference it unchecked. In a transfer the descriptor's data
 * type decides how the value beside it is converted.
 */
#include "platform/framework/SampleInfo.h"

#include "platform/framework/Internal.h"

namespace kx {

namespace {
int32_t DataTypeOf(const Variant& v) {
    switch (v.Type()) {
        case ax::VarType::Bool: return DataType::Boolean;
        case ax::VarType::I2:
        case ax::VarType::I4: return DataType::Long;
        case ax::VarType::Double: return DataType::Double;
        case ax::VarType::Date: return DataType::Date;
        case ax::VarType::Text: return DataType::Text;
        // A type without a counterpart gives Empty, which makes WriteValue take the type from the
        // value itself.
        default: return DataType::Empty;
    }
}
}  // namespace

ParamDescPtr SampleInfo::Item(int32_t index) const {
    detail::CheckIndex("entry", index, mEntries.size());
    return mEntries[static_cast<size_t>(index - 1)].desc;
}

void SampleInfo::SetParamAt(int32_t index, ParamDescPtr desc) {
    detail::CheckIndex("entry", index, mEntries.size());
    // Only the descriptor changes; the entry's value is not converted to the new data type.
    mEntries[static_cast<size_t>(index - 1)].desc = desc ? std::move(desc) : std::make_shared<ParamDesc>();
}

Variant SampleInfo::ValueAt(int32_t index) const {
    detail::CheckIndex("entry", index, mEntries.size());
    return mEntries[static_cast<size_t>(index - 1)].value;
}

void SampleInfo::SetValueAt(int32_t index, Variant value) {
    detail::CheckIndex("entry", index, mEntries.size());
    mEntries[static_cast<size_t>(index - 1)].value = std::move(value);
}

int32_t SampleInfo::IndexOf(std::string_view key) const {
    for (size_t i = 0; i < mEntries.size(); ++i)
        if (KeyEquals(mEntries[i].desc->Key(), key)) return static_cast<int32_t>(i + 1);
    return kNotFound;
}

Variant SampleInfo::Value(std::string_view key) const {
    int32_t i = IndexOf(key);
    // IndexOf counts from 1 and gives -1 for a missing key, so any positive result is a hit.
    return i > 0 ? mEntries[static_cast<size_t>(i - 1)].value : Variant();
}

void SampleInfo::SetValue(std::string_view key, Variant value) {
    int32_t i = IndexOf(key);
    if (i > 0) {
        // The existing descriptor keeps its data type even if the new value has another;
        // conversion happens when the entry is written to a buffer.
        mEntries[static_cast<size_t>(i - 1)].value = std::move(value);
        return;
    }
    auto desc = std::make_shared<ParamDesc>();
    desc->SetKey(std::string(key));
    desc->SetCaption(std::string(key));
    // The type must be taken before the value is moved into the entry below.
    desc->SetDataType(DataTypeOf(value));
    mEntries.push_back({std::move(desc), std::move(value)});
}

int32_t SampleInfo::AddEntry(ParamDescPtr desc, Variant value) {
    // Keys are not checked for duplicates; a second entry with the same key can be reached by
    // index only.
    mEntries.push_back({desc ? std::move(desc) : std::make_shared<ParamDesc>(), std::move(value)});
    return Count();
}

void SampleInfo::RemoveAt(int32_t index) {
    detail::CheckIndex("entry", index, mEntries.size());
    mEntries.erase(mEntries.begin() + (index - 1));
}

std::shared_ptr<SampleInfo> SampleInfo::Clone() const {
    auto c = std::make_shared<SampleInfo>();
    c->mEntries.reserve(mEntries.size());
    for (const auto& e : mEntries) c->mEntries.push_back({e.desc->Clone(), e.value});
    return c;
}

void SampleInfo::AssignValues(const SampleInfo& other) {
    for (auto& e : mEntries) {
        // The search runs over the other set for each own entry, so keys held only by the other
        // set are not added.
        int32_t j = other.IndexOf(e.desc->Key());
        if (j > 0) e.value = other.mEntries[static_cast<size_t>(j - 1)].value;
    }
}

void SampleInfo::WriteTo(TransferBuffer& buffer, int32_t flag) const {
    (void)flag;
    buffer.WriteLong(Count());
    for (const auto& e : mEntries) {
        detail::WriteDesc(buffer, *e.desc);
        buffer.WriteValue(e.value, e.desc->DataType());
    }
}

void SampleInfo::ReadFrom(TransferBuffer& buffer, int32_t flag) {
    (void)flag;
    // Nine values per entry: the 8 descriptor fields and the value.
    int32_t n = detail::ReadCount(buffer, 9);
    std::vector<Entry> entries;
    entries.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        // The descriptor has to be read first, since its data type says how to read the value.
        ParamDescPtr d = detail::ReadDesc(buffer);
        Variant v = buffer.ReadValue(d->DataType());
        entries.push_back({std::move(d), std::move(v)});
    }
    // Reached only when all entries were read, so a failure on the way keeps the old ones.
    mEntries = std::move(entries);
}

}  // namespace kx
