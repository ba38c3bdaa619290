// The setup page on a real instrument: drav-server's setup descriptions reach the sweepable
// parameters and the entry grid, and a swept filter list goes through a method file and back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/DlgAddParam.h"
#include "platform/controls/Container.h"
#include "platform/controls/KxEntry.h"
#include "platform/controls/KxPicButton.h"
#include "platform/controls/KxSpread.h"
#include "platform/framework/AppService.h"
#include "platform/framework/ErrorService.h"
#include "spectral/UCOmbrel3D.h"
#include "tests/common/DravServerProcess.h"

namespace ombrel {
namespace {

namespace fs = std::filesystem;

// Checks, against a live drav-server process, that what an instrument reports ends up on the setup
// page and that entries survive a save and reload. The fixture starts the server, then Connect
// builds a control, waits for the instrument proxy and refreshes the configuration display, so the
// ranges are in place before a test types into the grid. Probe opens the two lists being compared:
// the instrument's setup descriptions are the source, the scan parameters the copy held by the
// page. The round trip calls Connect a second time to load into a control without earlier entries.
class Probe : public UCOmbrel3D {
public:
    kx::ParamDescList& ScanParams() { return *mScanParams; }
    kx::ParamDescList& InstSetupDesc() { return *mInstSetupDesc; }
};

// Returns the first control that has both the name and the index. The default of -1 finds single
// controls such as KxSScan, while the KxPModScan buttons share one name and need their number.
// Null means either no match or a match of another type than T.
template <class T>
T* Find(UCOmbrel3D& module, const std::string& name, int32_t index = -1) {
    for (kx::Control* c : module.Surface().AllControls()) {
        if (c->Name() == name && c->Index() == index) return dynamic_cast<T*>(c);
    }
    return nullptr;
}

class MethodServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        kx::AppService::Instance().InstallClock(std::make_shared<kx::ScaledClock>(0));
        server = std::make_unique<testing::DravServerProcess>();
        Connect();
    }
    void TearDown() override {
        kx::DialogForm::ScriptedModal = nullptr;
        // The control goes before the server, so it is torn down while the process it talks to
        // still runs.
        module.reset();
        server.reset();
        kx::AppService::Instance().InstallClock(nullptr);
    }
    // A control as a host sets it up: rights, instrument, configuration display, new method.
    void Connect() {
        // Without this reset the old control would live until the new one was constructed, and two
        // would exist side by side.
        module.reset();
        module = std::make_unique<Probe>();
        ASSERT_EQ(module->SetupModule(std::make_shared<kx::UserCfg>(), std::make_shared<kx::Rights>()), 0);
        ASSERT_EQ(module->SetInstrument(1, std::make_shared<kx::InstInfo>()), 0);
        ASSERT_NE(module->Proxy(), nullptr);
        module->Proxy()->Initialize(kx::InstInfo());
        ASSERT_EQ(module->Proxy()->WaitInitialized(), 0);
        ASSERT_EQ(module->UpdateConfigDisplay(), 0);
        module->ClearMethod();
        // The pointer belongs to the control just built, so it has to be looked up again after
        // every rebuild.
        grid = Find<kx::KxSpread>(*module, "KxSScan");
        ASSERT_NE(grid, nullptr);
    }
    const std::string& InstrumentRange(const char* key) {
        // Positions count from 1, so a result above 0 means the key was found. The check is an
        // EXPECT because ASSERT macros need a function that returns void.
        const int32_t k = module->InstSetupDesc().IndexOf(key);
        EXPECT_GT(k, 0) << key;
        return module->InstSetupDesc().Item(k)->Range();
    }

    std::unique_ptr<testing::DravServerProcess> server;
    std::unique_ptr<Probe> module;
    kx::KxSpread* grid = nullptr;
};

