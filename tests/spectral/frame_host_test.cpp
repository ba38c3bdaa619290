// A host's view of the plug-in DRAVOmbrel3D: found by class id in the plug-in folder, its type
// information (also as kx-typeinfo prints it), every member called by DISPID and by name, argument
// errors, and the events in the order a host relies on.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/AcqModuleInterface.h"
#include "platform/automation/Plugin.h"
#include "platform/controls/Container.h"
#include "platform/controls/UCDRAV.h"
#include "platform/framework/AcqData.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/InstInfo.h"
#include "platform/framework/Method.h"
#include "tests/spectral/frame_support.h"

// Plays the host for the spectral plug-in and touches the control through its registered class id,
// so folder lookup, type library and dispatch are exercised together. Two expectation tables
// describe the members and events; the type library test, the printed listing and the name lookup
// are checked against them, so an interface change is entered there once. The HostedControl
// fixture creates a new object per test and attaches an event log before the first call. A global
// environment sets the socket and folder variables before any test runs, and programs spawned here
// inherit them through environ.
extern char** environ;

namespace {

namespace dispid = ombrel::dispid;
using frame_test::Event;

// Serves both as the key for the registry and CreateObject and, in text form, as an argument to
// kx-typeinfo.
const ax::Guid kClsid = ax::Guid::Parse("{B88595E6-8A2B-4A0D-9134-D80B4E9E4E02}");

// One expected row, compared field by field with ax::MemberInfo. Members and events share the
// type, though events leave kind and result empty.
struct MemberRow {
    const char* name;
    // Signed like the id it is compared with; the largest value used, 0x68030001, still fits a
    // positive int32_t.
    int32_t dispid;
    const char* kind;  // as kx-typeinfo prints it
    // The text Args() yields, so a member without arguments must say "none", not an empty string.
    const char* args;
    // Empty for a member that returns nothing. It is compared with the type library alone, since
    // the kx-typeinfo listing has no result column.
    const char* result;
};

// The default interface in interface order.
const MemberRow kMembers[] = {
    {"AvailPages", 0x60030002, "method", "none", "PageList"},
    {"DisplayPage", 0x60030003, "method", "pPageID I4, pLocked Bool", ""},
    {"SetupModule", 0x60030004, "method", "pUserCfg UserCfg, pRights Rights", "I4"},
    {"NrUsedInstruments", 0x68030001, "propget", "none", "I4"},
    {"UsedInstType", 0x68030000, "propget", "pIndex I4", "String"},
    {"SetInstrument", 0x60030005, "method", "pIndex I4, pInstInfo InstInfo", "I4"},
    {"LocalizeControl", 0x60030006, "method", "none", ""},
    {"UpdateConfigDisplay", 0x60030007, "method", "none", "I4"},
    {"ClearMethod", 0x60030008, "method", "none", ""},
    {"LoadMethod", 0x60030009, "method", "pMethod Method", "I4"},
    {"UpdateMethod", 0x6003000A, "method", "pMethod Method", "I4"},
    {"InitMeasurement", 0x6003000B, "method", "pMethod Method, pAcqData AcqData", "I4"},
    {"ExitMeasurement", 0x6003000C, "method", "pMethod Method", "I4"},
    {"MeasureSample", 0x6003000D, "method", "pMethod Method, pResType ResType, pSampleNo I4, pSampleInfo SampleInfo", "I4"},
    {"MeasureSetup", 0x6003000E, "method", "pResType ResType, pSampleNo I4, pSampleInfo SampleInfo, pSetupIdx I4 (in/out)", "I4"},
    {"CorrectionRequired", 0x6003000F, "method", "pMethod Method, pData AcqData", "Bool"},
    {"MeasureCorrection", 0x60030010, "method", "pMethod Method, pData AcqData", "I4"},
    {"ClearAcqData", 0x60030011, "method", "none", ""},
    {"LoadAcqData", 0x60030012, "method", "pData AcqData", "I4"},
    {"GetSelectedCurves", 0x60030013, "method", "pInfo KeyedList, pCurve KeyedList", ""},
    {"HandleMenuCommand", 0x60030015, "method", "pType String, pCommand String", ""},
    {"Terminate", 0x60030016, "method", "none", "I4"},
    {"ReleaseExtender", 0x60030017, "method", "none", ""},
};

// The empty kind and result are not compared anywhere: event lines of the listing carry just name,
// id and arguments.
const MemberRow kEvents[] = {
    {"GraphSelected", 1, "", "pMenuCode I4", ""},
    {"SpreadSelected", 2, "", "pMenuCode I4", ""},
    {"NewDataAvail", 3, "", "none", ""},
};

// Fixed eight-digit form, used for messages and for the expected listing, so 1 becomes 0x00000001.
// The cast makes a negative error code print as its 32-bit pattern, which is how such codes are
// usually read; ten characters and the terminator fit the buffer.
std::string Hex(int32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<uint32_t>(v));
    return buf;
}

