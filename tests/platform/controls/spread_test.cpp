// The grid on a real QTableView (offscreen): layouts, editing, validity, file and view data.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QTableView>
#include <QTemporaryDir>

#include <cmath>

#include "platform/controls/Container.h"
#include "platform/controls/KxSpread.h"
#include "tests/support/UserInput.h"
#include "platform/controls/MenuCommands.h"
#include "platform/framework/ErrorService.h"

using namespace kx;

namespace {

ParamDescPtr Desc(const std::string& key, int32_t dataType, const std::string& caption, const std::string& unit,
                  const std::string& format, const std::string& range) {
    return std::make_shared<ParamDesc>(key, dataType, caption, unit,
                                       dataType == DataType::Text ? ControlType::Choice : ControlType::Number, format,
                                       range, "", true, false, false);
}

struct SpreadFixture : ::testing::Test {
    UserControl form{"Test#Form", "UCTest"};
    KxSpread* grid = form.Add<KxSpread>("KxSScan");
    std::vector<std::pair<int32_t, int32_t>> cellEvents;
    std::vector<int32_t> colEvents, rowEvents;

    void SetUp() override {
        grid->CellChanged = [this](int32_t c, int32_t r) { cellEvents.emplace_back(c, r); };
        grid->ColSelChanged = [this](int32_t c) { colEvents.push_back(c); };
        grid->RowSelChanged = [this](int32_t f) { rowEvents.push_back(f); };
    }
    void TearDown() override {
        menu::HostMenu = nullptr;
        menu::ScriptedViewMenu = nullptr;
    }
    QTableView* View() const { return static_cast<QTableView*>(grid->Widget()); }
    QString Shown(int32_t c, int32_t r) const {
        return View()->model()->index(r - 1, c - 1).data().toString();
    }
    // The equidistant entry row: parameter choice, start, end, step.
    void EquidistantLayout() {
        grid->ClearAll();
        EXPECT_EQ(grid->AddColumn(Desc("Scan Parameter", DataType::Text, "Scan Parameter", "", "", "{ExWl;EmWl;Voltage}"), 2000), 1);
        for (const char* key : {"ScanStart", "ScanEnd", "ScanStep"})
            grid->AddColumn(Desc(key, DataType::Double, key, "", "", ">0"), 1000);
        grid->SetNrRows(1);
        grid->SetCell(1, 1, "ExWl");
        grid->SetCell(2, 1, 370.0);
        grid->SetCell(3, 1, 600.0);
        grid->SetCell(4, 1, 10.0);
    }
    // A flexible list: one ExWl column, rows of values.
    void FlexibleLayout(const std::vector<double>& values) {
        grid->ClearAll();
        grid->SetListStyle(true);
        grid->BeginColumnChoice();
        grid->AddColumnChoice(Desc("ExWl", DataType::Double, "Ex.WL", "nm", "0.0", "[200;800]"));
        grid->AddColumnChoice(Desc("EmWl", DataType::Double, "Em.WL", "nm", "0.0", "[200;800]"));
        grid->AddColumnChoice(Desc("IntTime", DataType::Double, "Int.Time", "s", "0.00", ""));
        grid->AddParamColumn(grid->ColumnChoices()->Item(1));
        grid->SetNrRows(static_cast<int32_t>(values.size()));
        for (size_t r = 0; r < values.size(); ++r) grid->SetCell(1, static_cast<int32_t>(r + 1), values[r]);
    }
    std::vector<Variant> Column(int32_t c) const {
        std::vector<Variant> out;
        for (int32_t r = 1; r <= grid->NrRows(); ++r) out.push_back(grid->Cell(c, r));
        return out;
    }
};

TEST_F(SpreadFixture, ColumnDescriptorsGiveHeadersTextsAndValidity) {
    EquidistantLayout();
    EXPECT_EQ(grid->NrCols(), 4);
    EXPECT_EQ(View()->model()->headerData(0, Qt::Horizontal).toString(), "Scan Parameter");
    EXPECT_EQ(View()->columnWidth(0), 2000 / 15);
    EXPECT_TRUE(grid->IsValid());
    grid->SetColOutFormat(2, "0.0");
    EXPECT_EQ(grid->CellText(2, 1), "370.0");
    EXPECT_EQ(Shown(2, 1), "370.0");
    EXPECT_EQ(grid->CellText(4, 1), "10");
    EXPECT_EQ(grid->CellText(9, 9), "");
    EXPECT_TRUE(grid->Cell(9, 9).IsEmpty());
    EXPECT_THROW(grid->SetCell(5, 1, 1.0), Failure);
    EXPECT_TRUE(cellEvents.empty()) << "programmatic writes raise no events";

    struct Case {
        int32_t col;
        Variant value;
        bool valid;
    };
    for (const Case& c : {Case{4, 0.0, false}, Case{4, Variant(), false}, Case{4, "ten", false},
                          Case{1, "EmWl", true}, Case{1, "Temp", false}, Case{3, 1e9, true}}) {
        EquidistantLayout();
        grid->SetCell(c.col, 1, c.value);
        EXPECT_EQ(grid->IsValid(), c.valid) << "column " << c.col << " with " << c.value.ToText();
    }
    grid->SetCell(2, 1, 700.0);
    grid->SetColRange(2, "[200;650]");
    EXPECT_FALSE(grid->IsValid()) << "a new range applies to the values present";
    EXPECT_EQ(grid->ColParam(2)->Range(), "[200;650]");
    EXPECT_THROW(grid->SetColRange(2, "200-650"), Failure);
}

TEST_F(SpreadFixture, AddColumnLaysATableWithoutRowsOutFromTheFirstColumn) {
    // The result table's first layout, then a later one over it.
    grid->Clear();
    grid->SetNrCols(0);
    EXPECT_EQ(grid->AddColumn(Desc("ExWl", DataType::Double, "WL", "nm", "0.0", ""), 1300), 1);
    grid->SetNrCols(4);
    grid->SetNrRows(3);
    grid->SetNrRows(0);
    EXPECT_EQ(grid->AddColumn(Desc("WL", DataType::Double, "WL", "nm", "0.0", ""), 1300), 1);
    grid->SetNrCols(3);
    EXPECT_EQ(grid->ColParam(1)->Key(), "WL");
    grid->SetNrRows(2);
    // With rows the column is appended: a sample's column during a run.
    EXPECT_EQ(grid->AddColumn(Desc("IntR1", DataType::Double, "Int", "", "", ""), 1300), 4);
    EXPECT_EQ(grid->NrCols(), 4);
    EXPECT_EQ(grid->ColParam(1)->Key(), "WL");
    EXPECT_TRUE(grid->Cell(4, 2).IsEmpty());
    // The descriptor is the grid's own copy.
    auto d = Desc("X", DataType::Double, "X", "", "", "");
    grid->SetColParam(2, d);
    d->SetKey("Y");
    EXPECT_EQ(grid->ColParam(2)->Key(), "X");
    EXPECT_EQ(grid->ColParams()->Item(2), grid->ColParam(2)) << "the list shares the column's descriptor";
}

TEST_F(SpreadFixture, RowsAndColumnsAreInsertedAndDeletedInPlace) {
    FlexibleLayout({350, 360, 370});
    grid->InsertRow(2);
    EXPECT_EQ(Column(1), (std::vector<Variant>{350.0, Variant(), 360.0, 370.0}));
    grid->InsertRow(0);  // no row: append
    EXPECT_EQ(grid->NrRows(), 5);
    grid->DeleteRow(2);
    grid->DeleteRow(4);
    EXPECT_EQ(Column(1), (std::vector<Variant>{350.0, 360.0, 370.0}));
    EXPECT_THROW(grid->DeleteRow(4), Failure);

    grid->InsertColumn(grid->ColumnChoices()->Item(3), 1);  // before column 1
    grid->InsertColumn(grid->ColumnChoices()->Item(2), 0);  // no column: append
    EXPECT_EQ(grid->ColParams()->Item(1)->Key(), "IntTime");
    EXPECT_EQ(grid->ColParams()->Item(2)->Key(), "ExWl");
    EXPECT_EQ(grid->ColParams()->Item(3)->Key(), "EmWl");
    EXPECT_EQ(Column(2), (std::vector<Variant>{350.0, 360.0, 370.0}));
    EXPECT_EQ(grid->ColParams()->IndexOf("emwl"), 3);
    grid->DeleteColumn(1);
    EXPECT_EQ(grid->ColParam(1)->Key(), "ExWl");
    EXPECT_THROW(grid->DeleteColumn(3), Failure);
    EXPECT_TRUE(cellEvents.empty() && colEvents.empty() && rowEvents.empty())
        << "layout changes by the program raise no events";
}

// Columns keep only the cells set so far; one filled deeper than another must still shift,
// clear and regrow as if every cell were there.
TEST_F(SpreadFixture, ColumnsFilledToDifferentDepthsBehaveAsFullOnes) {
    FlexibleLayout({350, 360, 370});
    grid->InsertColumn(grid->ColumnChoices()->Item(2), 0);
    grid->SetCell(2, 1, 450.0);  // column 2 holds only its first cell
    const Variant e;
    grid->InsertRow(2);
    EXPECT_EQ(Column(1), (std::vector<Variant>{350.0, e, 360.0, 370.0}));
    EXPECT_EQ(Column(2), (std::vector<Variant>{450.0, e, e, e}));
    grid->SetCell(2, 4, 480.0);
    grid->DeleteRow(1);
    EXPECT_EQ(Column(1), (std::vector<Variant>{e, 360.0, 370.0}));
    EXPECT_EQ(Column(2), (std::vector<Variant>{e, e, 480.0}));
    grid->SetNrRows(1);
    grid->SetNrRows(3);
    EXPECT_EQ(Column(1), (std::vector<Variant>{e, e, e})) << "cells dropped by a smaller table do not come back";
    EXPECT_EQ(Column(2), (std::vector<Variant>{e, e, e}));
    SheetData& data = grid->Data();
    data.SetCell(1, 5, 1.0);
    grid->SetViewData(data);
    EXPECT_EQ(grid->NrRows(), 5);
    EXPECT_EQ(grid->Cell(2, 5), e);
    EXPECT_EQ(Shown(2, 5), "");
}

TEST_F(SpreadFixture, ListStyleHeaderChoosesAmongTheOfferedParameters) {
    FlexibleLayout({350, 360});
    grid->InsertColumn(grid->ColumnChoices()->Item(2), 0);
    grid->ChooseColumnParam(2, "inttime");
    EXPECT_EQ(grid->ColParam(2)->Key(), "IntTime");
    EXPECT_EQ(View()->model()->headerData(1, Qt::Horizontal).toString(), "Int.Time [s]");
    EXPECT_THROW(grid->ChooseColumnParam(2, "ExWl"), Failure) << "already column 1";
    EXPECT_THROW(grid->ChooseColumnParam(2, "Temp"), Failure) << "not offered";
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{2, 0}}), cellEvents);
    grid->ClearAll();
    EXPECT_EQ(grid->ColumnChoices()->Count(), 0);
}

