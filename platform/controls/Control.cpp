/*
 * Keeps a control and its Qt widget in step while either may be destroyed first. Positions and
 * sizes are held in twips as they were set, while the widget works in whole pixels; the getters
 * reconcile the two. A ControlLink, owned by the widget, clears the control's pointer when Qt
 * deletes the widget and feeds resize and mouse events to containers. Size changes from Qt and
 * from Move both pass through NotifyResized, which reports each new size once. SetProperty maps
 * property names to these setters for late-bound callers.
 */
#include "platform/controls/Control.h"

#include <QEvent>
#include <QGroupBox>
#include <QMouseEvent>
#include <QWidget>

#include <cmath>

#include "platform/controls/Container.h"
#include "platform/controls/Internal.h"

namespace kx {

// Rounds to the nearest pixel, with halves going away from zero. Converting pixels to twips and
// back gives the same pixels, but twips that are not a whole number of pixels do not survive the
// trip, which is why Control stores them.
int32_t PixelsFromTwips(int32_t twips) {
    return static_cast<int32_t>(std::lround(static_cast<double>(twips) / kTwipsPerPixel));
}
int32_t TwipsFromPixels(int32_t pixels) { return pixels * kTwipsPerPixel; }

// Lives as a child of the control's widget: tells the control when Qt deletes the widget (a host
// closing its window), and turns the widget's resize and mouse events into the container events.
struct ControlLink : QObject {
    Control* control;
    // No real widget has this size, so the first report gets through even for an empty widget.
    QSize notifiedSize{-1, -1};
    explicit ControlLink(Control* c, QWidget* w) : QObject(w), control(c) { w->installEventFilter(this); }
    ~ControlLink() override {
        // The link dies with its widget. Clearing the pointer here makes later calls on the
        // control skip the widget and stops ~Control from deleting it a second time.
        if (control) control->mWidget = nullptr;
    }
    // Returns false on every path, so the widget still handles the event itself. Buttons other
    // than left, right and middle map to 0 and are not reported.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!control || watched != parent()) return false;
        if (event->type() == QEvent::Resize) {
            control->NotifyResized();
        } else if (event->type() == QEvent::MouseButtonPress) {
            auto* c = dynamic_cast<Container*>(control);
            if (c && c->MouseDown) {
                auto* me = static_cast<QMouseEvent*>(event);
                int button = me->button() == Qt::LeftButton    ? 1
                             : me->button() == Qt::RightButton ? 2
                             : me->button() == Qt::MiddleButton ? 4
                                                                 : 0;
                QPoint p = me->position().toPoint();
                if (button) c->MouseDown(button, TwipsFromPixels(p.x()), TwipsFromPixels(p.y()));
            }
        }
        return false;
    }
};

namespace {
// ControlLink has no Q_OBJECT macro, so qobject_cast cannot find it and dynamic_cast is used
// instead.
ControlLink* LinkOf(QWidget* w) {
    if (!w) return nullptr;
    for (QObject* o : w->children())
        if (auto* l = dynamic_cast<ControlLink*>(o)) return l;
    return nullptr;
}
// Returns the twips as set while they still round to the widget's actual pixels, so reading a
// property back gives the exact value. If the stored value rounds to 7 pixels but the widget is
// now 9 wide, the answer is 9 * kTwipsPerPixel.
int32_t Synced(int32_t twips, int pixels) {
    return PixelsFromTwips(twips) == pixels ? twips : TwipsFromPixels(pixels);
}
}  // namespace

// Constructors call this while building the argument for their new widget, so the application
// object is ensured before the widget's constructor runs. A null result makes the widget a
// top-level window.
QWidget* Control::ParentWidget(Container* parent) {
    kit::EnsureApplication();
    return parent ? parent->Widget() : nullptr;
}

Control::Control(Container* parent, std::string name, int32_t index, QWidget* widget)
    : mParent(parent), mName(std::move(name)), mIndex(index), mWidget(widget) {
    if (!mWidget) return;
    mWidget->setObjectName(kit::Q(mName));
    new ControlLink(this, mWidget);
    QRect g = mWidget->geometry();
    mLeftTw = TwipsFromPixels(g.x());
    mTopTw = TwipsFromPixels(g.y());
    mWidthTw = TwipsFromPixels(g.width());
    mHeightTw = TwipsFromPixels(g.height());
    // A child made after its parent was shown would stay hidden otherwise.
    if (mWidget->parentWidget() && !mWidget->isWindow()) mWidget->show();
}

Control::~Control() {
    if (mParent) mParent->Forget(this);
    if (mWidget) {
        // Unhooks the link first, so events sent while the widget is being deleted do not reach a
        // control that is already partly destroyed.
        if (auto* link = LinkOf(mWidget)) link->control = nullptr;
        delete mWidget;
        mWidget = nullptr;
    }
}

