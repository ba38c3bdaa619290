/*
 * Holds the plain data that describes one parameter: its key, type, texts, display settings and
 * flags. The setters store what they are given without checking it, so keeping data type, format
 * and range consistent is up to the caller. Descriptors are normally passed around as shared
 * pointers, which means a change through one holder is seen by the others; Clone gives an
 * independent copy.
 */
#pragma once
// ParamDesc: the descriptor of a parameter (method parameter, instrument setting, grid column).

#include <memory>
#include <string>

#include "platform/framework/Types.h"

namespace kx {

// How a value is written as text: its data type and output format.
struct ValueFormat {
    // Starts as Empty, whereas a default ParamDesc starts as Double.
    int32_t dataType = DataType::Empty;
    std::string outFormat;
};

class ParamDesc : public ax::Object {
public:
    ParamDesc() = default;
    ParamDesc(std::string key, int32_t dataType, std::string caption, std::string unit,
              int32_t controlType, std::string outFormat, std::string range,
              std::string description, bool locked, bool removable, bool sortable);

    const std::string& Key() const { return mKey; }
    void SetKey(std::string v) { mKey = std::move(v); }
    int32_t DataType() const { return mDataType; }
    void SetDataType(int32_t v) { mDataType = v; }
    const std::string& Caption() const { return mCaption; }
    void SetCaption(std::string v) { mCaption = std::move(v); }
    const std::string& Unit() const { return mUnit; }
    void SetUnit(std::string v) { mUnit = std::move(v); }
    int32_t ControlType() const { return mControlType; }
    void SetControlType(int32_t v) { mControlType = v; }
    const std::string& OutFormat() const { return mOutFormat; }
    void SetOutFormat(std::string v) { mOutFormat = std::move(v); }
    const std::string& Range() const { return mRange; }
    void SetRange(std::string v) { mRange = std::move(v); }
    const std::string& Description() const { return mDescription; }
    void SetDescription(std::string v) { mDescription = std::move(v); }
    bool Locked() const { return mLocked; }
    void SetLocked(bool v) { mLocked = v; }
    bool Removable() const { return mRemovable; }
    void SetRemovable(bool v) { mRemovable = v; }
    bool Sortable() const { return mSortable; }
    void SetSortable(bool v) { mSortable = v; }
    bool SetupFlag() const { return mSetupFlag; }
    void SetSetupFlag(bool v) { mSetupFlag = v; }
    // Returns a copy of both fields, so later changes to the descriptor do not reach a format
    // already taken.
    ValueFormat GetValueFormat() const { return {mDataType, mOutFormat}; }

    // Copies every field, including the flags that a transfer through a buffer leaves out.
    std::shared_ptr<ParamDesc> Clone() const { return std::make_shared<ParamDesc>(*this); }
    // Field by field (the Object base holds nothing to compare).
    bool operator==(const ParamDesc& o) const {
        // Keys are compared exactly here, so two descriptors whose keys differ only in case are
        // unequal although a list look-up treats those keys as the same. A new field must be added
        // to this comparison by hand.
        return mKey == o.mKey && mDataType == o.mDataType && mCaption == o.mCaption && mUnit == o.mUnit &&
               mControlType == o.mControlType && mOutFormat == o.mOutFormat && mRange == o.mRange &&
               mDescription == o.mDescription && mLocked == o.mLocked && mRemovable == o.mRemovable &&
               mSortable == o.mSortable && mSetupFlag == o.mSetupFlag;
    }

private:
    std::string mKey;
    // DataType before :: names the namespace; the member function of the same name does not hide
    // it.
    int32_t mDataType = DataType::Double;
    std::string mCaption;
    std::string mUnit;
    int32_t mControlType = ControlType::Number;
    std::string mOutFormat;
    std::string mRange;
    std::string mDescription;
    bool mLocked = false;
    bool mRemovable = false;
    bool mSortable = false;
    // Not a constructor argument: it is true until SetSetupFlag changes it.
    bool mSetupFlag = true;
};
using ParamDescPtr = std::shared_ptr<ParamDesc>;

}  // namespace kx
