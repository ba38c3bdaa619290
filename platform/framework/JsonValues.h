#pragma once
// JSON forms of descriptors, values, parameter sets and curves, shared by method files, results
// files and instrument descriptions. Reading validates and throws JsonError with the path of the
// offending element ("params[3].desc.dataType: expected a whole number").

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "platform/framework/Results.h"
#include "platform/framework/SampleInfo.h"

namespace kx::json {

using Json = nlohmann::ordered_json;

struct JsonError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string& path, const std::string& what);

const Json& Member(const Json& obj, const char* key, const std::string& path);  // required
const Json* OptMember(const Json& obj, const char* key);
std::string Text(const Json& obj, const char* key, const std::string& path);
int32_t Long(const Json& obj, const char* key, const std::string& path);
bool Flag(const Json& obj, const char* key, const std::string& path);
double Number(const Json& j, const std::string& path);
const Json& Array(const Json& obj, const char* key, const std::string& path);
void RequireObject(const Json& j, const std::string& path);

Json DescToJson(const ParamDesc& d);
ParamDescPtr DescFromJson(const Json& j, const std::string& path);

// Numbers, strings, Booleans, null for empty, {"date": "ISO 8601"} for dates. Integers stay I4,
// other numbers double. Object references cannot be saved (JsonError).
Json ValueToJson(const Variant& v, const std::string& path);
Variant ValueFromJson(const Json& j, const std::string& path);

// [{"desc": D, "value": V}, ...]
Json SampleInfoToJson(const SampleInfo& s, const std::string& path);
SampleInfoPtr SampleInfoFromJson(const Json& j, const std::string& path);

// {"name", "xParam": D or null, "yResult": R or null, "x": [...], "y": [...]}
Json CurveToJson(const ResultCurve& c);
ResultCurvePtr CurveFromJson(const Json& j, const std::string& path);

Json ResultDefToJson(const ResultDef& r);
ResultDefPtr ResultDefFromJson(const Json& j, const std::string& path);

// Parses text with a nesting limit, so a hostile file cannot exhaust the stack.
Json Parse(const std::string& text);  // JsonError describing where the text is broken

}  // namespace kx::json
