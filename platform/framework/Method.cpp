/*
 * Keeps a measurement method in memory and guards access to its numbered collections, which
 * callers address from 1 while the vectors count from 0. Parameters are delegated to one
 * SampleInfo; results, tables, views and instrument sets live in vectors of their own. A count
 * setter makes or drops slots at the end, and an item has to exist before its setter can fill it.
 * Descriptors and result definitions are copied on the way in but handed out shared, so changing a
 * returned one changes the method. Clone produces a separate method.
 */
#include "platform/framework/Method.h"

#include "platform/framework/Internal.h"

namespace kx {

namespace {
constexpr size_t kMaxTableCells = 10'000'000;

// Divides instead of multiplying, so the test cannot overflow. With 3 columns the limit is
// 10,000,000 / 3 = 3,333,333 rows; one more is refused. Without columns any row count passes, and
// SetColCount tests the product once columns are added.
void CheckCells(size_t rows, size_t cols) {
    if (cols != 0 && rows > kMaxTableCells / cols)
        ErrorService::Instance().Raise("Framework", "TooLarge",
                                       "a table of " + std::to_string(rows) + " rows x " + std::to_string(cols) +
                                           " columns exceeds 10,000,000 cells");
}

Variant ToKind(const Variant& v, int32_t kind) {
    // An empty value stays empty under any kind, so a setting can exist without a value; the kind
    // is not checked in that case.
    if (v.IsEmpty()) return v;
    switch (kind) {
        case SettingKind::Boolean: return v.ToBool();
        case SettingKind::Double: return v.ToDouble();
        case SettingKind::Text: return v.ToText();
        case SettingKind::Long: return v.ToI4();
        default:
            throw Failure(ax::err::InvalidArg, "Unknown setting kind " + std::to_string(kind));
    }
}

ViewPtr CloneView(const ViewPtr& v) {
    if (!v) return nullptr;
    // This copy still shares spec and format with the original, so both are cloned below;
    // otherwise editing the copy's view would alter the original's.
    auto c = std::make_shared<View>(*v);
    if (v->spec) c->spec = std::make_shared<CurveSpec>(*v->spec);
    if (v->format) c->format = v->format->Clone();
    return c;
}
}  // namespace

int32_t Method::ParamCount() const { return mParams->Count(); }

// A negative count acts as 0. Surplus entries are removed from the end, so the remaining
// parameters keep their indices.
void Method::SetParamCount(int32_t n) {
    if (n < 0) n = 0;
    while (mParams->Count() < n) mParams->AddEntry(std::make_shared<ParamDesc>(), Variant());
    while (mParams->Count() > n) mParams->RemoveAt(mParams->Count());
}

ParamDescPtr Method::Param(int32_t i) const { return mParams->Item(i); }

void Method::SetParam(int32_t i, ParamDescPtr desc) {
    mParams->SetParamAt(i, desc ? desc->Clone() : std::make_shared<ParamDesc>());
}

Variant Method::ParamValue(int32_t i) const { return mParams->ValueAt(i); }
void Method::SetParamValue(int32_t i, Variant v) { mParams->SetValueAt(i, std::move(v)); }
int32_t Method::ParamIndex(std::string_view key) const { return mParams->IndexOf(key); }

// The default stands in only for a missing key. A parameter that exists is answered with its
// stored value, even an empty one.
Variant Method::ParamValueOf(std::string_view key, Variant defaultValue) const {
    int32_t i = mParams->IndexOf(key);
    return i > 0 ? mParams->ValueAt(i) : defaultValue;
}

void Method::SetResultCount(int32_t n) {
    size_t count = n < 0 ? 0 : static_cast<size_t>(n);
    while (mResults.size() < count) mResults.push_back(std::make_shared<ResultDef>());
    // Only shrinks, because the loop above has already filled the new slots. Growing by resize
    // would leave null pointers, which Clone dereferences.
    mResults.resize(count);
}

ResultDefPtr Method::GetResultDef(int32_t i) const {
    detail::CheckIndex("result definition", i, mResults.size());
    return mResults[static_cast<size_t>(i - 1)];
}

void Method::SetResultDef(int32_t i, ResultDefPtr def) {
    detail::CheckIndex("result definition", i, mResults.size());
    // A null definition becomes an empty one, which keeps every slot non-null.
    mResults[static_cast<size_t>(i - 1)] = def ? def->Clone() : std::make_shared<ResultDef>();
}

void Method::SetSetting(std::string_view key, int32_t kind, Variant value) {
    // Stored as its kind, so that what is saved reads back as the same kind.
    Variant v = ToKind(value, kind);
    // The value is already converted here, so a failed conversion leaves the old setting as it
    // was. Keys compare without case and the first spelling is kept: setting "Speed" and then
    // "SPEED" leaves one entry named "Speed" with the new value.
    for (auto& s : mSettings)
        if (KeyEquals(s.key, key)) {
            s.kind = kind;
            s.value = std::move(v);
            return;
        }
    mSettings.push_back({std::string(key), kind, std::move(v)});
}

Variant Method::GetSetting(std::string_view key, Variant defaultValue) const {
    for (const auto& s : mSettings)
        if (KeyEquals(s.key, key)) return s.value;
    return defaultValue;
}

// New tables start with no columns and no rows.
void Method::SetTableCount(int32_t n) { mTables.resize(n < 0 ? 0 : static_cast<size_t>(n)); }

Method::Table& Method::TableAt(int32_t t) {
    detail::CheckIndex("table", t, mTables.size());
    return mTables[static_cast<size_t>(t - 1)];
}

const Method::Table& Method::TableAt(int32_t t) const {
    detail::CheckIndex("table", t, mTables.size());
    return mTables[static_cast<size_t>(t - 1)];
}

int32_t Method::ColCount(int32_t t) const { return static_cast<int32_t>(TableAt(t).columns.size()); }

void Method::SetColCount(int32_t t, int32_t n) {
    Table& tb = TableAt(t);
    size_t cols = n < 0 ? 0 : static_cast<size_t>(n);
    // Checked before anything changes, so a refused size leaves the table as it was.
    CheckCells(static_cast<size_t>(tb.rows), cols);
    while (tb.columns.size() < cols) tb.columns.push_back(std::make_shared<ParamDesc>());
    tb.columns.resize(cols);
    // Each row must be as wide as the column list, because Cell checks the column index against
    // that list and not against the row. Added cells are empty.
    for (auto& row : tb.cells) row.resize(cols);
}

int32_t Method::RowCount(int32_t t) const { return TableAt(t).rows; }

void Method::SetRowCount(int32_t t, int32_t n) {
    Table& tb = TableAt(t);
    size_t rows = n < 0 ? 0 : static_cast<size_t>(n);
    CheckCells(rows, tb.columns.size());
    // New rows take the current column count as their width, and existing rows keep their cells.
    // The row count is set right after, so that it matches the number of stored rows.
    tb.cells.resize(rows, std::vector<Variant>(tb.columns.size()));
    tb.rows = static_cast<int32_t>(rows);
}

ParamDescPtr Method::ColParam(int32_t t, int32_t c) const {
    const Table& tb = TableAt(t);
    detail::CheckIndex("column", c, tb.columns.size());
    return tb.columns[static_cast<size_t>(c - 1)];
}

void Method::SetColParam(int32_t t, int32_t c, ParamDescPtr desc) {
    Table& tb = TableAt(t);
    detail::CheckIndex("column", c, tb.columns.size());
    tb.columns[static_cast<size_t>(c - 1)] = desc ? desc->Clone() : std::make_shared<ParamDesc>();
}

Variant Method::Cell(int32_t t, int32_t c, int32_t r) const {
    const Table& tb = TableAt(t);
    detail::CheckIndex("column", c, tb.columns.size());
    detail::CheckIndex("row", r, tb.cells.size());
    // The arguments name the column first, but storage is by row: Cell(1, 2, 3) reads cells[2][1]
    // of the first table.
    return tb.cells[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)];
}