TEST_F(SpreadFixture, FillDownCopiesOrContinuesTheStep) {
    struct Case {
        std::vector<Variant> before;
        int32_t row;
        bool increment;
        std::vector<Variant> after;
    };
    const Case cases[] = {
        {{350.0, 360.0, Variant(), 1.0}, 2, false, {350.0, 360.0, 360.0, 360.0}},
        {{350.0, 360.0, Variant(), 1.0}, 2, true, {350.0, 360.0, 370.0, 380.0}},
        {{0.1, 0.2, Variant(), Variant(), Variant()}, 2, true, {0.1, 0.2, 0.3, 0.4, 0.5}},  // no drift
        {{600.0, 590.5, Variant()}, 2, true, {600.0, 590.5, 581.0}},
        {{1.0, 2.0}, 2, true, {1.0, 2.0}},  // last row: nothing below
    };
    for (const auto& c : cases) {
        FlexibleLayout({});
        grid->SetNrRows(static_cast<int32_t>(c.before.size()));
        for (size_t r = 0; r < c.before.size(); ++r) grid->SetCell(1, static_cast<int32_t>(r + 1), c.before[r]);
        grid->FillDown(1, c.row, c.increment);
        EXPECT_EQ(Column(1), c.after);
    }
    // The active cell is the default.
    FlexibleLayout({1, 2, 3});
    grid->SetActiveCell(1, 1);
    grid->FillDown();
    EXPECT_EQ(Column(1), (std::vector<Variant>{1.0, 1.0, 1.0}));
    // An increment needs two numbers.
    EXPECT_THROW(grid->FillDown(1, 1, true), Failure);
    grid->SetCell(1, 1, "x");
    EXPECT_THROW(grid->FillDown(1, 2, true), Failure);
    FlexibleLayout({1, 2});
    EXPECT_THROW(grid->FillDown(), Failure) << "no active cell";
}

