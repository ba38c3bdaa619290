/*
 * Converts descriptors, values, sample infos, result definitions and curves to JSON and back.
 * Reading starts with Parse, which limits the nesting; the FromJson functions then fetch members
 * through typed getters that throw a JsonError on a missing or wrong member. Each level extends
 * the path it hands down, so a message reads like "curves[2].x[5]: expected a number, found null".
 * Writer and reader of a type must agree on member names. Dates and non-finite values, which JSON
 * has no form for, travel as objects with a single member.
 */
#include "platform/framework/JsonValues.h"

#include <cmath>
#include <limits>

namespace kx::json {

namespace {
constexpr int kMaxDepth = 64;

const char* KindName(const Json& j) {
    switch (j.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::object: return "an object";
        case Json::value_t::array: return "an array";
        case Json::value_t::string: return "a text";
        case Json::value_t::boolean: return "a Boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return "a number";
        default: return "an unknown value";
    }
}

// At the top level the path is empty, and the key stands alone without a leading dot.
std::string Sub(const std::string& path, const char* key) { return path.empty() ? key : path + "." + key; }

// Doubles that JSON cannot hold as numbers travel as texts.
Json DoubleToJson(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
    return v;
}
}  // namespace

// Never returns: functions such as Number and ValueToJson end with a call of it in place of a
// return.
void Fail(const std::string& path, const std::string& what) {
    throw JsonError(path.empty() ? what : path + ": " + what);
}

void RequireObject(const Json& j, const std::string& path) {
    if (!j.is_object()) Fail(path, std::string("expected an object, found ") + KindName(j));
}

// The reference points into obj, so obj must outlive its use.
const Json& Member(const Json& obj, const char* key, const std::string& path) {
    RequireObject(obj, path);
    auto it = obj.find(key);
    if (it == obj.end()) Fail(path, std::string("\"") + key + "\" is missing");
    return *it;
}

// Answers nullptr for a missing member and also when obj is no object. A member that holds null is
// found, so callers that accept null must test for it.
const Json* OptMember(const Json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

std::string Text(const Json& obj, const char* key, const std::string& path) {
    const Json& j = Member(obj, key, path);
    if (!j.is_string()) Fail(Sub(path, key), std::string("expected a text, found ") + KindName(j));
    return j.get<std::string>();
}

int32_t Long(const Json& obj, const char* key, const std::string& path) {
    const Json& j = Member(obj, key, path);
    // Accepts signed and unsigned integers; a number written as 3.0 is a float to the parser and
    // is refused.
    if (!j.is_number_integer()) Fail(Sub(path, key), std::string("expected a whole number, found ") + KindName(j));
    // Unsigned values are compared as uint64_t first, because converting to int64_t could hide an
    // overflow: 18446744073709551615 would become -1 and pass as in range.
    if (j.is_number_unsigned() ? j.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                               : (j.get<int64_t>() < std::numeric_limits<int32_t>::min() ||
                                  j.get<int64_t>() > std::numeric_limits<int32_t>::max()))
        Fail(Sub(path, key), "number out of range");
    return static_cast<int32_t>(j.get<int64_t>());
}

bool Flag(const Json& obj, const char* key, const std::string& path) {
    const Json& j = Member(obj, key, path);
    if (!j.is_boolean()) Fail(Sub(path, key), std::string("expected true or false, found ") + KindName(j));
    return j.get<bool>();
}

// Reads back the three texts that DoubleToJson writes; any other text is refused, even one that
// looks like a number. Serves both curve points and the tagged "number" value.
double Number(const Json& j, const std::string& path) {
    if (j.is_number()) return j.get<double>();
    if (j.is_string()) {
        const auto& s = j.get_ref<const std::string&>();
        if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
        if (s == "Inf") return std::numeric_limits<double>::infinity();
        if (s == "-Inf") return -std::numeric_limits<double>::infinity();
    }
    Fail(path, std::string("expected a number, found ") + KindName(j));
}

const Json& Array(const Json& obj, const char* key, const std::string& path) {
    const Json& j = Member(obj, key, path);
    if (!j.is_array()) Fail(Sub(path, key), std::string("expected an array, found ") + KindName(j));
    return j;
}

// DescFromJson requires every member written here, so adding one to both sides makes it refuse
// data saved without it.
Json DescToJson(const ParamDesc& d) {
    return Json{{"key", d.Key()},
                {"dataType", d.DataType()},
                {"caption", d.Caption()},
                {"unit", d.Unit()},
                {"controlType", d.ControlType()},
                {"outFormat", d.OutFormat()},
                {"range", d.Range()},
                {"description", d.Description()},
                {"locked", d.Locked()},
                {"removable", d.Removable()},
                {"sortable", d.Sortable()},
                {"setupFlag", d.SetupFlag()}};
}

ParamDescPtr DescFromJson(const Json& j, const std::string& path) {
    RequireObject(j, path);
    auto d = std::make_shared<ParamDesc>();
    d->SetKey(Text(j, "key", path));
    int32_t type = Long(j, "dataType", path);
    // Tested as a range, so each code from Empty to Date is accepted.
    if (type < DataType::Empty || type > DataType::Date) Fail(Sub(path, "dataType"), "unknown data type " + std::to_string(type));
    d->SetDataType(type);
    d->SetCaption(Text(j, "caption", path));
    d->SetUnit(Text(j, "unit", path));
    d->SetControlType(Long(j, "controlType", path));
    d->SetOutFormat(Text(j, "outFormat", path));
    d->SetRange(Text(j, "range", path));
    d->SetDescription(Text(j, "description", path));
    d->SetLocked(Flag(j, "locked", path));
    d->SetRemovable(Flag(j, "removable", path));
    d->SetSortable(Flag(j, "sortable", path));
    d->SetSetupFlag(Flag(j, "setupFlag", path));
    return d;
}

// The JSON kind alone tells ValueFromJson the type. An I2 is therefore written like an I4 and
// comes back as a 32-bit value.
Json ValueToJson(const Variant& v, const std::string& path) {
    switch (v.Type()) {
        case ax::VarType::Empty: return nullptr;
        case ax::VarType::Bool: return v.ToBool();
        case ax::VarType::I2:
        case ax::VarType::I4: return v.ToI4();
        case ax::VarType::Double: {
            double d = v.ToDouble();
            // The tag is needed because a bare "NaN" would be read back as a text value. NaN
            // becomes {"number": "NaN"}.
            if (!std::isfinite(d)) return Json{{"number", DoubleToJson(d)}};
            return d;
        }
        case ax::VarType::Text: return v.ToText();
        case ax::VarType::Date: return Json{{"date", v.ToDate().ToIso8601()}};
        // Leaves the switch for the failure below: an object reference has no saved form.
        case ax::VarType::Object: break;
    }
    Fail(path, "an object reference cannot be saved");
}

Variant ValueFromJson(const Json& j, const std::string& path) {
    switch (j.type()) {
        case Json::value_t::null: return Variant();
        case Json::value_t::boolean: return j.get<bool>();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: {
            // Whole numbers beyond the int32_t range become doubles instead of failing, so
            // 3000000000 is read as 3e9. The unsigned case comes first, since a value above the
            // int64_t range would not survive the conversion below.
            if (j.is_number_unsigned() && j.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
                return j.get<double>();
            int64_t i = j.get<int64_t>();
            if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max())
                return static_cast<double>(i);
            return static_cast<int32_t>(i);
        }
        case Json::value_t::number_float: return j.get<double>();
        case Json::value_t::string: return j.get<std::string>();
        case Json::value_t::object: {
            // The tag must be the only member; an object with further members is refused below.
            if (j.size() == 1 && j.contains("date")) {
                const Json& d = j["date"];
                if (!d.is_string()) Fail(path + ".date", "expected an ISO 8601 text");
                try {
                    return ax::Date::FromIso8601(d.get<std::string>());
                } catch (const ax::Failure&) {
                    // Turns the Failure into a JsonError with the path, so a caller that catches
                    // JsonError, such as InstInfo::LoadFromFile, covers bad dates too.
                    Fail(path + ".date", "'" + d.get<std::string>() + "' is not an ISO 8601 date");
                }
            }
            // Number also takes a plain number here, so {"number": 5} gives the double 5, whereas
            // a bare 5 gives an int32_t.
            if (j.size() == 1 && j.contains("number")) return Number(j["number"], path + ".number");
            Fail(path, "unknown tagged value (expected {\"date\": ...})");
        }
        default: break;
    }
    Fail(path, std::string("expected a value, found ") + KindName(j));
}

// The path serves only error messages, which name the entry by its key, as in "setup 'K': an
// object reference cannot be saved".
Json SampleInfoToJson(const SampleInfo& s, const std::string& path) {
    Json arr = Json::array();
    // Entries count from 1 here but from 0 in the JSON array, so "[0]" in a reading error means
    // entry 1.
    for (int32_t i = 1; i <= s.Count(); ++i)
        arr.push_back({{"desc", DescToJson(*s.Item(i))},
                       {"value", ValueToJson(s.ValueAt(i), path + " '" + s.Item(i)->Key() + "'")}});
    return arr;
}

SampleInfoPtr SampleInfoFromJson(const Json& j, const std::string& path) {
    if (!j.is_array()) Fail(path, std::string("expected an array, found ") + KindName(j));
    auto s = std::make_shared<SampleInfo>();
    for (size_t i = 0; i < j.size(); ++i) {
        std::string p = path + "[" + std::to_string(i) + "]";
        // Member also refuses an array element that is not an object, naming it by p, for example
        // "setup[0]". The descriptor is read first, so its errors are reported before those of the
        // value.
        ParamDescPtr d = DescFromJson(Member(j[i], "desc", p), p + ".desc");
        s->AddEntry(std::move(d), ValueFromJson(Member(j[i], "value", p), p + ".value"));
    }
    return s;
}

// The flag is a whole number here, read back with Long, unlike the true/false members of a
// descriptor.
Json ResultDefToJson(const ResultDef& r) {
    return Json{{"key", r.Key()}, {"dataType", r.DataType()}, {"caption", r.Caption()},
                {"unit", r.Unit()}, {"text", r.Text()},         {"flag", r.Flag()}};
}

ResultDefPtr ResultDefFromJson(const Json& j, const std::string& path) {
    RequireObject(j, path);
    auto r = std::make_shared<ResultDef>();
    r->SetKey(Text(j, "key", path));
    int32_t type = Long(j, "dataType", path);
    if (type < DataType::Empty || type > DataType::Date) Fail(Sub(path, "dataType"), "unknown data type " + std::to_string(type));
    r->SetDataType(type);
    r->SetCaption(Text(j, "caption", path));
    r->SetUnit(Text(j, "unit", path));
    r->SetText(Text(j, "text", path));
    r->SetFlag(Long(j, "flag", path));
    return r;
}

// Points that are not finite are stored as the texts "NaN", "Inf" and "-Inf", without the tag that
// single values need, because a curve holds nothing but numbers.
Json CurveToJson(const ResultCurve& c) {
    Json x = Json::array(), y = Json::array();
    for (double v : c.XData()->Values()) x.push_back(DoubleToJson(v));
    for (double v : c.YData()->Values()) y.push_back(DoubleToJson(v));
    Json yr = nullptr;
    // Only the definition of the y result is saved, not its object; CurveFromJson rebuilds the
    // Result with a null object. Without a result or definition the member is null.
    if (c.YResult() && c.YResult()->Def()) yr = ResultDefToJson(*c.YResult()->Def());
    return Json{{"name", c.Name()},
                {"xParam", c.XParam() ? DescToJson(*c.XParam()) : Json(nullptr)},
                {"yResult", yr},
                {"x", std::move(x)},
                {"y", std::move(y)}};
}

ResultCurvePtr CurveFromJson(const Json& j, const std::string& path) {
    RequireObject(j, path);
    auto c = std::make_shared<ResultCurve>();
    c->SetName(Text(j, "name", path));
    // Absent and null both mean that there is no x descriptor; null is what CurveToJson writes in
    // that case. The same holds for yResult.
    if (const Json* xp = OptMember(j, "xParam"); xp && !xp->is_null()) c->SetXParam(DescFromJson(*xp, path + ".xParam"));
    if (const Json* yr = OptMember(j, "yResult"); yr && !yr->is_null())
        c->SetYResult(std::make_shared<Result>(ResultDefFromJson(*yr, path + ".yResult"), nullptr));
    const Json& x = Array(j, "x", path);
    const Json& y = Array(j, "y", path);
    // The loop below takes its count from x and indexes y with it, so the lengths must agree
    // before it starts. Two empty arrays are accepted.
    if (x.size() != y.size())
        Fail(path, "x has " + std::to_string(x.size()) + " values but y has " + std::to_string(y.size()));
    // References to the curve's own vectors, so the values pushed below land directly in the
    // curve.
    auto& xv = c->XData()->Values();
    auto& yv = c->YData()->Values();
    xv.reserve(x.size());
    yv.reserve(y.size());
    for (size_t i = 0; i < x.size(); ++i) {
        xv.push_back(Number(x[i], path + ".x[" + std::to_string(i) + "]"));
        yv.push_back(Number(y[i], path + ".y[" + std::to_string(i) + "]"));
    }
    return c;
}

Json Parse(const std::string& text) {
    // Called while the text is being read, so nesting that is too deep stops the parse early.
    // Answering true keeps the element.
    auto limit = [](int depth, Json::parse_event_t, Json&) {
        if (depth > kMaxDepth) throw JsonError("nested deeper than " + std::to_string(kMaxDepth) + " levels");
        return true;
    };
    try {
        return Json::parse(text, limit);
    } catch (const Json::exception& e) {  // also a number too large for a double (out_of_range)
        std::string msg = e.what();
        // Cuts the library's prefix: "[json.exception.parse_error.101] parse error" becomes "parse
        // error". A message without that prefix stays whole.
        if (auto p = msg.find("] "); msg.rfind("[json.exception", 0) == 0 && p != std::string::npos)
            msg.erase(0, p + 2);
        throw JsonError("not valid JSON (" + msg + ")");
    }
}

}  // namespace kx::json
