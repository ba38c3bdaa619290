// The JSON method file: {"format": "kx-method/1", ...}; see docs/method-file.md.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/framework/Internal.h"
#include "platform/framework/JsonValues.h"
#include "platform/framework/Method.h"

namespace kx {

namespace {
using json::Json;

constexpr const char* kFormat = "kx-method/1";
// Only decides which error a refused file gets, since FromJson accepts a file on an exact match
// with kFormat. The two constants must therefore change together.
constexpr int kFormatVersion = 1;
// Limit for all tables of one file together, not for each table. It is enforced twice: on the raw
// text by RefuseHugeTables and on rows times columns in FromJson.
constexpr size_t kMaxCells = 10'000'000;
constexpr uintmax_t kMaxFileBytes = 256u << 20;

// Builds the zero-based position used in read errors: Idx("params", 2) gives "params[2]". Nested
// calls extend it, as in "tables[0].rows[4][1]".
std::string Idx(const std::string& name, size_t i) { return name + "[" + std::to_string(i) + "]"; }

// Writes the two axes as an array in the order 1, 2. GraphFormatFromJson relies on that order,
// because the axis number itself is not stored.
Json GraphFormatToJson(const GraphFormat& f) {
    Json axes = Json::array();
    for (int32_t a = 1; a <= 2; ++a) {
        const auto& x = f.At(a);
        axes.push_back({{"showGrid", x.showGrid}, {"min", x.min},         {"max", x.max},
                        {"autoMin", x.autoMin},   {"autoMax", x.autoMax}, {"caption", x.caption},
                        {"unit", x.unit},         {"format", x.format}});
    }
    return Json{{"axes", axes}};
}

GraphFormatPtr GraphFormatFromJson(const Json& j, const std::string& path) {
    auto f = std::make_shared<GraphFormat>();
    const Json& axes = json::Array(j, "axes", path);
    // Checked before the loop, which indexes both entries without looking at the size again.
    if (axes.size() != 2) json::Fail(path + ".axes", "expected 2 axes, found " + std::to_string(axes.size()));
    for (int32_t a = 1; a <= 2; ++a) {
        // At() counts axes from 1 while the JSON array counts from 0, so an error in axis 2 is
        // reported under "axes[1]".
        std::string p = Idx(path + ".axes", static_cast<size_t>(a - 1));
        const Json& x = axes[static_cast<size_t>(a - 1)];
        auto& ax = f->At(a);
        ax.showGrid = json::Flag(x, "showGrid", p);
        ax.min = json::Number(json::Member(x, "min", p), p + ".min");
        ax.max = json::Number(json::Member(x, "max", p), p + ".max");
        ax.autoMin = json::Flag(x, "autoMin", p);
        ax.autoMax = json::Flag(x, "autoMax", p);
        ax.caption = json::Text(x, "caption", p);
        ax.unit = json::Text(x, "unit", p);
        ax.format = json::Text(x, "format", p);
    }
    return f;
}

Json ViewToJson(const View& v) {
    // A view without a curve spec or graph format gets an explicit null for it, which ViewFromJson
    // turns back into an unset pointer.
    Json spec = nullptr;
    if (v.spec)
        spec = Json{{"source", v.spec->source}, {"kind", v.spec->kind}, {"filter", v.spec->filter}, {"axes", v.spec->axes}};
    return Json{{"caption", v.caption},
                {"spec", spec},
                {"format", v.format ? GraphFormatToJson(*v.format) : Json(nullptr)},
                {"text", v.text}};
}

ViewPtr ViewFromJson(const Json& j, const std::string& path) {
    // A null entry stays a null view instead of being dropped, so the views after it keep their
    // positions in mViews through a save and a load.
    if (j.is_null()) return nullptr;
    auto v = std::make_shared<View>();
    v->caption = json::Text(j, "caption", path);
    v->text = json::Text(j, "text", path);
    const Json& spec = json::Member(j, "spec", path);
    if (!spec.is_null()) {
        auto s = std::make_shared<CurveSpec>();
        s->source = json::Text(spec, "source", path + ".spec");
        s->kind = json::Text(spec, "kind", path + ".spec");
        s->filter = json::Text(spec, "filter", path + ".spec");
        s->axes = json::Text(spec, "axes", path + ".spec");
        v->spec = s;
    }
    const Json& fmt = json::Member(j, "format", path);
    if (!fmt.is_null()) v->format = GraphFormatFromJson(fmt, path + ".format");
    return v;
}

// A member that may be left out of a hand-written file; when present it must be an array.
const Json& OptArray(const Json& obj, const char* key) {
    // Static because the function returns a reference, which must still be valid after the call
    // when the member is absent.
    static const Json empty = Json::array();
    const Json* j = json::OptMember(obj, key);
    if (!j) return empty;
    // The key alone serves as the error path, which fits because the callers pass the root object.
    if (!j->is_array()) json::Fail(key, "expected an array");
    return *j;
}

Json SettingValueToJson(const Method::Setting& s, const std::string& path) { return json::ValueToJson(s.value, path); }

void CheckSettingValue(const Variant& v, int32_t kind, const std::string& path) {
    // An empty value is accepted before the kind is looked at, so a setting may be stored without
    // a value.
    if (v.IsEmpty()) return;
    bool ok = false;
    switch (kind) {
        case SettingKind::Boolean: ok = v.Type() == ax::VarType::Bool; break;
        // A whole number held as I4 also counts as a Double value. FromJson has already converted
        // such a value by the time it calls this check.
        case SettingKind::Double: ok = v.Type() == ax::VarType::Double || v.Type() == ax::VarType::I4; break;
        case SettingKind::Text: ok = v.Type() == ax::VarType::Text; break;
        case SettingKind::Long: ok = v.Type() == ax::VarType::I4; break;
        default: json::Fail(path + ".kind", "unknown setting kind " + std::to_string(kind));
    }
    if (!ok) json::Fail(path + ".value", "value does not match its kind " + std::to_string(kind));
}

// Counts table cells before the document is built, keeping nothing, so that a huge table is
// refused without first taking gigabytes of memory.
void RefuseHugeTables(const std::string& text) {
    std::string key1, key3;
    // Runs over all tables and is not reset between them, so many medium tables are refused just
    // like one huge table.
    size_t cells = 0;
    auto cb = [&](int depth, Json::parse_event_t ev, Json& v) {
        using E = Json::parse_event_t;
        // The depth is the number of containers open around the event: the root object starts at 0
        // and its keys are at 1. The limit covers the whole document, not just the tables.
        if (depth > 64) throw json::JsonError("nested deeper than 64 levels");
        if (ev == E::key) {
            // Remembers the enclosing keys, because a value event carries no path. In root object,
            // "tables" array, table object, the keys of the table are at depth 3.
            if (depth == 1) key1 = v.get<std::string>();
            if (depth == 3) key3 = v.get<std::string>();
            return true;
        }
        // A cell that is itself an object or array is counted once, at its start. Its end event is
        // not counted, and its contents lie deeper than 5.
        bool cellStart = ev == E::value || ev == E::object_start || ev == E::array_start;
        if (depth == 5 && cellStart && key1 == "tables" && key3 == "rows" && ++cells > kMaxCells)
            throw json::JsonError("tables: more than 10,000,000 table cells");
        // Scalars and finished containers below the root are discarded, which keeps memory small.
        // Start events must return true, because the parser does not report the values inside a
        // container that was rejected at its start.
        return depth < 1 || ev == E::object_start || ev == E::array_start;
    };
    try {
        // The result is of no interest; the parse runs for the counting in the callback.
        Json skeleton = Json::parse(text, cb);
        (void)skeleton;
    } catch (const Json::exception&) {
        // Reported with its position by the real parse.
    }
}

// Does not return, and FromJson and LoadFromFile depend on that: the statements after a call
// assume the check has passed.
[[noreturn]] void BadFile(const std::string& origin, const std::string& what) {
    ErrorService::Instance().Raise("Files", "BadMethodFile", "'" + origin + "': " + what);
}
}  // namespace

std::string Method::ToJson() const {
    Json j;
    j["format"] = kFormat;
    j["name"] = mName;
    j["moduleTag"] = mModuleTag;
    j["formatTag"] = mFormatTag;
    // The value converters report a failure as JsonError. It is caught here and raised again with
    // the method's name, so callers see the same kind of error as for a failed write.
    try {
        Json params = Json::array();
        // mParams counts from 1, unlike the vectors below. Each entry stores the description next
        // to the value, so the file can be read without another source for the parameters.
        for (int32_t i = 1; i <= mParams->Count(); ++i)
            params.push_back({{"desc", json::DescToJson(*mParams->Item(i))},
                              {"value", json::ValueToJson(mParams->ValueAt(i),
                                                          "parameter '" + mParams->Item(i)->Key() + "'")}});
        j["params"] = std::move(params);
        Json results = Json::array();
        for (const auto& r : mResults) results.push_back(json::ResultDefToJson(*r));
        j["results"] = std::move(results);
        Json settings = Json::array();
        for (const auto& s : mSettings)
            settings.push_back({{"key", s.key}, {"kind", s.kind}, {"value", SettingValueToJson(s, "setting '" + s.key + "'")}});
        j["settings"] = std::move(settings);
        Json tables = Json::array();
        for (size_t t = 0; t < mTables.size(); ++t) {
            const Table& tb = mTables[t];
            Json cols = Json::array();
            for (const auto& c : tb.columns) cols.push_back(json::DescToJson(*c));
            Json rows = Json::array();
            for (size_t r = 0; r < tb.cells.size(); ++r) {
                Json row = Json::array();
                // Error positions here count from 1 and name the column first: the cell at r = 2,
                // c = 0 of the first table is "table 1 cell (1, 3)". The reading side uses
                // zero-based paths instead.
                for (size_t c = 0; c < tb.cells[r].size(); ++c)
                    row.push_back(json::ValueToJson(tb.cells[r][c], "table " + std::to_string(t + 1) + " cell (" +
                                                                        std::to_string(c + 1) + ", " +
                                                                        std::to_string(r + 1) + ")"));
                rows.push_back(std::move(row));
            }
            tables.push_back({{"columns", std::move(cols)}, {"rows", std::move(rows)}});
        }
        j["tables"] = std::move(tables);
        Json views = Json::array();
        for (const auto& v : mViews) views.push_back(v ? ViewToJson(*v) : Json(nullptr));
        j["views"] = std::move(views);
        // Repeats what the length of instProps should be, which lets FromJson detect a file whose
        // sets were added or removed by hand.
        j["instCount"] = InstCount();
        Json inst = Json::array();
        for (size_t i = 0; i < mInstProps.size(); ++i)
            inst.push_back(json::SampleInfoToJson(*mInstProps[i], "instProps[" + std::to_string(i) + "]"));
        j["instProps"] = std::move(inst);
    } catch (const json::JsonError& e) {
        ErrorService::Instance().Raise("Files", "MethodWriteFailed", "method '" + mName + "': " + e.what());
    }
    // Invalid UTF-8 in a text is replaced rather than failing the whole save.
    return j.dump(1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::shared_ptr<Method> Method::FromJson(const std::string& text, const std::string& origin) {
    // Tested separately because a blank file would otherwise end as a plain syntax error.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) BadFile(origin, "the file is empty");
    auto m = std::make_shared<Method>();
    try {
        // Must come before json::Parse, which builds the whole document in memory. The text is
        // parsed twice as the price for that.
        RefuseHugeTables(text);
        Json j = json::Parse(text);
        if (!j.is_object()) json::Fail("", "not a method file (no JSON object)");
        // The format is checked before any other member is read, so a foreign JSON file is
        // reported as such and not as a method with missing members.
        const Json* format = json::OptMember(j, "format");
        if (!format || !format->is_string()) json::Fail("", "not a method file (no \"format\" member)");
        const std::string f = format->get<std::string>();
        if (f != kFormat) {
            int version = 0;
            // The offset 10 is the length of "kx-method/". "kx-method/2" yields version 2, which
            // is above 1, and gets the later-version message; "kx-method/x" yields no number and
            // falls through to the message below.
            if (f.rfind("kx-method/", 0) == 0 && std::sscanf(f.c_str() + 10, "%d", &version) == 1 &&
                version > kFormatVersion)
                json::Fail("", "written in format " + f + " by a later program version; this program reads " +
                                   kFormat);
            json::Fail("", "not a method file (format \"" + f + "\")");
        }
        m->mName = json::Text(j, "name", "");
        m->mModuleTag = json::Text(j, "moduleTag", "");
        m->mFormatTag = json::Text(j, "formatTag", "");

        // The array sections may be absent and then count as empty, while the texts above are
        // fetched without such a fallback.
        const Json& params = OptArray(j, "params");
        for (size_t i = 0; i < params.size(); ++i) {
            std::string p = Idx("params", i);
            ParamDescPtr d = json::DescFromJson(json::Member(params[i], "desc", p), p + ".desc");
            m->mParams->AddEntry(d, json::ValueFromJson(json::Member(params[i], "value", p), p + ".value"));
        }
        const Json& results = OptArray(j, "results");
        for (size_t i = 0; i < results.size(); ++i) m->mResults.push_back(json::ResultDefFromJson(results[i], Idx("results", i)));

        const Json& settings = OptArray(j, "settings");
        for (size_t i = 0; i < settings.size(); ++i) {
            std::string p = Idx("settings", i);
            Setting s;
            s.key = json::Text(settings[i], "key", p);
            s.kind = json::Long(settings[i], "kind", p);
            s.value = json::ValueFromJson(json::Member(settings[i], "value", p), p + ".value");
            // JSON text such as 5 can arrive as I4. It is converted before the check, so a loaded
            // Double setting holds a Double unless its value is empty.
            if (s.kind == SettingKind::Double && s.value.Type() == ax::VarType::I4) s.value = s.value.ToDouble();
            CheckSettingValue(s.value, s.kind, p);
            m->mSettings.push_back(std::move(s));
        }

        const Json& tables = OptArray(j, "tables");
        size_t cells = 0;
        for (size_t t = 0; t < tables.size(); ++t) {
            std::string p = Idx("tables", t);
            const Json& cols = json::Array(tables[t], "columns", p);
            const Json& rows = json::Array(tables[t], "rows", p);
            // Divides instead of multiplying, so the product cannot overflow. With 3 columns the
            // quotient is 3,333,333, and 3,333,334 rows set the total just past the limit. A table
            // without columns adds nothing and skips the division by zero.
            if (!cols.empty() && rows.size() > kMaxCells / cols.size()) cells = kMaxCells + 1;
            else cells += rows.size() * cols.size();
            // Checked before the table's descriptions and cells are converted, so no Variant is
            // created for a table that is refused.
            if (cells > kMaxCells) json::Fail(p, "more than 10,000,000 table cells");
            Table tb;
            for (size_t c = 0; c < cols.size(); ++c) tb.columns.push_back(json::DescFromJson(cols[c], Idx(p + ".columns", c)));
            tb.cells.reserve(rows.size());
            for (size_t r = 0; r < rows.size(); ++r) {
                std::string rp = Idx(p + ".rows", r);
                const Json& row = rows[r];
                if (!row.is_array()) json::Fail(rp, "expected an array of cells");
                // Every row gets exactly one cell per column, so code that walks a loaded table
                // may index any row by column number.
                if (row.size() != cols.size())
                    json::Fail(rp, "has " + std::to_string(row.size()) + " cells but the table has " +
                                       std::to_string(cols.size()) + " columns");
                std::vector<Variant> cellsOfRow;
                cellsOfRow.reserve(row.size());
                for (size_t c = 0; c < row.size(); ++c) cellsOfRow.push_back(json::ValueFromJson(row[c], Idx(rp, c)));
                tb.cells.push_back(std::move(cellsOfRow));
            }
            // Stored next to the cells and has to match their number; it is set once all rows have
            // been accepted.
            tb.rows = static_cast<int32_t>(rows.size());
            m->mTables.push_back(std::move(tb));
        }

        const Json& views = OptArray(j, "views");
        for (size_t i = 0; i < views.size(); ++i) m->mViews.push_back(ViewFromJson(views[i], Idx("views", i)));

        const Json& inst = OptArray(j, "instProps");
        // Optional, so a hand-written file may list the sets without counting them. If the count
        // is given, it must agree: 3 with two sets in instProps is refused.
        if (const Json* count = json::OptMember(j, "instCount")) {
            int32_t n = json::Long(j, "instCount", "");
            (void)count;
            if (n < 0 || static_cast<size_t>(n) != inst.size())
                json::Fail("instCount", std::to_string(n) + " but instProps holds " + std::to_string(inst.size()) + " sets");
        }
        for (size_t i = 0; i < inst.size(); ++i) m->mInstProps.push_back(json::SampleInfoFromJson(inst[i], Idx("instProps", i)));
    } catch (const json::JsonError& e) {
        // The partly filled method is released as this throws, so a caller gets a complete method
        // or none.
        BadFile(origin, e.what());
    } catch (const std::bad_alloc&) {
        BadFile(origin, "too large to read into memory");
    }
    return m;
}

// ToJson runs to its end before the writer is entered. A value that cannot be written therefore
// raises its error while the existing file is still untouched.
void Method::SaveToFile(const std::filesystem::path& path) const {
    detail::WriteFileAtomically(path, ToJson(), "MethodWriteFailed");
}

std::shared_ptr<Method> Method::LoadFromFile(const std::filesystem::path& path) {
    const std::string origin = path.string();
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) BadFile(origin, "no such file");
    // Refuses directories, and also pipes and devices, whose size says nothing about how much a
    // read would deliver. A symbolic link is judged by its target.
    if (!std::filesystem::is_regular_file(status)) BadFile(origin, "not a regular file");
    auto size = std::filesystem::file_size(path, ec);
    if (ec) BadFile(origin, ec.message());
    // Looks at the size before anything is read, so an oversized file costs no memory. Exactly
    // 268,435,456 bytes still pass.
    if (size > kMaxFileBytes) BadFile(origin, "larger than 256 MiB, which no method needs");
    std::ifstream in(path, std::ios::binary);
    if (!in) BadFile(origin, std::string("cannot be opened: ") + std::strerror(errno));
    std::ostringstream ss;
    // For an empty file this inserts nothing and leaves ss empty; FromJson then reports the file
    // as empty.
    ss << in.rdbuf();
    if (in.bad()) BadFile(origin, "read error");
    return FromJson(ss.str(), origin);
}

namespace detail {
// Writes a temporary file beside the target, flushes it and renames it over the target. Another
// process thus finds either the old content or the complete new one. Each failure before the
// rename succeeds leaves the target as it was.
void WriteFileAtomically(const std::filesystem::path& path, const std::string& data, const char* messageKey) {
    auto fail = [&](const std::string& what) {
        ErrorService::Instance().Raise("Files", messageKey, "'" + path.string() + "': " + what);
    };
    // A bare file name has an empty parent path, which stands for the current directory. The
    // temporary file must be in the target's directory, because rename does not work across file
    // systems.
    std::filesystem::path dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    std::string tmpName(1, '.');
    // For "a.json" in process 4711 this gives ".a.json.tmp4711". The process number keeps two
    // processes that save the same path from writing into one temporary file.
    tmpName.append(path.filename().string()).append(".tmp").append(std::to_string(getpid()));
    std::filesystem::path tmp = dir / tmpName;
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail(std::strerror(errno));
    size_t done = 0;
    while (done < data.size()) {
        // write may take fewer bytes than asked, so the loop goes on from done. An interrupted
        // call has written nothing and is simply repeated.
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved first, because close and unlink can overwrite errno before the message is
            // made.
            int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            fail(std::strerror(e));
        }
        done += static_cast<size_t>(n);
    }
    // The data must be on disk before the rename. Otherwise a power loss could leave the final
    // name pointing to an empty or partial file.
    int synced = ::fsync(fd);
    int syncErr = errno;
    // Closed even when fsync failed, to release the descriptor. A failure here also counts, since
    // some file systems report a write error only on close.
    int closed = ::close(fd);
    if (synced != 0 || closed != 0) {
        // The fsync error wins when both failed, as it came first; otherwise errno still holds the
        // result of close.
        int e = synced != 0 ? syncErr : errno;
        ::unlink(tmp.c_str());
        fail(std::strerror(e));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        fail(std::strerror(e));
    }
    // The rename itself must survive a power loss too.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // If the directory cannot be opened, this step is skipped without an error, because the new
    // file is already in place.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}
}  // namespace detail

}  // namespace kx