TEST_F(SpreadFixture, TypingValidatesAndRaisesCellChanged) {
    EquidistantLayout();
    grid->SetValidation(true);
    grid->TypeCell(1, 1, "emwl");
    EXPECT_EQ(grid->Cell(1, 1), Variant("EmWl")) << "a choice takes the list's spelling";
    grid->TypeCell(2, 1, "-5");
    EXPECT_EQ(grid->Cell(2, 1), Variant(-5.0));
    EXPECT_FALSE(grid->IsValid());
    EXPECT_TRUE(View()->model()->index(0, 1).data(Qt::BackgroundRole).isValid()) << "shown as invalid";
    grid->TypeCell(2, 1, "4o0");
    EXPECT_EQ(grid->Cell(2, 1), Variant("4o0")) << "kept as typed";
    // Through the real model, as the view's editor writes.
    View()->model()->setData(View()->model()->index(0, 1), "400", Qt::EditRole);
    EXPECT_EQ(grid->Cell(2, 1), Variant(400.0));
    grid->TypeCell(2, 1, "400");  // no change
    EXPECT_EQ(cellEvents, (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {2, 1}, {2, 1}, {2, 1}}));
    EXPECT_TRUE(grid->IsValid());
    EXPECT_FALSE(View()->model()->index(0, 1).data(Qt::BackgroundRole).isValid());
}

