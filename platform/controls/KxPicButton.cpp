/*
 * Passes a click on the Qt button, or a call of Press, on to the Click callback with the control's
 * array index, provided nothing from the button up through its parents is hidden or disabled.
 */
#include "platform/controls/KxPicButton.h"

#include <QPushButton>

#include "platform/controls/Container.h"
#include "platform/controls/Internal.h"

namespace kx {

KxPicButton::KxPicButton(Container* parent, std::string name, int32_t index)
    : Control(parent, std::move(name), index, new QPushButton(ParentWidget(parent))) {
    auto* b = static_cast<QPushButton*>(Widget());
    // In a dialog, Qt would otherwise let the Enter key press this button while it has the focus.
    b->setAutoDefault(false);
    QObject::connect(b, &QPushButton::clicked, b, [this] { Press(); });
}

std::string KxPicButton::Caption() const {
    auto* b = qobject_cast<QPushButton*>(Widget());
    return b ? kit::S(b->text()) : std::string();
}

void KxPicButton::SetCaption(const std::string& text) {
    if (auto* b = qobject_cast<QPushButton*>(Widget())) b->setText(kit::Q(text));
}

void KxPicButton::SetProperty(std::string_view name, const Variant& value) {
    if (kit::Is(name, "Caption")) return SetCaption(value.ToText());
    Control::SetProperty(name, value);
}

void KxPicButton::ReleaseExtender() { Click = nullptr; }

void KxPicButton::Press() {
    // A user cannot click a button that is disabled or hidden, or sits in such a container.
    for (const Control* c = this; c; c = c->Parent())
        if (!c->Visible() || !c->Enabled()) return;
    // Without a handler, as after ReleaseExtender, the click simply ends here.
    if (Click) Click(Index());
}

}  // namespace kx