// Turns an empty argument list into "none", the spelling of the tables, before anything is
// compared.
std::string Args(const ax::MemberInfo& m) { return m.args.empty() ? "none" : ax::DescribeArgs(m.args); }

// The build's folders from the environment, else beside this program (build/tests).
std::string BuildFolder(const char* variable, const char* sibling) {
    // A variable that is set but empty counts as unset, so the sibling folder is used then too.
    if (const char* dir = std::getenv(variable); dir && *dir) return dir;
    std::error_code ec;
    // With an error_code a failed lookup does not throw; it leaves exe empty, and the result
    // becomes a path relative to the working directory, such as ../plugins.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Normalising works on the text alone: /b/tests/.. /plugins collapses to /b/plugins without
    // looking at the disk.
    return (exe.parent_path() / ".." / sibling).lexically_normal().string();
}

std::string PluginPath() { return BuildFolder("KX_PLUGIN_PATH", "plugins") + "/DRAVOmbrel3D.so"; }

// Runs a program without a shell and returns its standard output and exit status.
std::string RunProgram(const std::string& program, const std::vector<std::string>& args, int& status) {
    int fds[2];
    // Without a pipe no child is started and status keeps the caller's value; the empty output is
    // what makes the caller's comparison fail.
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions run in the child before the program starts: its standard output becomes the
    // pipe's write end, and the read end, which belongs to the parent, is closed.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // argv holds bare pointers into program and args, so both must outlive the spawn call. The
    // casts are there because posix_spawn takes char* entries; the list starts with the program
    // itself and must end with a null pointer.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn takes the path as given, without a PATH search, and reports failure through its
    // return value instead of errno.
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its own write end before reading. While it stayed open, read would
    // never see the end of the output and the loop below would hang.
    close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buf[4096];
        // Reads until end of file or an error. The output is drained before waitpid because a
        // child that fills the pipe blocks in write and would never exit.
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
        waitpid(pid, &status, 0);
    } else {
        // No child exists, so the status is made one that WIFEXITED rejects: the low seven bits of
        // -1 are 0x7F, not 0. The caller's first assertion then stops on it.
        status = -1;
    }
    close(fds[0]);
    return out;
}

