/*
 * An editable table on a QTableView whose values are stored column by column, apart from the view.
 * KxSpread::Impl keeps the column descriptors, their parsed ranges and the active cell beside the
 * SheetData store, and SheetModel answers the view's questions from them. Typed text goes from the
 * delegate through setData to TypeCell, which parses it for the column, stores it and raises
 * CellChanged; writes by SetCell or SetColumnCells raise no such event. Columns and rows count
 * from 1, except in Qt calls and vector indices. Changes of shape run inside a model reset or a
 * row insert or remove bracket, as Qt's views require.
 */
#include "platform/controls/KxSpread.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QSaveFile>
#include <QStyledItemDelegate>
#include <QTableView>

#include <bit>
#include <cmath>
#include <optional>

#include "platform/controls/Container.h"
#include "platform/controls/FileDialog.h"
#include "platform/controls/Internal.h"
#include "platform/controls/MenuCommands.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/LanguageService.h"
#include "platform/framework/NumberService.h"

namespace kx {

using kit::Q;
using kit::S;

// ---- SheetData ----

namespace {
// An empty cell among the doubles of a number column: a NaN no arithmetic produces.
constexpr uint64_t kEmptyBits = 0x7FF8'E3B7'0C1D'5A01ull;
double EmptyNumber() { return std::bit_cast<double>(kEmptyBits); }
// Compares the bits because a NaN equals nothing, itself included. A NaN with other bits is kept
// as a number.
bool IsEmptyNumber(double v) { return std::bit_cast<uint64_t>(v) == kEmptyBits; }
}  // namespace

// Added cells must read as empty in both forms: a default Variant, or the marker in a number
// column, where a plain resize would fill in zeros.
void SheetColumn::Resize(size_t n) {
    if (mGeneral) mValues.resize(n);
    else mNumbers.resize(n, EmptyNumber());
}

void SheetColumn::Reserve(size_t n) {
    if (mGeneral) mValues.reserve(n);
    else mNumbers.reserve(n);
}

// Also puts the column back into its number form, the only way there once it has turned general.
// clear alone would keep the memory, hence the shrink requests.
void SheetColumn::Clear() {
    mGeneral = false;
    mNumbers.clear();
    mValues.clear();
    mNumbers.shrink_to_fit();
    mValues.shrink_to_fit();
}

// Does not check i: the caller keeps it below Size(), as SheetData::Cell does.
Variant SheetColumn::Get(size_t i) const {
    if (mGeneral) return mValues[i];
    const double v = mNumbers[i];
    return IsEmptyNumber(v) ? Variant() : Variant(v);
}

// The number form takes just Doubles and empty values. The first value of another type, such as a
// text or a Bool, turns the whole column general, and so does a Double that happens to carry the
// marker's bits, since it would otherwise read back as empty. The cell must exist already.
void SheetColumn::Set(size_t i, const Variant& value) {
    if (!mGeneral) {
        if (value.Type() == ax::VarType::Double && !IsEmptyNumber(value.ToDouble())) {
            mNumbers[i] = value.ToDouble();
            return;
        }
        if (value.IsEmpty()) {
            mNumbers[i] = EmptyNumber();
            return;
        }
        MakeGeneral();
    }
    mValues[i] = value;
}

// The short way for bulk data: a Variant is built only when the column is general or the value
// carries the marker's bits.
void SheetColumn::SetNumber(size_t i, double value) {
    if (!mGeneral && !IsEmptyNumber(value)) mNumbers[i] = value;
    else Set(i, Variant(value));
}

void SheetColumn::InsertEmpty(size_t i) {
    if (mGeneral) mValues.insert(mValues.begin() + static_cast<std::ptrdiff_t>(i), Variant());
    else mNumbers.insert(mNumbers.begin() + static_cast<std::ptrdiff_t>(i), EmptyNumber());
}

void SheetColumn::Erase(size_t i) {
    if (mGeneral) mValues.erase(mValues.begin() + static_cast<std::ptrdiff_t>(i));
    else mNumbers.erase(mNumbers.begin() + static_cast<std::ptrdiff_t>(i));
}

// Turns each number into a Variant and each marker into an empty one, so 1.5, empty, 3 read the
// same afterwards. Overwriting the odd value later does not turn the column back.
void SheetColumn::MakeGeneral() {
    mValues.reserve(mNumbers.size());
    for (double v : mNumbers) mValues.push_back(IsEmptyNumber(v) ? Variant() : Variant(v));
    mNumbers.clear();
    mNumbers.shrink_to_fit();
    mGeneral = true;
}

// A column holds its cells up to the last one set; those below read as empty. So a table laid out
// with many rows and columns costs nothing until its cells are filled (the result table is laid
// out anew at every change of the entry grid).
void SheetData::SetSize(int32_t cols, int32_t rows) {
    cols = std::max(cols, 0);
    rows = std::max(rows, 0);
    mColumns.resize(static_cast<size_t>(cols));
    // Cells cut off here are gone, so growing the table again shows empty cells, not old values.
    // Going from 100 rows to 50, a column holding 80 cells is cut to 50 and one holding 30 is left
    // alone.
    if (rows < mRows)
        for (auto& c : mColumns)
            if (c.Size() > static_cast<size_t>(rows)) c.Resize(static_cast<size_t>(rows));
    mCols = cols;
    mRows = rows;
}

// Grows the table to take in a cell beyond its right or lower edge; only indices below 1 fail.
// KxSpread::SetCell checks against the shown size first and so does not grow it.
void SheetData::SetCell(int32_t col, int32_t row, const Variant& value) {
    if (col < 1 || row < 1)
        throw Failure(ax::err::InvalidArg, "Cell (" + std::to_string(col) + ", " + std::to_string(row) +
                                               ") outside the table: columns and rows count from 1");
    if (col > mCols) {
        mColumns.resize(static_cast<size_t>(col));
        mCols = col;
    }
    // Raised before the Reserve below, which takes its size from mRows and must cover this row
    // too.
    mRows = std::max(mRows, row);
    auto& column = mColumns[static_cast<size_t>(col - 1)];
    if (column.Size() < static_cast<size_t>(row)) {
        // A column filled a cell at a time (a scan's points) takes room for the table's rows once.
        if (column.Size() == 0) column.Reserve(static_cast<size_t>(mRows));
        // Skipped cells become empty: writing row 5 of a column holding 2 cells makes 5, with 3
        // and 4 empty.
        column.Resize(static_cast<size_t>(row));
    }
    column.Set(static_cast<size_t>(row - 1), value);
}

Variant SheetData::Cell(int32_t col, int32_t row) const {
    if (col < 1 || row < 1 || col > mCols || row > mRows) return Variant();
    const auto& column = mColumns[static_cast<size_t>(col - 1)];
    return static_cast<size_t>(row) <= column.Size() ? column.Get(static_cast<size_t>(row - 1)) : Variant();
}

// ---- the model and view ----

namespace {

constexpr int kDefaultColWidthPx = 80;

// The caption comes first, then the key, then the column's number; the unit follows in brackets.
// Key "T" with unit "K" and no caption gives "T [K]", and column 3 with none of them gives "3".
std::string HeaderText(const ParamDesc& d, int32_t col) {
    std::string caption = !d.Caption().empty() ? d.Caption() : d.Key();
    if (caption.empty()) caption = std::to_string(col);
    if (!d.Unit().empty()) caption += " [" + d.Unit() + "]";
    return caption;
}

// One line of a text file or the clipboard: a tab or line break inside a cell would break the rows.
std::string FieldText(std::string s) {
    for (char& ch : s)
        if (ch == '\t' || ch == '\n' || ch == '\r') ch = ' ';
    return s;
}

// Takes the place of a null descriptor, so that cols never holds one. Each call makes a new object
// because SetColRange and SetColOutFormat change a column's descriptor in place; a shared one
// would change several columns at once.
ParamDescPtr PlainColumn() {
    return std::make_shared<ParamDesc>(std::string(), DataType::Double, std::string(), std::string(),
                                       ControlType::Number, std::string(), std::string(), std::string(), false,
                                       false, false);
}

}  // namespace

// State and helpers behind KxSpread. cols and specs run side by side, entry c - 1 for column c,
// and specs holds the parsed form of each descriptor's range. Whoever changes a range must replace
// its spec too, or validation and input go on by the old one.
struct KxSpread::Impl {
    KxSpread* self = nullptr;
    QTableView* view = nullptr;
    class SheetModel* model = nullptr;
    // Context object of the signal connections and parent of the header watcher: when it is
    // destroyed Qt drops the connections, so no handler runs on an Impl that is gone.
    QObject guard;
    // Has row and column counts of its own, which can differ from nrCols and nrRows after a caller
    // has written through Data(). SetViewData brings the two together.
    SheetData store;
    int32_t nrCols = 0, nrRows = 0;  // what the view shows
    std::vector<ParamDescPtr> cols;
    std::vector<kit::RangeSpec> specs;
    std::vector<ParamDescPtr> choices;
    // The last column AddColumn has described; while the table has no rows, its next call
    // describes the one after it before any is appended.
    int32_t layoutCursor = 0;
    // 0 means none. A column with row 0 stands for a whole selected column, a row with column 0
    // for a whole selected row.
    int32_t activeCol = 0, activeRow = 0;
    bool listStyle = false, validation = false, enablePopup = true;
    std::optional<QFont> captionFont;  // none: the view's
    bool selCols = true, selRows = true, multiRow = false;
    int32_t popupCode = 0;
    int quiet = 0;          // programmatic changes of the current cell raise no events
    // True while a mouse button is held down on either header; set by HeaderPressWatch, read by
    // the handler for current-cell changes.
    bool headerPress = false;
    std::string pending;    // the action announced by ActionRequest

