/*
 * Routes calls and events by DISPID, checking each against an interface description before a
 * handler or sink runs. Handlers are first bound to described members and then found again by
 * DISPID on a call, while an event goes to the sinks connected when it fires. Invoking and firing
 * share one check of member and argument count, and a refused request leaves as a Failure.
 */
#include "platform/automation/Dispatch.h"

#include <algorithm>
#include <exception>

#include "platform/automation/Failure.h"

namespace ax {

namespace {

// The unsigned cast shows a negative DISPID by its bit pattern: -4 gives 0xFFFFFFFC.
std::string Hex(int32_t dispid) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<uint32_t>(dispid));
    return buf;
}

const MemberInfo& CheckedMember(const InterfaceInfo& info, int32_t dispid, size_t argCount) {
    const MemberInfo* member = info.FindById(dispid);
    if (!member) {
        throw Failure(err::MemberNotFound, "Member not found: " + info.name + " has no member with DISPID " + Hex(dispid));
    }
    // The count must match exactly: a member described with two arguments refuses one as well as
    // three.
    if (argCount != member->args.size()) {
        throw Failure(err::BadParamCount, "Invalid number of parameters: " + info.name + "." + member->name +
                                              " takes " + std::to_string(member->args.size()) + ", got " +
                                              std::to_string(argCount));
    }
    return *member;
}

}  // namespace

int32_t Dispatch::IdOfName(std::string_view name) const {
    const InterfaceInfo& info = Interface();
    if (const MemberInfo* member = info.FindByName(name)) return member->dispid;
    throw Failure(err::UnknownName, "Unknown name: " + info.name + " has no member \"" + std::string(name) + "\"");
}

void DispatchTable::On(int32_t dispid, Handler handler) {
    if (!mInfo.FindById(dispid)) {
        throw Failure(err::MemberNotFound, "Member not found: " + mInfo.name + " has no member with DISPID " + Hex(dispid));
    }
    // Binding a DISPID again replaces its handler, so the list holds one entry per DISPID and
    // Invoke's first match is the current one.
    for (auto& entry : mHandlers) {
        if (entry.first == dispid) {
            entry.second = std::move(handler);
            return;
        }
    }
    mHandlers.emplace_back(dispid, std::move(handler));
}

Variant DispatchTable::Invoke(int32_t dispid, Args& args) const {
    const MemberInfo& member = CheckedMember(mInfo, dispid, args.size());
    for (const auto& entry : mHandlers) {
        // An empty handler is passed over, and the call ends as if none had been bound.
        if (entry.first == dispid && entry.second) return entry.second(args);
    }
    throw Failure(err::MemberNotFound, "Member not found: " + mInfo.name + "." + member.name + " is not implemented");
}

int EventSource::Connect(std::shared_ptr<EventSink> sink) {
    if (!sink) throw Failure(err::InvalidArg, "Invalid argument: no event sink to connect to " + mInfo.name);
    // A sink connected twice gets two cookies and receives each event twice, until both are
    // released.
    const int cookie = mNextCookie++;
    mSinks.emplace_back(cookie, std::move(sink));
    return cookie;
}

void EventSource::Disconnect(int cookie) {
    // An unknown or already released cookie is not an error: teardown may disconnect twice.
    std::erase_if(mSinks, [cookie](const auto& entry) { return entry.first == cookie; });
}

void EventSource::Fire(int32_t dispid, Args args) {
    CheckedMember(mInfo, dispid, args.size());
    // Sinks may connect or disconnect from inside OnEvent: work on a copy, skip those gone since.
    const auto snapshot = mSinks;
    std::exception_ptr first;
    for (const auto& [cookie, sink] : snapshot) {
        // The snapshot's shared_ptr keeps a sink alive even if it disconnects itself inside
        // OnEvent. One that connects during the event waits for the next Fire.
        const bool connected = std::any_of(mSinks.begin(), mSinks.end(),
                                           [c = cookie](const auto& entry) { return entry.first == c; });
        if (!connected) continue;
        // One failing sink must not keep the event from the others; its failure is reported after.
        try {
            sink->OnEvent(dispid, args);
        } catch (...) {
            // If sinks 1 and 3 of three fail, all three are still called and the caller gets the
            // exception of sink 1.
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

}  // namespace ax
