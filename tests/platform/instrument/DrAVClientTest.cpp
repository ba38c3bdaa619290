// The DrAV client class against the real drav-server.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ServerProcess.h"
#include "platform/automation/Plugin.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/ParamDescList.h"
#include "platform/framework/Results.h"
#include "platform/framework/SampleInfo.h"
#include "platform/instrument/client/DrAVClient.h"

namespace drav::test {
namespace {

// The message (module:key) of a failure's number.
std::string MessageOf(const ax::Failure& f) {
    std::string module, key;
    kx::ErrorService::Instance().MessageOf(f.Number(), module, key);
    return module + ":" + key;
}

// Runs f and hands back a copy of the ax::Failure it throws, so a test can check both number and
// text. Exceptions of other types pass through to the test runner. If nothing is thrown, the test
// is marked failed but goes on with a placeholder of number 0.
template <class F>
ax::Failure FailureOf(F&& f) {
    try {
        f();
    } catch (const ax::Failure& e) {
        return e;
    }
    ADD_FAILURE() << "no failure";
    return ax::Failure(0, "");
}

// Settings for a server that is already running. With startServer off, a client that cannot
// connect fails instead of launching a second server and hiding the fault. Tests that wait for a
// time-out pass a small timeoutMs, such as 250, to stay short.
DrAVClient::Settings On(const std::string& socket, int timeoutMs = 10000) {
    DrAVClient::Settings s;
    s.socketPath = socket;
    s.timeoutMs = timeoutMs;
    s.startServer = false;
    return s;
}

TEST(DrAVClient, CreatedByClassIdItDrivesTheRealServerWithFrameworkBuffers) {
    ServerProcess server;
    // CreateObject takes only a class id, so the socket path goes in through the environment. It
    // has to be set before the object is created, and is removed right after so that later tests
    // don't inherit it.
    setenv("DRAV_SOCKET", server.Socket().c_str(), 1);
    auto drav = std::dynamic_pointer_cast<DrAV>(ax::CreateObject(ClsidDrAV()));
    unsetenv("DRAV_SOCKET");
    ASSERT_TRUE(drav);

    // One buffer for the message list, then the setup and a curve, as the proxy does it.
    kx::TransferBuffer buffer;
    drav->GetMessageList(buffer);
    buffer.Rewind();
    // The list is a count followed by three texts and a flag for each message.
    const int32_t n = buffer.ReadLong();
    ASSERT_GT(n, 10);
    bool sawBusy = false;
    for (int32_t i = 0; i < n; ++i) {
        const std::string module = buffer.ReadText(), key = buffer.ReadText(), text = buffer.ReadText();
        // The flag isn't checked, but it has to be read: otherwise the next module would be read
        // from the flag's place.
        buffer.ReadFlag();
        EXPECT_FALSE(text.empty());
        sawBusy = sawBusy || module + ":" + key == drav->BusyText();
    }
    EXPECT_TRUE(sawBusy);
    // Two settings of different types, a number and a text. The 420 nm comes back twice below, as
    // the first current setup value and as the first value of QueryStatus.
    kx::SampleInfo setup;
    setup.AddEntry(std::make_shared<kx::ParamDesc>("ExWl", kx::DataType::Double, "Ex.WL", "nm", 1, "0.0", "", "", true, false, false), 420.0);
    setup.AddEntry(std::make_shared<kx::ParamDesc>("EmFilter", kx::DataType::Text, "", "", 5, "", "", "", true, false, false),
                   std::string("BP500"));
    setup.WriteTo(buffer, 0);
    drav->ApplySetup(buffer);
    kx::ResultCurve curve;
    curve.SetName("EmCorr");
    curve.XData()->Values() = {300, 400, 500};
    curve.YData()->Values() = {1.0, 1.2, 1.5};
    curve.WriteTo(buffer, 0);
    drav->LoadCurve(buffer);

    std::string reply, error;
    drav->ExecCommand("Get EmFilter", reply, error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(reply, "BP500");

    kx::TransferBuffer descBuffer;
    drav->GetSetupDesc(descBuffer);
    kx::ParamDescList desc;
    desc.ReadFrom(descBuffer, 0);
    // The same 13 parameters, in a fixed order, that the simulator describes. Item counts from 1,
    // so Item(1) is the first one.
    ASSERT_EQ(desc.Count(), 13);
    EXPECT_EQ(desc.Item(1)->Key(), "ExWl");
    EXPECT_EQ(desc.Item(1)->Range(), "[200;800]");
    EXPECT_EQ(desc.Item(desc.IndexOf("Lamp"))->Range(), "{On;Off}");

    kx::TransferBuffer values;
    drav->GetCurrentSetup(values);
    // The current setup carries neither keys nor types. Each value can only be read with the data
    // type at the same place in the description, so the loop reads all of them in order although
    // it compares just the first.
    for (int32_t i = 1; i <= desc.Count(); ++i) {
        const ax::Variant v = values.ReadValue(desc.Item(i)->DataType());
        if (i == 1) {
            EXPECT_DOUBLE_EQ(v.ToDouble(), 420.0);
        }
    }

    kx::TransferBuffer infoBuffer;
    drav->GetInstrumentInfo(infoBuffer);
    kx::SampleInfo info;
    info.ReadFrom(infoBuffer, 0);
    EXPECT_FALSE(info.Value("InstType").ToText().empty());
    EXPECT_FALSE(info.Value("InstSerial").ToText().empty());
    // The name given to the curve above, which shows that LoadCurve reached the instrument and not
    // merely the client.
    EXPECT_EQ(info.Value("Curves").ToText(), "EmCorr");

    int32_t status = -1;
    double v1 = 0, v2 = 0;
    drav->QueryStatus(status, v1, v2);
    // 2 means ready; 1 would be initialising and 0 offline.
    EXPECT_EQ(status, 2);
    EXPECT_DOUBLE_EQ(v1, 420.0);
    EXPECT_TRUE(drav->InSimulation());
    drav->Lock(true, error);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(drav->IsLocked());
    drav->StartCommand("Get Int", error);
    EXPECT_EQ(error, "");
    // Cleared so that the comma looked for below can only come from PollCommand. An empty return
    // value means the command has ended without an error, and the reply is then
    // "intensity,temperature".
    reply.clear();
    EXPECT_EQ(drav->PollCommand(reply), "");
    EXPECT_NE(reply.find(','), std::string::npos) << reply;
    drav->Stop();
    drav->ResetInstrument();
    drav->ExecCommand("Get EmFilter", reply, error);
    // Back from BP500 to the default, so the reset reached the filter too.
    EXPECT_EQ(reply, "Open");
}

TEST(DrAVClient, StartsTheServerWhenNothingListensAndTheServerLeavesWhenUnused) {
    // The client looks for drav-server in KX_BIN_DIR, so this has to be set before a client may
    // start one.
    EnsureBinDirSet();
    const std::string folder = MakePrivateFolder();
    DrAVClient::Settings s = On(folder + "/drav.sock");
    s.startServer = true;
    s.speed = "max";
    // Short enough to see the server end within the test; the count of idle time matters only once
    // both clients below are gone.
    s.idleExitS = 0.2;
    {
        DrAVClient client(s);
        EXPECT_TRUE(client.InSimulation());
        int32_t status = 0;
        double a, b;
        client.QueryStatus(status, a, b);
        EXPECT_EQ(status, 2);  // started at speed max: no initialising time
        // A second object shares the running server.
        DrAVClient second(s);
        // The second call overwrites the first one's result. Two separate servers would each grant
        // the lock, so the refusal of the second client proves that both talk to the same one.
        std::string error;
        client.Lock(true, error);
        second.Lock(true, error);
        EXPECT_EQ(error, "DrAV:Locked");
    }
    // Both clients are destroyed by now, which leaves the server unused. Its end is seen by the
    // socket file vanishing, looked for every 20 ms up to 500 times, thus for about 10 s.
    struct stat st {};
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = stat(s.socketPath.c_str(), &st) != 0;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone) << "the started server should end after its idle time";
    // rmdir removes only an empty folder, so this works only after the server has taken its socket
    // away.
    rmdir(folder.c_str());
}

TEST(DrAVClient, AServerThatCannotStartIsARegisteredErrorNamingWhy) {
    EnsureBinDirSet();
    // Neither the parent nor the folder below it exists, so the server starts but can't create its
    // socket folder. The process id keeps the path from matching anything left by another run.
    DrAVClient::Settings s = On("/tmp/drav-no-such-parent-" + std::to_string(getpid()) + "/sub/drav.sock");
    s.startServer = true;
    const ax::Failure ended = FailureOf([&] { DrAVClient c(s); });
    EXPECT_EQ(MessageOf(ended), "DrAVClient:StartFailed");
    EXPECT_NE(std::string(ended.what()).find("cannot create socket folder"), std::string::npos) << ended.what();
    EXPECT_NE(kx::ErrorService::Instance().ErrorText(ended.Number()).find("Instrument server could not be started"), std::string::npos);

    // Copied into strings, because setenv may invalidate the pointers getenv returned.
    const std::string savedBin = std::getenv("KX_BIN_DIR") ? std::getenv("KX_BIN_DIR") : "";
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Both places are hidden, so that a drav-server installed somewhere on the PATH can't be found
    // instead.
    setenv("KX_BIN_DIR", "/nonexistent-bin", 1);
    setenv("PATH", "/nonexistent-path", 1);
    const std::string folder = MakePrivateFolder();
    s.socketPath = folder + "/drav.sock";
    const ax::Failure missing = FailureOf([&] { DrAVClient c(s); });
    // Put back before the checks, since other tests in this process need the real folders.
    setenv("KX_BIN_DIR", savedBin.c_str(), 1);
    setenv("PATH", savedPath.c_str(), 1);
    rmdir(folder.c_str());
    EXPECT_EQ(MessageOf(missing), "DrAVClient:StartFailed");
    EXPECT_NE(std::string(missing.what()).find("/nonexistent-bin/drav-server"), std::string::npos) << missing.what();
}

TEST(DrAVClient, ALostServerIsAFailureWithItsOwnMessageNotAHang) {
    ServerProcess server;
    DrAVClient client(On(server.Socket(), 20000));
    // A call that succeeds first shows that the connection was up before the server is killed.
    EXPECT_TRUE(client.InSimulation());
    server.Signal(SIGKILL);
    // Waiting for the process to end removes the race between the signal and the next call.
    server.WaitExit();
    std::string reply, error;
    // With a 20 s time-out, anything but ConnectionLost here means the loss went unnoticed.
    const ax::Failure lost = FailureOf([&] { client.ExecCommand("Get ExWl", reply, error); });
    EXPECT_EQ(MessageOf(lost), "DrAVClient:ConnectionLost");
    EXPECT_NE(kx::ErrorService::Instance().ErrorText(lost.Number()).find("Instrument server connection lost"), std::string::npos);
    // The loss is remembered: a later call on the same object fails in the same way.
    EXPECT_EQ(MessageOf(FailureOf([&] { client.IsLocked(); })), "DrAVClient:ConnectionLost");
}

TEST(DrAVClient, NoAnswerWithinTheTimeOutFailsAndTheConnectionStaysUsable) {
    ServerProcess server;
    DrAVClient client(On(server.Socket(), 250));
    // The server swallows one reply to IsLocked. The call fails after 250 ms, and the next one is
    // answered again over the same connection.
    client.Call("DebugFault", {{"kind", "drop-reply"}, {"method", "IsLocked"}});
    EXPECT_EQ(MessageOf(FailureOf([&] { client.IsLocked(); })), "DrAVClient:NoAnswer");
    EXPECT_FALSE(client.IsLocked());
    // A late answer to a call that timed out is not taken for the next call's answer.
    client.Call("DebugFault", {{"kind", "late-reply"}, {"method", "BusyText"}, {"delayMs", 500}});
    EXPECT_EQ(MessageOf(FailureOf([&] { client.BusyText(); })), "DrAVClient:NoAnswer");
    // The call gave up at 250 ms and the late answer leaves at 500 ms. Another 400 ms brings the
    // time to about 650 ms, so that answer is already waiting when EndOfDataText is asked. Taking
    // it would yield the busy text instead.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(client.EndOfDataText(), "DrAV:EndOfData");
}

// Both texts are kept by the client after the first answer. They belong to the connection, so a
// lost connection makes them unavailable again.
TEST(DrAVClient, TheBusyAndEndOfDataTextsAreAskedOnceAConnection) {
    ServerProcess server;
    DrAVClient client(On(server.Socket(), 250));
    EXPECT_EQ(client.BusyText(), "DrAV:Running");
    EXPECT_EQ(client.EndOfDataText(), "DrAV:EndOfData");
    // From here on the server would not answer them: only a client that asked again would fail.
    for (const char* method : {"BusyText", "EndOfDataText"})
        client.Call("DebugFault", {{"kind", "drop-reply"}, {"method", method}, {"count", -1}});
    EXPECT_EQ(client.BusyText(), "DrAV:Running");
    EXPECT_EQ(client.EndOfDataText(), "DrAV:EndOfData");
    client.Call("DebugFault", {{"kind", "close"}, {"method", "IsLocked"}});
    EXPECT_EQ(MessageOf(FailureOf([&] { client.IsLocked(); })), "DrAVClient:ConnectionLost");
    // The text is known from before, yet it isn't handed out once the connection is gone.
    EXPECT_EQ(MessageOf(FailureOf([&] { client.BusyText(); })), "DrAVClient:ConnectionLost");
}

TEST(DrAVClient, RefusedCallsCarryTheServersReasonAndUnsafeSocketsAreRefused) {
    ServerProcess server;
    DrAVClient client(On(server.Socket()));
    kx::TransferBuffer buffer;
    kx::SampleInfo setup;
    // 1200 V is above what the instrument accepts. The refusal has to name the parameter, so that
    // the user can find the wrong entry.
    setup.AddEntry(std::make_shared<kx::ParamDesc>("Voltage", kx::DataType::Double, "", "V", 1, "0.0", "", "", true, false, false), 1200.0);
    setup.WriteTo(buffer, 0);
    const ax::Failure refused = FailureOf([&] { client.ApplySetup(buffer); });
    EXPECT_EQ(MessageOf(refused), "DrAVClient:CallFailed");
    EXPECT_NE(std::string(refused.what()).find("Voltage"), std::string::npos) << refused.what();

    // Opens the server's folder to other users for one attempt to connect. The client checks the
    // folder's mode and refuses anything but 0700; the mode is put back before the results are
    // checked.
    chmod(server.Folder().c_str(), 0755);
    const ax::Failure unsafe = FailureOf([&] { DrAVClient c(On(server.Socket())); });
    chmod(server.Folder().c_str(), 0700);
    EXPECT_EQ(MessageOf(unsafe), "DrAVClient:Unsafe");
    EXPECT_NE(std::string(unsafe.what()).find("0700"), std::string::npos) << unsafe.what();
}

}  // namespace
}  // namespace drav::test