    // Like Spec and CellValid, indexes without a check, so c must lie in 1..nrCols.
    bool Numeric(int32_t c) const { return NumberService::Instance().IsNumeric(cols[static_cast<size_t>(c - 1)]->DataType()); }
    const kit::RangeSpec& Spec(int32_t c) const { return specs[static_cast<size_t>(c - 1)]; }
    bool CellValid(int32_t c, int32_t r) const { return kit::Satisfies(store.Cell(c, r), Spec(c), Numeric(c)); }
    // Gives an empty text outside the table, where CheckCell would raise a failure. Inside it the
    // column's output format decides the wording.
    std::string Text(int32_t c, int32_t r) const {
        if (c < 1 || c > nrCols || r < 1 || r > nrRows) return {};
        return kit::FormatCell(store.Cell(c, r), cols[static_cast<size_t>(c - 1)]->OutFormat());
    }
    void CheckCell(int32_t c, int32_t r) const {
        if (c < 1 || c > nrCols || r < 1 || r > nrRows)
            kit::KitFail("OutsideGrid", "(" + std::to_string(c) + ", " + std::to_string(r) + ") in a table of " +
                                            std::to_string(nrCols) + " columns and " + std::to_string(nrRows) + " rows");
    }
    void CheckCol(int32_t c) const {
        if (c < 1 || c > nrCols)
            kit::KitFail("NoColumn", std::to_string(c) + " of " + std::to_string(nrCols));
    }
    void CheckRow(int32_t r) const {
        if (r < 1 || r > nrRows) kit::KitFail("NoRow", std::to_string(r) + " of " + std::to_string(nrRows));
    }

