#pragma once
// Control: the base of every kit control and form element. Sizes are twips on the API
// (15 twips per pixel at 96 dpi). Each control has a name and an index in its control array (or
// -1), and properties settable by name, so forms can be walked and translated late-bound.
//
// Ownership: a control belongs to its parent container, which deletes it; the module keeps plain
// pointers to its controls for the life of its surface.

#include <functional>
#include <memory>
#include <string>

#include "platform/framework/LateBound.h"
#include "platform/framework/Types.h"

class QWidget;

namespace kx {

constexpr int32_t kTwipsPerPixel = 15;
int32_t PixelsFromTwips(int32_t twips);
int32_t TwipsFromPixels(int32_t pixels);

class Container;

class Control : public NamedControl {
public:
    ~Control() override;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    std::string Name() const override { return mName; }
    int32_t Index() const override { return mIndex; }
    // Common properties: "Caption", "Visible", "Enabled", "ToolTipText", "Left", "Top", "Width",
    // "Height", "BackColor", "FontName", "FontSize", "FontBold"; kinds add their own.
    // Failure(MemberNotFound) for others.
    void SetProperty(std::string_view name, const Variant& value) override;

    int32_t Left() const;
    int32_t Top() const;
    int32_t Width() const;
    int32_t Height() const;
    void SetLeft(int32_t twips);
    void SetTop(int32_t twips);
    void SetWidth(int32_t twips);
    void SetHeight(int32_t twips);
    void Move(int32_t left, int32_t top, int32_t width, int32_t height);

    bool Visible() const;  // the control's own flag, whether or not its parent is shown
    void SetVisible(bool v);
    bool Enabled() const;  // the control's own flag
    void SetEnabled(bool v);
    int32_t BackColor() const;  // 0x00BBGGRR
    void SetBackColor(int32_t bgr);

    Container* Parent() const { return mParent; }
    QWidget* Widget() const { return mWidget; }  // for the kit and hosts only

protected:
    // widget: made by the kind with the parent's widget as its parent (ParentWidget); nullptr for
    // items that are not widgets (menu items). The control deletes it, unless Qt already did.
    Control(Container* parent, std::string name, int32_t index, QWidget* widget);
    static QWidget* ParentWidget(Container* parent);  // also makes sure a QApplication exists

private:
    friend class Container;
    friend struct ControlLink;
    void NotifyResized();
    Container* mParent;
    std::string mName;
    int32_t mIndex;
    QWidget* mWidget;
    bool mVisible = true;
    bool mEnabled = true;
    int32_t mBackColor = -1;
    // The twips last set; they stay authoritative while the widget keeps the pixel size they map
    // to, so a value set reads back exactly although pixels are coarser.
    int32_t mLeftTw = 0, mTopTw = 0, mWidthTw = 0, mHeightTw = 0;
};

}  // namespace kx
