// Members of the shared control base, called on the spectral control in process: rights, the
// instrument assignment and configuration display, translation, menu routing, release.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/MethodEntries.h"
#include "common/ModMain.h"
#include "common/ModuleMessages.h"
#include "platform/automation/Plugin.h"
#include "platform/framework/AppService.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/LanguageService.h"
#include "platform/instrument/DrAV.h"
#include "tests/common/FakeDrAV.h"
#include "tests/spectral/frame_support.h"
#include "tests/support/UserInput.h"

namespace {

namespace fs = std::filesystem;
using frame_test::Probe;
using frame_test::Rights;
using ombrel::testing::FakeDrAV;

// Language tables of this program: the shipped ones and two of its own, in a folder of its own
// that the language service reads at its first use.
const fs::path kLangDir = [] {
    fs::path dir = fs::temp_directory_path() / ("frame_module_test_lang_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const char* name : {"en.json", "de.json"}) {
        fs::copy_file(fs::path(KX_SOURCE_DIR) / "share" / "lang" / name, dir / name,
                      fs::copy_options::overwrite_existing);
    }
    // "tt": a control text for a property the control lacks comes before one it has.
    std::ofstream(dir / "tt.json") << R"({"language": "tt", "texts": {"Setup": "Aufbau", "Ex.Slit": "Spalt-tt"},
      "forms": {"DRAVOmbrel3D#UCOmbrel3D": {
        "KxPShowDetails|": {"NoSuchProperty": "x", "Caption": "Zeigen"},
        "KxPModScan|3": {"Caption": "Punkt+"},
        "KxPModScan|": {"Caption": "not in an array"},
        "KxEWLStart|": {"Caption": "Anfang"}}}})";
    // "nf": texts, but no entry for this control's form.
    std::ofstream(dir / "nf.json") << R"({"language": "nf", "texts": {"Setup": "Aufbau", "Ex.Slit": "Spalt-nf"},
      "forms": {"Other#Form": {"KxPShowDetails|": {"Caption": "Zeigen"}}}})";
    ::setenv("KX_LANG_DIR", dir.c_str(), 1);
    return dir;
}();

class FrameModule : public ::testing::Test {
protected:
    void SetUp() override {
        kx::LanguageService::Instance().SetLanguage("en");
        kx::AppService::Instance().InstallClock(std::make_shared<kx::VirtualClock>());
        UseServer([this] { return NewServer(); });
    }
    void TearDown() override {
        ax::ClassRegistry::Instance().RegisterFactory(drav::ClsidDrAV(), nullptr);
        kx::LanguageService::Instance().SetLanguage("en");
    }

    void UseServer(std::function<ax::ObjectPtr()> factory) {
        ax::ClassRegistry::Instance().RegisterFactory(drav::ClsidDrAV(), std::move(factory));
    }
    std::shared_ptr<FakeDrAV> NewServer() {
        auto server = std::make_shared<FakeDrAV>();
        // Two setup descriptors, as the server writes them.
        kx::ParamDescList desc;
        desc.Add(std::make_shared<kx::ParamDesc>("ExSlit", kx::DataType::Double, "Ex.Slit", "nm",
                                                 kx::ControlType::Number, "0.0", "[1;20]", "", false, false, false));
        desc.Add(std::make_shared<kx::ParamDesc>("EmSlit", kx::DataType::Double, "Em.Slit", "nm",
                                                 kx::ControlType::Number, "0.0", "[1;20]", "", false, false, false));
        desc.WriteTo(server->setupDesc, 0);
        servers.push_back(server);
        return server;
    }
    static int32_t NumberOf(std::string_view module, std::string_view key) {
        auto& errors = kx::ErrorService::Instance();
        return errors.ErrorNumber(errors.FindMessage(module, key));
    }

    std::vector<std::weak_ptr<FakeDrAV>> servers;
};

TEST_F(FrameModule, SetupModuleTakesTheCreateRightAndKeepsItOnFailure) {
    Probe control;
    EXPECT_EQ(control.SetupModule(nullptr, Rights(true)), 0);
    EXPECT_TRUE(control.MayCreate());
    EXPECT_EQ(control.SetupModule(nullptr, Rights(false)), 0);
    EXPECT_FALSE(control.MayCreate());
    EXPECT_EQ(control.SetupModule(nullptr, Rights(true)), 0);

    auto other = std::make_shared<kx::Rights>();
    other->Deny("CProcess", "Delete");  // a right of another action does not matter
    EXPECT_EQ(control.SetupModule(nullptr, other), 0);
    EXPECT_TRUE(control.MayCreate());

    EXPECT_EQ(control.SetupModule(nullptr, nullptr), ax::err::InvalidArg);
    EXPECT_TRUE(control.MayCreate());
}