    void Reset(const std::function<void()>& change);
    // The range is parsed first, so one that fails to parse leaves both specs and cols as they
    // were.
    void SetDesc(int32_t c, ParamDescPtr d) {
        if (!d) d = PlainColumn();
        specs[static_cast<size_t>(c - 1)] = kit::ParseRangeOrFail(d->Range());
        cols[static_cast<size_t>(c - 1)] = std::move(d);
    }
    // Columns that remain keep their descriptors and new ones get plain ones. The store, the
    // layout cursor and the active column are brought within the new count here, so callers need
    // not do it.
    void ResizeCols(int32_t n) {
        n = std::max(n, 0);
        while (static_cast<int32_t>(cols.size()) < n) {
            cols.push_back(PlainColumn());
            specs.emplace_back();
        }
        cols.resize(static_cast<size_t>(n));
        specs.resize(static_cast<size_t>(n));
        nrCols = n;
        store.SetSize(n, nrRows);
        layoutCursor = std::min(layoutCursor, n);
        if (activeCol > n) activeCol = 0;
    }
    void ResizeRows(int32_t n) {
        nrRows = std::max(n, 0);
        store.SetSize(nrCols, nrRows);
        if (activeRow > nrRows) activeRow = 0;
    }
    // Carries activeCol and activeRow over to the view. Without quiet, the currentChanged handler
    // would write the view's state back: for a whole column, say 3 and 0, no cell is current, and
    // clearing the index would reset both fields to 0.
    void SetCurrentQuiet() {
        ++quiet;
        if (activeCol >= 1 && activeRow >= 1)
            view->setCurrentIndex(view->model()->index(activeRow - 1, activeCol - 1));
        else
            view->selectionModel()->clearCurrentIndex();
        --quiet;
    }
    // Raises both events, column first, even when only one of the two has changed.
    void RaiseSelection() {
        if (self->ColSelChanged) self->ColSelChanged(activeCol);
        if (self->RowSelChanged) self->RowSelChanged(activeRow);
    }
    // Empty text empties the cell. In a choice column a match is stored in the spelling of the
    // choice, and in a numeric column readable text becomes a number. What fits neither is kept as
    // the text typed rather than refused, so validation can judge it afterwards.
    Variant ParseInput(int32_t c, const std::string& text) const {
        if (text.empty()) return Variant();
        const auto& spec = Spec(c);
        if (spec.kind == kit::RangeSpec::Kind::Choice) {
            // ChoiceIndex counts from 1; a result of 0 or less means no match.
            int32_t i = kit::ChoiceIndex(spec, text);
            if (i > 0) return spec.choices[static_cast<size_t>(i - 1)];
            return text;
        }
        if (Numeric(c)) {
            double d;
            if (kit::ReadNumber(text, d)) return d;
        }
        return text;
    }
    // Lines of tab-separated fields, the headers first, each ended by a line break. Two columns A
    // and B with one row give "A", tab, "B", then "1", tab, "2". Cells appear as formatted for
    // display, not at full precision. The bounds are inclusive.
    std::string TableText(int32_t c1, int32_t r1, int32_t c2, int32_t r2) const {
        std::string out;
        for (int32_t c = c1; c <= c2; ++c) {
            if (c > c1) out += '\t';
            out += FieldText(HeaderText(*cols[static_cast<size_t>(c - 1)], c));
        }
        out += '\n';
        for (int32_t r = r1; r <= r2; ++r) {
            for (int32_t c = c1; c <= c2; ++c) {
                if (c > c1) out += '\t';
                out += FieldText(Text(c, r));
            }
            out += '\n';
        }
        return out;
    }
    // Copies the smallest rectangle around the selected cells, or the whole table when nothing is
    // selected. Rows 2 and 5 selected together therefore copy rows 2 to 5, with 3 and 4 included.
    void CopyToClipboard() {
        int32_t c1 = 1, r1 = 1, c2 = nrCols, r2 = nrRows;
        const auto sel = view->selectionModel()->selectedIndexes();
        if (!sel.isEmpty()) {
            // Starting values that the first selected cell replaces: the minima from above, the
            // maxima from below.
            c1 = r1 = INT32_MAX;
            c2 = r2 = 0;
            for (const auto& i : sel) {
                c1 = std::min(c1, i.column() + 1);
                c2 = std::max(c2, i.column() + 1);
                r1 = std::min(r1, i.row() + 1);
                r2 = std::max(r2, i.row() + 1);
            }
        }
        QApplication::clipboard()->setText(Q(TableText(c1, r1, c2, r2)));
    }
    void OfferColumnChoice(int32_t col);
};

// Adapter between Qt's 0-based indices and the 1-based table. It keeps no cell values, only the
// rectangle of changes not yet announced to the view.
class SheetModel : public QAbstractTableModel {
public:
    explicit SheetModel(KxSpread::Impl* impl) : mImpl(impl) {}
    // Cells have no children in a table model, so Qt expects 0 for a valid parent here and in
    // columnCount.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : mImpl->nrRows; }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : mImpl->nrCols; }
    QVariant data(const QModelIndex& index, int role) const override {
        int32_t c = index.column() + 1, r = index.row() + 1;
        switch (role) {
            case Qt::DisplayRole:
            // Both roles give the formatted text, so an editor opens with what the cell shows.
            case Qt::EditRole: return Q(mImpl->Text(c, r));
            case Qt::TextAlignmentRole: {
                // Goes by the stored value, not the column's type: a text in a numeric column
                // stands on the left.
                bool number = mImpl->store.Cell(c, r).IsNumber();
                return QVariant::fromValue(Qt::AlignVCenter | (number ? Qt::AlignRight : Qt::AlignLeft));
            }
            case Qt::BackgroundRole:
                // Judged anew at each paint, so switching validation on or off needs a repaint and
                // no change of data.
                if (mImpl->validation && !mImpl->CellValid(c, r)) return QColor(255, 214, 214);
                return {};
            case Qt::ForegroundRole:
                if (mImpl->validation && !mImpl->CellValid(c, r)) return QColor(160, 0, 0);
                return {};
            default: return {};
        }
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        // The header paints with the font the model gives, not its own.
        if (role == Qt::FontRole) return mImpl->captionFont ? QVariant(*mImpl->captionFont) : QVariant();
        if (role != Qt::DisplayRole) return {};
        if (o == Qt::Vertical) return section + 1;
        if (section < 0 || section >= mImpl->nrCols) return {};
        return Q(HeaderText(*mImpl->cols[static_cast<size_t>(section)], section + 1));
    }
    Qt::ItemFlags flags(const QModelIndex&) const override {
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
    }
    // Entry point for edits made in the view. A Failure must not travel through Qt's event
    // handling, so it is reported to the user and the edit refused. TypeCell announces the change
    // itself, which is why no dataChanged is emitted here.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (role != Qt::EditRole) return false;
        try {
            mImpl->self->TypeCell(index.column() + 1, index.row() + 1, S(value.toString()));
        } catch (const Failure& f) {
            kit::ReportUserError(f);
            return false;
        }
        return true;
    }
    // change has to make all its alterations of the table's shape between the two calls. It should
    // not throw: endResetModel would be skipped, which is why callers parse ranges beforehand. A
    // flush still queued finds mDirty off and does nothing.
    void Reset(const std::function<void()>& change) {
        mDirty = false;  // the reset shows every cell
        beginResetModel();
        change();
        endResetModel();
    }
    void BeginInsertRow(int row) {
        // The collected rectangle holds row numbers from before the shift, so it must go out
        // first. The same holds for removal.
        FlushChanges();
        beginInsertRows(QModelIndex(), row, row);
    }
    void EndInsertRow() { endInsertRows(); }
    void BeginRemoveRow(int row) {
        FlushChanges();
        beginRemoveRows(QModelIndex(), row, row);
    }
    void EndRemoveRow() { endRemoveRows(); }
    // Cells written one by one (a scan's points) are announced to the view together, once the
    // event loop runs: one dataChanged a cell made the view work for each.
    void CellChanged(int32_t c, int32_t r) {
        if (!mDirty) {
            mDirty = true;
            mC1 = mC2 = c;
            mR1 = mR2 = r;
            // Queued once for each batch, by the cell that opens it. With the model as context, Qt
            // drops the call if the model is deleted first.
            QMetaObject::invokeMethod(this, [this] { FlushChanges(); }, Qt::QueuedConnection);
            return;
        }
        // The rectangle grows to take in each cell: (2, 5) and then (4, 1) give columns 2..4 and
        // rows 1..5. Untouched cells inside it are merely painted again.
        mC1 = std::min(mC1, c), mC2 = std::max(mC2, c);
        mR1 = std::min(mR1, r), mR2 = std::max(mR2, r);
    }
    void FlushChanges() {
        if (!mDirty) return;
        mDirty = false;
        // Cut to the present size, since indices beyond it would be invalid; if nothing remains,
        // nothing is emitted.
        const int32_t c2 = std::min(mC2, mImpl->nrCols), r2 = std::min(mR2, mImpl->nrRows);
        if (mC1 <= c2 && mR1 <= r2) emit dataChanged(index(mR1 - 1, mC1 - 1), index(r2 - 1, c2 - 1));
    }
    // A new descriptor can alter the text, the colours and the header, so the cells are announced
    // along with it. Without rows there is no last index to name.
    void ColumnChanged(int32_t c) {
        if (mImpl->nrRows > 0) emit dataChanged(index(0, c - 1), index(mImpl->nrRows - 1, c - 1));
        emit headerDataChanged(Qt::Horizontal, c - 1, c - 1);
    }

private:
    KxSpread::Impl* mImpl;
    bool mDirty = false;  // cells mC1..mC2 x mR1..mR2 changed since the view last heard of it
    int32_t mC1 = 0, mC2 = 0, mR1 = 0, mR2 = 0;
};

// A model reset makes the view lose its current cell, so it is set again from activeCol and
// activeRow as change has left them. quiet keeps all this from raising selection events.
void KxSpread::Impl::Reset(const std::function<void()>& change) {
    ++quiet;
    model->Reset(change);
    --quiet;
    SetCurrentQuiet();
}