TEST(FrameHost, TypeLibraryOfThePluginNamesTheControlAndItsInterfaces) {
    // A null result means that no plug-in was found for the class id. The assertion has to be
    // fatal, as the rest of the test dereferences lib.
    const ax::TypeLibInfo* lib = ax::ClassRegistry::Instance().TypeLibraryOf(kClsid);
    ASSERT_NE(lib, nullptr) << "no plug-in for UCOmbrel3D in " << BuildFolder("KX_PLUGIN_PATH", "plugins");
    EXPECT_EQ(lib->name, "DRAVOmbrel3D");
    EXPECT_EQ(lib->libid.ToString(), "{D9348B8E-D4FD-4E5E-97CA-9FA3F2F42E76}");
    EXPECT_EQ(lib->className, "UCOmbrel3D");
    EXPECT_EQ(lib->defaultInterface.name, "_UCOmbrel3D");
    EXPECT_EQ(lib->defaultInterface.iid.ToString(), "{D3766D4B-F1A6-4078-BC27-73AD0C259C03}");
    EXPECT_EQ(lib->eventInterface.name, "__UCOmbrel3D");
    EXPECT_EQ(lib->eventInterface.iid.ToString(), "{7D9E71B4-2496-4222-9AB6-D6C1DFE82478}");

    // Fatal on purpose: the loop indexes the library's members by the table's size. Comparing by
    // position also pins the order, not just the set of members.
    ASSERT_EQ(lib->defaultInterface.members.size(), std::size(kMembers));
    for (size_t i = 0; i < std::size(kMembers); ++i) {
        const ax::MemberInfo& m = lib->defaultInterface.members[i];
        EXPECT_EQ(m.name, kMembers[i].name);
        EXPECT_EQ(Hex(m.dispid), Hex(kMembers[i].dispid)) << m.name;
        EXPECT_EQ(m.kind == ax::MemberKind::PropertyGet ? "propget" : "method", std::string(kMembers[i].kind)) << m.name;
        EXPECT_EQ(Args(m), kMembers[i].args) << m.name;
        EXPECT_EQ(m.result, kMembers[i].result) << m.name;
    }
    // The ids jump from 0x60030013 to 0x60030015. The gap has to stay empty, and the bad-call test
    // expects MemberNotFound for the same id.
    EXPECT_EQ(lib->defaultInterface.FindById(0x60030014), nullptr);
    ASSERT_EQ(lib->eventInterface.members.size(), std::size(kEvents));
    for (size_t i = 0; i < std::size(kEvents); ++i) {
        const ax::MemberInfo& e = lib->eventInterface.members[i];
        EXPECT_EQ(e.name, kEvents[i].name);
        EXPECT_EQ(e.dispid, kEvents[i].dispid);
        EXPECT_EQ(Args(e), kEvents[i].args);
    }
}

TEST(FrameHost, KxTypeinfoPrintsTheIdentityAndEveryMember) {
    std::ostringstream expected;
    // The listing is compared as one string, so tabs, line ends and the order of the sections
    // count as much as the values.
    expected << "typelib\tDRAVOmbrel3D\t{D9348B8E-D4FD-4E5E-97CA-9FA3F2F42E76}\n"
             << "class\tUCOmbrel3D\t{B88595E6-8A2B-4A0D-9134-D80B4E9E4E02}\n"
             << "interface\t_UCOmbrel3D\t{D3766D4B-F1A6-4078-BC27-73AD0C259C03}\n"
             << "events\t__UCOmbrel3D\t{7D9E71B4-2496-4222-9AB6-D6C1DFE82478}\n";
    for (const MemberRow& m : kMembers) {
        expected << "member\t" << m.name << '\t' << Hex(m.dispid) << '\t' << m.kind << '\t' << m.args << '\n';
    }
    for (const MemberRow& e : kEvents) expected << "event\t" << e.name << '\t' << Hex(e.dispid) << '\t' << e.args << '\n';

    const std::string program = BuildFolder("KX_BIN_DIR", "bin") + "/kx-typeinfo";
    // The tool accepts the plug-in's path or its class id, and both must print the same text. The
    // class id form makes the tool find the plug-in itself.
    for (const std::string& target : {PluginPath(), kClsid.ToString()}) {
        int status = 0;
        const std::string out = RunProgram(program, {target}, status);
        // The exit code is meaningful only after a normal exit, so this check comes first and is
        // fatal.
        ASSERT_TRUE(WIFEXITED(status)) << target;
        EXPECT_EQ(WEXITSTATUS(status), 0) << target;
        EXPECT_EQ(out, expected.str()) << target;
    }
}

