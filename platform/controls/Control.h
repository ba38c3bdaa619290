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
    // "Height", "BackColor"; kinds add their own. Failure(MemberNotFound) for others.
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
    bool Enabled() const;
    void SetEnabled(bool v);
    int32_t BackColor() const;  // 0x00BBGGRR
    void SetBackColor(int32_t bgr);

    Container* Parent() const { return mParent; }
    QWidget* Widget() const { return mWidget; }  // for the kit and hosts only

protected:
    Control(Container* parent, std::string name, int32_t index, QWidget* widget);

private:
    friend class Container;
    Container* mParent;
    std::string mName;
    int32_t mIndex;
    QWidget* mWidget;
    bool mVisible = true;
    int32_t mBackColor = -1;
};

}  // namespace kx