TEST_F(MethodServerTest, InstrumentRangesReachTheSetupPage) {
    for (const char* key : {"ExWl", "EmWl", "EmCutFilter", "ExFilter", "EmFilter"}) {
        SCOPED_TRACE(key);
        const std::string& range = InstrumentRange(key);
        // Two empty ranges would also compare equal, so this keeps the next check meaningful.
        EXPECT_FALSE(range.empty());
        EXPECT_EQ(module->ScanParams().Item(module->ScanParams().IndexOf(key))->Range(), range);
    }
    EXPECT_EQ(InstrumentRange("EmCutFilter").front(), '{');
    EXPECT_EQ(Find<kx::KxEntry>(*module, "KxEWLSpeed")->Range(), "[10;1500]");

    // "Equidistant": the chosen parameter's instrument range bounds start and end.
    grid->TypeCell(1, 1, "EmWl");
    EXPECT_EQ(grid->ColParam(2)->Range(), InstrumentRange("EmWl"));
    grid->TypeCell(2, 1, "1");
    EXPECT_FALSE(grid->IsValid());
    auto m = std::make_shared<kx::Method>();
    EXPECT_EQ(module->UpdateMethod(m), kx::ErrorService::Instance().ErrorNumber(
                                           kx::ErrorService::Instance().FindMessage("Method", "InvalidEntry")));
    // A refused update leaves the method untouched: nothing is written before the entries are
    // found valid.
    EXPECT_EQ(m->ParamCount(), 0);
}

TEST_F(MethodServerTest, SweptFilterListThroughAMethodFile) {
    Find<kx::KxEntry>(*module, "KxEParamMode")->PickChoice(2);
    kx::DialogForm::ScriptedModal = [](kx::DialogForm& f) {
        auto& dlg = dynamic_cast<DlgAddParam&>(f);
        dlg.KxEAvailParam->SetValue(kx::Variant("EmCutFilter"));
        dlg.OKButton->Press();
    };
    Find<kx::KxPicButton>(*module, "KxPModScan", 1)->Press();
    kx::DialogForm::ScriptedModal = nullptr;
    ASSERT_EQ(grid->NrCols(), 2);
    // Columns are found by key because a new one may be inserted before an existing one.
    const int32_t filterCol = grid->ColParams()->IndexOf("EmCutFilter");
    const int32_t wlCol = grid->ColParams()->IndexOf("ExWl");
    ASSERT_GT(filterCol, 0);
    // The column was added before the instrument ranges were shown again: they reach it now.
    ASSERT_EQ(module->UpdateConfigDisplay(), 0);
    EXPECT_EQ(grid->ColParam(filterCol)->Range(), InstrumentRange("EmCutFilter"));

    auto* addPoint = Find<kx::KxPicButton>(*module, "KxPModScan", 3);
    const char* filters[] = {"Open", "350", "395"};
    for (int32_t r = 1; r <= 3; ++r) addPoint->Press();
    for (int32_t r = 1; r <= 3; ++r) {
        grid->TypeCell(wlCol, r, "350");
        grid->TypeCell(filterCol, r, filters[r - 1]);
    }
    EXPECT_TRUE(grid->IsValid());
    grid->TypeCell(filterCol, 2, "351");  // not a filter of this instrument
    EXPECT_FALSE(grid->IsValid());
    // Puts a valid filter back, since UpdateMethod refuses a grid with an invalid entry.
    grid->TypeCell(filterCol, 2, "350");

    auto m = std::make_shared<kx::Method>();
    ASSERT_EQ(module->UpdateMethod(m), 0);
    const fs::path file = fs::temp_directory_path() / ("method_server_test_" + std::to_string(::getpid()) + ".json");
    m->SaveToFile(file);
    const kx::MethodPtr saved = kx::Method::LoadFromFile(file);
    // Removed before the checks, so a failing ASSERT leaves no file behind.
    fs::remove(file);
    ASSERT_EQ(saved->ColCount(2), 2);
    ASSERT_EQ(saved->RowCount(2), 3);
    EXPECT_EQ(saved->ColParam(2, filterCol)->Key(), "EmCutFilter");
    EXPECT_EQ(saved->Cell(2, filterCol, 3).ToText(), "395");

    Connect();
    ASSERT_EQ(module->LoadMethod(saved), 0);
    ASSERT_EQ(grid->NrCols(), 2);
    ASSERT_EQ(grid->NrRows(), 3);
    for (int32_t r = 1; r <= 3; ++r) EXPECT_EQ(grid->Cell(filterCol, r).ToText(), filters[r - 1]);
    EXPECT_TRUE(grid->IsValid());
    auto again = std::make_shared<kx::Method>();
    ASSERT_EQ(module->UpdateMethod(again), 0);
    // Comparing the whole JSON text also catches settings outside the grid that change on the way
    // through the control.
    EXPECT_EQ(again->ToJson(), saved->ToJson());
}

}  // namespace
}  // namespace ombrel