TEST_F(FrameModule, SetInstrumentTakesIndexOneOnly) {
    Probe control;
    const kx::InstInfoPtr initial = control.mInstInfo;
    ASSERT_TRUE(initial);
    EXPECT_EQ(control.SetInstrument(2, std::make_shared<kx::InstInfo>()), 0);
    EXPECT_EQ(control.SetInstrument(0, std::make_shared<kx::InstInfo>()), 0);
    EXPECT_EQ(control.mInstInfo, initial);
    EXPECT_EQ(control.Proxy(), nullptr);
    EXPECT_TRUE(servers.empty());
}

TEST_F(FrameModule, SecondSetInstrumentReplacesDescriptionAndProxy) {
    Probe control;
    auto first = std::make_shared<kx::InstInfo>();
    auto second = std::make_shared<kx::InstInfo>();
    ASSERT_EQ(control.SetInstrument(1, first), 0);
    EXPECT_EQ(control.mInstInfo, first);
    ombrel::CDRAVProxy* firstProxy = control.Proxy();
    ASSERT_NE(firstProxy, nullptr);
    ASSERT_EQ(servers.size(), 1u);

    ASSERT_EQ(control.SetInstrument(1, second), 0);
    EXPECT_EQ(control.mInstInfo, second);
    ASSERT_EQ(servers.size(), 2u);
    // The first proxy went and with it its server object; the second one is in use.
    EXPECT_TRUE(servers[0].expired());
    ASSERT_FALSE(servers[1].expired());
    EXPECT_EQ(control.Proxy()->Server(), servers[1].lock());
}

TEST_F(FrameModule, SetInstrumentReportsAProxyThatCannotBeCreated) {
    Probe control;
    ASSERT_EQ(control.SetInstrument(1, std::make_shared<kx::InstInfo>()), 0);
    auto keptServer = servers[0].lock();

    const int32_t offline = kx::ErrorService::Instance().ErrorNumber(ombrel::instOfflineCode());
    UseServer([offline]() -> ax::ObjectPtr { throw ax::Failure(offline, "Instrument is offline"); });
    auto next = std::make_shared<kx::InstInfo>();
    EXPECT_EQ(control.SetInstrument(1, next), offline);
    // The description is already the new one; the proxy that worked stays.
    EXPECT_EQ(control.mInstInfo, next);
    ASSERT_NE(control.Proxy(), nullptr);
    EXPECT_EQ(control.Proxy()->Server(), keptServer);

    // A missing description changes nothing.
    EXPECT_EQ(control.SetInstrument(1, nullptr), ax::err::InvalidArg);
    EXPECT_EQ(control.mInstInfo, next);
}

TEST_F(FrameModule, UpdateConfigDisplayNeedsTheInstrument) {
    Probe control;
    const int32_t rc = control.UpdateConfigDisplay();
    EXPECT_EQ(rc, NumberOf("AcqModule", "NoInstrument"));
    EXPECT_EQ(rc, kx::ErrorService::Instance().ErrorNumber(ombrel::noInstrumentCode()));
    EXPECT_EQ(kx::ErrorService::Instance().ErrorText(rc).rfind("No instrument assigned", 0), 0u);
}

TEST_F(FrameModule, UpdateConfigDisplayShowsTheInstrumentConfiguration) {
    Probe control;
    auto info = std::make_shared<kx::InstInfo>();
    ASSERT_GT(control.mInstValues->Count(), 0);
    const std::string key = control.mInstValues->ParamAt(1)->Key();
    info->Setup()->SetValue(key, kx::Variant("LS-2 #17"));
    info->Setup()->SetValue("NotAnIdentityValue", kx::Variant(5));
    const int32_t countBefore = control.mInstValues->Count();
    ASSERT_EQ(control.SetInstrument(1, info), 0);

    ASSERT_EQ(control.UpdateConfigDisplay(), 0);
    ASSERT_EQ(control.mInstSetupDesc->Count(), 2);
    EXPECT_EQ(control.mInstSetupDesc->Item(1)->Key(), "ExSlit");
    EXPECT_EQ(control.mInstValues->Value(key).ToText(), "LS-2 #17");
    EXPECT_EQ(control.mInstValues->Count(), countBefore);
    // The instrument panel shows the instrument's setup entries.
    EXPECT_GE(control.UCDRAV->CurrentSetup()->IndexOf("ExSlit"), 1);

    // Every call repeats the whole work.
    ASSERT_EQ(control.UpdateConfigDisplay(), 0);
    EXPECT_EQ(servers[0].lock()->Count("GetSetupDesc"), 2);
    EXPECT_EQ(control.mInstSetupDesc->Count(), 2);
}