TEST_F(SpreadFixture, SelectionsByTheUserRaiseTheSelectionEvents) {
    FlexibleLayout({350, 360, 370});
    grid->SetActiveCell(1, 2);  // a click on a cell
    grid->SetActiveCell(1, 0);  // on a column header
    // A click through the view itself.
    View()->selectionModel()->setCurrentIndex(View()->model()->index(2, 0), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(colEvents, (std::vector<int32_t>{1, 1, 1}));
    EXPECT_EQ(rowEvents, (std::vector<int32_t>{2, 0, 3}));
    EXPECT_EQ(grid->ActiveRow(), 3);
    grid->DeleteRow(grid->ActiveRow());
    EXPECT_EQ(grid->ActiveRow(), 0);
    EXPECT_EQ(rowEvents.size(), 3u) << "deleting is no selection";
    EXPECT_THROW(grid->SetActiveCell(2, 1), Failure);
}

TEST_F(SpreadFixture, SaveToFileWritesTheTableTabSeparated) {
    QTemporaryDir dir;
    grid->AddColumn(Desc("WL", DataType::Double, "WL", "nm", "0.0", ""), 1300);
    grid->AddColumn(Desc("Int2", DataType::Double, "Int(350)", "", "", ""), 0);
    grid->AddColumn(Desc("Note", DataType::Text, "Note", "", "", ""), 0);
    grid->SetNrRows(3);
    const double wl[] = {400, 400.5, 401};
    for (int r = 1; r <= 3; ++r) grid->SetCell(1, r, wl[r - 1]);
    grid->SetCell(2, 1, 1234.5678);
    grid->SetCell(2, 2, 0.000125);
    grid->SetCell(3, 1, "a\tb");
    std::string path = QDir(dir.path()).filePath("table.txt").toStdString();
    ASSERT_EQ(grid->SaveToFile(path), 0);
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().toStdString(),
              "WL [nm]\tInt(350)\tNote\n"
              "400.0\t1234.5678\ta b\n"
              "400.5\t0.000125\t\n"
              "401.0\t\t\n");

    // Failures give the kit's error number and leave the existing file as it was.
    std::string module, key;
    for (const std::string& bad : {QDir(dir.path()).filePath("missing/table.txt").toStdString(), std::string()}) {
        int32_t code = grid->SaveToFile(bad);
        ASSERT_NE(code, 0) << bad;
        ASSERT_TRUE(ErrorService::Instance().MessageOf(code, module, key));
        EXPECT_EQ(module + ":" + key, "Kit:SaveFailed");
    }
    EXPECT_NE(grid->SaveToFile(dir.path().toStdString()), 0) << "a folder is no file";
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"table.txt"}) << "no temporary file is left";
}