// Holds one freshly created control and reaches it as a host would, through ax::Dispatch. A fatal
// failure in SetUp makes the framework skip the test body, so the tests can use the pointers
// without checking them again.
class HostedControl : public ::testing::Test {
protected:
    void SetUp() override {
        object = ax::CreateObject(kClsid);
        ASSERT_TRUE(object);
        // Shares ownership with object, so either pointer keeps the control alive.
        control = std::dynamic_pointer_cast<ax::Dispatch>(object);
        ASSERT_TRUE(control);
        auto* source = dynamic_cast<ax::EventSourceProvider*>(object.get());
        ASSERT_NE(source, nullptr);
        // Listening starts before any member is called, which is why the log also holds events
        // raised by the first calls.
        log = frame_test::Listen(source->Events());
    }

    // args is a copy, so anything Invoke writes back to an in/out argument is lost to the caller.
    // A test that needs the written value calls Invoke on its own list, as the MeasureSetup check
    // does.
    ax::Variant Call(int32_t id, ax::Args args = {}) { return control->Invoke(id, args); }
    ax::Variant CallByName(const char* name, ax::Args args = {}) { return control->InvokeByName(name, args); }
    // Looks the message up by module and key and turns it into its number, so that the tests name
    // an error instead of repeating a numeric code.
    static int32_t NumberOf(std::string_view module, std::string_view key) {
        auto& errors = kx::ErrorService::Instance();
        return errors.ErrorNumber(errors.FindMessage(module, key));
    }

    ax::ObjectPtr object;
    std::shared_ptr<ax::Dispatch> control;
    std::shared_ptr<frame_test::EventLog> log;
};

TEST_F(HostedControl, TheControlIsAWidgetOnTheHostsSide) {
    // The casts are made in the host's code on an object built inside the plug-in, so they succeed
    // only if both sides agree on the run-time type information of these classes.
    auto* siteable = dynamic_cast<kx::Siteable*>(object.get());
    ASSERT_NE(siteable, nullptr);
    EXPECT_EQ(siteable->Surface().FormKey(), "DRAVOmbrel3D#UCOmbrel3D");
    EXPECT_NE(dynamic_cast<ombrel::IAcqModule*>(object.get()), nullptr);
    EXPECT_EQ(control->Interface().name, "_UCOmbrel3D");
}

TEST_F(HostedControl, FixedAnswersByDispidAndByName) {
    // The index is not range checked: 7 answers like 0, although the control reports just one
    // instrument. The lower-case name shows that lookup by name ignores case.
    for (int32_t index : {0, 1, 7}) {
        EXPECT_EQ(Call(dispid::UsedInstType, {index}), ax::Variant("DRAV")) << index;
        EXPECT_EQ(CallByName("usedinsttype", {index}), ax::Variant("DRAV")) << index;
    }
    EXPECT_EQ(Call(dispid::NrUsedInstruments), ax::Variant(int32_t{1}));
    EXPECT_EQ(CallByName("NrUsedInstruments"), ax::Variant(int32_t{1}));
    EXPECT_EQ(Call(dispid::Terminate), ax::Variant(int32_t{0}));

    // The name and the counts act as a marker: MeasureCorrection must report success without
    // changing the data it is handed.
    auto data = std::make_shared<kx::AcqData>();
    data->SetName("untouched");
    auto method = std::make_shared<kx::Method>();
    EXPECT_EQ(Call(dispid::CorrectionRequired, {method, data}), ax::Variant(false));
    EXPECT_EQ(Call(dispid::MeasureCorrection, {method, data}), ax::Variant(int32_t{0}));
    EXPECT_EQ(data->Name(), "untouched");
    EXPECT_EQ(data->Count1() + data->Count3() + data->CorrectionCount(), 0);

    // Every name in the table must lead back to its own id, property getters included.
    for (const MemberRow& m : kMembers) {
        EXPECT_EQ(control->IdOfName(m.name), m.dispid) << m.name;
    }
}

