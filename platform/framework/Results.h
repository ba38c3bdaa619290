/*
 * Describes what a measurement yields and holds its curves. A ResultDef names and types a result,
 * a Result ties such a definition to an object, and a ResultCurve joins an x parameter and a y
 * result with two data vectors. The parts are linked by shared pointers, so getters hand out the
 * live object and not a copy. Definitions are found by key or by an index that counts from 1.
 */
#pragma once
// Result definitions, results and result curves.

#include <memory>
#include <string>
#include <vector>

#include "platform/framework/DataVector.h"
#include "platform/framework/ParamDesc.h"
#include "platform/framework/TransferBuffer.h"

namespace kx {

class ResultDef : public ax::Object {
public:
    ResultDef() = default;
    ResultDef(std::string key, int32_t dataType, std::string caption, std::string unit, std::string text)
        : mKey(std::move(key)), mDataType(dataType), mCaption(std::move(caption)),
          mUnit(std::move(unit)), mText(std::move(text)) {}
    const std::string& Key() const { return mKey; }
    void SetKey(std::string v) { mKey = std::move(v); }
    int32_t DataType() const { return mDataType; }
    void SetDataType(int32_t v) { mDataType = v; }
    const std::string& Caption() const { return mCaption; }
    void SetCaption(std::string v) { mCaption = std::move(v); }
    const std::string& Unit() const { return mUnit; }
    void SetUnit(std::string v) { mUnit = std::move(v); }
    const std::string& Text() const { return mText; }
    void SetText(std::string v) { mText = std::move(v); }
    int32_t Flag() const { return mFlag; }
    void SetFlag(int32_t v) { mFlag = v; }
    // Copies all fields, including the flag.
    std::shared_ptr<ResultDef> Clone() const { return std::make_shared<ResultDef>(*this); }
    bool operator==(const ResultDef& o) const {
        return mKey == o.mKey && mDataType == o.mDataType && mCaption == o.mCaption && mUnit == o.mUnit &&
               mText == o.mText && mFlag == o.mFlag;
    }

private:
    std::string mKey;
    // The default constructor leaves the type at Double, as ParamDesc does.
    int32_t mDataType = DataType::Double;
    std::string mCaption, mUnit, mText;
    // Not a constructor argument, so it is 0 until SetFlag is called; it does count in the
    // equality test.
    int32_t mFlag = 0;
};
using ResultDefPtr = std::shared_ptr<ResultDef>;

class ResultDefList : public ax::Object {
public:
    int32_t Count() const { return static_cast<int32_t>(mItems.size()); }
    ResultDefPtr Item(int32_t index) const;  // Failure outside 1..Count
    // Shares the definition with the caller and accepts null as well as keys already present, so
    // users of Item must be ready for a null result.
    void Add(ResultDefPtr def) { mItems.push_back(std::move(def)); }
    // Returns the position counted from 1, or -1 when no definition has the key; case is ignored.
    int32_t IndexOf(std::string_view key) const;
    void Clear() { mItems.clear(); }

private:
    std::vector<ResultDefPtr> mItems;
};
using ResultDefListPtr = std::shared_ptr<ResultDefList>;

// A result: a definition together with the object it describes (AppService::NewResult).
class Result : public ax::Object {
public:
    // Either pointer may be null; ResultCurve::Assign tests the definition before cloning it.
    Result(ResultDefPtr def, ax::ObjectPtr object) : mDef(std::move(def)), mObject(std::move(object)) {}
    ResultDefPtr Def() const { return mDef; }
    ax::ObjectPtr Object() const { return mObject; }

private:
    ResultDefPtr mDef;
    ax::ObjectPtr mObject;
};
using ResultPtr = std::shared_ptr<Result>;

// A curve handed to the host or kept with an instrument: name, x parameter, y result, data.
class ResultCurve : public ax::Object {
public:
    const std::string& Name() const { return mName; }
    void SetName(std::string v) { mName = std::move(v); }
    ParamDescPtr XParam() const { return mXParam; }
    void SetXParam(ParamDescPtr v) { mXParam = std::move(v); }
    ResultPtr YResult() const { return mYResult; }
    void SetYResult(ResultPtr v) { mYResult = std::move(v); }
    // Returns the curve's own vector, so points are added or changed through this pointer; there
    // is no setter for the vector itself.
    DataVectorPtr XData() const { return mX; }
    DataVectorPtr YData() const { return mY; }

    void Assign(const ResultCurve& other);  // deep copy of name, parameter, result and data
    // Name, point count, then x and y per point as doubles.
    void WriteTo(TransferBuffer& buffer, int32_t flag) const;
    // Replaces name and points, and leaves XParam and YResult alone.
    void ReadFrom(TransferBuffer& buffer, int32_t flag);

private:
    std::string mName;
    ParamDescPtr mXParam;
    ResultPtr mYResult;
    // Both vectors exist from construction on, and Assign puts new ones in their place, so the
    // member functions use them without a null test.
    DataVectorPtr mX = std::make_shared<DataVector>();
    DataVectorPtr mY = std::make_shared<DataVector>();
};
using ResultCurvePtr = std::shared_ptr<ResultCurve>;

}  // namespace kx
