// A small plug-in: a dual interface with methods, an in/out member, a property and two events.

#include "platform/automation/Plugin.h"
#include "tests/platform/automation/plugins/TestCalc.h"

namespace {

using namespace ax;

// The static is built on the first call and lives on, so each caller gets the same object. The
// interface descriptions in it must match the handlers set in the TestCalc constructor.
const TypeLibInfo& Library() {
    static const TypeLibInfo lib{
        "TestCalcLib",
        testcalc::kLibId,
        "TestCalc",
        testcalc::kClsId,
        InterfaceInfo{"_TestCalc",
                      testcalc::kIid,
                      {
                          {"Add", testcalc::kAdd, MemberKind::Method, {{"pA", "I4"}, {"pB", "I4"}}, "I4"},
                          {"Swap",
                           testcalc::kSwap,
                           MemberKind::Method,
                           {{"pLeft", "String", ArgKind::InOut}, {"pRight", "String", ArgKind::InOut}},
                           ""},
                          {"Notify", testcalc::kNotify, MemberKind::Method, {{"pCode", "I4"}}, ""},
                          {"Fail", testcalc::kFail, MemberKind::Method, {}, "I4"},
                          {"Calls", testcalc::kCalls, MemberKind::PropertyGet, {}, "I4"},
                      }},
        InterfaceInfo{"__TestCalc",
                      testcalc::kEventIid,
                      {
                          {"Done", testcalc::kDone, MemberKind::Method, {{"pCode", "I4"}}, ""},
                          {"Progress", testcalc::kProgress, MemberKind::Method, {}, ""},
                      }},
    };
    return lib;
}

class TestCalc : public Dispatch, public EventSourceProvider {
public:
    // The handlers capture this, so the object must stay at the address where it was built.
    TestCalc() : mTable(Library().defaultInterface), mEvents(Library().eventInterface) {
        // The sum is worked out before Count runs, so an argument that ToI4 refuses leaves the
        // count unchanged.
        mTable.On(testcalc::kAdd, [this](Args& a) { return Variant(Count(a[0].ToI4() + a[1].ToI4())); });
        mTable.On(testcalc::kSwap, [this](Args& a) {
            Count(0);
            // Exchanges the elements of the caller's own list, which is how the in/out results get
            // back.
            std::swap(a[0], a[1]);
            return Variant();
        });
        mTable.On(testcalc::kNotify, [this](Args& a) {
            // Counts before firing, so a sink that reads Calls during an event already sees this
            // call.
            Count(0);
            mEvents.Fire(testcalc::kProgress);
            mEvents.Fire(testcalc::kDone, {a[0].ToI4()});
            return Variant();
        });
        // The return type is spelled out because a body that only throws would be deduced as void.
        mTable.On(testcalc::kFail, [](Args&) -> Variant {
            throw Failure(testcalc::kFailNumber, "TestCalc.Fail failed on purpose");
        });
        mTable.On(testcalc::kCalls, [this](Args&) { return Variant(mCalls); });
    }

    const InterfaceInfo& Interface() const override { return mTable.Interface(); }
    Variant Invoke(int32_t dispid, Args& args) override { return mTable.Invoke(dispid, args); }
    EventSource& Events() override { return mEvents; }

private:
    // Hands v through so that counting can wrap a result; members without one pass 0.
    int32_t Count(int32_t v) {
        ++mCalls;
        return v;
    }

    DispatchTable mTable;
    EventSource mEvents;
    int32_t mCalls = 0;
};

Object* Create() { return new TestCalc(); }

}  // namespace

KX_DEFINE_PLUGIN(Library, Create)
