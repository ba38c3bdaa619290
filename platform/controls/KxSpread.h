#pragma once
// KxSpread: a grid whose columns are described by ParamDesc; cells addressed column first, 1-based.
// Built on a model/view pair: Data() is the cell store (SheetData), whose SetCell writes without
// redrawing; assigning it with SetViewData makes the written cells visible at once.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/controls/Control.h"
#include "platform/framework/ParamDescList.h"

namespace kx {

// One column of a SheetData: its cells down to the last one set. A column of numbers keeps plain
// doubles (8 bytes a cell instead of a Variant's 40); another value turns it into Variants.
class SheetColumn {
public:
    size_t Size() const { return mGeneral ? mValues.size() : mNumbers.size(); }
    void Resize(size_t n);  // new cells are empty
    void Reserve(size_t n);
    void Clear();
    Variant Get(size_t i) const;  // 0-based, i < Size()
    void Set(size_t i, const Variant& value);
    void SetNumber(size_t i, double value);
    void InsertEmpty(size_t i);
    void Erase(size_t i);

private:
    void MakeGeneral();
    bool mGeneral = false;
    std::vector<double> mNumbers;  // while every cell is a double or empty
    std::vector<Variant> mValues;
};

// The cell store of a grid: plain values, no redraw.
class SheetData {
public:
    int32_t NrCols() const { return mCols; }
    int32_t NrRows() const { return mRows; }
    void SetSize(int32_t cols, int32_t rows);
    void SetCell(int32_t col, int32_t row, const Variant& value);  // grows the store when needed
    Variant Cell(int32_t col, int32_t row) const;                  // empty outside

private:
    friend class KxSpread;
    int32_t mCols = 0, mRows = 0;
    std::vector<SheetColumn> mColumns;  // [col][row]
};

class KxSpread : public Control {
public:
    KxSpread(Container* parent, std::string name, int32_t index = -1);
    ~KxSpread() override;

    int32_t NrCols() const;
    void SetNrCols(int32_t n);  // new columns get a plain numeric descriptor
    int32_t NrRows() const;
    void SetNrRows(int32_t n);
    Variant Cell(int32_t col, int32_t row) const;              // empty outside the grid
    void SetCell(int32_t col, int32_t row, const Variant& v);  // Failure outside the grid
    // SetCell(col, firstRow + k, values[k]) for k = 0..count-1, rows beyond the grid left out.
    void SetColumnCells(int32_t col, int32_t firstRow, const double* values, int32_t count);
    std::string CellText(int32_t col, int32_t row) const;      // as shown (column's output format)
    ParamDescPtr ColParam(int32_t col) const;                  // the column's descriptor (shared)
    void SetColParam(int32_t col, ParamDescPtr desc);          // keeps a copy
    ParamDescPtr ColDesc(int32_t col) const { return ColParam(col); }
    ParamDescListPtr ColParams() const;                        // a list of the columns' descriptors
    void SetColRange(int32_t col, const std::string& range);
    void SetColOutFormat(int32_t col, const std::string& format);
    void SetColWidth(int32_t col, int32_t twips);
    int32_t ActiveCol() const;  // current cell; 0 when none
    int32_t ActiveRow() const;
    void SetActiveCell(int32_t col, int32_t row);  // as a user's click: raises ColSelChanged/RowSelChanged

    void ClearAll();  // no columns, no rows, no column choices
    // Returns the new column's index. A table with rows gets the column appended; while it has no
    // rows (after NrRows = 0, NrCols = 0 or ClearAll) the columns are laid out anew from the first:
    // the k-th AddColumn since then takes column k, replacing the column there.
    int32_t AddColumn(ParamDescPtr desc, int32_t widthTwips = 0);
    void InsertColumn(ParamDescPtr desc, int32_t col);  // before col; col <= 0 or > NrCols: append
    void DeleteColumn(int32_t col);
    void InsertRow(int32_t row);  // before row; row <= 0 or > NrRows: append
    void DeleteRow(int32_t row);
    // Parameters offered as columns in list style (a column's header picks among them).
    void BeginColumnChoice();
    void AddColumnChoice(ParamDescPtr desc);
    void AddParamColumn(ParamDescPtr desc);
    ParamDescListPtr ColumnChoices() const;  // the parameters offered, shared
    // As a user would in list style: the column's header picks another offered parameter (one that
    // no other column shows). The cells stay; raises CellChanged(col, 0).
    void ChooseColumnParam(int32_t col, const std::string& key);
    // Copies the cell (col,row) down to the last row; with increment, continues the step of the two
    // cells above. -1 means the active column / row.
    void FillDown(int32_t col = -1, int32_t row = -1, bool increment = false);
    bool ListStyle() const;
    void SetListStyle(bool v);  // True: rows can be added and deleted by the user
    bool IsValid() const;       // every cell satisfies its column's range (choices, intervals, >0, numbers)
    bool CellValid(int32_t col, int32_t row) const;  // the one cell does; true outside the grid

    int32_t PopupCode() const;
    void SetPopupCode(int32_t code);
    void SetEnablePopup(bool v);
    bool EnablePopup() const;
    void SetRowCaptionsVisible(bool v);
    // Designed looks: the font of cells and captions (size 0 keeps it), bold captions, and the
    // captions' colour (0x00BBGGRR or a system colour such as the button face, 0x8000000F).
    void SetFont(const std::string& family, double pointSize = 0);
    std::string FontName() const;
    void SetCaptionBold(bool bold);
    bool CaptionBold() const;
    void SetCaptionColor(int32_t bgr);
    int32_t CaptionColor() const;  // as 0x00BBGGRR
    static int32_t ColorOf(int32_t bgr);  // a colour as the screen shows it (system colours resolved)
    void SetSelectable(bool cols, bool rows, bool multiRow);
    void SetValidation(bool on);

    void Clear();  // every cell empty, layout kept
    SheetData& Data();
    void SetViewData(const SheetData& data);  // makes the written cells visible
    void ExecMenuCommand(const std::string& command);  // Failure for an unknown command
    void RunAction();  // carries out the action announced by ActionRequest
    int32_t SaveToFile(const std::string& path);  // tab-separated text; 0 or an error number

    void SetProperty(std::string_view name, const Variant& value) override;
    bool HasReleaseExtender() const override { return true; }
    void ReleaseExtender() override;

    // As a user would: type into a cell (validated, raises CellChanged).
    void TypeCell(int32_t col, int32_t row, const std::string& text);
    // The value that typing the text into a cell of the column gives (what TypeCell stores).
    Variant InputValue(int32_t col, const std::string& text) const;

    std::function<void(int32_t col, int32_t row)> CellChanged;
    std::function<void(int32_t col)> ColSelChanged;
    std::function<void(int32_t flag)> RowSelChanged;
    std::function<void()> ActionRequest;
    std::function<void()> SaveRequest;
    std::function<void()> ShowGraphRequest;

    struct Impl;  // opaque outside the kit

private:
    std::unique_ptr<Impl> mImpl;
};

}  // namespace kx