namespace {
// Choice columns are edited with a list of their choices.
class CellDelegate : public QStyledItemDelegate {
public:
    CellDelegate(KxSpread::Impl* impl, QObject* parent) : QStyledItemDelegate(parent), mImpl(impl) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto& spec = mImpl->Spec(index.column() + 1);
        // Other columns get Qt's usual editor for the value, a line edit for text.
        if (spec.kind != kit::RangeSpec::Kind::Choice) return QStyledItemDelegate::createEditor(parent, option, index);
        auto* box = new QComboBox(parent);
        for (const auto& c : spec.choices) box->addItem(Q(c));
        return box;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        if (auto* box = qobject_cast<QComboBox*>(editor)) {
            // Turns the 1-based choice into the box's 0-based index. A cell text that is no choice
            // gives a negative index, with which the box shows no selection.
            box->setCurrentIndex(kit::ChoiceIndex(mImpl->Spec(index.column() + 1), S(index.data().toString())) - 1);
            return;
        }
        // Changes reach the view batched, a turn of the event loop later: one of them must not
        // overwrite what the user has typed into an open editor since.
        if (auto* line = qobject_cast<QLineEdit*>(editor); line && line->isModified()) return;
        QStyledItemDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        if (auto* box = qobject_cast<QComboBox*>(editor)) {
            // With nothing chosen the cell keeps its value, so opening and closing the list does
            // not wipe out a text that is no choice.
            if (box->currentIndex() >= 0) model->setData(index, box->currentText(), Qt::EditRole);
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }

private:
    KxSpread::Impl* mImpl;
};

// Header presses select a whole column or row: the current-cell change they cause on the way is
// not reported, the selection of the header is.
class HeaderPressWatch : public QObject {
public:
    bool* flag = nullptr;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress) *flag = true;
        if (e->type() == QEvent::MouseButtonRelease) *flag = false;
        // The event is only observed; the header still has to handle it to select, resize and
        // report presses.
        return false;
    }
};
}  // namespace

// Shows a menu under the column's header with the offered parameters, leaving out those already
// used by other columns and ticking the column's own. The pick goes to ChooseColumnParam; a menu
// closed without one changes nothing.
void KxSpread::Impl::OfferColumnChoice(int32_t col) {
    if (!listStyle || choices.empty() || col < 1 || col > nrCols) return;
    QMenu m(view);
    for (const auto& d : choices) {
        bool usedElsewhere = false;
        for (int32_t c = 1; c <= nrCols; ++c)
            if (c != col && KeyEquals(cols[static_cast<size_t>(c - 1)]->Key(), d->Key())) usedElsewhere = true;
        if (usedElsewhere) continue;
        QAction* a = m.addAction(Q(HeaderText(*d, 0)));
        // The action carries the key, since the visible text is a caption and unit that
        // ChooseColumnParam could not look up.
        a->setData(Q(d->Key()));
        a->setCheckable(true);
        a->setChecked(KeyEquals(cols[static_cast<size_t>(col - 1)]->Key(), d->Key()));
    }
    QPoint at = view->horizontalHeader()->mapToGlobal(QPoint(view->horizontalHeader()->sectionViewportPosition(col - 1), view->horizontalHeader()->height()));
    if (QAction* chosen = m.exec(at)) {
        try {
            self->ChooseColumnParam(col, S(chosen->data().toString()));
        } catch (const Failure& f) {
            kit::ReportUserError(f);
        }
    }
}

// ---- KxSpread ----

KxSpread::KxSpread(Container* parent, std::string name, int32_t index)
    : Control(parent, std::move(name), index, new QTableView(ParentWidget(parent))), mImpl(std::make_unique<Impl>()) {
    auto* view = static_cast<QTableView*>(Widget());
    mImpl->self = this;
    mImpl->view = view;
    // Created without a parent, so the destructor has to delete it. It points to Impl and must not
    // outlive it.
    mImpl->model = new SheetModel(mImpl.get());
    view->setModel(mImpl->model);
    view->setItemDelegate(new CellDelegate(mImpl.get(), view));
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                          QAbstractItemView::AnyKeyPressed);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->setWordWrap(false);
    // Sizes come from the descriptors: measuring contents takes seconds on large tables.
    auto* vh = view->verticalHeader();
    vh->setSectionResizeMode(QHeaderView::Fixed);
    vh->setDefaultSectionSize(view->fontMetrics().height() + 6);
    auto* hh = view->horizontalHeader();
    hh->setSectionResizeMode(QHeaderView::Interactive);
    hh->setDefaultSectionSize(kDefaultColWidthPx);
    hh->setHighlightSections(false);

    Impl* impl = mImpl.get();
    QObject::connect(view->selectionModel(), &QItemSelectionModel::currentChanged, &impl->guard,
                     [impl](const QModelIndex& cur, const QModelIndex&) {
                         // Only moves made in the view, by mouse or key, get past this line;
                         // SetActiveCell updates the fields and raises the events by itself.
                         if (impl->quiet || impl->headerPress) return;
                         impl->activeCol = cur.isValid() ? cur.column() + 1 : 0;
                         impl->activeRow = cur.isValid() ? cur.row() + 1 : 0;
                         impl->RaiseSelection();
                     });
    auto* watchH = new HeaderPressWatch;
    watchH->setParent(&impl->guard);
    watchH->flag = &impl->headerPress;
    // Qt delivers a header's mouse events to its viewport, so the filter has to sit there and not
    // on the header.
    hh->viewport()->installEventFilter(watchH);
    vh->viewport()->installEventFilter(watchH);
    QObject::connect(hh, &QHeaderView::sectionPressed, &impl->guard, [this, impl](int section) {
        // Needed although SetSelectable controls clickability: in list style the column header
        // stays clickable for its double click even when columns may not be selected.
        if (!impl->selCols) return;
        SetActiveCell(section + 1, 0);
    });
    QObject::connect(vh, &QHeaderView::sectionPressed, &impl->guard, [this, impl](int section) {
        if (!impl->selRows) return;
        SetActiveCell(0, section + 1);
    });
    QObject::connect(hh, &QHeaderView::sectionDoubleClicked, &impl->guard,
                     [impl](int section) { impl->OfferColumnChoice(section + 1); });
    QObject::connect(view, &QWidget::customContextMenuRequested, &impl->guard, [this, impl](const QPoint& p) {
        // A popup code of 0 means no menu, whatever enablePopup says.
        if (!impl->enablePopup || impl->popupCode == 0) return;
        std::string cmd = kit::ViewMenuChoice(*this, false, impl->popupCode, impl->view->viewport()->mapToGlobal(p));
        if (cmd.empty()) return;
        try {
            ExecMenuCommand(cmd);
        } catch (const Failure& f) {
            kit::ReportUserError(f);
        }
    });
    // Repeats the defaults of the fields, here to bring the view's selection mode and both headers
    // into line with them.
    SetSelectable(true, true, false);
}

KxSpread::~KxSpread() {
    // The view may outlive this object when Qt deletes it later: give it no model to ask.
    if (Widget()) mImpl->view->setModel(nullptr);
    delete mImpl->model;
}