TEST_F(FrameModule, MeasureSetupIsRefusedAndLeavesTheIndex) {
    Probe control;
    int32_t setupIdx = 7;
    const int32_t rc = control.MeasureSetup(1, 1, std::make_shared<kx::SampleInfo>(), setupIdx);
    EXPECT_EQ(rc, NumberOf("AcqModule", "InvMode"));
    EXPECT_NE(rc, 0);
    EXPECT_EQ(setupIdx, 7);
    EXPECT_NE(kx::ErrorService::Instance().ErrorText(rc).find("parallel sample measurements"), std::string::npos);
}

TEST_F(FrameModule, AvailPagesInEveryLanguage) {
    struct Case {
        const char* language;
        const char* first;
        const char* second;
    };
    for (const Case& c : {Case{"en", "1;Setup;Setup", "2;Online;Online"},
                          Case{"de", "1;Einrichtung;Setup", "2;Online;Online"},
                          Case{"tt", "1;Aufbau;Setup", "2;Online;Online"}}) {
        kx::LanguageService::Instance().SetLanguage(c.language);
        Probe control;
        kx::PageListPtr pages = control.AvailPages();
        ASSERT_EQ(pages->Count(), 2) << c.language;
        EXPECT_EQ(pages->Item(1), c.first);
        EXPECT_EQ(pages->Item(2), c.second);
    }
}

TEST_F(FrameModule, LocalizeControlAppliesTheFormTexts) {
    kx::LanguageService::Instance().SetLanguage("de");
    Probe control;
    control.LocalizeControl();
    EXPECT_EQ(control.KxPShowDetails->Caption(), "Details zeigen");
    EXPECT_EQ(control.KxPHideDetails->Caption(), "Details verbergen");
    EXPECT_EQ(control.mnuCopyMethod->Caption(), "Methode kopieren");
    EXPECT_EQ(control.KxPModScan[0]->Caption(), "Param. hinzu");
    EXPECT_EQ(control.KxPModScan[5]->Caption(), "Steigend füllen");
}

// Gives the instrument panel one setup entry, as UpdateConfigDisplay would; its entries are the
// panel's own, not controls of the module's form, so their captions are read from the screen.
void ShowSlitEntry(Probe& control) {
    auto desc = std::make_shared<kx::ParamDescList>();
    desc->Add(std::make_shared<kx::ParamDesc>("ExSlit", kx::DataType::Double, "Ex.Slit", "", kx::ControlType::Number,
                                              "0.0", "[1;20]", "", false, false, false));
    control.UCDRAV->SetSetupDesc(desc);
}

bool PanelShows(Probe& control, const char* text) {
    for (QLabel* label : control.UCDRAV->Widget()->findChildren<QLabel*>()) {
        if (label->text() == QString::fromUtf8(text)) return true;
    }
    return false;
}

TEST_F(FrameModule, LocalizeControlSkipsWhatDoesNotApply) {
    Probe control;
    ShowSlitEntry(control);
    ASSERT_TRUE(PanelShows(control, "Ex.Slit"));
    kx::LanguageService::Instance().SetLanguage("tt");
    control.LocalizeControl();
    // A property the button lacks is skipped and the next text still applies.
    EXPECT_EQ(control.KxPShowDetails->Caption(), "Zeigen");
    // Array members are found by their index; the entry without an index matches no array member.
    EXPECT_EQ(control.KxPModScan[2]->Caption(), "Punkt+");
    EXPECT_EQ(control.KxPModScan[0]->Caption(), "Add Param.");
    EXPECT_EQ(control.KxPHideDetails->Caption(), "Hide Details");
    // The instrument panel translates its own entries.
    EXPECT_TRUE(PanelShows(control, "Spalt-tt"));
}

