#pragma once
// KxPicButton: a picture button with a caption. In a control array Click passes its index first.

#include <functional>
#include <string>

#include "platform/controls/Control.h"

namespace kx {

class KxPicButton : public Control {
public:
    KxPicButton(Container* parent, std::string name, int32_t index = -1);
    std::string Caption() const;
    void SetCaption(const std::string& text);
    void SetProperty(std::string_view name, const Variant& value) override;
    bool HasReleaseExtender() const override { return true; }
    void ReleaseExtender() override;  // Click is dropped: a click after teardown reaches no one
    void Press();  // as a user's click (only when enabled and visible)
    std::function<void(int32_t index)> Click;  // index: the array index, -1 when not in an array
};

}  // namespace kx