int32_t KxSpread::NrCols() const { return mImpl->nrCols; }

void KxSpread::SetNrCols(int32_t n) {
    mImpl->Reset([&] {
        mImpl->ResizeCols(n);
        if (n <= 0) mImpl->layoutCursor = 0;
    });
}

int32_t KxSpread::NrRows() const { return mImpl->nrRows; }

void KxSpread::SetNrRows(int32_t n) {
    mImpl->Reset([&] {
        mImpl->ResizeRows(n);
        // With the rows gone the layout starts over: after SetNrRows(0), AddColumn describes
        // column 1 again instead of appending.
        if (n <= 0) mImpl->layoutCursor = 0;
    });
}

Variant KxSpread::Cell(int32_t col, int32_t row) const {
    if (col < 1 || col > mImpl->nrCols || row < 1 || row > mImpl->nrRows) return Variant();
    return mImpl->store.Cell(col, row);
}

// Meant for values set by code: a cell outside the table fails, and the CellChanged callback stays
// silent. The view hears of it with the next batch.
void KxSpread::SetCell(int32_t col, int32_t row, const Variant& v) {
    mImpl->CheckCell(col, row);
    mImpl->store.SetCell(col, row, v);
    mImpl->model->CellChanged(col, row);
}

// Writes count values downwards from firstRow and leaves out those past the last row: with 10
// rows, firstRow 8 and count 5, rows 8 to 10 take the first three values. A start below the table
// returns without a failure.
void KxSpread::SetColumnCells(int32_t col, int32_t firstRow, const double* values, int32_t count) {
    const int32_t last = std::min(firstRow + count - 1, mImpl->nrRows);
    if (count <= 0 || firstRow > last) return;
    mImpl->CheckCell(col, firstRow);
    SheetColumn& column = mImpl->store.mColumns[static_cast<size_t>(col - 1)];
    if (column.Size() < static_cast<size_t>(last)) {
        // Room for the whole table at once, so a column filled in several blocks is not moved in
        // memory for each.
        if (column.Size() == 0) column.Reserve(static_cast<size_t>(mImpl->store.mRows));
        column.Resize(static_cast<size_t>(last));
    }
    for (int32_t r = firstRow; r <= last; ++r) column.SetNumber(static_cast<size_t>(r - 1), values[r - firstRow]);
    // The first and last cell are enough, as the model collects the rectangle between them.
    mImpl->model->CellChanged(col, firstRow);
    mImpl->model->CellChanged(col, last);
}

std::string KxSpread::CellText(int32_t col, int32_t row) const { return mImpl->Text(col, row); }

// Hands out the column's own descriptor, not a copy. A range changed through it would not reach
// the parsed specs; SetColRange updates both.
ParamDescPtr KxSpread::ColParam(int32_t col) const {
    mImpl->CheckCol(col);
    return mImpl->cols[static_cast<size_t>(col - 1)];
}

void KxSpread::SetColParam(int32_t col, ParamDescPtr desc) {
    mImpl->CheckCol(col);
    // Layouts set every column again at each change; an unchanged one costs no header update.
    const ParamDescPtr& now = mImpl->cols[static_cast<size_t>(col - 1)];
    if (desc && now && *now == *desc) return;
    // The copy keeps the column independent of later changes to the caller's descriptor. A null
    // one makes it a plain column.
    mImpl->SetDesc(col, desc ? desc->Clone() : nullptr);
    mImpl->model->ColumnChanged(col);
}

ParamDescListPtr KxSpread::ColParams() const {
    auto list = std::make_shared<ParamDescList>();
    for (const auto& d : mImpl->cols) list->Add(d);
    return list;
}

void KxSpread::SetColRange(int32_t col, const std::string& range) {
    mImpl->CheckCol(col);
    // Parsed before anything is altered, so a range that fails leaves the descriptor and the spec
    // in agreement.
    auto spec = kit::ParseRangeOrFail(range);
    mImpl->cols[static_cast<size_t>(col - 1)]->SetRange(range);
    mImpl->specs[static_cast<size_t>(col - 1)] = std::move(spec);
    mImpl->model->ColumnChanged(col);
}

void KxSpread::SetColOutFormat(int32_t col, const std::string& format) {
    mImpl->CheckCol(col);
    mImpl->cols[static_cast<size_t>(col - 1)]->SetOutFormat(format);
    mImpl->model->ColumnChanged(col);
}

// Twips become pixels; 0 or less restores the default width.
void KxSpread::SetColWidth(int32_t col, int32_t twips) {
    mImpl->CheckCol(col);
    mImpl->view->setColumnWidth(col - 1, twips > 0 ? PixelsFromTwips(twips) : kDefaultColWidthPx);
}

int32_t KxSpread::ActiveCol() const { return mImpl->activeCol; }
int32_t KxSpread::ActiveRow() const { return mImpl->activeRow; }

// Makes a cell active, or a whole column or row when the other index is 0; two zeros mean none.
// The events are raised for calls from code too, even if nothing has changed: SetActiveCell(3, 0)
// reports column 3 and row 0.
void KxSpread::SetActiveCell(int32_t col, int32_t row) {
    if (col < 0 || col > mImpl->nrCols || row < 0 || row > mImpl->nrRows)
        kit::KitFail("OutsideGrid", "(" + std::to_string(col) + ", " + std::to_string(row) + ")");
    mImpl->activeCol = col;
    mImpl->activeRow = row;
    mImpl->SetCurrentQuiet();
    // Selecting a column or row also moves the view's current cell, which must not overwrite the
    // active cell just set.
    ++mImpl->quiet;
    if (col >= 1 && row == 0 && mImpl->nrRows > 0) mImpl->view->selectColumn(col - 1);
    if (row >= 1 && col == 0 && mImpl->nrCols > 0) mImpl->view->selectRow(row - 1);
    --mImpl->quiet;
    mImpl->RaiseSelection();
}

// Removes columns, rows, descriptors and the offered choices, whereas Clear empties the cells and
// keeps the layout.
void KxSpread::ClearAll() {
    mImpl->Reset([&] {
        // Set first because ResizeCols passes nrRows on to the store.
        mImpl->nrRows = 0;
        mImpl->ResizeCols(0);
        mImpl->store.SetSize(0, 0);
        mImpl->choices.clear();
        mImpl->layoutCursor = 0;
        mImpl->activeCol = mImpl->activeRow = 0;
    });
}