TEST_F(HostedControl, EveryMemberAnswersWithItsResultType) {
    auto method = std::make_shared<kx::Method>();
    auto data = std::make_shared<kx::AcqData>();
    auto sample = std::make_shared<kx::SampleInfo>();
    using kx::Variant;
    // Only the type of the answer is compared. An I4 may therefore be an error number, which lets
    // the measuring members run here without an instrument.
    struct Step {
        int32_t dispid;
        ax::Args args;
        ax::VarType result;
    };
    // The steps run in order on one control, from SetupModule to ReleaseExtender, and UpdateMethod
    // fills the method that LoadMethod then reads. The five members left out are covered
    // elsewhere: MeasureSetup by the result convention test, the other four by the fixed answers.
    const std::vector<Step> steps = {
        {dispid::SetupModule, {std::make_shared<kx::UserCfg>(), std::make_shared<kx::Rights>()}, ax::VarType::I4},
        {dispid::AvailPages, {}, ax::VarType::Object},
        {dispid::LocalizeControl, {}, ax::VarType::Empty},
        {dispid::DisplayPage, {int32_t{1}, false}, ax::VarType::Empty},
        {dispid::ClearMethod, {}, ax::VarType::Empty},
        {dispid::UpdateMethod, {method}, ax::VarType::I4},
        {dispid::LoadMethod, {method}, ax::VarType::I4},
        {dispid::UpdateConfigDisplay, {}, ax::VarType::I4},
        {dispid::InitMeasurement, {method, data}, ax::VarType::I4},
        {dispid::MeasureSample, {method, int32_t{1}, int32_t{1}, sample}, ax::VarType::I4},
        {dispid::ExitMeasurement, {method}, ax::VarType::I4},
        {dispid::ClearAcqData, {}, ax::VarType::Empty},
        {dispid::LoadAcqData, {data}, ax::VarType::I4},
        {dispid::GetSelectedCurves, {std::make_shared<kx::KeyedList>(), std::make_shared<kx::KeyedList>()},
         ax::VarType::Empty},
        {dispid::HandleMenuCommand, {"Table", "ShowGraph"}, ax::VarType::Empty},
        {dispid::SetInstrument, {int32_t{2}, std::make_shared<kx::InstInfo>()}, ax::VarType::I4},
        {dispid::Terminate, {}, ax::VarType::I4},
        {dispid::ReleaseExtender, {}, ax::VarType::Empty},
    };
    for (Step step : steps) {
        ax::Variant result;
        ASSERT_NO_THROW(result = Call(step.dispid, step.args)) << Hex(step.dispid);
        EXPECT_EQ(result.Type(), step.result) << Hex(step.dispid);
    }

    // The page list is still available after Terminate and ReleaseExtender have run on this
    // object. Its entries count from 1; the first starts with its number, and the last seven
    // characters of the second are ";Online".
    ax::Args pagesArgs;
    auto pages = control->Invoke(dispid::AvailPages, pagesArgs).As<kx::PageList>();
    ASSERT_TRUE(pages);
    EXPECT_EQ(pages->Count(), 2);
    EXPECT_EQ(pages->Item(1).substr(0, 2), "1;");
    EXPECT_EQ(pages->Item(2).substr(pages->Item(2).size() - 7), ";Online");
}

