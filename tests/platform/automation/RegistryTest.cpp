/*
 * Drives the class registry against real shared libraries from one test folder, and runs the
 * kx-typeinfo program on the same libraries. The registry is one instance for the whole process,
 * so what a test registers stays for the next, and tests that change factories or the environment
 * put them back. FailureOf turns a thrown Failure into a number and text to compare, and Sink
 * writes events into a log. TypeInfo starts the program as a child process and returns its exit
 * status and both outputs.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/automation/Plugin.h"
#include "tests/platform/automation/plugins/TestCalc.h"

extern char** environ;

using namespace ax;
namespace fs = std::filesystem;

namespace {

const fs::path kPluginDir = KX_TEST_PLUGIN_DIR;
// Sets the variable while this file's globals are initialised, so it is in place before a test
// body runs. The comma expression drops the result of setenv and just gives the constant a value.
const bool kPathSet = (setenv("KX_PLUGIN_PATH", KX_TEST_PLUGIN_DIR, 1), true);

// Gives the number and text of the Failure that f throws, or 0 and an empty text when it returns
// normally. Exceptions of other types pass through and fail the test.
template <class F>
std::pair<int32_t, std::string> FailureOf(F&& f) {
    try {
        f();
    } catch (const Failure& failure) {
        return {failure.Number(), failure.Description()};
    }
    return {0, {}};
}

// Logs each event as name:dispid, followed by = and the first argument when there is one, so Done
// with code 9 reads "first:1=9". It keeps a reference to the log, which must still exist whenever
// an event is delivered.
struct Sink : EventSink {
    explicit Sink(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}
    void OnEvent(int32_t dispid, Args& args) override {
        std::string entry = name;
        entry += ':';
        entry += std::to_string(dispid);
        if (!args.empty()) entry += '=' + args[0].ToText();
        log.push_back(entry);
    }
    std::vector<std::string>& log;
    std::string name;
};

TEST(Registry, CreatesAPluginClassByIdAndInvokesIt) {
    auto& registry = ClassRegistry::Instance();
    ASSERT_EQ(registry.LibraryOf(testcalc::kClsId), kPluginDir / "TestCalc.so");
    EXPECT_EQ(registry.TypeLibraryOf(testcalc::kClsId)->className, "TestCalc");

    ObjectPtr object = CreateObject(testcalc::kClsId);
    auto calc = std::dynamic_pointer_cast<Dispatch>(object);
    ASSERT_TRUE(calc);
    EXPECT_EQ(calc->Interface().iid, testcalc::kIid);

    // The second argument is text on purpose: the member converts it with ToI4, so 2 and "3" add
    // up to 5.
    Args add{int32_t{2}, "3"};
    EXPECT_EQ(calc->Invoke(testcalc::kAdd, add).ToI4(), 5);
    Args swap{"left", "right"};
    // The name is declared as "Swap", so the lookup by name must ignore letter case. The results
    // come back in the same argument list.
    calc->InvokeByName("SWAP", swap);
    EXPECT_EQ(swap[0].ToText(), "right");
    EXPECT_EQ(swap[1].ToText(), "left");
    Args none;
    // Add and Swap have been counted by now; reading Calls does not count itself.
    EXPECT_EQ(calc->Invoke(testcalc::kCalls, none).ToI4(), 2);
    EXPECT_EQ(FailureOf([&] { calc->Invoke(testcalc::kFail, none); }).first, testcalc::kFailNumber);
    EXPECT_EQ(FailureOf([&] { calc->Invoke(0x60030099, none); }).first, err::MemberNotFound);

    // A second object is independent of the first.
    auto other = std::dynamic_pointer_cast<Dispatch>(CreateObject(testcalc::kClsId));
    EXPECT_EQ(other->Invoke(testcalc::kCalls, none).ToI4(), 0);
}

TEST(Registry, PluginEventsReachHostSinksInOrder) {
    ObjectPtr object = CreateObject(testcalc::kClsId);
    auto events = std::dynamic_pointer_cast<EventSourceProvider>(object);
    ASSERT_TRUE(events);
    std::vector<std::string> log;
    events->Events().Connect(std::make_shared<Sink>(log, "first"));
    events->Events().Connect(std::make_shared<Sink>(log, "second"));
    Args code{int32_t{9}};
    std::dynamic_pointer_cast<Dispatch>(object)->Invoke(testcalc::kNotify, code);
    // Notify fires Progress (2) before Done (1), and each event reaches both sinks, in the order
    // they were connected, before the next is fired. Progress has no arguments, hence no = part.
    EXPECT_EQ(log, (std::vector<std::string>{"first:2", "second:2", "first:1=9", "second:1=9"}));
}

TEST(Registry, RefusesAPluginForANewerLayerBeforeCallingIt) {
    // TooNew aborts the process if anything but its version is used.
    const auto [number, text] = FailureOf([] { ClassRegistry::Instance().LoadLibrary(kPluginDir / "TooNew.so"); });
    EXPECT_EQ(number, err::PluginTooNew);
    EXPECT_NE(text.find("TooNew.so"), std::string::npos) << text;
    EXPECT_NE(text.find("version " + std::to_string(kPluginLayerVersion + 1)), std::string::npos) << text;
    // Asking again gives the same answer without touching the library.
    EXPECT_EQ(FailureOf([] { ClassRegistry::Instance().LoadLibrary(kPluginDir / "TooNew.so"); }).first,
              err::PluginTooNew);
}

TEST(Registry, UnknownClassIsNotRegisteredAndNamesTheClass) {
    const Guid unknown = Guid::Parse("{DEADBEEF-0000-4000-8000-000000000001}");
    // The scan passes over every test library, the refused and the foreign one included.
    const auto [number, text] = FailureOf([&] { CreateObject(unknown); });
    EXPECT_EQ(number, err::ClassNotRegistered);
    EXPECT_NE(text.find(unknown.ToString()), std::string::npos) << text;
    // The message also names the library that the scan refused, since that may be the reason why a
    // class is not found.
    EXPECT_NE(text.find("TooNew.so"), std::string::npos) << text;
    EXPECT_FALSE(ClassRegistry::Instance().LibraryOf(unknown));
    EXPECT_EQ(ClassRegistry::Instance().TypeLibraryOf(unknown), nullptr);
}

// The plug-in's factory throws a Failure with a number of its own. The host must hand on that
// number rather than replace it with a general load or creation error, and the text must contain
// the class name.
TEST(Registry, CreateInstanceErrorNumberIsPassedOn) {
    const auto [number, text] = FailureOf([] { CreateObject(testcalc::kFailingClsId); });
    EXPECT_EQ(number, testcalc::kCreateFailNumber);
    EXPECT_NE(text.find("Failing"), std::string::npos) << text;
}

TEST(Registry, LibrariesThatAreNotPluginsFailToLoad) {
    // All three cases share one error number, so only the text tells a library without a plug-in
    // entry, a missing file and an executable program apart.
    const struct {
        fs::path path;
        const char* mentions;
    } cases[] = {
        {kPluginDir / "NotAPlugin.so", "not a plug-in"},
        {kPluginDir / "Missing.so", "no such file"},
        {fs::path(KX_TYPEINFO_PROGRAM), "kx-typeinfo"},
    };
    for (const auto& c : cases) {
        const auto [number, text] = FailureOf([&] { ClassRegistry::Instance().LoadLibrary(c.path); });
        EXPECT_EQ(number, err::PluginLoadFailed) << c.path;
        EXPECT_NE(text.find(c.mentions), std::string::npos) << text;
    }
    const TypeLibInfo& once = ClassRegistry::Instance().LoadLibrary(kPluginDir / "TestCalc.so");
    // The extra "." spells the same file differently. Comparing addresses shows that both calls
    // return the same object, not two equal descriptions from two loads.
    const TypeLibInfo& twice = ClassRegistry::Instance().LoadLibrary(kPluginDir / "." / "TestCalc.so");
    EXPECT_EQ(&once, &twice);
}

// Is not a Dispatch, so a cast tells an object made by the code factory from one made by the
// plug-in.
struct CodeObject : Object {};

TEST(Registry, CodeFactoriesComeFirstAndCanBeRemoved) {
    auto& registry = ClassRegistry::Instance();
    registry.RegisterFactory(testcalc::kClsId, [] { return std::make_shared<CodeObject>(); });
    EXPECT_TRUE(std::dynamic_pointer_cast<CodeObject>(CreateObject(testcalc::kClsId)));
    // An empty function removes the registration, and the plug-in's class is found again. Without
    // this step later tests would get a CodeObject for the same id.
    registry.RegisterFactory(testcalc::kClsId, {});
    EXPECT_TRUE(std::dynamic_pointer_cast<Dispatch>(CreateObject(testcalc::kClsId)));

    const Guid empty = Guid::Parse("{DEADBEEF-0000-4000-8000-000000000002}");
    // A factory that returns null must end in an Unexpected failure, so callers of CreateObject do
    // not receive a null pointer from it.
    registry.RegisterFactory(empty, [] { return ObjectPtr(); });
    EXPECT_EQ(FailureOf([&] { CreateObject(empty); }).first, err::Unexpected);
    registry.RegisterFactory(empty, {});
}

TEST(Registry, ConcurrentFirstUseLoadsOnce) {
    std::atomic<int> sums{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // i is captured by value because the loop changes it while the threads run. Each thread
        // adds i + 1, so the total is 1 + 2 + ... + 8 = 36.
        threads.emplace_back([&, i] {
            auto calc = std::dynamic_pointer_cast<Dispatch>(CreateObject(testcalc::kClsId));
            Args args{int32_t{i}, int32_t{1}};
            sums += calc->Invoke(testcalc::kAdd, args).ToI4();
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(sums.load(), 36);
}

TEST(Registry, PluginFoldersComeFromThePathOrBesideTheProgram) {
    auto& registry = ClassRegistry::Instance();
    // Splitting at the colons gives four pieces, two of them empty; the empty ones are skipped and
    // the order is kept.
    setenv("KX_PLUGIN_PATH", "/opt/a::/opt/b:", 1);
    EXPECT_EQ(registry.PluginFolders(), (std::vector<fs::path>{"/opt/a", "/opt/b"}));
    unsetenv("KX_PLUGIN_PATH");
    // Without the variable the folders derive from the program's real location: for /x/bin/prog
    // they are /x/plugins and /x/lib/ombrel/plugins.
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(registry.PluginFolders(), (std::vector<fs::path>{exe.parent_path().parent_path() / "plugins",
                                                                exe.parent_path().parent_path() / "lib" / "ombrel" / "plugins"}));
    // The environment belongs to the whole process and is passed on to kx-typeinfo as well, so the
    // test folder has to be set again.
    setenv("KX_PLUGIN_PATH", KX_TEST_PLUGIN_DIR, 1);
}

TEST(Registry, ErrorNumbersHaveTexts) {
    for (int32_t number : {err::MemberNotFound, err::TypeMismatch, err::UnknownName, err::BadParamCount, err::Overflow,
                           err::ClassNotRegistered, err::PluginLoadFailed, err::PluginTooNew, err::NoInterface,
                           err::Unexpected, err::InvalidArg}) {
        EXPECT_FALSE(DescribeError(number).empty()) << number;
    }
    // An unknown number gives an empty text, not a made-up message.
    EXPECT_EQ(DescribeError(12345), "");
}

// kx-typeinfo, run as a program without a shell.
struct ProgramRun {
    // Stays -1 when the program could not be started or did not exit normally, a value that no
    // exit code takes.
    int status = -1;
    std::string out, err;
};

// Runs kx-typeinfo with its output and error streams redirected to files, waits for it and reads
// the files. With files the parent can simply wait; a full pipe would block the child until
// someone drained it. The process id in the folder name keeps test processes that run at the same
// time apart.
ProgramRun TypeInfo(const std::vector<std::string>& args) {
    const fs::path dir = fs::path(testing::TempDir()) / ("kx-typeinfo-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string outPath = (dir / "out").string(), errPath = (dir / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all{KX_TYPEINFO_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers refer to the strings in all, which must not grow or change from here on. The
    // closing null marks the end of the list for posix_spawn.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ProgramRun run;
    // Passing environ hands KX_PLUGIN_PATH to the child, which needs it to find a class by its id.
    if (posix_spawn(&pid, KX_TYPEINFO_PROGRAM, &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    auto slurp = [](const std::string& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    run.out = slurp(outPath);
    run.err = slurp(errPath);
    fs::remove_all(dir);
    return run;
}

TEST(TypeInfoTool, PrintsTheTypeLibraryByPathAndByClassId) {
    const std::string expected =
        "typelib\tTestCalcLib\t{0B1C2D3E-4F50-4A61-8B72-9C8DA0B1C2D3}\n"
        "class\tTestCalc\t{1A2B3C4D-5E6F-4A0B-9C1D-2E3F4A5B6C7D}\n"
        "interface\t_TestCalc\t{2B3C4D5E-6F70-4B1C-8D2E-3F4A5B6C7D8E}\n"
        "events\t__TestCalc\t{3C4D5E6F-7081-4C2D-9E3F-4A5B6C7D8E9F}\n"
        "member\tAdd\t0x60030001\tmethod\tpA I4, pB I4\n"
        "member\tSwap\t0x60030002\tmethod\tpLeft String (in/out), pRight String (in/out)\n"
        "member\tNotify\t0x60030003\tmethod\tpCode I4\n"
        "member\tFail\t0x60030004\tmethod\tnone\n"
        "member\tCalls\t0x68030000\tpropget\tnone\n"
        "event\tDone\t0x00000001\tpCode I4\n"
        "event\tProgress\t0x00000002\tnone\n";
    // A file path, a braced id and a bare lower-case id must all lead to the same output.
    for (const std::string& target : {(kPluginDir / "TestCalc.so").string(), testcalc::kClsId.ToString(),
                                      std::string("1a2b3c4d-5e6f-4a0b-9c1d-2e3f4a5b6c7d")}) {
        const ProgramRun run = TypeInfo({target});
        EXPECT_EQ(run.status, 0) << target << run.err;
        EXPECT_EQ(run.out, expected) << target;
    }
}

TEST(TypeInfoTool, BadArgumentsExitWithTwo) {
    const struct {
        std::vector<std::string> args;
        const char* mentions;
    } cases[] = {
        {{(kPluginDir / "NotAPlugin.so").string()}, "not a plug-in"},
        {{(kPluginDir / "TooNew.so").string()}, "newer"},
        {{"{DEADBEEF-0000-4000-8000-000000000001}"}, "{DEADBEEF-0000-4000-8000-000000000001}"},
        {{"no-such-thing"}, "no-such-thing"},
        {{}, "TARGET"},
        {{"a", "b"}, ""},
    };
    for (const auto& c : cases) {
        const ProgramRun run = TypeInfo(c.args);
        EXPECT_EQ(run.status, 2) << c.mentions;
        EXPECT_TRUE(run.out.empty()) << run.out;
        // An empty mentions is found at position 0 of any text, so the case with two arguments
        // checks only the status and the empty standard output.
        EXPECT_NE(run.err.find(c.mentions), std::string::npos) << run.err;
    }
    const ProgramRun help = TypeInfo({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("0x%08X"), std::string::npos) << help.out;
}

}  // namespace
