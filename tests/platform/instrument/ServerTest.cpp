// Integration tests against the real drav-server process.

#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "ServerProcess.h"

namespace drav::test {
namespace {

using nlohmann::json;

// Values are separated by semicolons, so "1;2;3" has two separators and three values; an empty
// reply has none.
int CountValues(const std::string& reply) {
    return reply.empty() ? 0 : static_cast<int>(std::count(reply.begin(), reply.end(), ';')) + 1;
}

// Returns void because ASSERT_EQ needs it. A failed command leaves only this helper, and the
// calling test runs on.
void PrepareEmissionScan(RawClient& c, const std::string& start, const std::string& end, const std::string& interval) {
    for (const std::string& cmd : {"SetM Wl=350.0;" + start, std::string("Set Scan.Type=2"), "Set Scan.Start=" + start,
                                   "Set Scan.End=" + end, "Set Scan.Interval=" + interval, std::string("Set Scan.Speed=1200"),
                                   std::string("Enable Scan")})
        ASSERT_EQ(c.Exec(cmd)["error"], "") << cmd;
}

TEST(Server, TwoClientsShareTheInstrumentThroughTheLock) {
    ServerProcess server;
    RawClient a(server.Socket()), b(server.Socket());
    ASSERT_TRUE(a.Connected() && b.Connected());
    EXPECT_EQ(a.Result("Lock", {{"lock", true}})["error"], "");
    // A refused lock is an ordinary result with an error text, not a JSON-RPC error, so Result
    // does not throw here.
    const json refused = b.Result("Lock", {{"lock", true}});
    EXPECT_EQ(refused["error"], "DrAV:Locked");
    // The "mine" member depends on the connection that asks.
    EXPECT_EQ(b.Result("IsLocked"), (json{{"locked", true}, {"mine", false}}));
    EXPECT_EQ(b.Exec("Set Voltage=700")["error"], "DrAV:Locked");
    // Reading needs no lock, and the old value shows that the refused Set changed nothing.
    EXPECT_EQ(b.Exec("Get Voltage")["reply"], "600.0");
    // This refusal is a JSON-RPC error, so it needs Call; Result would throw.
    EXPECT_EQ(b.Call("ResetInstrument")["error"]["code"], -32001);
    EXPECT_EQ(a.Exec("Set Voltage=700")["error"], "");
    EXPECT_EQ(a.Result("Lock", {{"lock", false}})["error"], "");
    EXPECT_EQ(b.Result("Lock", {{"lock", true}})["error"], "");
    EXPECT_EQ(a.Exec("Set Voltage=650")["error"], "DrAV:Locked");

    // Every error text the server sends is in its message list.
    const json list = a.Result("GetMessageList")["buffer"];
    std::set<std::string> texts;
    // The buffer is a count followed by four items per message, whose first two join to a text
    // such as DrAV:Locked. Two messages make 9 items with groups at 1 and 5; the bound on i + 3
    // admits whole groups only.
    for (size_t i = 1; i + 3 < list.size(); i += 4) texts.insert(list[i]["value"].get<std::string>() + ":" + list[i + 1]["value"].get<std::string>());
    EXPECT_EQ(list[0]["value"].get<size_t>() * 4 + 1, list.size());
    for (const char* t : {"DrAV:Locked", "DrAV:Running", "DrAV:EndOfData", "DrAV:Stopped", "DrAV:OutOfRange"}) EXPECT_TRUE(texts.count(t)) << t;
    EXPECT_TRUE(texts.count(a.Result("BusyText")["text"]));
    EXPECT_TRUE(texts.count(a.Result("EndOfDataText")["text"]));
}

TEST(Server, ScanDeliversAllItsPointsThenTheEndOfDataText) {
    ServerProcess server;
    RawClient c(server.Socket());
    PrepareEmissionScan(c, "360.0", "600.0", "0.5");
    ASSERT_EQ(c.Exec("Run Scan")["error"], "");
    int points = 0;
    json last;
    // A Get may hand over several values at once, so they are summed over the replies. The limit
    // of 100 rounds ends the test even if the end text never comes.
    for (int i = 0; i < 100; ++i) {
        last = c.Exec("Get Scan.Intensity");
        if (last["error"] != "") break;
        points += CountValues(last["reply"]);
    }
    // From 360 to 600 nm in steps of 0.5 nm is 480 steps, and both ends count: 481 points. A
    // repeated or lost value would show here.
    EXPECT_EQ(points, 481);
    EXPECT_EQ(last["error"], c.Result("EndOfDataText")["text"]);
    // Asking again after the end gives the same text and does not start the data over.
    EXPECT_EQ(c.Exec("Get Scan.Intensity")["error"], last["error"]);
}

TEST(Server, AKilledClientFreesItsLock) {
    ServerProcess server;
    // The child reports through this pipe once it holds the lock; without it the parent could ask
    // first and win.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The holder has to be a process of its own, so that SIGKILL ends it without running a
    // destructor or releasing the lock, and the kernel closes the socket.
    const pid_t child = fork();
    if (child == 0) {
        RawClient holder(server.Socket());
        const bool locked = holder.Connected() && holder.Result("Lock", {{"lock", true}})["error"] == "";
        const char ok = locked ? 'y' : 'n';
        [[maybe_unused]] ssize_t w = write(ready[1], &ok, 1);
        pause();
        // Leaving through _exit keeps the child from running the destructor of the server object
        // it inherited, which would kill the parent's server.
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    RawClient other(server.Socket());
    EXPECT_EQ(other.Result("Lock", {{"lock", true}})["error"], "DrAV:Locked");
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // The server notices the closed connection on its own schedule; give it a moment.
    std::string error = "DrAV:Locked";
    // Up to 500 tries with 10 ms between them, about 5 seconds. The loop stops holding the lock
    // itself as soon as one try succeeds.
    for (int i = 0; i < 500 && error != ""; ++i) {
        error = other.Result("Lock", {{"lock", true}})["error"];
        if (error != "") std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(other.Result("IsLocked")["mine"], true);
}

TEST(Server, ValidatesEveryRequestStrictly) {
    ServerProcess server;
    RawClient c(server.Socket());
    // The object is never closed, so this is broken JSON. The connection survives it, as the calls
    // below use the same client.
    c.SendLine("{\"jsonrpc\":\"2.0\",\"id\":1,\n");
    EXPECT_EQ(json::parse(c.ReadLine())["error"]["code"], -32700);
    struct Case {
        const char* method;
        json params;
        int code;
    };
    // An unknown method gives -32601 and parameters of the wrong type, number or name give -32602.
    // LoadCurve gets a valid item buffer that is no curve, which has its own code, -32003.
    const Case cases[] = {
        {"NoSuchMethod", json::object(), -32601},
        {"Lock", {{"lock", 1}}, -32602},
        {"Lock", json::object(), -32602},
        {"ExecCommand", json::object(), -32602},
        {"ExecCommand", {{"command", "Get ExWl"}, {"extra", 1}}, -32602},
        {"IsLocked", {{"x", 1}}, -32602},
        {"ApplySetup", {{"buffer", "nope"}}, -32602},
        {"LoadCurve", {{"buffer", json::array({{{"type", "text"}, {"value", "c"}}})}}, -32003},
        {"DebugFault", {{"kind", "explode"}}, -32602},
    };
    for (const Case& k : cases) EXPECT_EQ(c.Call(k.method, k.params)["error"]["code"], k.code) << k.method << " " << k.params.dump();

    const json range = c.Exec("Set ExWl=1200.0");
    EXPECT_EQ(range["error"], "DrAV:OutOfRange");
    EXPECT_EQ(range["detail"], "Value 1200.0 is outside the range [200;800] of ExWl");
    // The trailing space alone makes the command malformed; it is not trimmed.
    EXPECT_EQ(c.Exec("Set ExWl=350 ")["error"], "DrAV:Malformed");
    EXPECT_EQ(c.Exec("Get Nothing")["error"], "DrAV:UnknownKey");
    EXPECT_EQ(c.Exec("Get ExWl")["reply"], "350.0");  // nothing of the refused commands took effect

    // The buffer itself is well formed, but its last item carries 1200.0 for Voltage. The answer
    // is therefore -32002 with the key in its message, not the -32602 of a malformed buffer.
    const json setup = {{{"type", "long"}, {"value", 1}}, {{"type", "text"}, {"value", "Voltage"}}, {{"type", "long"}, {"value", 2}},
                        {{"type", "text"}, {"value", ""}}, {{"type", "text"}, {"value", ""}}, {{"type", "long"}, {"value", 1}},
                        {{"type", "text"}, {"value", ""}}, {{"type", "text"}, {"value", ""}}, {{"type", "text"}, {"value", ""}},
                        {{"type", "double"}, {"value", 1200.0}}};
    const json applied = c.Call("ApplySetup", {{"buffer", setup}});
    EXPECT_EQ(applied["error"]["code"], -32002);
    EXPECT_NE(applied["error"]["message"].get<std::string>().find("Voltage"), std::string::npos);

    // A line over the cap is answered once, then the connection closes.
    c.SendLine(std::string(17u * 1024 * 1024, 'x'));
    EXPECT_EQ(json::parse(c.ReadLine())["error"]["code"], -32004);
    bool closed = false;
    c.ReadLine(5000, &closed);
    EXPECT_TRUE(closed);
    RawClient again(server.Socket());
    EXPECT_EQ(again.Result("InSimulation")["simulation"], true);  // the server lives on
}

TEST(Server, StartedCommandsRunOnAndCanBeStopped) {
    ServerProcess server({"--speed", "5"});  // slow enough that the first poll still sees the move
    RawClient c(server.Socket());
    ASSERT_EQ(c.Result("StartCommand", {{"command", "SetM Wl=500;450"}})["error"], "");
    EXPECT_EQ(c.Result("PollCommand", {{"reply", ""}})["error"], "DrAV:Running");
    // Even the client that started the move is refused a change while it runs.
    EXPECT_EQ(c.Exec("Set Voltage=700")["error"], "DrAV:Busy");
    // Stop ends the move, and the next poll reports that as the command's outcome.
    c.Result("Stop");
    EXPECT_EQ(c.Result("PollCommand")["error"], "DrAV:Stopped");
    // ExecCommand of a move answers once the move is over.
    EXPECT_EQ(c.Exec("SetM Wl=360;380")["error"], "");
    EXPECT_EQ(c.Exec("Get ExWl")["reply"], "360.0");
    ASSERT_EQ(c.Result("StartCommand", {{"command", "Get Int"}})["error"], "");
    json poll;
    // The wait is bounded at 1000 polls, 2 ms apart, so a command that never finishes fails the
    // checks below instead of hanging.
    for (int i = 0; i < 1000; ++i) {
        poll = c.Result("PollCommand", {{"reply", ""}});
        if (poll["error"] != "DrAV:Running") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(poll["error"], "");
    EXPECT_NE(poll["reply"].get<std::string>().find(','), std::string::npos) << poll.dump();
    EXPECT_EQ(c.Result("PollCommand")["reply"], poll["reply"]);  // the final answer stays
}

TEST(Server, StatusStartsInitialisingOrOffline) {
    // At this speed initialising is still under way when the first query arrives. The constructor
    // waits only for the socket, so the server must listen before it is ready.
    ServerProcess slow({"--speed", "0.001"});
    RawClient c(slow.Socket());
    EXPECT_EQ(c.Result("QueryStatus")["status"], 1);
    ServerProcess offline({"--speed", "max", "--offline"});
    RawClient o(offline.Socket());
    EXPECT_EQ(o.Result("QueryStatus")["status"], 0);
    EXPECT_EQ(o.Exec("Get ExWl")["error"], "DrAV:Offline");
    // At full speed initialising is over by the first query, and the status carries the two
    // wavelengths, 350 and 450.
    ServerProcess fast;
    RawClient f(fast.Socket());
    EXPECT_EQ(f.Result("QueryStatus"), (json{{"status", 2}, {"value1", 350.0}, {"value2", 450.0}}));
}

// Finds the resident size in the process status file. The 6 skips "VmRSS:", and atol passes over
// the blanks and stops before the unit. Without such a line the result is -1.
long RssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// A client that pipelines requests and never reads its answers: the server stops reading from
// it while its unsent answers pass a small bound, so it does not grow, other clients are
// answered meanwhile, and every request is answered, in order, once the client reads.
TEST(Server, AClientThatNeverReadsItsAnswersCannotGrowTheServer) {
    ServerProcess server;
    RawClient other(server.Socket());
    // One answered call before measuring, so that the base size includes a server already at work.
    ASSERT_EQ(other.Result("InSimulation")["simulation"], true);
    const long before = RssKiB(server.Pid());
    RawClient flood(server.Socket());
    ASSERT_TRUE(flood.Connected());
    const int flags = fcntl(flood.Fd(), F_GETFL);
    // Without blocking, a full socket buffer makes send return -1, which is how the loop sees that
    // the server has stopped reading.
    fcntl(flood.Fd(), F_SETFL, flags | O_NONBLOCK);
    const std::string request = R"({"jsonrpc":"2.0","id":7,"method":"QueryStatus","params":{}})" "\n";
    long sent = 0;
    // Bytes of the current request already sent. The next send must go on from there, or the
    // stream would hold broken lines.
    size_t partial = 0;
    auto quietSince = std::chrono::steady_clock::now();
    const auto until = quietSince + std::chrono::seconds(20);
    // Until the server has taken nothing for half a second (or 600,000 requests, as the fault needed).
    while (sent < 600000 && std::chrono::steady_clock::now() < until &&
           std::chrono::steady_clock::now() - quietSince < std::chrono::milliseconds(500)) {
        const ssize_t n = send(flood.Fd(), request.data() + partial, request.size() - partial, MSG_NOSIGNAL);
        if (n > 0) {
            partial += static_cast<size_t>(n);
            if (partial == request.size()) {
                partial = 0;
                ++sent;
            }
            // Even part of a request counts as progress and restarts the half second; the 20
            // second limit bounds the loop as a whole.
            quietSince = std::chrono::steady_clock::now();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Measured before the flooding client reads anything, while its answers are still held back.
    const long during = RssKiB(server.Pid());
    EXPECT_LT(sent, 600000) << "the server read every request though no answer was taken";
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory in quarantine: resident sizes mean something in plain builds only.
    EXPECT_LT(during - before, 16 * 1024) << "VmRSS " << before << " -> " << during << " KiB for " << sent << " requests";
#endif
    EXPECT_EQ(other.Result("InSimulation")["simulation"], true) << "another client is still answered";
    RecordProperty("RequestsTakenWhileNothingWasRead", std::to_string(sent));
    RecordProperty("ServerGrowthKiB", std::to_string(during - before));

    // The client reads at last: every request it sent whole is answered.
    fcntl(flood.Fd(), F_SETFL, flags);
    long answered = 0;
    while (answered < sent && !flood.ReadLine(5000).empty()) ++answered;
    // A last request sent only in part is not in sent and gets no answer, so the two counts must
    // agree exactly.
    EXPECT_EQ(answered, sent);
    flood.Close();
    EXPECT_EQ(other.Result("InSimulation")["simulation"], true);
}

// --idle-exit: a time beyond the clock's range means stay (it used to overflow and end the
// server at once with status 0); what is no number of 0 or more is refused.
TEST(Server, IdleExitStaysForLargeTimesAndRefusesWhatIsNoTime) {
    // 1e10 seconds is an ordinary double, 1e400 is beyond the largest one, and inf is infinity by
    // name; all three have to mean stay.
    for (const char* large : {"1e10", "1e400", "inf"}) {
        ServerProcess server({"--speed", "max", "--idle-exit", large});
        // Gives a server that would end at once the time to do so before the connection is tried.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        RawClient c(server.Socket());
        EXPECT_TRUE(c.Connected()) << large << ": " << server.Log();
    }
    ServerProcess shortIdle({"--speed", "max", "--idle-exit", "0.2"});
    EXPECT_EQ(shortIdle.WaitExit(), 0) << "a short idle time still ends the server";
    for (const char* bad : {"nan", "-1", "abc", "", "5s"}) {
        // Started without waiting, because the constructor would throw when the server ends and
        // the test could not read the exit status and log.
        ServerProcess refused({"--speed", "max", "--idle-exit", bad}, false);
        EXPECT_NE(refused.WaitExit(), 0) << bad;
        EXPECT_NE(refused.Log().find("--idle-exit"), std::string::npos) << bad << ": " << refused.Log();
    }
}

TEST(Server, SocketIsPrivateAndRemovedOnShutdown) {
    ServerProcess server;
    struct stat st {};
    ASSERT_EQ(stat(server.Socket().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A second server does not take over a socket that is in use.
    ServerProcess second({"--speed", "max"}, false, server.Folder());
    EXPECT_EQ(second.WaitExit(), 1);
    EXPECT_NE(second.Log().find("another drav-server"), std::string::npos) << second.Log();
    // The path still leads to the first server, so the second has not removed or replaced the
    // socket on its way out.
    RawClient c(server.Socket());
    EXPECT_TRUE(c.Connected());
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitExit(), 0);
    EXPECT_NE(stat(server.Socket().c_str(), &st), 0);

    // A killed server leaves its socket file behind; the next one replaces it.
    ServerProcess killed;
    // SIGKILL cannot be caught, so the server gets no chance to remove its socket.
    killed.Signal(SIGKILL);
    killed.WaitExit();
    ASSERT_EQ(stat(killed.Socket().c_str(), &st), 0);
    // The killed object must stay in scope here: its destructor would remove the folder that the
    // next server uses.
    ServerProcess next({"--speed", "max"}, true, killed.Folder());
    RawClient n(next.Socket());
    EXPECT_EQ(n.Result("InSimulation")["simulation"], true);
}

TEST(Server, RefusesFoldersOthersCanReachAndPeersOfOtherUsers) {
    const std::string open = MakePrivateFolder();
    // Group and others may now enter the folder. The server has to exit with 1 and name the mode
    // it wants.
    chmod(open.c_str(), 0755);
    {
        ServerProcess s({"--speed", "max"}, false, open);
        EXPECT_EQ(s.WaitExit(), 1);
        EXPECT_NE(s.Log().find("0700"), std::string::npos) << s.Log();
    }
    // The part above runs for every user; only what follows needs to change owners or user ids.
    if (geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
    const std::string foreign = MakePrivateFolder();
    // The mode stays 0700, so here the owner alone is the reason to refuse.
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    {
        ServerProcess s({"--speed", "max"}, false, foreign);
        EXPECT_EQ(s.WaitExit(), 1);
        EXPECT_NE(s.Log().find("another user"), std::string::npos) << s.Log();
    }
    // Open the way on purpose: the server itself must still turn the other user away.
    ServerProcess server;
    // With folder and socket open to all, the kernel lets the other user connect, and only the
    // server's own check of its peer is left to refuse.
    chmod(server.Folder().c_str(), 0755);
    chmod(server.Socket().c_str(), 0666);
    const pid_t child = fork();
    if (child == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        RawClient intruder(server.Socket());
        if (!intruder.Connected()) _exit(3);
        intruder.SendLine(R"({"jsonrpc":"2.0","id":1,"method":"IsLocked"})" "\n");
        bool closed = false;
        const std::string answer = intruder.ReadLine(5000, &closed);
        // Exit code 0 means the connection was closed without an answer; 4 means it was answered
        // or left open. The codes 2 and 3 above tell a failed setup from a failed check.
        _exit(answer.empty() && closed ? 0 : 4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Server, TraceHasOneLinePerCommandAndNoneForPolls) {
    const std::string folder = MakePrivateFolder();
    // Cleanup removes a file of exactly this name; under another name it would stay and keep the
    // folder from being removed.
    const std::string trace = folder + "/trace.txt";
    ServerProcess server({"--speed", "max", "--trace", trace}, true, folder);
    {
        RawClient c(server.Socket());
        c.Exec("Set ExWl=400");
        c.Exec("Set ExWl=4000");
        c.Result("StartCommand", {{"command", "Get Int"}});
        for (int i = 0; i < 3; ++i) c.Result("PollCommand");
    }
    server.Signal(SIGTERM);
    // The trace is read only after the server has ended, so that nothing is still being written.
    server.WaitExit();
    std::ifstream in(trace);
    std::vector<std::vector<std::string>> rows;
    // Splitting by hand keeps empty fields: a row that ends in a tab has an empty last field,
    // which stands for no error and must count towards the five.
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        size_t start = 0, tab;
        while ((tab = line.find('\t', start)) != std::string::npos) f.push_back(line.substr(start, tab - start)), start = tab + 1;
        f.push_back(line.substr(start));
        rows.push_back(f);
    }
    std::vector<std::string> commands;
    for (const auto& r : rows) {
        ASSERT_EQ(r.size(), 5u);
        // For "12.345" the size is 6 and the point is at 2, leaving 4 characters: the point and
        // three digits.
        EXPECT_EQ(r[0].size() - r[0].find('.'), 4u) << r[0];  // three decimals
        EXPECT_NE(r[2], "PollCommand");
        if (r[2] == "ExecCommand" || r[2] == "StartCommand") commands.push_back(r[3] + "|" + r[4]);
    }
    // A command without an error ends in a bare bar. "Get Int" appears once although it was polled
    // three times.
    EXPECT_EQ(commands, (std::vector<std::string>{"Set ExWl=400|", "Set ExWl=4000|DrAV:OutOfRange", "Get Int|"}));
}

TEST(Server, MisbehavesOnPurposeWhenAsked) {
    ServerProcess server;
    RawClient c(server.Socket());
    // The fault names one method and is spent after one reply, so the next ExecCommand is answered
    // normally.
    c.Result("DebugFault", {{"kind", "drop-reply"}, {"method", "ExecCommand"}});
    c.SendLine(R"({"jsonrpc":"2.0","id":100,"method":"ExecCommand","params":{"command":"Get ExWl"}})" "\n");
    // Sent by hand with a short wait, since Call would sit out its full 5 seconds for a reply that
    // never comes.
    EXPECT_EQ(c.ReadLine(300), "");
    EXPECT_EQ(c.Exec("Get ExWl")["reply"], "350.0");  // only the one reply was dropped

    c.Result("DebugFault", {{"kind", "bad-reading"}});
    EXPECT_EQ(c.Exec("Get Int")["reply"].get<std::string>().substr(0, 8), "-1.0000,");
    // The faulty reading also happens once only; the second has no minus sign.
    EXPECT_NE(c.Exec("Get Int")["reply"].get<std::string>().substr(0, 1), "-");

    c.Result("DebugFault", {{"kind", "late-reply"}, {"delayMs", 300}});
    c.SendLine(R"({"jsonrpc":"2.0","id":200,"method":"IsLocked"})" "\n");
    // Nothing may arrive within 100 ms of a 300 ms delay. The late answer then comes on the same
    // connection and still carries its id.
    EXPECT_EQ(c.ReadLine(100), "");
    EXPECT_EQ(json::parse(c.ReadLine(3000))["id"], 200);

    // The fault can also be given at the start, here for one method: IsLocked is still answered,
    // while QueryStatus closes the connection and Call returns null.
    ServerProcess faulty({"--speed", "max", "--fault", "close:QueryStatus"});
    RawClient f(faulty.Socket());
    EXPECT_EQ(f.Result("IsLocked")["locked"], false);
    EXPECT_TRUE(f.Call("QueryStatus").is_null());
}

}  // namespace
}  // namespace drav::test