void Method::SetCell(int32_t t, int32_t c, int32_t r, Variant v) {
    Table& tb = TableAt(t);
    detail::CheckIndex("column", c, tb.columns.size());
    detail::CheckIndex("row", r, tb.cells.size());
    tb.cells[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)] = std::move(v);
}

// Unlike results and instrument sets, new view slots are null, so GetView can return null until
// SetView has filled the slot.
void Method::SetViewCount(int32_t n) { mViews.resize(n < 0 ? 0 : static_cast<size_t>(n)); }

ViewPtr Method::GetView(int32_t i) const {
    detail::CheckIndex("view", i, mViews.size());
    return mViews[static_cast<size_t>(i - 1)];
}

void Method::SetView(int32_t i, ViewPtr v) {
    detail::CheckIndex("view", i, mViews.size());
    // Keeps the caller's object rather than a copy, so later changes to it show up in this method.
    // Null is accepted.
    mViews[static_cast<size_t>(i - 1)] = std::move(v);
}

void Method::SetInstCount(int32_t n) {
    size_t count = n < 0 ? 0 : static_cast<size_t>(n);
    while (mInstProps.size() < count) mInstProps.push_back(std::make_shared<SampleInfo>());
    mInstProps.resize(count);
}

SampleInfoPtr Method::InstProps(int32_t i) const {
    detail::CheckIndex("instrument", i, mInstProps.size());
    return mInstProps[static_cast<size_t>(i - 1)];
}

void Method::SetInstProps(int32_t i, SampleInfoPtr props) {
    detail::CheckIndex("instrument", i, mInstProps.size());
    // The set is shared with the caller, not copied. Null is replaced by an empty set because
    // Clone calls through each pointer.
    mInstProps[static_cast<size_t>(i - 1)] = props ? std::move(props) : std::make_shared<SampleInfo>();
}

std::shared_ptr<Method> Method::Clone() const {
    auto m = std::make_shared<Method>();
    m->mName = mName;
    m->mModuleTag = mModuleTag;
    m->mFormatTag = mFormatTag;
    m->mParams = mParams->Clone();
    for (const auto& r : mResults) m->mResults.push_back(r->Clone());
    m->mSettings = mSettings;
    for (const auto& t : mTables) {
        Table c;
        // Columns are held by pointer and need cloning one by one; assigning the vector would
        // leave both methods sharing descriptors.
        for (const auto& col : t.columns) c.columns.push_back(col->Clone());
        c.rows = t.rows;
        c.cells = t.cells;
        m->mTables.push_back(std::move(c));
    }
    for (const auto& v : mViews) m->mViews.push_back(CloneView(v));
    for (const auto& p : mInstProps) m->mInstProps.push_back(p->Clone());
    return m;
}

}  // namespace kx
