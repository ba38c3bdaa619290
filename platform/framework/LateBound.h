#pragma once
// Late-bound access to the controls of a form: every contained control has a name, an index in
// its control array (or none), properties settable by name, and may offer ReleaseExtender.

#include <string>
#include <string_view>

#include "platform/framework/Types.h"

namespace kx {

class NamedControl {
public:
    virtual ~NamedControl() = default;
    virtual std::string Name() const = 0;
    virtual int32_t Index() const { return -1; }  // -1: not in a control array
    // Failure(MemberNotFound) when the control has no such property.
    virtual void SetProperty(std::string_view name, const Variant& value) = 0;
    // Called by name: false when the control does not offer it.
    virtual bool HasReleaseExtender() const { return false; }
    virtual void ReleaseExtender() {}
};

class ControlContainer {
public:
    virtual ~ControlContainer() = default;
    virtual std::string FormKey() const = 0;  // "DRAVOmbrel3D#UCOmbrel3D"
    virtual int32_t ControlCount() const = 0;
    virtual NamedControl& ControlAt(int32_t i) = 0;  // 0..ControlCount-1
};

}  // namespace kx