void Control::NotifyResized() {
    auto* c = dynamic_cast<Container*>(this);
    if (!c || !mWidget) return;
    auto* link = LinkOf(mWidget);
    QSize s = mWidget->size();
    if (link) {
        // Moving a visible widget reports its size twice, from Qt's resize event and from Move,
        // and the second is dropped here. The size is stored before Resized runs, so a handler
        // that sets the same size again does not recurse.
        if (link->notifiedSize == s) return;
        link->notifiedSize = s;
    }
    if (c->Resized) c->Resized();
}

int32_t Control::Left() const { return mWidget ? Synced(mLeftTw, mWidget->x()) : mLeftTw; }
int32_t Control::Top() const { return mWidget ? Synced(mTopTw, mWidget->y()) : mTopTw; }
int32_t Control::Width() const { return mWidget ? Synced(mWidthTw, mWidget->width()) : mWidthTw; }
int32_t Control::Height() const { return mWidget ? Synced(mHeightTw, mWidget->height()) : mHeightTw; }

// Each single setter passes on the other three values as the getters report them now, so a size
// changed through Qt in the meantime is kept.
void Control::SetLeft(int32_t twips) { Move(twips, Top(), Width(), Height()); }
void Control::SetTop(int32_t twips) { Move(Left(), twips, Width(), Height()); }
void Control::SetWidth(int32_t twips) { Move(Left(), Top(), twips, Height()); }
void Control::SetHeight(int32_t twips) { Move(Left(), Top(), Width(), twips); }

// Negative sizes become 0, while negative positions are allowed. The twips are stored before
// rounding and also when there is no widget.
void Control::Move(int32_t left, int32_t top, int32_t width, int32_t height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    mLeftTw = left;
    mTopTw = top;
    mWidthTw = width;
    mHeightTw = height;
    if (!mWidget) return;
    QRect target(PixelsFromTwips(left), PixelsFromTwips(top), PixelsFromTwips(width), PixelsFromTwips(height));
    if (mWidget->isWindow()) {
        // For a window, move() places the outer frame, which is also what x() and y() report;
        // setGeometry() would place the area inside the frame and the getters would no longer
        // match the stored twips.
        mWidget->move(target.topLeft());
        mWidget->resize(target.size());
    } else {
        mWidget->setGeometry(target);
    }
    // A hidden widget gets its resize event only when shown; containers report the change now.
    NotifyResized();
}

bool Control::Visible() const { return mVisible; }

// The flag is kept even where the widget is not shown, so Visible() tells what was asked for, not
// what is on screen.
void Control::SetVisible(bool v) {
    mVisible = v;
    if (!mWidget) return;
    // Windows (forms, menus) are shown by their own calls, not by this flag.
    if (mWidget->isWindow()) {
        if (!v) mWidget->hide();
        return;
    }
    mWidget->setVisible(v);
}

bool Control::Enabled() const { return mEnabled; }

void Control::SetEnabled(bool v) {
    mEnabled = v;
    if (mWidget) mWidget->setEnabled(v);
}

int32_t Control::BackColor() const { return mBackColor; }

void Control::SetBackColor(int32_t bgr) {
    mBackColor = bgr;
    kit::ApplyBackColor(mWidget, bgr);
}

// Values are converted before a setter runs, so a failed conversion throws and leaves the property
// as it was. Positions and sizes are in twips. Derived classes handle their own names first and
// pass the rest here, where an unknown name throws.
void Control::SetProperty(std::string_view name, const Variant& value) {
    using kit::Is;
    if (Is(name, "Visible")) {
        SetVisible(value.ToBool());
    } else if (Is(name, "Enabled")) {
        SetEnabled(value.ToBool());
    } else if (Is(name, "ToolTipText")) {
        if (mWidget) mWidget->setToolTip(kit::Q(value.ToText()));
    } else if (Is(name, "Left")) {
        SetLeft(value.ToI4());
    } else if (Is(name, "Top")) {
        SetTop(value.ToI4());
    } else if (Is(name, "Width")) {
        SetWidth(value.ToI4());
    } else if (Is(name, "Height")) {
        SetHeight(value.ToI4());
    } else if (Is(name, "BackColor")) {
        SetBackColor(value.ToI4());
    } else if (Is(name, "FontName") || Is(name, "FontSize") || Is(name, "FontBold")) {
        if (!mWidget) return;
        // Works on a copy of the current font, so setting one attribute keeps the others.
        QFont f = mWidget->font();
        if (Is(name, "FontName")) f.setFamily(kit::Q(value.ToText()));
        if (Is(name, "FontSize")) f.setPointSizeF(value.ToDouble());
        if (Is(name, "FontBold")) f.setBold(value.ToBool());
        mWidget->setFont(f);
    } else if (Is(name, "Caption") && qobject_cast<QGroupBox*>(mWidget)) {
        static_cast<QGroupBox*>(mWidget)->setTitle(kit::Q(value.ToText()));
    } else {
        throw Failure(ax::err::MemberNotFound,
                      "Control \"" + mName + "\" has no property \"" + std::string(name) + "\"");
    }
}

}  // namespace kx