TEST_F(HostedControl, SetupResultsFollowTheResultConvention) {
    // Before an instrument is assigned, the configuration display says so.
    EXPECT_EQ(Call(dispid::UpdateConfigDisplay), ax::Variant(NumberOf("AcqModule", "NoInstrument")));
    // Accepting the call is not the same as having an instrument: it returns 0, yet the next
    // display update still reports NoInstrument.
    EXPECT_EQ(Call(dispid::SetInstrument, {int32_t{2}, std::make_shared<kx::InstInfo>()}), ax::Variant(int32_t{0}));
    EXPECT_EQ(Call(dispid::UpdateConfigDisplay), ax::Variant(NumberOf("AcqModule", "NoInstrument")));

    // The last argument is the in/out setup index. It starts as 5 and must still be 5 after the
    // refusal, which is visible only because Invoke gets this list itself.
    ax::Args args{int32_t{1}, int32_t{3}, std::make_shared<kx::SampleInfo>(), int32_t{5}};
    const ax::Variant rc = control->Invoke(dispid::MeasureSetup, args);
    EXPECT_EQ(rc, ax::Variant(NumberOf("AcqModule", "InvMode")));
    EXPECT_NE(rc.ToI4(), 0);
    EXPECT_EQ(args[3], ax::Variant(int32_t{5}));
    // rfind with position 0 can match only at the start, so this is a prefix test; the message may
    // carry further text behind it.
    EXPECT_EQ(kx::ErrorService::Instance().ErrorText(rc.ToI4()).rfind(
                  "Acquisition module does not support parallel sample measurements", 0),
              0u);
}

TEST_F(HostedControl, EventsComeInTheOrderTheHostRelies) {
    auto rights = std::make_shared<kx::Rights>();
    // An empty variant is accepted in place of the user configuration.
    Call(dispid::SetupModule, {ax::Variant(), rights});
    Call(dispid::DisplayPage, {int32_t{1}, false});
    // The view coming up is announced with a nonzero menu code and the other one with 0, in that
    // order. The vector comparison checks codes, order and count together.
    EXPECT_EQ(log->events, (std::vector<Event>{{dispid::GraphSelected, {124}}, {dispid::SpreadSelected, {0}}}));

    // Switching to the table announces the table first, back to the graph the graph first.
    log->events.clear();
    // The first argument names the view whose menu was used, and its case does not matter. The two
    // calls add two events apiece to the same log.
    Call(dispid::HandleMenuCommand, {"graph", "ShowTable"});
    Call(dispid::HandleMenuCommand, {"TABLE", "ShowGraph"});
    EXPECT_EQ(log->events, (std::vector<Event>{{dispid::SpreadSelected, {76}},
                                               {dispid::GraphSelected, {0}},
                                               {dispid::GraphSelected, {124}},
                                               {dispid::SpreadSelected, {0}}}));
    log->events.clear();
    // An unknown view is ignored silently, without event or failure, whereas an unknown command
    // for a known view throws, as the bad-call test shows.
    Call(dispid::HandleMenuCommand, {"Chart", "ShowTable"});
    EXPECT_TRUE(log->events.empty());
}

TEST_F(HostedControl, BadCallsFailWithDispatchErrors) {
    struct Case {
        const char* what;
        int32_t dispid;
        ax::Args args;
        int32_t error;
    };
    // Each row breaks one rule. In the two SetupModule rows the empty first argument is allowed,
    // so the mismatch can come only from the rights argument: once as text, once as an object of
    // the wrong class.
    const std::vector<Case> cases = {
        {"unassigned DISPID", 0x60030014, {}, ax::err::MemberNotFound},
        {"event DISPID on the default interface", dispid::GraphSelected, {int32_t{0}}, ax::err::MemberNotFound},
        {"too few arguments", dispid::DisplayPage, {int32_t{1}}, ax::err::BadParamCount},
        {"too many arguments", dispid::Terminate, {int32_t{1}}, ax::err::BadParamCount},
        {"text for an I4", dispid::DisplayPage, {"one", false}, ax::err::TypeMismatch},
        {"text for an object", dispid::SetupModule, {ax::Variant(), "admin"}, ax::err::TypeMismatch},
        {"object of another type", dispid::SetupModule, {ax::Variant(), std::make_shared<kx::Method>()},
         ax::err::TypeMismatch},
        {"number for a Method", dispid::LoadMethod, {int32_t{3}}, ax::err::TypeMismatch},
    };
    for (Case c : cases) {
        try {
            Call(c.dispid, c.args);
            // Reached only when the call came back without throwing. A different exception type is
            // not caught here and fails the test by itself.
            ADD_FAILURE() << c.what << ": no failure";
        } catch (const ax::Failure& f) {
            EXPECT_EQ(Hex(f.Number()), Hex(c.error)) << c.what << ": " << f.Description();
        }
    }
    EXPECT_THROW(CallByName("NoSuchMember"), ax::Failure);
    // Members without an error result let the failure reach the host.
    EXPECT_THROW(Call(dispid::HandleMenuCommand, {"Graph", "NoSuchCommand"}), ax::Failure);
}

