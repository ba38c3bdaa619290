#pragma once
// Late-bound access: invoke a member by DISPID, look DISPIDs up by name, and event sinks.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/automation/TypeInfo.h"
#include "platform/automation/Variant.h"

namespace ax {

// Arguments in declaration order; in/out and out arguments are written back in place.
using Args = std::vector<Variant>;

class Dispatch : public Object {
public:
    virtual const InterfaceInfo& Interface() const = 0;
    // Throws Failure(MemberNotFound) for an unknown DISPID, Failure(BadParamCount) for a wrong
    // number of arguments; any failure of the member itself passes through.
    virtual Variant Invoke(int32_t dispid, Args& args) = 0;

    int32_t IdOfName(std::string_view name) const;  // case-insensitive; Failure(UnknownName)
    Variant InvokeByName(std::string_view name, Args& args) { return Invoke(IdOfName(name), args); }
};
using DispatchPtr = std::shared_ptr<Dispatch>;

// A table of member handlers for one interface; Invoke checks the DISPID and the argument count.
class DispatchTable {
public:
    using Handler = std::function<Variant(Args&)>;
    explicit DispatchTable(const InterfaceInfo& info) : mInfo(info) {}
    void On(int32_t dispid, Handler handler);
    Variant Invoke(int32_t dispid, Args& args) const;
    const InterfaceInfo& Interface() const { return mInfo; }

private:
    const InterfaceInfo& mInfo;
    std::vector<std::pair<int32_t, Handler>> mHandlers;
};

// Receives the events of a source interface by DISPID.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void OnEvent(int32_t dispid, Args& args) = 0;
};

// The connection point of an event interface: every connected sink is invoked, in connection order.
class EventSource {
public:
    explicit EventSource(const InterfaceInfo& info) : mInfo(info) {}
    int Connect(std::shared_ptr<EventSink> sink);  // returns a cookie
    void Disconnect(int cookie);  // an unknown cookie is ignored
    // Failure(MemberNotFound) for an unknown event, Failure(BadParamCount) for a wrong count. Sinks
    // connected or disconnected from inside a handler take effect at once (a new one is first
    // called by the next Fire); a failing sink does not keep the event from the others, and the
    // first failure is rethrown after all have run.
    void Fire(int32_t dispid, Args args = {});
    const InterfaceInfo& Interface() const { return mInfo; }

private:
    const InterfaceInfo& mInfo;
    std::vector<std::pair<int, std::shared_ptr<EventSink>>> mSinks;
    int mNextCookie = 1;
};

// An object that raises events offers its source (the host connects sinks there).
class EventSourceProvider {
public:
    virtual ~EventSourceProvider() = default;
    virtual EventSource& Events() = 0;
};

}  // namespace ax
