// CDRAVProxy against the real drav-server: the lock between proxies and processes, a scan read to
// its end, a server that dies during a scan, and the server's strict validation as user errors.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "common/CDRAVProxy.h"
#include "platform/framework/InstInfo.h"
#include "platform/framework/AppService.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/NumberService.h"
#include "tests/common/DravServerProcess.h"

namespace {

using ombrel::CDRAVProxy;
using ombrel::testing::DravServerProcess;
using ::testing::HasSubstr;
using ::testing::Not;

// The reverse of NumberOf: takes a number the proxy returned back to the module and key it was
// registered under.
std::pair<std::string, std::string> MessageOf(int32_t number) {
    std::string module, key;
    kx::ErrorService::Instance().MessageOf(number, module, key);
    return {module, key};
}

int32_t NumberOf(const std::string& module, const std::string& key) {
    auto& errors = kx::ErrorService::Instance();
    return errors.ErrorNumber(errors.FindMessage(module, key));
}

// Each test gets its own server, so locks, settings and scans do not carry over from one test to
// the next.
class ProxyServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The server runs at "max" speed; the proxy's pauses must not take real time either.
        kx::AppService::Instance().InstallClock(std::make_shared<kx::ScaledClock>(0.0));
        // The application service outlives a test, so a stop request left by an earlier one would
        // still be set.
        kx::AppService::Instance().RequestStop(false);
        server = std::make_unique<DravServerProcess>();
    }
    // Proxies that are locals of a test are already released here, so they close their connection
    // before the server goes. The clock is taken out last.
    void TearDown() override {
        server.reset();
        kx::AppService::Instance().InstallClock(nullptr);
    }

    // A ready proxy that knows the server's messages.
    std::unique_ptr<CDRAVProxy> NewProxy() {
        // ASSERT cannot be used in a function that returns a value, so a failed Create gives back
        // a null pointer and the callers check for it.
        std::unique_ptr<CDRAVProxy> proxy;
        EXPECT_EQ(CDRAVProxy::Create(proxy), 0);
        if (!proxy) return proxy;
        // The outcome of Initialize is read from WaitInitialized, which has to come before the
        // proxy is used.
        proxy->Initialize(kx::InstInfo());
        EXPECT_EQ(proxy->WaitInitialized(), 0);
        return proxy;
    }

    // Reads "Scan.Intensity" until the read fails; returns that number and counts the points.
    static int32_t ReadScan(CDRAVProxy& proxy, size_t& points) {
        points = 0;
        // The end of data is a nonzero number too, so a complete scan and a broken one both leave
        // the loop here, and the caller tells them apart by the number.
        for (;;) {
            std::string chunk;
            const int32_t number = proxy.ReadProperty("Scan.Intensity", chunk);
            if (number != 0) return number;
            // An empty chunk only means that no points are waiting: it adds none, and reading goes
            // on. A chunk with two semicolons counts as three points.
            if (!chunk.empty()) points += kx::ListService::Instance().Split(chunk, ";").size();
        }
    }

    std::unique_ptr<DravServerProcess> server;
};

TEST_F(ProxyServerTest, TheLockKeepsOtherProxiesOffTheInstrument) {
    auto first = NewProxy();
    auto second = NewProxy();
    ASSERT_TRUE(first && second);
    // Looked up only after the proxies are ready, because it is they that make the server's
    // messages known.
    const int32_t locked = NumberOf("DrAV", "Locked");

    ASSERT_EQ(first->SetLock(true), 0);
    EXPECT_TRUE(second->Locked());
    EXPECT_EQ(second->SetLock(true), locked);
    EXPECT_EQ(second->SendProperty("Voltage", "700"), locked);
    EXPECT_EQ(second->SendProperty("ExWl", "300.0"), locked) << "the asynchronous path is refused too";
    // The same command with the same value was just refused to the other proxy, so the refusal
    // came from the lock and not from the value.
    EXPECT_EQ(first->SendProperty("Voltage", "700"), 0);

    // Releasing the holder unlocks the instrument for the next.
    first.reset();
    EXPECT_FALSE(second->Locked());
    EXPECT_EQ(second->SetLock(true), 0);
    EXPECT_EQ(second->SendProperty("Voltage", "650"), 0);
}