// The instrument server of this program: a socket in a fresh private folder, started by the
// client on the first connection, its simulation at full speed.
class ServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/frame_host_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // Kept for TearDown and used for the variables set next. They replace inherited values,
        // and KX_BIN_DIR is fixed to the folder already resolved, so later lookups here and in
        // child processes agree.
        mDir = pattern;
        ::setenv("DRAV_SOCKET", (mDir + "/drav.sock").c_str(), 1);
        ::setenv("DRAV_SIM_SPEED", "0", 1);
        ::setenv("KX_BIN_DIR", BuildFolder("KX_BIN_DIR", "bin").c_str(), 1);
    }
    void TearDown() override {
        // Errors are swallowed, so a leftover file cannot fail the run. If no folder was created,
        // mDir is empty and nothing is removed.
        std::error_code ec;
        std::filesystem::remove_all(mDir, ec);
    }

private:
    std::string mDir;
};
// Initialising this variable registers the environment before the tests are run. The framework
// takes ownership of the object, so it must not be deleted here.
const auto* const kServerEnvironment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

// Finds the panel by its control name and then checks its class. Null covers an object without a
// surface, a missing control and a control of another class.
kx::UCDRAV* InstrumentPanel(ax::Object& object) {
    auto* siteable = dynamic_cast<kx::Siteable*>(&object);
    if (!siteable) return nullptr;
    for (kx::Control* c : siteable->Surface().AllControls()) {
        if (c->Name() == "UCDRAV") return dynamic_cast<kx::UCDRAV*>(c);
    }
    return nullptr;
}

TEST_F(HostedControl, InstrumentConfigurationComesFromTheServer) {
    auto info = std::make_shared<kx::InstInfo>();
    info->SetInstType("DRAV");
    info->SetInstSerial("SIM-1");
    // The three calls build on one another, and a failure in any of them would make the panel's
    // content meaningless, hence the fatal checks.
    ASSERT_EQ(Call(dispid::SetupModule, {ax::Variant(), std::make_shared<kx::Rights>()}), ax::Variant(int32_t{0}));
    ASSERT_EQ(Call(dispid::SetInstrument, {int32_t{1}, info}), ax::Variant(int32_t{0}));
    ASSERT_EQ(Call(dispid::UpdateConfigDisplay), ax::Variant(int32_t{0}));

    kx::UCDRAV* panel = InstrumentPanel(*object);
    ASSERT_NE(panel, nullptr);
    const kx::SampleInfoPtr setup = panel->CurrentSetup();
    // Positions count from 1, so a result of at least 1 means that the setup holds the parameter.
    EXPECT_GE(setup->IndexOf("ExSlit"), 1);
    EXPECT_GE(setup->IndexOf("EmSlit"), 1);
    EXPECT_GE(setup->IndexOf("ExWl"), 1);

    // A second assignment connects anew and the display works on the new connection.
    ASSERT_EQ(Call(dispid::SetInstrument, {int32_t{1}, info}), ax::Variant(int32_t{0}));
    EXPECT_EQ(Call(dispid::UpdateConfigDisplay), ax::Variant(int32_t{0}));
    // Same closing order as in the step list: Terminate first, then ReleaseExtender, both before
    // the fixture lets go of the object.
    Call(dispid::Terminate);
    Call(dispid::ReleaseExtender);
}

}  // namespace
