/*
 * Exercises calls by number or name and the firing of events, both checked against described
 * interfaces. A small calculator object passes each call to a table of handlers; the table is tied
 * to the interface description, which supplies member names, numbers and argument counts. Failures
 * are caught and turned into a number and a text for comparison. For events, recording sinks write
 * into one shared log, so the order of its entries shows who was reached and when, even if a sink
 * changes the connections or throws while an event is being delivered.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/automation/Dispatch.h"
#include "platform/automation/Failure.h"

using namespace ax;

namespace {

// A static local, so each call returns the same object, and references to it stay valid for the
// handler table and for Interface(). "Unwired" is declared here but gets no handler in CalcObject,
// which one of the error cases relies on.
const InterfaceInfo& Calc() {
    static const InterfaceInfo info{
        "_Calc",
        Guid::Parse("{11111111-2222-4333-8444-555555555555}"),
        {
            {"Scale", 0x60030002, MemberKind::Method, {{"pValue", "Double"}, {"pFactor", "Double"}}, "Double"},
            {"Bump", 0x60030003, MemberKind::Method, {{"pCounter", "I4", ArgKind::InOut}}, "I4"},
            {"Unwired", 0x60030004, MemberKind::Method, {}, ""},
            {"NrUsedInstruments", 0x68030001, MemberKind::PropertyGet, {}, "I4"},
        }};
    return info;
}

// The numbers 1 and 3 leave 2 undeclared, which a test below uses to fire an unknown event.
const InterfaceInfo& CalcEvents() {
    static const InterfaceInfo info{"__Calc",
                                    Guid::Parse("{11111111-2222-4333-8444-666666666666}"),
                                    {{"GraphSelected", 1, MemberKind::Method, {{"pMenuCode", "I4"}}, ""},
                                     {"NewDataAvail", 3, MemberKind::Method, {}, ""}}};
    return info;
}

class CalcObject : public Dispatch {
public:
    CalcObject() : mTable(Calc()) {
        mTable.On(0x60030002, [](Args& a) { return Variant(a[0].ToDouble() * a[1].ToDouble()); });
        // Two results leave this handler: the raised counter, written back into the caller's
        // argument, and a return value of 0.
        mTable.On(0x60030003, [](Args& a) {
            a[0] = a[0].ToI4() + 1;
            return Variant(int32_t{0});
        });
        mTable.On(0x68030001, [](Args&) { return Variant(int32_t{1}); });
    }
    const InterfaceInfo& Interface() const override { return Calc(); }
    Variant Invoke(int32_t dispid, Args& args) override { return mTable.Invoke(dispid, args); }
    // Public, so that a test can try to register a handler from outside.
    DispatchTable mTable;
};

// Runs the call and returns the failure's number and text, or 0 and an empty text if it went
// through. Exceptions of other types are not caught and end the test.
template <class F>
std::pair<int32_t, std::string> FailureOf(F&& f) {
    try {
        f();
    } catch (const Failure& failure) {
        return {failure.Number(), failure.Description()};
    }
    return {0, {}};
}

TEST(TypeInfo, FindsMembersAndDescribesArguments) {
    EXPECT_EQ(Calc().FindById(0x60030003)->name, "Bump");
    EXPECT_EQ(Calc().FindById(0x60030099), nullptr);
    // Names match in any case but only as a whole: "Scal" does not find "Scale".
    EXPECT_EQ(Calc().FindByName("nrusedINSTRUMENTS")->dispid, 0x68030001);
    EXPECT_EQ(Calc().FindByName("Scal"), nullptr);

    const std::vector<ArgInfo> args{{"pMethod", "Method"},
                                    {"pResType", "ResType"},
                                    {"pSetupIdx", "I4", ArgKind::InOut},
                                    {"pResult", "String", ArgKind::Out}};
    // Plain input arguments get no suffix; only the other two kinds are marked.
    EXPECT_EQ(DescribeArgs(args), "pMethod Method, pResType ResType, pSetupIdx I4 (in/out), pResult String (out)");
    EXPECT_EQ(DescribeArgs({}), "");
}

TEST(Dispatch, InvokesByDispidAndByNameInAnyCase) {
    CalcObject calc;
    // The second argument is an integer and is converted by the handler: 2.5 x 4 = 10. The same
    // Args serve both calls, as Scale changes nothing in them.
    Args args{2.5, int32_t{4}};
    EXPECT_EQ(calc.Invoke(0x60030002, args).ToDouble(), 10.0);
    EXPECT_EQ(calc.InvokeByName("sCaLe", args).ToDouble(), 10.0);
    EXPECT_EQ(calc.IdOfName("NRUSEDINSTRUMENTS"), 0x68030001);
    Args none;
    EXPECT_EQ(calc.InvokeByName("NrUsedInstruments", none).ToI4(), 1);

    Args counter{int32_t{41}};
    calc.InvokeByName("Bump", counter);
    EXPECT_EQ(counter[0].ToI4(), 42);  // in/out written back
}

TEST(Dispatch, TypedErrors) {
    CalcObject calc;
    Args one{1.0};
    Args none;
    // A number nobody declared and a declared member without a handler give the same error number,
    // so the text is compared too: the first must name the DISPID, the second the member.
    const struct {
        const char* what;
        std::function<void()> call;
        int32_t number;
        const char* mentions;
    } cases[] = {
        {"unknown DISPID", [&] { calc.Invoke(0x60030014, none); }, err::MemberNotFound, "0x60030014"},
        {"unknown name", [&] { calc.IdOfName("Frobnicate"); }, err::UnknownName, "Frobnicate"},
        {"too few arguments", [&] { calc.Invoke(0x60030002, one); }, err::BadParamCount, "Scale"},
        {"too many arguments", [&] { Args three{1.0, 2.0, 3.0}; calc.InvokeByName("scale", three); },
         err::BadParamCount, "got 3"},
        {"declared, no handler", [&] { calc.Invoke(0x60030004, none); }, err::MemberNotFound, "Unwired"},
        {"handler for a member the interface lacks", [&] { calc.mTable.On(0x7000, [](Args&) { return Variant(); }); },
         err::MemberNotFound, "0x00007000"},
        {"the member's own failure", [&] { Args bad{"abc", 1.0}; calc.Invoke(0x60030002, bad); },
         err::TypeMismatch, "abc"},
    };
    // The calls run only here, one at a time; they hold references to calc, one and none, which
    // live until the test ends.
    for (const auto& c : cases) {
        const auto [number, text] = FailureOf(c.call);
        EXPECT_EQ(number, c.number) << c.what;
        EXPECT_NE(text.find(c.mentions), std::string::npos) << c.what << ": " << text;
    }
}

// Sinks of one test share a log by reference, and that makes their relative order visible. The log
// must therefore outlive them.
struct Recorder : EventSink {
    Recorder(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}
    void OnEvent(int32_t dispid, Args& args) override {
        std::string entry = name;
        entry += ':';
        entry += std::to_string(dispid);
        // Only the first argument is recorded: event 1 with 7 gives "a:1=7", event 3 without
        // arguments "a:3".
        if (!args.empty()) entry += '=' + args[0].ToText();
        log.push_back(entry);
        // The hook runs after the entry is written, so a sink that throws or disconnects itself
        // still shows up in the log.
        if (then) then();
    }
    std::vector<std::string>& log;
    std::string name;
    std::function<void()> then;
};

TEST(Events, ReachEverySinkInConnectionOrder) {
    EventSource source(CalcEvents());
    std::vector<std::string> log;
    auto a = std::make_shared<Recorder>(log, "a");
    auto b = std::make_shared<Recorder>(log, "b");
    auto c = std::make_shared<Recorder>(log, "c");
    // b is connected before a, so the expected order can't be confused with the order of creation
    // or of names.
    source.Connect(b);
    const int cookieA = source.Connect(a);
    source.Connect(c);
    source.Fire(1, {int32_t{7}});
    source.Fire(3);
    EXPECT_EQ(log, (std::vector<std::string>{"b:1=7", "a:1=7", "c:1=7", "b:3", "a:3", "c:3"}));

    log.clear();
    source.Disconnect(cookieA);
    source.Disconnect(cookieA);  // twice is harmless
    source.Disconnect(999);
    source.Fire(3);
    EXPECT_EQ(log, (std::vector<std::string>{"b:3", "c:3"}));

    // Events are checked against the interface like calls: 2 is not declared, and 1 needs an
    // argument.
    EXPECT_EQ(FailureOf([&] { source.Fire(2); }).first, err::MemberNotFound);
    EXPECT_EQ(FailureOf([&] { source.Fire(1); }).first, err::BadParamCount);
    EXPECT_EQ(FailureOf([&] { source.Connect(nullptr); }).first, err::InvalidArg);
}

TEST(Events, SinksMayConnectAndDisconnectDuringFire) {
    EventSource source(CalcEvents());
    std::vector<std::string> log;
    auto a = std::make_shared<Recorder>(log, "a");
    auto b = std::make_shared<Recorder>(log, "b");
    auto c = std::make_shared<Recorder>(log, "c");
    auto late = std::make_shared<Recorder>(log, "late");
    source.Connect(a);
    const int cookieB = source.Connect(b);
    const int cookieC = source.Connect(c);
    // a adds a sink and removes c before c's turn; b removes itself.
    a->then = [&] {
        source.Connect(late);
        source.Disconnect(cookieC);
        a->then = nullptr;
    };
    b->then = [&] { source.Disconnect(cookieB); };
    // a and b are reached. c loses its connection before its turn and gets nothing, and late,
    // connected during this event, has to wait for the next one.
    source.Fire(3);
    EXPECT_EQ(log, (std::vector<std::string>{"a:3", "b:3"}));
    log.clear();
    // By now b and c are gone and late is connected, so it follows a.
    source.Fire(3);
    EXPECT_EQ(log, (std::vector<std::string>{"a:3", "late:3"}));
}

TEST(Events, AFailingSinkDoesNotSilenceTheOthers) {
    EventSource source(CalcEvents());
    std::vector<std::string> log;
    auto a = std::make_shared<Recorder>(log, "a");
    auto b = std::make_shared<Recorder>(log, "b");
    a->then = [] { throw Failure(err::Unexpected, "sink a broke"); };
    source.Connect(a);
    source.Connect(b);
    // The failure of a reaches the caller only after b has been served as well, with its number
    // and text unchanged.
    const auto [number, text] = FailureOf([&] { source.Fire(3); });
    EXPECT_EQ(number, err::Unexpected);
    EXPECT_EQ(text, "sink a broke");
    EXPECT_EQ(log, (std::vector<std::string>{"a:3", "b:3"}));
}

}  // namespace
