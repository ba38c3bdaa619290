#pragma once
// Containers and form elements: Container (holds child controls), Panel, Frame, Button, Label,
// PopupMenu with items, UserControl (the surface of a module) and DialogForm (modal, OK/Cancel).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/controls/Control.h"

namespace kx {

class Container : public Control {
public:
    ~Container() override;
    // Creates a child control of kind T (a kit control) with a name and an optional array index.
    template <class T, class... A>
    T* Add(std::string name, int32_t index = -1, A&&... args) {
        T* c = new T(this, std::move(name), index, std::forward<A>(args)...);
        Adopt(c);
        return c;
    }
    // Every control under this one, depth first in creation order (the form's control list).
    std::vector<Control*> AllControls() const;
    const std::vector<Control*>& Children() const { return mChildren; }

    // Mouse button pressed on the container itself: button 1 left, 2 right, 4 middle;
    // x, y in twips relative to the container.
    std::function<void(int button, int32_t x, int32_t y)> MouseDown;
    // The container's size changed (also set programmatically).
    std::function<void()> Resized;

protected:
    Container(Container* parent, std::string name, int32_t index, QWidget* widget);

private:
    friend class Control;
    void Adopt(Control* c);
    void Forget(Control* c);
    std::vector<Control*> mChildren;
};

class Panel : public Container {
public:
    Panel(Container* parent, std::string name, int32_t index = -1);
};

class Frame : public Container {
public:
    Frame(Container* parent, std::string name, int32_t index = -1);
};

class Label : public Control {
public:
    Label(Container* parent, std::string name, int32_t index = -1);
    void SetCaption(const std::string& text);
    std::string Caption() const;
    void SetProperty(std::string_view name, const Variant& value) override;
};

class Button : public Control {
public:
    Button(Container* parent, std::string name, int32_t index = -1);
    void SetCaption(const std::string& text);
    std::string Caption() const;
    void SetDefault(bool v);  // Enter presses it
    void SetCancel(bool v);   // Escape presses it
    void SetProperty(std::string_view name, const Variant& value) override;
    void Press();             // as a user's click (only when it can be reached: enabled and shown)
    bool IsDefault() const { return mDefault; }
    bool IsCancel() const { return mCancel; }
    std::function<void()> Click;

private:
    bool mDefault = false;
    bool mCancel = false;
};

// A pop-up menu and its items; items are controls of the form too ("mnuCopyMethod").
class PopupMenu;
class MenuItem : public Control {
public:
    MenuItem(Container* parent, std::string name, int32_t index, PopupMenu* menu);
    ~MenuItem() override;
    void SetCaption(const std::string& text);
    std::string Caption() const;
    void SetProperty(std::string_view name, const Variant& value) override;
    void Trigger();  // as a user's choice (only when enabled and visible)
    std::function<void()> Click;

private:
    friend class PopupMenu;
    void SyncAction();
    PopupMenu* mMenu;
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

class PopupMenu : public Control {
public:
    PopupMenu(Container* parent, std::string name, int32_t index = -1);
    ~PopupMenu() override;
    MenuItem* AddItem(std::string name, std::string caption);  // owned by the menu's container
    const std::vector<MenuItem*>& Items() const;
    // Shows the menu at a position in twips relative to `at` (modal); headless hosts and tests
    // answer through ScriptedChoice instead.
    void Popup(Control& at, int32_t x, int32_t y);
    bool WasShown() const { return mShownCount > 0; }
    int ShownCount() const { return mShownCount; }
    // Tests and headless hosts: called instead of showing; returns the item to trigger or nullptr.
    static std::function<MenuItem*(PopupMenu&)> ScriptedChoice;

private:
    friend class MenuItem;
    struct Impl;
    std::unique_ptr<Impl> mImpl;
    int mShownCount = 0;
};

// The surface of a module: a widget the host places in its window. It lists every control it
// contains (ControlCount / ControlAt) for late-bound walks such as translation and ReleaseExtender.
class UserControl : public Container, public ControlContainer {
public:
    UserControl(std::string formKey, std::string name);
    ~UserControl() override;
    std::string FormKey() const override { return mFormKey; }
    int32_t ControlCount() const override;
    NamedControl& ControlAt(int32_t i) override;
    // Native window handle for dialogs owned by the module.
    void* WindowHandle() const;

private:
    std::string mFormKey;
    mutable std::vector<Control*> mCache;
};

// Implemented by a module's control object so that a host can site its surface in a window.
class Siteable {
public:
    virtual ~Siteable() = default;
    virtual UserControl& Surface() = 0;
};

// A modal dialog form with its own controls. ShowModal returns when the dialog is hidden (OK,
// Cancel, close). Headless hosts and tests answer through ScriptedModal.
class DialogForm : public Container, public ControlContainer {
public:
    DialogForm(std::string formKey, std::string name, std::string caption);
    ~DialogForm() override;
    std::string FormKey() const override { return mFormKey; }
    int32_t ControlCount() const override;
    NamedControl& ControlAt(int32_t i) override;
    void SetCaption(const std::string& text);
    std::string Caption() const;
    void SetFont(const std::string& family);
    void SetProperty(std::string_view name, const Variant& value) override;
    void ShowModal(Control* owner);  // centred over owner
    void Hide();
    bool IsShown() const;
    // Tests and headless hosts: called instead of a real modal loop with the dialog shown.
    static std::function<void(DialogForm&)> ScriptedModal;

private:
    std::string mFormKey;
    mutable std::vector<Control*> mCache;
};

}  // namespace kx
