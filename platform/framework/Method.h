#pragma once
// Method: a measurement method as the host keeps it: name, tags, parameters, result definitions,
// settings, data tables, result views and instrument properties. Saved as a JSON method file.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/framework/GraphFormat.h"
#include "platform/framework/Results.h"
#include "platform/framework/SampleInfo.h"

namespace kx {

class Method : public ax::Object {
public:
    const std::string& Name() const { return mName; }
    void SetName(std::string v) { mName = std::move(v); }
    const std::string& ModuleTag() const { return mModuleTag; }
    void SetModuleTag(std::string v) { mModuleTag = std::move(v); }
    const std::string& FormatTag() const { return mFormatTag; }
    void SetFormatTag(std::string v) { mFormatTag = std::move(v); }

    // Parameters, 1..ParamCount; growing adds empty parameters.
    int32_t ParamCount() const;
    void SetParamCount(int32_t n);
    ParamDescPtr Param(int32_t i) const;          // the stored descriptor (shared)
    void SetParam(int32_t i, ParamDescPtr desc);  // stores a copy of desc
    Variant ParamValue(int32_t i) const;
    void SetParamValue(int32_t i, Variant v);
    int32_t ParamIndex(std::string_view key) const;  // -1 when absent
    Variant ParamValueOf(std::string_view key, Variant defaultValue) const;
    SampleInfoPtr Params() const { return mParams; }  // the live parameter set

    // Result definitions, 1..ResultCount.
    int32_t ResultCount() const { return static_cast<int32_t>(mResults.size()); }
    void SetResultCount(int32_t n);
    ResultDefPtr GetResultDef(int32_t i) const;
    void SetResultDef(int32_t i, ResultDefPtr def);  // stores a copy

    // Settings by key (case-insensitive).
    void SetSetting(std::string_view key, int32_t kind, Variant value);
    Variant GetSetting(std::string_view key, Variant defaultValue) const;

    // Data tables 1..TableCount; cells addressed (table, column, row); Failure outside the table.
    int32_t TableCount() const { return static_cast<int32_t>(mTables.size()); }
    void SetTableCount(int32_t n);
    int32_t ColCount(int32_t t) const;
    void SetColCount(int32_t t, int32_t n);
    int32_t RowCount(int32_t t) const;
    void SetRowCount(int32_t t, int32_t n);
    ParamDescPtr ColParam(int32_t t, int32_t c) const;
    void SetColParam(int32_t t, int32_t c, ParamDescPtr desc);  // stores a copy
    Variant Cell(int32_t t, int32_t c, int32_t r) const;
    void SetCell(int32_t t, int32_t c, int32_t r, Variant v);

    // Result views 1..ViewCount.
    int32_t ViewCount() const { return static_cast<int32_t>(mViews.size()); }
    void SetViewCount(int32_t n);
    ViewPtr GetView(int32_t i) const;
    void SetView(int32_t i, ViewPtr v);

    // Instrument property sets 1..InstCount.
    int32_t InstCount() const { return static_cast<int32_t>(mInstProps.size()); }
    void SetInstCount(int32_t n);
    SampleInfoPtr InstProps(int32_t i) const;
    void SetInstProps(int32_t i, SampleInfoPtr props);

    std::shared_ptr<Method> Clone() const;  // deep copy

    // JSON method file ("format": "kx-method/1"). Load throws a Failure whose text names the file
    // and what is wrong; a file is never half read.
    void SaveToFile(const std::filesystem::path& path) const;  // written atomically
    static std::shared_ptr<Method> LoadFromFile(const std::filesystem::path& path);
    std::string ToJson() const;
    static std::shared_ptr<Method> FromJson(const std::string& text, const std::string& origin);

    struct Setting {
        std::string key;
        int32_t kind;
        Variant value;
    };
    const std::vector<Setting>& Settings() const { return mSettings; }

private:
    struct Table {
        std::vector<ParamDescPtr> columns;
        int32_t rows = 0;
        std::vector<std::vector<Variant>> cells;  // [row][column]
    };
    Table& TableAt(int32_t t);
    const Table& TableAt(int32_t t) const;

    std::string mName, mModuleTag, mFormatTag;
    SampleInfoPtr mParams = std::make_shared<SampleInfo>();
    std::vector<ResultDefPtr> mResults;
    std::vector<Setting> mSettings;
    std::vector<Table> mTables;
    std::vector<ViewPtr> mViews;
    std::vector<SampleInfoPtr> mInstProps;
};
using MethodPtr = std::shared_ptr<Method>;

}  // namespace kx