// In a table without rows, columns that exist but are not yet described are filled in first. After
// SetNrCols(3) on an empty table, the first three calls describe columns 1 to 3 and the fourth
// appends column 4. Once there are rows, each call appends. Returns the column described.
int32_t KxSpread::AddColumn(ParamDescPtr desc, int32_t widthTwips) {
    int32_t col = 0;
    ParamDescPtr copy = desc ? desc->Clone() : nullptr;
    // The result is dropped; the call is there to fail early. Inside the reset a failure would
    // leave the model reset open and quiet raised.
    kit::ParseRangeOrFail(copy ? copy->Range() : std::string());
    mImpl->Reset([&] {
        if (mImpl->nrRows == 0 && mImpl->layoutCursor < mImpl->nrCols) {
            col = ++mImpl->layoutCursor;
        } else {
            mImpl->ResizeCols(mImpl->nrCols + 1);
            col = mImpl->nrCols;
            mImpl->layoutCursor = col;
        }
        mImpl->SetDesc(col, copy);
        // A reused column may still be in general form, which cutting the rows to 0 does not undo.
        mImpl->store.mColumns[static_cast<size_t>(col - 1)].Clear();
    });
    // Only after the reset does the view know of an appended column and accept a width for it.
    mImpl->view->setColumnWidth(col - 1, widthTwips > 0 ? PixelsFromTwips(widthTwips) : kDefaultColWidthPx);
    return col;
}

// The new column takes position col and the rest move right. A position outside the table appends
// instead, by way of AddColumn and its rules.
void KxSpread::InsertColumn(ParamDescPtr desc, int32_t col) {
    ParamDescPtr copy = desc ? desc->Clone() : nullptr;
    kit::ParseRangeOrFail(copy ? copy->Range() : std::string());
    if (col < 1 || col > mImpl->nrCols) {
        AddParamColumn(copy);
        return;
    }
    std::vector<int> widths;
    // The view keeps widths by position, not by column, so they are noted here and put back
    // shifted. Widths 50, 60, 70 with an insert at 2 become 50, 80, 60, 70, the 80 being the
    // default.
    for (int32_t c = 1; c <= mImpl->nrCols; ++c) widths.push_back(mImpl->view->columnWidth(c - 1));
    mImpl->Reset([&] {
        auto at = static_cast<size_t>(col - 1);
        mImpl->cols.insert(mImpl->cols.begin() + static_cast<std::ptrdiff_t>(at), PlainColumn());
        mImpl->specs.insert(mImpl->specs.begin() + static_cast<std::ptrdiff_t>(at), kit::RangeSpec());
        mImpl->store.mColumns.insert(mImpl->store.mColumns.begin() + static_cast<std::ptrdiff_t>(at),
                                     SheetColumn());
        // Counted by hand because ResizeCols would add the column at the right end.
        ++mImpl->store.mCols;
        ++mImpl->nrCols;
        mImpl->SetDesc(col, copy);
        // The active cell moves along with its column.
        if (mImpl->activeCol >= col) ++mImpl->activeCol;
    });
    widths.insert(widths.begin() + (col - 1), kDefaultColWidthPx);
    for (size_t c = 0; c < widths.size(); ++c) mImpl->view->setColumnWidth(static_cast<int>(c), widths[c]);
}

void KxSpread::DeleteColumn(int32_t col) {
    mImpl->CheckCol(col);
    std::vector<int> widths;
    for (int32_t c = 1; c <= mImpl->nrCols; ++c) widths.push_back(mImpl->view->columnWidth(c - 1));
    mImpl->Reset([&] {
        auto at = static_cast<std::ptrdiff_t>(col - 1);
        mImpl->cols.erase(mImpl->cols.begin() + at);
        mImpl->specs.erase(mImpl->specs.begin() + at);
        mImpl->store.mColumns.erase(mImpl->store.mColumns.begin() + at);
        --mImpl->store.mCols;
        --mImpl->nrCols;
        // The cursor must not point past the last column, or AddColumn would append too early
        // later on.
        mImpl->layoutCursor = std::min(mImpl->layoutCursor, mImpl->nrCols);
        mImpl->activeCol = 0;
    });
    widths.erase(widths.begin() + (col - 1));
    for (size_t c = 0; c < widths.size(); ++c) mImpl->view->setColumnWidth(static_cast<int>(c), widths[c]);
}

// A row outside the table, 0 for no active row included, means appending. The new row becomes
// active, in column 1 if no column was, and no event is raised here.
void KxSpread::InsertRow(int32_t row) {
    if (row < 1 || row > mImpl->nrRows) row = mImpl->nrRows + 1;
    ++mImpl->quiet;
    mImpl->model->BeginInsertRow(row - 1);
    // A column that ends above the new row needs no shift, as its missing cells read as empty
    // anyway. With 3 stored cells, an insert at row 2 moves cells 2 and 3 down, while one at row 5
    // leaves them alone.
    for (auto& c : mImpl->store.mColumns)
        if (c.Size() >= static_cast<size_t>(row)) c.InsertEmpty(static_cast<size_t>(row - 1));
    // Both counts must change between the begin and end calls, since Qt compares the model with
    // what was announced.
    ++mImpl->store.mRows;
    ++mImpl->nrRows;
    mImpl->model->EndInsertRow();
    --mImpl->quiet;
    mImpl->activeRow = row;
    if (mImpl->activeCol < 1 && mImpl->nrCols > 0) mImpl->activeCol = 1;
    mImpl->SetCurrentQuiet();
}

// Takes the row out of the columns that reach it and leaves no row active. As with InsertRow,
// telling the owner is up to the caller.
void KxSpread::DeleteRow(int32_t row) {
    mImpl->CheckRow(row);
    ++mImpl->quiet;
    mImpl->model->BeginRemoveRow(row - 1);
    for (auto& c : mImpl->store.mColumns)
        if (c.Size() >= static_cast<size_t>(row)) c.Erase(static_cast<size_t>(row - 1));
    --mImpl->store.mRows;
    --mImpl->nrRows;
    mImpl->model->EndRemoveRow();
    --mImpl->quiet;
    mImpl->activeRow = 0;
    mImpl->SetCurrentQuiet();
}

// Starts a new list of choices: call this first, then AddColumnChoice for each parameter. Columns
// already laid out are not touched.
void KxSpread::BeginColumnChoice() { mImpl->choices.clear(); }

// Keeps the descriptor itself; the copy is made when a column takes it. Null is ignored.
void KxSpread::AddColumnChoice(ParamDescPtr desc) {
    if (desc) mImpl->choices.push_back(std::move(desc));
}

void KxSpread::AddParamColumn(ParamDescPtr desc) { AddColumn(std::move(desc), 0); }

ParamDescListPtr KxSpread::ColumnChoices() const {
    auto list = std::make_shared<ParamDescList>();
    for (const auto& d : mImpl->choices) list->Add(d);
    return list;
}

// Gives the column the offered parameter with that key and leaves its cells as they are. A key
// that is not offered, or that another column has, fails before anything changes; choosing the
// column's own key again is allowed.
void KxSpread::ChooseColumnParam(int32_t col, const std::string& key) {
    mImpl->CheckCol(col);
    ParamDescPtr found;
    // Runs to the end, so of two choices with the same key the later one wins.
    for (const auto& d : mImpl->choices)
        if (KeyEquals(d->Key(), key)) found = d;
    if (!found) kit::KitFail("NoColumn", "\"" + key + "\" is not offered as a column");
    for (int32_t c = 1; c <= mImpl->nrCols; ++c)
        if (c != col && KeyEquals(mImpl->cols[static_cast<size_t>(c - 1)]->Key(), key))
            kit::KitFail("NoColumn", "\"" + key + "\" is already column " + std::to_string(c));
    mImpl->SetDesc(col, found->Clone());
    mImpl->model->ColumnChanged(col);
    // Row 0 tells the handler that the column as a whole has changed.
    if (CellChanged) CellChanged(col, 0);
}

