/*
 * Builds the form elements on top of Qt widgets and ties their lifetimes together. A container
 * owns the controls made through Add: Adopt records them, each child's destructor calls Forget,
 * and the container's destructor deletes what is left. User actions reach the Click callbacks
 * either from Qt signals or from Press and Trigger, which check the shown and enabled flags first.
 * Menus and dialogs can run without user input: when the static ScriptedChoice or ScriptedModal is
 * set, it answers in place of the blocking Qt call.
 */
#include "platform/controls/Container.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

#include "platform/controls/Internal.h"

namespace kx {

using kit::Q;
using kit::S;

namespace {
// A user can reach a control when it and every container above it is shown and enabled.
bool Reachable(const Control& c) {
    // The walk starts at the control itself and reads the controls' own flags, not Qt's on-screen
    // state. An enabled button inside a disabled Frame is therefore out of reach.
    for (const Control* p = &c; p; p = p->Parent())
        if (!p->Visible() || !p->Enabled()) return false;
    return true;
}
}  // namespace

// ---- Container ----

Container::Container(Container* parent, std::string name, int32_t index, QWidget* widget)
    : Control(parent, std::move(name), index, widget) {}

// The loop ends because each deleted child takes itself out of mChildren through Forget, called
// from the Control destructor. A child that did not do so would be deleted twice.
Container::~Container() {
    // Children go first, newest first, so menu items die before their menu and widgets before
    // the parent widget.
    while (!mChildren.empty()) delete mChildren.back();
}

void Container::Adopt(Control* c) { mChildren.push_back(c); }

void Container::Forget(Control* c) {
    auto it = std::find(mChildren.begin(), mChildren.end(), c);
    if (it != mChildren.end()) mChildren.erase(it);
}

// A container is listed before its contents. With children A, a Frame holding B, and C, the result
// is A, Frame, B, C. The pointers stay owned by their containers and are valid only until those
// controls are deleted.
std::vector<Control*> Container::AllControls() const {
    std::vector<Control*> out;
    for (Control* c : mChildren) {
        out.push_back(c);
        if (auto* sub = dynamic_cast<Container*>(c)) {
            auto inner = sub->AllControls();
            out.insert(out.end(), inner.begin(), inner.end());
        }
    }
    return out;
}

// ---- Panel, Frame ----

Panel::Panel(Container* parent, std::string name, int32_t index)
    : Container(parent, std::move(name), index, new QWidget(ParentWidget(parent))) {}

namespace {
QGroupBox* MakeFrame(QWidget* parent) {
    auto* g = new QGroupBox(parent);
    g->setFlat(true);
    return g;
}
}  // namespace

Frame::Frame(Container* parent, std::string name, int32_t index)
    : Container(parent, std::move(name), index, MakeFrame(ParentWidget(parent))) {}

// ---- Label ----

Label::Label(Container* parent, std::string name, int32_t index)
    : Control(parent, std::move(name), index, new QLabel(ParentWidget(parent))) {}

void Label::SetCaption(const std::string& text) {
    if (auto* l = qobject_cast<QLabel*>(Widget())) l->setText(Q(text));
}
std::string Label::Caption() const {
    auto* l = qobject_cast<QLabel*>(Widget());
    return l ? S(l->text()) : std::string();
}
// Caption has to be caught before the base call, because Control::SetProperty accepts it only for
// group boxes and throws MemberNotFound for a label.
void Label::SetProperty(std::string_view name, const Variant& value) {
    if (kit::Is(name, "Caption")) return SetCaption(value.ToText());
    Control::SetProperty(name, value);
}

// ---- Button ----

Button::Button(Container* parent, std::string name, int32_t index)
    : Control(parent, std::move(name), index, new QPushButton(ParentWidget(parent))) {
    auto* b = static_cast<QPushButton*>(Widget());
    // Qt makes push buttons in a dialog auto-default, so Enter would press whichever has the
    // focus. Turning that off leaves Enter to the button chosen with SetDefault.
    b->setAutoDefault(false);
    QObject::connect(b, &QPushButton::clicked, b, [this] {
        if (Click) Click();
    });
}

void Button::SetCaption(const std::string& text) {
    if (auto* b = qobject_cast<QPushButton*>(Widget())) b->setText(Q(text));
}
std::string Button::Caption() const {
    auto* b = qobject_cast<QPushButton*>(Widget());
    return b ? S(b->text()) : std::string();
}
void Button::SetDefault(bool v) {
    mDefault = v;
    if (auto* b = qobject_cast<QPushButton*>(Widget())) b->setDefault(v);
}
void Button::SetCancel(bool v) { mCancel = v; }

void Button::SetProperty(std::string_view name, const Variant& value) {
    if (kit::Is(name, "Caption")) return SetCaption(value.ToText());
    if (kit::Is(name, "Default")) return SetDefault(value.ToBool());
    if (kit::Is(name, "Cancel")) return SetCancel(value.ToBool());
    Control::SetProperty(name, value);
}

// Runs Click directly without going through the Qt widget, so it needs no event loop. A button
// without a handler is ignored, as calling an empty std::function would throw.
void Button::Press() {
    if (!Reachable(*this)) return;
    if (Click) Click();
}

// ---- MenuItem, PopupMenu ----

struct PopupMenu::Impl {
    std::vector<MenuItem*> items;
};

// The action is a child of the menu's widget and may be deleted by Qt along with it. QPointer then
// turns null, which SyncAction and the destructor test before touching it.
struct MenuItem::Impl {
    QPointer<QAction> action;
    std::string caption;
};

// A menu item has no widget of its own, so the base gets nullptr and the QAction stands for it on
// screen. Without a menu widget the action has no Qt parent and is freed by this destructor alone.
MenuItem::MenuItem(Container* parent, std::string name, int32_t index, PopupMenu* menu)
    : Control(parent, std::move(name), index, nullptr), mMenu(menu), mImpl(std::make_unique<Impl>()) {
    QWidget* menuWidget = menu ? menu->Widget() : nullptr;
    mImpl->action = new QAction(menuWidget);
    if (menuWidget) menuWidget->addAction(mImpl->action);
    QObject::connect(mImpl->action.data(), &QAction::triggered, mImpl->action.data(), [this] {
        if (Click) Click();
    });
}

// The item leaves the menu's list before it dies, so that Items and Popup do not meet a dangling
// pointer. mMenu is null here if the menu was destroyed first.
MenuItem::~MenuItem() {
    if (mMenu) {
        auto& items = mMenu->mImpl->items;
        items.erase(std::remove(items.begin(), items.end(), this), items.end());
    }
    if (mImpl->action) delete mImpl->action.data();
}

void MenuItem::SyncAction() {
    if (!mImpl->action) return;
    mImpl->action->setText(Q(mImpl->caption));
    mImpl->action->setVisible(Visible());
    mImpl->action->setEnabled(Enabled());
}

void MenuItem::SetCaption(const std::string& text) {
    mImpl->caption = text;
    SyncAction();
}
std::string MenuItem::Caption() const { return mImpl->caption; }

// The base call changes only the control's flags, as there is no widget to show or disable;
// SyncAction then carries them over to the QAction.
void MenuItem::SetProperty(std::string_view name, const Variant& value) {
    if (kit::Is(name, "Caption")) return SetCaption(value.ToText());
    Control::SetProperty(name, value);
    SyncAction();
}

void MenuItem::Trigger() {
    if (!Visible() || !Enabled()) return;
    if (Click) Click();
}

std::function<MenuItem*(PopupMenu&)> PopupMenu::ScriptedChoice;

PopupMenu::PopupMenu(Container* parent, std::string name, int32_t index)
    : Control(parent, std::move(name), index, new QMenu(ParentWidget(parent))), mImpl(std::make_unique<Impl>()) {}

PopupMenu::~PopupMenu() {
    // Items belong to the menu's container and can outlive the menu. Clearing their back pointer
    // keeps ~MenuItem from reaching into the freed list.
    for (MenuItem* item : mImpl->items) item->mMenu = nullptr;
}

// The item becomes a sibling of the menu, not its child, so it appears in the form's AllControls
// list. Being created later than the menu, it is also deleted earlier when the container goes.
MenuItem* PopupMenu::AddItem(std::string name, std::string caption) {
    Container* owner = Parent();
    MenuItem* item = owner ? owner->Add<MenuItem>(std::move(name), -1, this)
                           : new MenuItem(nullptr, std::move(name), -1, this);
    item->SetCaption(caption);
    mImpl->items.push_back(item);
    return item;
}

const std::vector<MenuItem*>& PopupMenu::Items() const { return mImpl->items; }

void PopupMenu::Popup(Control& at, int32_t x, int32_t y) {
    // Counted before anything else, so scripted runs count as shown too. A script that returns
    // nullptr stands for a menu closed without a choice.
    ++mShownCount;
    if (ScriptedChoice) {
        if (MenuItem* item = ScriptedChoice(*this)) item->Trigger();
        return;
    }
    auto* menu = qobject_cast<QMenu*>(Widget());
    if (!menu || !at.Widget()) return;
    // SetVisible and SetEnabled called directly on an item do not update its QAction, so the state
    // is brought up to date just before the menu opens.
    for (MenuItem* item : mImpl->items) item->SyncAction();
    // The chosen action's triggered signal runs the item's Click.
    menu->exec(at.Widget()->mapToGlobal(QPoint(PixelsFromTwips(x), PixelsFromTwips(y))));
}

// ---- UserControl ----

UserControl::UserControl(std::string formKey, std::string name)
    : Container(nullptr, std::move(name), -1, new QWidget(ParentWidget(nullptr))), mFormKey(std::move(formKey)) {}

UserControl::~UserControl() = default;

int32_t UserControl::ControlCount() const {
    mCache = AllControls();
    return static_cast<int32_t>(mCache.size());
}

// Positions start at 0 and follow the AllControls order. The list is rebuilt on each call, so
// adding or deleting a control between calls shifts the positions after it.
NamedControl& UserControl::ControlAt(int32_t i) {
    mCache = AllControls();
    if (i < 0 || i >= static_cast<int32_t>(mCache.size()))
        throw Failure(ax::err::InvalidArg, "No control at position " + std::to_string(i) + " of " + Name());
    return *mCache[static_cast<size_t>(i)];
}

void* UserControl::WindowHandle() const { return Widget(); }

// ---- DialogForm ----

namespace {
// Escape and the window's close box act like the form's Cancel button when it has one.
class FormDialog : public QDialog {
public:
    explicit FormDialog(QWidget* parent) : QDialog(parent) {}
    DialogForm* form = nullptr;
    void reject() override {
        if (form && PressCancel()) return;
        QDialog::reject();
    }
    void closeEvent(QCloseEvent* e) override {
        if (form && isVisible() && PressCancel()) {
            // The cancel handler hides the form; if it did not, the close goes on.
            if (!isVisible()) {
                e->accept();
                return;
            }
        }
        QDialog::closeEvent(e);
    }

private:
    bool PressCancel() {
        // The first enabled Cancel button in AllControls order is the one pressed; later ones are
        // not tried.
        for (Control* c : form->AllControls()) {
            auto* b = dynamic_cast<Button*>(c);
            if (b && b->IsCancel() && b->Enabled()) {
                b->Press();
                return true;
            }
        }
        return false;
    }
};
}  // namespace

std::function<void(DialogForm&)> DialogForm::ScriptedModal;

DialogForm::DialogForm(std::string formKey, std::string name, std::string caption)
    : Container(nullptr, std::move(name), -1, new FormDialog(ParentWidget(nullptr))), mFormKey(std::move(formKey)) {
    auto* d = static_cast<FormDialog*>(Widget());
    d->form = this;
    d->setModal(true);
    SetCaption(caption);
}

DialogForm::~DialogForm() {
    // Cut before the base destructors delete the children and the dialog, so a reject or close
    // arriving during teardown no longer walks the form's controls.
    if (auto* d = dynamic_cast<FormDialog*>(Widget())) d->form = nullptr;
}

int32_t DialogForm::ControlCount() const {
    mCache = AllControls();
    return static_cast<int32_t>(mCache.size());
}

NamedControl& DialogForm::ControlAt(int32_t i) {
    mCache = AllControls();
    if (i < 0 || i >= static_cast<int32_t>(mCache.size()))
        throw Failure(ax::err::InvalidArg, "No control at position " + std::to_string(i) + " of " + Name());
    return *mCache[static_cast<size_t>(i)];
}

void DialogForm::SetCaption(const std::string& text) {
    if (Widget()) Widget()->setWindowTitle(Q(text));
}
std::string DialogForm::Caption() const { return Widget() ? S(Widget()->windowTitle()) : std::string(); }

void DialogForm::SetFont(const std::string& family) {
    if (!Widget()) return;
    QFont f = Widget()->font();
    f.setFamily(Q(family));
    Widget()->setFont(f);
}

void DialogForm::SetProperty(std::string_view name, const Variant& value) {
    if (kit::Is(name, "Caption")) return SetCaption(value.ToText());
    if (kit::Is(name, "Font") || kit::Is(name, "FontName")) return SetFont(value.ToText());
    Control::SetProperty(name, value);
}

bool DialogForm::IsShown() const { return Widget() && Widget()->isVisible(); }

void DialogForm::ShowModal(Control* owner) {
    auto* d = static_cast<QDialog*>(Widget());
    if (!d || d->isVisible()) return;
    // A form with no usable size in either direction is fitted to its contents first, because the
    // centring below depends on the size.
    if (d->width() <= 1 || d->height() <= 1) d->adjustSize();
    d->winId();  // the window's frame is known only once it exists
    QRect area;
    if (owner && owner->Widget()) {
        QWidget* o = owner->Widget();
        area = QRect(o->mapToGlobal(QPoint(0, 0)), o->size());
    } else if (QScreen* s = QGuiApplication::primaryScreen()) {
        area = s->availableGeometry();
    }
    if (area.isValid()) {
        QSize size = d->frameGeometry().size();
        // Centres the whole frame, title bar included. For an area starting at 100 and 800 wide, a
        // 300 wide frame goes to 100 + (800 - 300) / 2 = 350. Without an owner widget the primary
        // screen's free area is used.
        d->move(area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 2);
    }
    if (ScriptedModal) {
        d->show();
        ScriptedModal(*this);
        // The widget is fetched again instead of using d, since the script may have caused its
        // deletion. A form the script left open is hidden, so ShowModal returns with it closed in
        // this mode too.
        if (Widget() && Widget()->isVisible()) Widget()->hide();
        return;
    }
    d->exec();
}

void DialogForm::Hide() {
    auto* d = static_cast<QDialog*>(Widget());
    if (!d) return;
    // done() ends a running modal loop; for a form shown without one it just hides it.
    d->done(0);
}

}  // namespace kx