TEST_F(FrameModule, LocalizeControlWithoutAFormEntryChangesNothing) {
    Probe control;
    ShowSlitEntry(control);
    ASSERT_TRUE(PanelShows(control, "Ex.Slit"));
    kx::LanguageService::Instance().SetLanguage("nf");
    control.LocalizeControl();
    EXPECT_EQ(control.KxPShowDetails->Caption(), "Show Details");
    EXPECT_EQ(control.KxPModScan[0]->Caption(), "Add Param.");
    EXPECT_EQ(control.mnuCopyMethod->Caption(), "Copy Method");
    // Not even the instrument panel is asked.
    EXPECT_TRUE(PanelShows(control, "Ex.Slit"));
    EXPECT_FALSE(PanelShows(control, "Spalt-nf"));
}

TEST_F(FrameModule, HandleMenuCommandRoutesByViewName) {
    struct Case {
        const char* type;
        bool reachesAView;
    };
    Probe control;
    for (const Case& c : {Case{"Graph", true}, Case{"graph", true}, Case{"TABLE", true}, Case{"table", true},
                          Case{"Spread", false}, Case{"", false}, Case{"Graphs", false}}) {
        // An unknown command fails in the view that gets it, and only there.
        if (c.reachesAView) {
            EXPECT_THROW(control.HandleMenuCommand(c.type, "NoSuchCommand"), ax::Failure) << c.type;
        } else {
            EXPECT_NO_THROW(control.HandleMenuCommand(c.type, "NoSuchCommand")) << c.type;
        }
    }
    control.HandleMenuCommand("graph", "ShowTable");
    EXPECT_FALSE(control.GraphShown());
    control.HandleMenuCommand("Spread", "ShowGraph");
    EXPECT_FALSE(control.GraphShown());
    control.HandleMenuCommand("table", "ShowGraph");
    EXPECT_TRUE(control.GraphShown());
}

TEST_F(FrameModule, ReleaseExtenderReleasesEveryControlAndTheRegistry) {
    Probe control;
    ASSERT_GT(control.mEntries.EntryCount(), 0);
    bool called = false;
    control.KxEAutoLamp->SelectionChanged = [&] { called = true; };
    // Panels, the frame, the menu and its item have no ReleaseExtender; the loop goes past them.
    EXPECT_NO_THROW(control.ReleaseExtender());
    EXPECT_FALSE(control.KxEAutoLamp->SelectionChanged);
    control.KxEAutoLamp->PickChoice(2);
    EXPECT_FALSE(called);
    EXPECT_EQ(control.mEntries.EntryCount(), 0);
}

// After teardown no button may reach the module, whose registry is gone.
TEST_F(FrameModule, AfterReleaseExtenderTheButtonsAndThePanelCallNothing) {
    Probe control;
    ASSERT_EQ(control.SetupModule(nullptr, Rights(true)), 0);
    control.ClearMethod();
    control.KxEParamMode->PickChoice(2);
    control.DisplayPage(1, false);
    const int32_t rows = control.KxSScan->NrRows();
    const kx::SampleInfoPtr before = control.UCDRAV->CurrentSetup();
    control.ReleaseExtender();

    user_input::Click(control.KxPShowDetails->Widget());
    EXPECT_FALSE(control.DetailsShown());
    user_input::Click(control.KxPModScan[2]->Widget());  // "Add Point"
    EXPECT_EQ(control.KxSScan->NrRows(), rows) << "Add Point reached the module";
    for (kx::KxPicButton* b : control.KxPModScan) EXPECT_FALSE(b->Click);
    auto* panelEntry = control.UCDRAV->Widget()->findChild<QLineEdit*>();  // Ex.WL, the first
    ASSERT_NE(panelEntry, nullptr);
    user_input::Type(panelEntry, "333");
    EXPECT_EQ(control.UCDRAV->CurrentSetup()->Value("ExWl"), before->Value("ExWl"));
}

TEST_F(FrameModule, ReleasingTheControlUnlocksAndReleasesTheServer) {
    {
        Probe control;
        ASSERT_EQ(control.SetInstrument(1, std::make_shared<kx::InstInfo>()), 0);
    }
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_TRUE(servers[0].expired());
}

}  // namespace
