#pragma once
// KxGraph: an x/y graph (axis 1 = x, axis 2 = y) with curves, a legend, grid, zoom by dragging and
// one curve selectable by clicking it. Redraw(false) holds repaints until it is switched on again.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/controls/Control.h"
#include "platform/framework/DataVector.h"
#include "platform/framework/GraphFormat.h"

namespace kx {

// The indices of the selected curves (1-based).
class CurveSelection : public ax::Object {
public:
    explicit CurveSelection(std::vector<int32_t> items) : mItems(std::move(items)) {}
    int32_t Count() const { return static_cast<int32_t>(mItems.size()); }
    int32_t Item(int32_t i) const;  // 1..Count

private:
    std::vector<int32_t> mItems;
};

class KxGraph : public Control {
public:
    KxGraph(Container* parent, std::string name, int32_t index = -1);
    ~KxGraph() override;

    GraphFormatPtr GraphFormat() const;  // a snapshot of axes and grid flags
    bool ShowGrid(int32_t axis) const;
    void SetShowGrid(int32_t axis, bool v);
    double AxisMin(int32_t axis) const;
    void SetAxisMin(int32_t axis, double v);
    double AxisMax(int32_t axis) const;
    void SetAxisMax(int32_t axis, double v);
    bool AutoMax(int32_t axis) const;
    void SetAutoMax(int32_t axis, bool v);
    bool AutoMin(int32_t axis) const;
    void SetAutoMin(int32_t axis, bool v);
    std::string AxisCaption(int32_t axis) const;
    void SetAxisCaption(int32_t axis, const std::string& text);
    // A caption that is no text of the language tables (a parameter's key, "Time" as well): shown
    // as it stands in every language, and Localize leaves it.
    void SetAxisKeyCaption(int32_t axis, const std::string& key);
    std::string AxisUnit(int32_t axis) const;
    void SetAxisUnit(int32_t axis, const std::string& text);
    // Translates the axis captions and units set from the language tables into the current
    // language; a caption no key gives (a parameter's key) stays.
    void Localize();
    std::string AxisFormat(int32_t axis) const;
    void SetAxisFormat(int32_t axis, const std::string& format);
    int32_t PopupCode() const;
    void SetPopupCode(int32_t code);
    bool EnablePopup() const;
    void SetEnablePopup(bool v);
    // The y value an automatic y range always includes (0 by default), so intensities keep their
    // zero line when the axis scales itself.
    void SetResetValue(int32_t v);
    int32_t ResetValue() const;
    void SetMultiSelect(bool v);  // off: a click selects one curve; on: a click toggles a curve

    // Designed looks. Font: axis captions, labels and legend. Border 0 none, 1 a line. Axis type
    // 2 is linear, the only one. Tick spacing: used when automatic spacing is off. Legend
    // position 0 hidden, 1 right of the plot.
    void SetFont(const std::string& family, double pointSize);
    std::string FontName() const;
    double FontSize() const;
    void SetBorderStyle(int32_t style);
    int32_t BorderStyle() const;
    void SetGraphBackColor(int32_t bgr);  // 0x00BBGGRR or a system colour
    int32_t GraphBackColor() const;
    void SetGridColor(int32_t bgr);
    int32_t GridColor() const;
    static constexpr int32_t kAxisLinear = 2;
    void SetAxisType(int32_t axis, int32_t type);
    void SetTickSpacing(int32_t axis, double spacing, bool automatic);
    double TickSpacing(int32_t axis) const;
    bool AutoTickSpacing(int32_t axis) const;
    void SetLegendPosition(int32_t position);
    int32_t LegendPosition() const;
    // Curve k takes style k; curves beyond the styles take the kit's colours, solid, no symbol.
    static constexpr int32_t kPatternNone = 1, kPatternSolid = 2, kPatternDash = 3, kPatternDot = 4;
    static constexpr int32_t kSymbolNone = 1, kSymbolCircle = 2, kSymbolSquare = 3;
    struct CurveStyle {
        int32_t colorBgr = 0xFF0000;  // blue
        int32_t pattern = kPatternSolid;
        int32_t symbol = kSymbolNone;
        int32_t symbolSize = 6;  // pixels across
    };
    void SetCurveStyle(int32_t style, const CurveStyle& look);  // 1..count+1 (the next one appends)
    int32_t CurveStyleCount() const;
    CurveStyle CurveStyleAt(int32_t style) const;

    void ClearCurves();
    int32_t AddCurve(const std::string& caption);  // returns the curve's index, 1-based
    void SetCurveData(int32_t index, const DataVector& x, const DataVector& y);  // replaces the data
    // For a curve that grows: its points so far stay as they are, the pairs of x and y after
    // them are added, at a cost of the new pairs only. Fewer pairs than the curve has replace it.
    void AppendCurveData(int32_t index, const DataVector& x, const DataVector& y);
    int32_t CurveCount() const;
    std::string CurveName(int32_t index) const;
    int32_t CurvePointCount(int32_t index) const;
    // What the plot draws of a curve: all its points, or their reduction to the plot's pixel
    // columns. Live data reaches it at most every few milliseconds, and not while drawing is held.
    std::vector<std::pair<double, double>> ShownPoints(int32_t index) const;
    std::shared_ptr<CurveSelection> SelectedCurves() const;
    void SelectCurve(int32_t index);  // as a user's click on the curve; 0 clears
    // As a user's drag of a rectangle over that value range; ZoomOut returns to the full range.
    void ZoomRect(double x1, double y1, double x2, double y2);
    void ZoomOut();
    bool IsZoomed() const;
    double ShownMin(int32_t axis) const;  // the range on screen (zoom and automatic ranges applied)
    double ShownMax(int32_t axis) const;
    bool Redraw() const;
    void SetRedraw(bool on);
    void ExecMenuCommand(const std::string& command);  // Failure for an unknown command
    void RunAction();
    // Writes the picture; the format follows the extension (.png or .svg). 0 or an error number.
    int32_t ExportPicture(const std::string& path, int32_t widthPx = 0, int32_t heightPx = 0);

    void SetProperty(std::string_view name, const Variant& value) override;
    bool HasReleaseExtender() const override { return true; }
    void ReleaseExtender() override;

    std::function<void()> ShowTableRequest;
    std::function<void()> ActionRequest;

    struct Impl;  // opaque outside the kit

private:
    std::unique_ptr<Impl> mImpl;
};

}  // namespace kx