// Fills the cells below the given one to the last row, with its value or, with increment, by
// carrying on the step from the cell above it. 1 above 1.25 gives a step of 0.25 and goes on with
// 1.5, 1.75 and 2. An index of -1 means the active one.
void KxSpread::FillDown(int32_t col, int32_t row, bool increment) {
    if (col == -1) col = mImpl->activeCol;
    if (row == -1) row = mImpl->activeRow;
    if (col < 1 || row < 1) kit::KitFail("NoActiveCell", "fill down");
    mImpl->CheckCell(col, row);
    const Variant first = mImpl->store.Cell(col, row);
    double base = 0, step = 0;
    int decimals = 0;
    if (increment) {
        double above;
        Variant up = mImpl->store.Cell(col, row - 1);
        // Texts that read as numbers count as well. Bool is ruled out by hand because IsNumber
        // accepts it.
        auto number = [](const Variant& v, double& out) {
            if (v.IsNumber() && v.Type() != ax::VarType::Bool) {
                out = v.ToDouble();
                return true;
            }
            return v.Type() == ax::VarType::Text && kit::ReadNumber(v.ToText(), out);
        };
        // Fails before any cell is written. For row 1 the read above asked for row 0, which
        // SheetData::Cell gives as empty.
        if (row < 2 || !number(first, base) || !number(up, above))
            kit::KitFail("FillDownStep", "column " + std::to_string(col) + ", row " + std::to_string(row));
        // Continue in the decimals the user typed, so 0.1 steps do not drift to 0.30000000000000004.
        auto decimalsOf = [](double v) {
            std::string t = ax::FormatShortest(v);
            // Exponent notation shows no plain count of decimals, so 12 are kept.
            if (t.find_first_of("eE") != std::string::npos) return 12;
            size_t dot = t.find('.');
            return dot == std::string::npos ? 0 : static_cast<int>(t.size() - dot - 1);
        };
        // The finer of the two cells decides: 1.25 and 1.5 give 2 decimals, hence a scale of 100.
        decimals = std::max(decimalsOf(base), decimalsOf(above));
        step = base - above;
    }
    double scale = std::pow(10.0, decimals);
    for (int32_t r = row + 1; r <= mImpl->nrRows; ++r) {
        if (increment) {
            // Reckoned from the base each time, not from the previous cell, so rounding errors do
            // not add up down the column.
            double v = base + (r - row) * step;
            mImpl->store.SetCell(col, r, std::round(v * scale) / scale);
        } else {
            mImpl->store.SetCell(col, r, first);
        }
    }
    if (mImpl->nrRows > row) mImpl->model->ColumnChanged(col);
}

// Besides the column choice, list style is what lets ExecMenuCommand insert and delete rows.
bool KxSpread::ListStyle() const { return mImpl->listStyle; }
void KxSpread::SetListStyle(bool v) {
    mImpl->listStyle = v;
    // The header offers the column choice by a double click in list style.
    mImpl->view->horizontalHeader()->setSectionsClickable(mImpl->selCols || v);
}

// Checks each cell until one fails, whether or not validation is being shown. A table without
// cells is valid.
bool KxSpread::IsValid() const {
    for (int32_t c = 1; c <= mImpl->nrCols; ++c)
        for (int32_t r = 1; r <= mImpl->nrRows; ++r)
            if (!mImpl->CellValid(c, r)) return false;
    return true;
}

// A cell outside the table counts as valid and does not fail.
bool KxSpread::CellValid(int32_t col, int32_t row) const {
    if (col < 1 || col > mImpl->nrCols || row < 1 || row > mImpl->nrRows) return true;
    return mImpl->CellValid(col, row);
}

int32_t KxSpread::PopupCode() const { return mImpl->popupCode; }
void KxSpread::SetPopupCode(int32_t code) { mImpl->popupCode = code; }
void KxSpread::SetEnablePopup(bool v) { mImpl->enablePopup = v; }
bool KxSpread::EnablePopup() const { return mImpl->enablePopup; }
void KxSpread::SetRowCaptionsVisible(bool v) { mImpl->view->verticalHeader()->setVisible(v); }

// A size of 0 or less keeps the present one. The caption weight is read first and applied again at
// the end, as SetCaptionBold builds the caption font from the view's new font.
void KxSpread::SetFont(const std::string& family, double pointSize) {
    const bool bold = CaptionBold();
    QFont font = kit::DesignFont(family, pointSize > 0 ? pointSize : mImpl->view->font().pointSizeF());
    mImpl->view->setFont(font);
    // Rows as high as the font needs; headers keep their own weight.
    mImpl->view->verticalHeader()->setDefaultSectionSize(QFontMetrics(font).height() + 6);
    SetCaptionBold(bold);
}

std::string KxSpread::FontName() const { return kit::S(mImpl->view->font().family()); }

void KxSpread::SetCaptionBold(bool bold) {
    QFont f = mImpl->view->font();
    f.setBold(bold);
    mImpl->captionFont = f;
    // The headers get the font for their own measuring, while their painting asks the model, which
    // reads captionFont.
    for (QHeaderView* h : {mImpl->view->horizontalHeader(), mImpl->view->verticalHeader()}) h->setFont(f);
    const int cols = mImpl->model->columnCount(QModelIndex()), rows = mImpl->model->rowCount(QModelIndex());
    if (cols > 0) emit mImpl->model->headerDataChanged(Qt::Horizontal, 0, cols - 1);
    if (rows > 0) emit mImpl->model->headerDataChanged(Qt::Vertical, 0, rows - 1);
}

bool KxSpread::CaptionBold() const { return mImpl->captionFont && mImpl->captionFont->bold(); }

void KxSpread::SetCaptionColor(int32_t bgr) {
    const auto c = kit::ColorFromBgr(bgr);
    for (QHeaderView* h : {mImpl->view->horizontalHeader(), mImpl->view->verticalHeader()}) {
        QPalette p = h->palette();
        // A value that yields no colour brings back the application's button colour.
        p.setColor(QPalette::Button, c ? *c : QApplication::palette().color(QPalette::Button));
        h->setPalette(p);
    }
}

// Needs no table. Gives -1 for a value that stands for no colour.
int32_t KxSpread::ColorOf(int32_t bgr) {
    kit::EnsureApplication();
    const auto c = kit::ColorFromBgr(bgr);
    return c ? kit::BgrOf(*c) : -1;
}

int32_t KxSpread::CaptionColor() const {
    return kit::BgrOf(mImpl->view->horizontalHeader()->palette().color(QPalette::Button));
}