TEST_F(ProxyServerTest, AScanDeliversAllItsPointsThenTheEndOfData) {
    auto proxy = NewProxy();
    ASSERT_TRUE(proxy);
    ASSERT_EQ(proxy->SetLock(true), 0);
    // From 400 to 600 in steps of 0.5 makes 400 intervals and, with both ends counted, the 401
    // points expected below.
    ASSERT_EQ(proxy->SetupScan(2, 400, 600, 0.5, 1200, 350), 0);
    std::string reply;
    ASSERT_EQ(proxy->ExecCommandSynch("Run Scan", reply), 0);

    size_t points = 0;
    EXPECT_EQ(ReadScan(*proxy, points), proxy->ErrCodeEOD());
    EXPECT_EQ(points, 401u);
    EXPECT_EQ(MessageOf(proxy->ErrCodeEOD()).first, "DrAV");
}

TEST_F(ProxyServerTest, AServerThatDiesDuringAScanGivesAnErrorNumber) {
    auto proxy = NewProxy();
    ASSERT_TRUE(proxy);
    ASSERT_EQ(proxy->SetLock(true), 0);
    ASSERT_EQ(proxy->SetupScan(1, 250, 450, 1.0, 600, 450), 0);
    std::string reply;
    ASSERT_EQ(proxy->ExecCommandSynch("Run Scan", reply), 0);
    std::string chunk;
    // One successful read shows that the scan is under way before the server is killed.
    ASSERT_EQ(proxy->ReadProperty("Scan.Intensity", chunk), 0);

    // Taken while the server still runs, so the comparison below needs nothing from a dead
    // connection.
    const int32_t endOfData = proxy->ErrCodeEOD();
    server->Kill();
    const int32_t number = proxy->ReadProperty("Scan.Intensity", chunk);
    EXPECT_NE(number, endOfData);
    // Seen as a lost connection at once, not as a server that stopped answering after the time-out.
    EXPECT_EQ(MessageOf(number), (std::pair<std::string, std::string>{"DrAVClient", "ConnectionLost"}));
    EXPECT_THAT(kx::ErrorService::Instance().ErrorText(number), HasSubstr("Get Scan.Intensity"));
    // Releasing a proxy whose server is gone must not fail.
    EXPECT_NO_THROW(proxy.reset());
}

