/*
 * Implements an ordered list of shared descriptors and the record format that carries one
 * descriptor through a TransferBuffer. The list writes its count and then one record per
 * descriptor; reading goes through a count check before any record is taken. The record helpers in
 * detail also serve SampleInfo, and ResultCurve uses the count check. Writer and reader must keep
 * the same field order, because values are found by position alone.
 */
#include "platform/framework/ParamDesc.h"

#include "platform/framework/Internal.h"
#include "platform/framework/ParamDescList.h"

namespace kx {

ParamDesc::ParamDesc(std::string key, int32_t dataType, std::string caption, std::string unit,
                     int32_t controlType, std::string outFormat, std::string range, std::string description,
                     bool locked, bool removable, bool sortable)
    : mKey(std::move(key)), mDataType(dataType), mCaption(std::move(caption)), mUnit(std::move(unit)),
      mControlType(controlType), mOutFormat(std::move(outFormat)), mRange(std::move(range)),
      mDescription(std::move(description)), mLocked(locked), mRemovable(removable), mSortable(sortable) {}

void ParamDescList::SetCount(int32_t n) {
    // A negative count is treated as 0 and so empties the list.
    size_t count = n < 0 ? 0 : static_cast<size_t>(n);
    while (mItems.size() < count) mItems.push_back(std::make_shared<ParamDesc>());
    // Growth is already done by the loop above, which gives each new slot its own descriptor, so
    // this call only ever shrinks. Growing through resize would leave null pointers.
    mItems.resize(count);
}

ParamDescPtr ParamDescList::Item(int32_t index) const {
    detail::CheckIndex("descriptor", index, mItems.size());
    return mItems[static_cast<size_t>(index - 1)];
}

void ParamDescList::SetItem(int32_t index, ParamDescPtr desc) {
    detail::CheckIndex("descriptor", index, mItems.size());
    // A null becomes an empty descriptor, since IndexOf, WriteTo and Clone dereference every item
    // without a check.
    mItems[static_cast<size_t>(index - 1)] = desc ? std::move(desc) : std::make_shared<ParamDesc>();
}

void ParamDescList::Add(ParamDescPtr desc) { mItems.push_back(desc ? std::move(desc) : std::make_shared<ParamDesc>()); }

int32_t ParamDescList::IndexOf(std::string_view key) const {
    for (size_t i = 0; i < mItems.size(); ++i)
        if (KeyEquals(mItems[i]->Key(), key)) return static_cast<int32_t>(i + 1);
    return kNotFound;
}

namespace detail {
void WriteDesc(TransferBuffer& b, const ParamDesc& d) {
    b.WriteText(d.Key());
    b.WriteLong(d.DataType());
    b.WriteText(d.Caption());
    b.WriteText(d.Unit());
    b.WriteLong(d.ControlType());
    b.WriteText(d.OutFormat());
    b.WriteText(d.Range());
    b.WriteText(d.Description());
}

ParamDescPtr ReadDesc(TransferBuffer& b) {
    // The locked, removable, sortable and setup flags are not part of the record, so a descriptor
    // read back has their defaults: false, false, false and true.
    auto d = std::make_shared<ParamDesc>();
    d->SetKey(b.ReadText());
    d->SetDataType(b.ReadLong());
    d->SetCaption(b.ReadText());
    d->SetUnit(b.ReadText());
    d->SetControlType(b.ReadLong());
    d->SetOutFormat(b.ReadText());
    d->SetRange(b.ReadText());
    d->SetDescription(b.ReadText());
    return d;
}

int32_t ReadCount(TransferBuffer& b, size_t itemsPerEntry) {
    int32_t n = b.ReadLong();
    size_t left = b.Items().size() - b.ReadPosition();
    // Checked before callers reserve memory for n entries. With 8 values per entry, a count of 3
    // needs 24 values; if only 20 follow, the read fails here.
    if (n < 0 || static_cast<size_t>(n) * itemsPerEntry > left)
        ErrorService::Instance().Raise("Framework", "BufferEnd",
                                       "count " + std::to_string(n) + " but " + std::to_string(left) +
                                           " values follow");
    return n;
}
}  // namespace detail

void ParamDescList::ReadFrom(TransferBuffer& buffer, int32_t flag) {
    (void)flag;
    // 8 is the number of values WriteDesc writes per descriptor; a field added there must also be
    // added to ReadDesc and to this number.
    int32_t n = detail::ReadCount(buffer, 8);
    std::vector<ParamDescPtr> items;
    items.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) items.push_back(detail::ReadDesc(buffer));
    mItems = std::move(items);  // only a complete list replaces the old one
}

void ParamDescList::WriteTo(TransferBuffer& buffer, int32_t flag) const {
    (void)flag;
    buffer.WriteLong(Count());
    for (const auto& d : mItems) detail::WriteDesc(buffer, *d);
}

std::shared_ptr<ParamDescList> ParamDescList::Clone() const {
    auto c = std::make_shared<ParamDescList>();
    for (const auto& d : mItems) c->mItems.push_back(d->Clone());
    return c;
}

}  // namespace kx