void KxSpread::SetSelectable(bool cols, bool rows, bool multiRow) {
    mImpl->selCols = cols;
    mImpl->selRows = rows;
    mImpl->multiRow = multiRow;
    // Extended selection lets the user mark several ranges; CopyToClipboard then takes the
    // rectangle around them.
    mImpl->view->setSelectionMode(multiRow ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    mImpl->view->horizontalHeader()->setSectionsClickable(cols || mImpl->listStyle);
    mImpl->view->verticalHeader()->setSectionsClickable(rows);
}

void KxSpread::SetValidation(bool on) {
    mImpl->validation = on;
    mImpl->view->viewport()->update();
}

void KxSpread::Clear() {
    mImpl->Reset([&] {
        for (auto& c : mImpl->store.mColumns) c.Clear();
    });
}

// Direct access to the store. The view is not told of writes made this way; passing the same
// object to SetViewData afterwards shows them.
SheetData& KxSpread::Data() { return mImpl->store; }

void KxSpread::SetViewData(const SheetData& data) {
    mImpl->Reset([&] {
        // The caller may hand in the table's own store, changed through Data(); then there is
        // nothing to copy.
        if (&data != &mImpl->store) mImpl->store = data;
        int32_t rows = mImpl->store.NrRows();
        // Columns already described stay even if the data has fewer; they just show empty cells.
        // Extra data columns get plain descriptors.
        int32_t cols = std::max(static_cast<int32_t>(mImpl->cols.size()), mImpl->store.NrCols());
        // Must come before ResizeCols, which cuts the store to nrRows: with the old, smaller count
        // the new data would lose its lower rows.
        mImpl->nrRows = rows;
        mImpl->ResizeCols(cols);
    });
}

// Runs a menu command and then tells the owner what changed, which the methods it calls do not do.
// In CellChanged, column 0 means a whole row. Copy and Save go to the owner's callbacks when these
// are set, and an unknown command fails.
void KxSpread::ExecMenuCommand(const std::string& command) {
    using kit::Is;
    if ((Is(command, "InsertRow") || Is(command, "DeleteRow")) && !mImpl->listStyle)
        kit::KitFail("RowsFixed", "\"" + command + "\" on \"" + Name() + "\"");
    if (Is(command, "InsertRow")) {
        InsertRow(mImpl->activeRow);
        // InsertRow has made the new row active, so activeRow names it even when it was appended.
        if (CellChanged) CellChanged(0, mImpl->activeRow);
    } else if (Is(command, "DeleteRow")) {
        if (mImpl->activeRow < 1) kit::KitFail("NoActiveCell", "delete row");
        // Kept for the event, because DeleteRow sets activeRow to 0.
        int32_t row = mImpl->activeRow;
        DeleteRow(row);
        if (CellChanged) CellChanged(0, row);
        if (RowSelChanged) RowSelChanged(0);
    } else if (Is(command, "FillDown") || Is(command, "FillDownInc")) {
        FillDown(-1, -1, Is(command, "FillDownInc"));
        // One event stands for the whole run and names the first cell filled.
        if (CellChanged) CellChanged(mImpl->activeCol, mImpl->activeRow + 1);
    } else if (Is(command, "Copy")) {
        // Noted before the request goes out: the handler is expected to call RunAction, which
        // looks here for what to do.
        mImpl->pending = "Copy";
        if (ActionRequest)
            ActionRequest();
        else
            RunAction();
    } else if (Is(command, "Save")) {
        if (SaveRequest) {
            SaveRequest();
            return;
        }
        // Nobody answers the request: ask for the file here.
        SaveFileRequest req;
        req.owner = Widget();
        req.title = LanguageService::Instance().Translate("Save File", "Save File");
        // The filter is a list of name and pattern pairs, each part ended by a NUL, with one more
        // NUL closing the list.
        for (const char* part : {"Text (*.txt)", "*.txt", "All Files (*.*)", "*.*"}) {
            req.filter += part;
            req.filter += '\0';
        }
        req.filter += '\0';
        req.file.assign(512, '\0');
        req.flags = ofn::OverwritePrompt | ofn::PathMustExist;
        req.defExt = "txt";
        if (GetSaveFileName(req) != 1) return;
        // The buffer is read up to its first NUL, which gives the chosen path without the padding.
        ErrorService::Instance().CheckError(SaveToFile(std::string(req.file.data())));
    } else if (Is(command, "ShowGraph")) {
        if (ShowGraphRequest) ShowGraphRequest();
    } else {
        kit::KitFail("UnknownCommand", "\"" + command + "\" (table)");
    }
}

void KxSpread::RunAction() {
    std::string action;
    // Emptied before the action runs, so a second call without a new request does nothing.
    action.swap(mImpl->pending);
    if (action == "Copy") mImpl->CopyToClipboard();
}

// Writes the headers and all rows as tab-separated text. Problems come back as an error number, 0
// meaning success, so standard exceptions and Failures do not reach the caller.
int32_t KxSpread::SaveToFile(const std::string& path) {
    try {
        if (path.empty()) kit::KitFail("SaveFailed", "no file name");
        QSaveFile file(Q(path));
        if (!file.open(QIODevice::WriteOnly))
            kit::KitFail("SaveFailed", path + ": " + S(file.errorString()));
        std::string text = mImpl->TableText(1, 1, mImpl->nrCols, mImpl->nrRows);
        // A short write counts as a failure too; leaving without commit keeps an existing file as
        // it was.
        if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()))
            kit::KitFail("SaveFailed", path + ": " + S(file.errorString()));
        // Written to a temporary file and renamed at the end: a failure leaves no half table.
        if (!file.commit()) kit::KitFail("SaveFailed", path + ": " + S(file.errorString()));
        return 0;
    } catch (const Failure& f) {
        return f.Number();
    } catch (const std::exception&) {
        return kit::KitErrorNumber("SaveFailed");
    }
}

void KxSpread::SetProperty(std::string_view name, const Variant& value) {
    using kit::Is;
    if (Is(name, "NrCols")) return SetNrCols(value.ToI4());
    if (Is(name, "NrRows")) return SetNrRows(value.ToI4());
    if (Is(name, "PopupCode")) return SetPopupCode(value.ToI4());
    if (Is(name, "EnablePopup")) return SetEnablePopup(value.ToBool());
    if (Is(name, "ListStyle")) return SetListStyle(value.ToBool());
    Control::SetProperty(name, value);
}

// Drops the callbacks, and with them whatever they have captured. Each place that raises one tests
// it first, so the table goes on working without an owner.
void KxSpread::ReleaseExtender() {
    CellChanged = nullptr;
    ColSelChanged = nullptr;
    RowSelChanged = nullptr;
    ActionRequest = nullptr;
    SaveRequest = nullptr;
    ShowGraphRequest = nullptr;
}

// Shows which value TypeCell would store for this text, without storing it.
Variant KxSpread::InputValue(int32_t col, const std::string& text) const {
    mImpl->CheckCol(col);
    return mImpl->ParseInput(col, text);
}

// Acts as the user's typing does. Text that gives the value already there raises no event, so
// leaving an editor unchanged is not reported as an edit. The value is stored before CellChanged
// is raised, so a handler reading the cell finds the new one.
void KxSpread::TypeCell(int32_t col, int32_t row, const std::string& text) {
    mImpl->CheckCell(col, row);
    Variant v = mImpl->ParseInput(col, text);
    if (v == mImpl->store.Cell(col, row)) return;
    mImpl->store.SetCell(col, row, v);
    mImpl->model->CellChanged(col, row);
    if (CellChanged) CellChanged(col, row);
}

}  // namespace kx