TEST_F(ProxyServerTest, AKilledClientProcessFreesItsLock) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // Forked before this process has a proxy, so the child inherits no copy of its connection.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        std::unique_ptr<CDRAVProxy> holder;
        // 'L' reports that the child holds the lock, 'F' that creating the proxy or locking
        // failed.
        const char answer = CDRAVProxy::Create(holder) == 0 && holder->SetLock(true) == 0 ? 'L' : 'F';
        if (write(ready[1], &answer, 1) != 1) _exit(2);
        // The child never returns into the test framework. It keeps the lock until SIGKILL ends
        // it, and since no destructor runs then, the server can learn of it only from the closed
        // connection.
        for (;;) pause();
    }
    // With the parent's write end closed, the read below returns 0 if the child ends without an
    // answer; otherwise it would block for ever.
    close(ready[1]);
    char answer = 0;
    // Waits until the child has answered, so the lock is surely taken before the second proxy
    // tries for it.
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    close(ready[0]);
    ASSERT_EQ(answer, 'L');

    auto proxy = NewProxy();
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->SetLock(true), NumberOf("DrAV", "Locked"));

    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // The server notices the closed connection on its own schedule; give it a moment.
    int32_t number = -1;
    // Starting from -1 makes sure of at least one try. 200 tries with pauses of 10 ms allow about
    // two seconds, and these pauses are real time, not the scaled clock's.
    for (int i = 0; i < 200 && number != 0; ++i) {
        number = proxy->SetLock(true);
        if (number != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(number, 0);
}

TEST_F(ProxyServerTest, StrictValidationReachesTheUserAsRegisteredMessages) {
    auto proxy = NewProxy();
    ASSERT_TRUE(proxy);
    ASSERT_EQ(proxy->SetLock(true), 0);
    struct Case {
        std::string command;
        bool asynch;
        std::string key;
    };
    // The cases share one server and run in this order. No scan has been set up, so "Enable Scan"
    // is refused as incomplete, and "Run Scan" then finds no scan enabled.
    const Case cases[] = {
        {"Set Voltage=5000", false, "OutOfRange"},
        {"Set Voltage=loud", false, "BadValue"},
        {"Set Nonsense=1", false, "UnknownKey"},
        {"Sett Voltage=700", false, "UnknownCommand"},
        {"SetM Wl=300.0", true, "Malformed"},
        {"Enable Scan", false, "ScanIncomplete"},
        {"Run Scan", false, "ScanNotEnabled"},
    };
    for (const auto& c : cases) {
        std::string reply;
        const int32_t number =
            c.asynch ? proxy->ExecCommandAsynch(c.command, reply) : proxy->ExecCommandSynch(c.command, reply);
        ASSERT_NE(number, 0) << c.command;
        EXPECT_EQ(MessageOf(number), (std::pair<std::string, std::string>{"DrAV", c.key})) << c.command;
        const std::string text = kx::ErrorService::Instance().ErrorText(number);
        // The text shown has to quote the command that was refused.
        EXPECT_THAT(text, HasSubstr(c.command));
        EXPECT_THAT(text, Not(HasSubstr("DrAV:"))) << "the registered text, not the raw key: " << text;
    }
}

// The description the host hands over: its setup reaches the instrument and its calibration curves
// are loaded, or, when the server refuses the setup, nothing after it is sent.
TEST_F(ProxyServerTest, InitializeHandsTheInstrumentDescriptionToTheServer) {
    struct Case {
        const char* what;
        double voltage;
        std::string voltageAfter, curvesAfter;
    };
    const Case cases[] = {
        {"a setup the instrument takes", 650, "650.0", "EMCorrID;ExCorrID"},
        {"a voltage out of range", 5000, "600.0", ""},
    };
    for (const Case& c : cases) {
        // The proxy of the previous case is a local of the loop body, so it is gone before its
        // server is replaced.
        server = std::make_unique<DravServerProcess>();  // a fresh instrument: default setup, no curves
        kx::InstInfo info;
        auto setting = [](const char* key) {
            return std::make_shared<kx::ParamDesc>(key, kx::DataType::Double, key, "", 1, "0", "", "", false, false,
                                                   false);
        };
        // The voltage is added first; in the second case 5000 is refused, so no curve may arrive
        // after it.
        info.Setup()->AddEntry(setting("Voltage"), c.voltage);
        info.Setup()->AddEntry(setting("ExSlit"), 2.5);
        for (const char* name : {"EMCorrID", "ExCorrID"}) {
            auto curve = std::make_shared<kx::ResultCurve>();
            curve->SetName(name);
            curve->XData()->Values() = {300.0, 500.0, 700.0};
            curve->YData()->Values() = {1.2, 1.0, 0.9};
            info.AddCurve(curve);
        }
        std::unique_ptr<CDRAVProxy> proxy;
        // NewProxy will not do here, because it initializes with an empty description.
        ASSERT_EQ(CDRAVProxy::Create(proxy), 0) << c.what;

        proxy->Initialize(info);
        // Returns 0 even when the setup was refused, so the refusal shows only in the voltage and
        // curves read back below.
        ASSERT_EQ(proxy->WaitInitialized(), 0) << c.what;

        std::string voltage;
        ASSERT_EQ(proxy->ReadProperty("Voltage", voltage), 0) << c.what;
        EXPECT_EQ(voltage, c.voltageAfter) << c.what;
        kx::InstInfo read;
        proxy->GetInstInfo(read);
        EXPECT_EQ(read.PropertyValue("Curves").ToText(), c.curvesAfter) << c.what;
        // Expected in both cases, which shows that an empty curve list was really read and is not
        // the result of a failed query.
        EXPECT_EQ(read.InstSerial(), "SIM-0001") << c.what;
    }
}

}  // namespace
