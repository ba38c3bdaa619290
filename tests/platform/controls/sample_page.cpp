// Renders a sample page of the kit offscreen: a graph with a few spectra, a grid of entries and an
// instrument panel, on a user control. Usage: kit_sample_page <file.png>

#include <QApplication>
#include <QWidget>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>

#include "platform/controls/Container.h"
#include "platform/controls/KxEntry.h"
#include "platform/controls/KxGraph.h"
#include "platform/controls/KxPicButton.h"
#include "platform/controls/KxSpread.h"
#include "platform/controls/UCDRAV.h"

using namespace kx;

namespace {

ParamDescPtr Desc(const std::string& key, int32_t type, const std::string& caption, const std::string& unit,
                  const std::string& format, const std::string& range) {
    // A range that opens with a brace, such as "{On;Off}", makes a Choice; anything else, an empty
    // range included, makes a Number. Searching backwards from position 0 looks at the first
    // character only.
    return std::make_shared<ParamDesc>(key, type, caption, unit,
                                       range.rfind('{', 0) == 0 ? ControlType::Choice : ControlType::Number, format,
                                       range, "", true, false, false);
}

}  // namespace

int main(int argc, char** argv) {
    // The exit code tells the cases apart: 2 for wrong usage, 1 when the image cannot be written,
    // 0 on success.
    if (argc != 2) {
        std::fprintf(stderr, "usage: kit_sample_page <file.png>\n");
        return 2;
    }
    // Must come before the QApplication, which picks its platform plugin while it is constructed.
    // With "offscreen" no display is needed, and a value already in the environment is replaced.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // Created after the application and on the stack, so its widgets are destroyed before the
    // application is.
    UserControl page("Sample#Page", "UCSample");
    // Three panels are stacked on this height with gaps of 15: 0 to 4800, 4815 to 7415 and 7430 to
    // 10230.
    page.Move(0, 0, 13245, 10245);
    auto* result = page.Add<Panel>("PnlResult");
    result->Move(0, 0, 13245, 4800);
    auto* graph = result->Add<KxGraph>("KxGResult");
    graph->Move(0, 0, 13245, 4800);
    graph->SetAxisCaption(1, "EmWl");
    graph->SetAxisUnit(1, "nm");
    graph->SetAxisMin(1, 380);
    graph->SetAxisMax(1, 600);
    graph->SetAxisCaption(2, "Int");
    graph->SetAxisUnit(2, "#");
    graph->SetAxisMax(2, 1000);
    graph->SetAutoMax(2, true);
    graph->SetShowGrid(1, true);
    graph->SetShowGrid(2, true);
    // A quinine-like emission band at a few excitation wavelengths, with its Rayleigh line.
    for (double ex : {320.0, 335.0, 350.0, 370.0}) {
        DataVector x, y;
        // The limits match the graph's first axis. Half steps are exact in binary, so the loop
        // really reaches 600 and gives 441 points.
        for (double wl = 380; wl <= 600; wl += 0.5) {
            // Product of two bell curves. At ex = 350 the first factor is 1 and the peak at 450 nm
            // is 900; at ex = 320 it is exp(-1.44), about 0.24, and the peak drops to about 213.
            double band = 900 * std::exp(-std::pow((ex - 350) / 25, 2)) * std::exp(-std::pow((wl - 450) / 45, 2));
            x.Values().push_back(wl);
            // The ripple of up to 4 either way comes from a sine, not from random numbers, so each
            // run draws the same curves.
            y.Values().push_back(band + 4 * std::sin(wl));
        }
        // The cast gives "Quinine(320)"; std::to_string on the double would add six decimals.
        int c = graph->AddCurve("Quinine(" + std::to_string(static_cast<int>(ex)) + ")");
        graph->SetCurveData(c, x, y);
    }
    graph->SelectCurve(3);

    auto* setup = page.Add<Panel>("PnlSetup");
    setup->Move(0, 4815, 13245, 2600);
    setup->SetBackColor(16311512);
    auto* mode = setup->Add<KxEntry>("KxEParamMode");
    mode->SetCtrlType(ControlType::Choice);
    mode->SetCaption("Scan Y-Axis");
    mode->SetRange("{Equidistant;Flexible}");
    mode->SetValue("Flexible");
    mode->Move(120, 120, 3600, 345);
    auto* step = setup->Add<KxEntry>("KxEWLStep");
    step->SetCaption("Step");
    step->SetUnit("nm");
    step->SetRange("[.5;5]");
    step->SetValue(0.3);  // out of range: shown as invalid
    step->Move(3900, 120, 2800, 345);
    auto* grid = setup->Add<KxSpread>("KxSScan");
    grid->Move(120, 555, 7000, 1900);
    grid->SetListStyle(true);
    grid->SetValidation(true);
    grid->AddColumn(Desc("ExWl", DataType::Double, "Ex.WL", "nm", "0.0", "[200;800]"), 1500);
    grid->AddColumn(Desc("ExSlit", DataType::Double, "Ex.Slit", "nm", "0.0", "[1;20]"), 1500);
    grid->AddColumn(Desc("EmFilter", DataType::Text, "Em.Filter", "", "", "{Open;390 nm;420 nm}"), 1700);
    grid->SetNrRows(4);
    // Columns and rows count from 1. The first column runs from 330 to 360, inside its range.
    for (int r = 1; r <= 4; ++r) {
        grid->SetCell(1, r, 320.0 + 10 * r);
        // The last row gets 25, outside the column's [1;20], so the page also has a grid cell that
        // breaks its range.
        grid->SetCell(2, r, r == 4 ? 25.0 : 5.0);
        grid->SetCell(3, r, r % 2 ? "Open" : "390 nm");
    }
    const char* buttons[] = {"Add Param.", "Delete Param.", "Add Point", "Delete Point", "Fill down", "Fill down inc."};
    for (int i = 1; i <= 6; ++i) {
        // The six buttons share one name and differ by their index from 1 to 6, while the caption
        // array starts at 0.
        auto* b = setup->Add<KxPicButton>("KxPModScan", i);
        b->SetCaption(buttons[i - 1]);
        // Places two buttons per row, using integer division for the row. Button 4 gets column 1
        // and row 1, so x is 9100 and y is 1005.
        b->Move(7300 + ((i - 1) % 2) * 1800, 555 + ((i - 1) / 2) * 450, 1700, 345);
        // Disables the two Delete buttons, so the picture shows both button states.
        if (i == 2 || i == 4) b->SetEnabled(false);
    }

    auto* inst = page.Add<Panel>("PnlInst");
    inst->Move(0, 7430, 13245, 2800);
    inst->SetBackColor(16311512);
    auto* panel = inst->Add<UCDRAV>("UCDRAV");
    panel->Move(90, 60, 12495, 2600);
    auto info = std::make_shared<InstInfo>();
    info->SetInstType("DRAV simulated spectrometer");
    info->SetInstSerial("SIM-0001");
    // Only the key and the value count here; captions, units and ranges come from the description
    // below.
    info->Setup()->AddEntry(Desc("ExSlit", DataType::Double, "", "", "", ""), 5.0);
    info->Setup()->AddEntry(Desc("Voltage", DataType::Double, "", "", "", ""), 700.0);
    auto desc = std::make_shared<ParamDescList>();
    desc->Add(Desc("ExWl", DataType::Double, "Ex. WL", "nm", "0.0", "[200;800]"));
    desc->Add(Desc("EmWl", DataType::Double, "Em. WL", "nm", "0.0", "[200;900]"));
    desc->Add(Desc("ExSlit", DataType::Double, "Ex. Slit", "nm", "0.0", "[1;20]"));
    desc->Add(Desc("EmSlit", DataType::Double, "Em. Slit", "nm", "0.0", "[1;20]"));
    desc->Add(Desc("EmFilter", DataType::Text, "Em. Filter", "", "", "{Open;390 nm;420 nm}"));
    desc->Add(Desc("Voltage", DataType::Double, "Voltage", "V", "0", "[200;1000]"));
    desc->Add(Desc("IntTime", DataType::Double, "Int. Time", "s", "0.00", "[0.01;10]"));
    desc->Add(Desc("Lamp", DataType::Text, "Lamp", "", "", "{On;Off}"));
    // The instrument goes in before the description, so its values are there when the entries are
    // made.
    panel->SetInstInfo(info);
    panel->SetSetupDesc(desc);
    panel->SetViewMode(2);

    page.Widget()->show();
    // Lets pending show and layout events run before the widget is grabbed.
    QApplication::processEvents();
    QImage img = page.Widget()->grab().toImage();
    // The format is given explicitly, so the file is a PNG whatever its extension.
    if (!img.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