TEST(SheetData, ANumberColumnReadsBackEveryKindOfCell) {
    SheetData data;
    data.SetCell(1, 2, 1.5);
    data.SetCell(1, 4, std::nan(""));
    data.SetCell(1, 5, -0.0);
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_TRUE(data.Cell(1, 1).IsEmpty()) << "a hole below a set cell";
        EXPECT_EQ(data.Cell(1, 2), Variant(1.5));
        EXPECT_TRUE(data.Cell(1, 3).IsEmpty());
        ASSERT_EQ(data.Cell(1, 4).Type(), ax::VarType::Double) << "a NaN is a value, not an empty cell";
        EXPECT_TRUE(std::isnan(data.Cell(1, 4).ToDouble()));
        EXPECT_TRUE(std::signbit(data.Cell(1, 5).ToDouble()));
        EXPECT_TRUE(data.Cell(1, 9).IsEmpty()) << "outside";
    };
    check("numbers only");
    data.SetCell(1, 6, std::string("text"));
    data.SetCell(1, 7, int32_t{3});
    check("after a text and a whole number");
    EXPECT_EQ(data.Cell(1, 6), Variant(std::string("text")));
    EXPECT_EQ(data.Cell(1, 7).Type(), ax::VarType::I4);
    data.SetCell(1, 2, Variant());
    EXPECT_TRUE(data.Cell(1, 2).IsEmpty());
}

