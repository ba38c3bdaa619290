#pragma once
// InstInfo: the host's description of an instrument (setup, properties, calibration curves),
// and the small host objects Rights, UserCfg, KeyedList and PageList.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/framework/Results.h"
#include "platform/framework/SampleInfo.h"

namespace kx {

class InstInfo : public ax::Object {
public:
    SampleInfoPtr Setup() const { return mSetup; }            // setup values handed to the server
    SampleInfoPtr Properties() const { return mProperties; }  // named properties ("EMCorr", ...)
    Variant PropertyValue(std::string_view key) const { return mProperties->Value(key); }
    void AddProperty(ParamDescPtr desc, Variant value);  // replaces a property of the same key
    const std::string& InstType() const { return mInstType; }
    void SetInstType(std::string v) { mInstType = std::move(v); }
    const std::string& InstSerial() const { return mInstSerial; }
    void SetInstSerial(std::string v) { mInstSerial = std::move(v); }
    int32_t CurveCount() const { return static_cast<int32_t>(mCurves.size()); }
    ResultCurvePtr Curve(int32_t i) const;  // Failure outside 1..CurveCount
    void AddCurve(ResultCurvePtr curve) { mCurves.push_back(std::move(curve)); }
    // The preparation before properties are read from the instrument: 0 drops the properties.
    void Prepare(int32_t flag);

    // Instrument description file (JSON): {"instType", "instSerial", "setup": [{"desc","value"}],
    // "properties": [...], "curves": [{"name", "x": [...], "y": [...]}]}.
    static std::shared_ptr<InstInfo> LoadFromFile(const std::filesystem::path& path);

private:
    SampleInfoPtr mSetup = std::make_shared<SampleInfo>();
    SampleInfoPtr mProperties = std::make_shared<SampleInfo>();
    std::string mInstType, mInstSerial;
    std::vector<ResultCurvePtr> mCurves;
};
using InstInfoPtr = std::shared_ptr<InstInfo>;

class Rights : public ax::Object {
public:
    bool IsAllowed(std::string_view object, std::string_view action) const;  // allowed unless denied
    void Deny(std::string object, std::string action);

private:
    std::vector<std::pair<std::string, std::string>> mDenied;
};
using RightsPtr = std::shared_ptr<Rights>;

class UserCfg : public ax::Object {
public:
    SampleInfoPtr Settings() const { return mSettings; }

private:
    SampleInfoPtr mSettings = std::make_shared<SampleInfo>();
};
using UserCfgPtr = std::shared_ptr<UserCfg>;

class KeyedList : public ax::Object {
public:
    void Add(std::string key, ax::ObjectPtr object) { mItems.emplace_back(std::move(key), std::move(object)); }
    int32_t Count() const { return static_cast<int32_t>(mItems.size()); }
    const std::string& Key(int32_t i) const;
    ax::ObjectPtr Item(int32_t i) const;
    ax::ObjectPtr Find(std::string_view key) const;  // nullptr when absent

private:
    std::vector<std::pair<std::string, ax::ObjectPtr>> mItems;
};
using KeyedListPtr = std::shared_ptr<KeyedList>;

class PageList : public ax::Object {
public:
    void SetCount(int32_t n) { mItems.resize(n < 0 ? 0 : static_cast<size_t>(n)); }
    int32_t Count() const { return static_cast<int32_t>(mItems.size()); }
    void SetItem(int32_t i, std::string text);  // Failure outside 1..Count
    const std::string& Item(int32_t i) const;

private:
    std::vector<std::string> mItems;
};
using PageListPtr = std::shared_ptr<PageList>;

}  // namespace kx