TEST_F(SpreadFixture, CellsWrittenOneByOneReachTheViewAsOneChange) {
    grid->SetNrCols(3);
    grid->SetNrRows(500);
    std::vector<QModelIndex> changed;
    QObject::connect(View()->model(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& a, const QModelIndex& b) { changed = {a, b}; });
    int changes = 0;
    QObject::connect(View()->model(), &QAbstractItemModel::dataChanged, [&] { ++changes; });
    for (int32_t r = 1; r <= 400; ++r) grid->SetCell(2, r, r * 0.5);
    EXPECT_EQ(Shown(2, 400), "200") << "the cell reads back at once";
    QCoreApplication::processEvents();
    ASSERT_EQ(changes, 1);
    EXPECT_EQ(changed[0], View()->model()->index(0, 1));
    EXPECT_EQ(changed[1], View()->model()->index(399, 1));

    // A block of a column: the rows beyond the grid are left out, the view hears of it once.
    changes = 0;
    const double block[] = {1.25, 2.5, 3.75};
    grid->SetCell(3, 1, std::string("text"));  // a column that holds more than numbers
    grid->SetColumnCells(3, 499, block, 3);
    QCoreApplication::processEvents();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(grid->Cell(3, 499), Variant(1.25));
    EXPECT_EQ(grid->Cell(3, 500), Variant(2.5));
    EXPECT_EQ(grid->NrRows(), 500) << "the third value had no row";
    EXPECT_EQ(grid->Cell(3, 1), Variant(std::string("text")));
    EXPECT_THROW(grid->SetColumnCells(4, 1, block, 3), Failure);

    // Rows removed before the view heard of the change: it hears of what is left.
    grid->SetCell(3, 500, 1.0);
    grid->SetNrRows(10);
    grid->SetCell(1, 10, 2.0);
    grid->DeleteRow(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(Shown(1, 9), "2");
}

TEST_F(SpreadFixture, DataWritesShowOnlyWhenAssignedToTheView) {
    grid->AddColumn(Desc("WL", DataType::Double, "WL", "nm", "0.0", ""), 1300);
    grid->SetNrCols(3);
    grid->SetNrRows(2);
    grid->SetCell(1, 1, 400.0);
    int resets = 0, changes = 0;
    QObject::connect(View()->model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(View()->model(), &QAbstractItemModel::dataChanged, [&] { ++changes; });
    SheetData& data = grid->Data();
    data.SetCell(2, 1, 11.0);
    data.SetCell(3, 2, 22.0);
    data.SetCell(4, 3, 33.0);  // beyond the layout: the store grows
    EXPECT_EQ(resets + changes, 0);
    EXPECT_EQ(grid->NrCols(), 3) << "the view keeps its layout until assigned";
    grid->SetViewData(grid->Data());
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(grid->NrCols(), 4);
    EXPECT_EQ(grid->NrRows(), 3);
    EXPECT_EQ(Shown(1, 1), "400.0");
    EXPECT_EQ(Shown(2, 1), "11");
    EXPECT_EQ(Shown(4, 3), "33");
    EXPECT_EQ(grid->ColParam(1)->Key(), "WL");

    SheetData other;
    other.SetCell(1, 1, 7.0);
    grid->SetViewData(other);
    EXPECT_EQ(grid->NrRows(), 1);
    EXPECT_EQ(grid->NrCols(), 4) << "columns stay described";
    EXPECT_EQ(grid->Cell(1, 1), Variant(7.0));
    EXPECT_THROW(other.SetCell(0, 1, 1.0), Failure);
}

TEST_F(SpreadFixture, MenuCommandsAndTheContextMenu) {
    FlexibleLayout({1, 2});
    int save = 0, graph = 0, action = 0;
    grid->SaveRequest = [&] { ++save; };
    grid->ShowGraphRequest = [&] { ++graph; };
    grid->ActionRequest = [&] { ++action; };
    grid->ExecMenuCommand("save");
    grid->ExecMenuCommand("ShowGraph");
    EXPECT_THROW(grid->ExecMenuCommand("Print"), Failure);
    grid->ExecMenuCommand("Copy");
    EXPECT_EQ(QApplication::clipboard()->text(), "") << "copying waits for RunAction";
    grid->RunAction();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "Ex.WL [nm]\n1.0\n2.0\n");
    EXPECT_EQ(save + graph + action, 3);
    grid->SetActiveCell(1, 1);
    grid->ExecMenuCommand("InsertRow");
    EXPECT_EQ(grid->NrRows(), 3);
    EXPECT_TRUE(grid->Cell(1, 1).IsEmpty());
    grid->SetListStyle(false);
    EXPECT_THROW(grid->ExecMenuCommand("DeleteRow"), Failure) << "only a list lets the user change its rows";
    EXPECT_EQ(grid->NrRows(), 3);
    grid->SetListStyle(true);

    // Right click: the host takes the menu when it owns it; otherwise the grid shows its own.
    grid->SetPopupCode(menu::EditRows | menu::Copy);
    std::vector<std::string> offered;
    menu::ScriptedViewMenu = [&](const menu::MenuRequest& req, const std::vector<menu::Command>& cmds) {
        EXPECT_EQ(req.view, grid);
        EXPECT_FALSE(req.graph);
        for (const auto& c : cmds) offered.push_back(c.name);
        return std::string("DeleteRow");
    };
    int hostAsked = 0;
    menu::HostMenu = [&](const menu::MenuRequest& req) {
        ++hostAsked;
        return req.popupCode == 76;
    };
    user_input::RightClick(View()->viewport(), QPoint(5, 5));
    EXPECT_EQ(offered, (std::vector<std::string>{"InsertRow", "DeleteRow", "Copy"}));
    EXPECT_EQ(grid->NrRows(), 2);
    offered.clear();
    grid->SetPopupCode(76);
    user_input::RightClick(View()->viewport(), QPoint(5, 5));
    EXPECT_TRUE(offered.empty()) << "the host showed it";
    grid->SetEnablePopup(false);
    user_input::RightClick(View()->viewport(), QPoint(5, 5));
    EXPECT_EQ(hostAsked, 2);
}

TEST(SpreadLooks, FontBoldCaptionsAndTheirColour) {
    UserControl form("Test#Form", "UCTest");
    auto* grid = form.Add<KxSpread>("KxSResult");
    grid->SetFont("Tahoma");
    grid->SetCaptionBold(true);
    grid->SetCaptionColor(-2147483633);  // the system's button face
    auto* view = static_cast<QTableView*>(grid->Widget());
    EXPECT_EQ(grid->FontName(), "Tahoma");
    EXPECT_TRUE(view->horizontalHeader()->font().bold());
    EXPECT_FALSE(view->font().bold()) << "cells stay plain";
    EXPECT_EQ(view->horizontalHeader()->palette().color(QPalette::Button), QApplication::palette().color(QPalette::Button));
    grid->SetCaptionColor(0x0000FF);
    EXPECT_EQ(view->horizontalHeader()->palette().color(QPalette::Button), QColor(255, 0, 0));
    grid->SetFont("Tahoma", 12);
    EXPECT_TRUE(grid->CaptionBold()) << "a new font keeps the bold captions";
    // And the screen shows them bold.
    grid->AddColumn(std::make_shared<ParamDesc>("WL", DataType::Double, "Wavelength", "nm", ControlType::Number, "",
                                                "", "", true, false, false),
                    3000);
    form.Move(0, 0, 6000, 3000);
    grid->Move(0, 0, 6000, 3000);
    form.Widget()->show();
    QApplication::processEvents();
    // Bold letters are wider: the caption's ink spans more columns.
    auto inkWidth = [&] {
        const QImage img = view->horizontalHeader()->grab().toImage();
        int left = img.width(), right = -1;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixelColor(x, y).lightness() < 60) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        return right - left;
    };
    const int bold = inkWidth();
    grid->SetCaptionBold(false);
    EXPECT_GT(bold, inkWidth());
}

}  // namespace
