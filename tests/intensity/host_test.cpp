// A host's view of the plug-in DRAVOmbrel: found by class id in the plug-in folder with its own
// identity, and loaded side by side with DRAVOmbrel3D, each keeping its own entry registry, setup
// page and method format on one thread.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/AcqModuleInterface.h"
#include "platform/automation/Plugin.h"
#include "platform/controls/Container.h"
#include "platform/framework/AcqData.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/InstInfo.h"
#include "platform/framework/Method.h"

namespace {

namespace dispid = ombrel::dispid;

const ax::Guid kIntensity = ax::Guid::Parse("{5A77D095-7142-4AEC-9743-888D53AC5A86}");
const ax::Guid kSpectral = ax::Guid::Parse("{B88595E6-8A2B-4A0D-9134-D80B4E9E4E02}");

struct Hosted {
    explicit Hosted(const ax::Guid& clsid) : object(ax::CreateObject(clsid)) {
        control = std::dynamic_pointer_cast<ax::Dispatch>(object);
    }
    ax::Variant Call(int32_t id, ax::Args args = {}) const { return control->Invoke(id, args); }
    kx::UserControl& Surface() const { return dynamic_cast<kx::Siteable&>(*object).Surface(); }
    ax::ObjectPtr object;
    std::shared_ptr<ax::Dispatch> control;
};

int32_t NumberOf(std::string_view module, std::string_view key) {
    auto& errors = kx::ErrorService::Instance();
    return errors.ErrorNumber(errors.FindMessage(module, key));
}

TEST(IntensityHost, TheTypeLibraryNamesTheIntensityControlAndItsInterfaces) {
    const ax::TypeLibInfo* lib = ax::ClassRegistry::Instance().TypeLibraryOf(kIntensity);
    ASSERT_NE(lib, nullptr) << "no plug-in for UCOmbrel in the plug-in folder";
    EXPECT_EQ(lib->name, "DRAVOmbrel");
    EXPECT_EQ(lib->libid.ToString(), "{C6063A31-50BD-47A2-B650-81B59D94B583}");
    EXPECT_EQ(lib->className, "UCOmbrel");
    EXPECT_EQ(lib->defaultInterface.name, "_UCOmbrel");
    EXPECT_EQ(lib->defaultInterface.iid.ToString(), "{124E9B4E-C089-4DE3-B2C0-A0F18437773C}");
    EXPECT_EQ(lib->eventInterface.name, "__UCOmbrel");
    EXPECT_EQ(lib->eventInterface.iid.ToString(), "{B3A3456D-4CD3-43D0-BDD6-F0256C52BA99}");
    EXPECT_EQ(ax::ClassRegistry::Instance().LibraryOf(kIntensity)->filename(), "DRAVOmbrel.so");

    // The same members and DISPIDs as the spectral control's interface.
    const ax::TypeLibInfo* spectral = ax::ClassRegistry::Instance().TypeLibraryOf(kSpectral);
    ASSERT_NE(spectral, nullptr);
    ASSERT_EQ(lib->defaultInterface.members.size(), spectral->defaultInterface.members.size());
    for (size_t i = 0; i < lib->defaultInterface.members.size(); ++i) {
        EXPECT_EQ(lib->defaultInterface.members[i].name, spectral->defaultInterface.members[i].name);
        EXPECT_EQ(lib->defaultInterface.members[i].dispid, spectral->defaultInterface.members[i].dispid);
    }
    ASSERT_EQ(lib->eventInterface.members.size(), 3u);
    EXPECT_EQ(lib->eventInterface.members[2].name, "NewDataAvail");
}

TEST(IntensityHost, BothPluginsWorkSideBySideWithTheirOwnRegistries) {
    Hosted intensity(kIntensity);
    Hosted spectral(kSpectral);
    ASSERT_TRUE(intensity.control && spectral.control);
    EXPECT_EQ(intensity.Surface().FormKey(), "DRAVOmbrel#UCOmbrel");
    EXPECT_EQ(spectral.Surface().FormKey(), "DRAVOmbrel3D#UCOmbrel3D");

    auto rights = std::make_shared<kx::Rights>();
    for (const Hosted* h : {&intensity, &spectral}) {
        EXPECT_EQ(h->Call(dispid::SetupModule, {std::make_shared<kx::UserCfg>(), rights}), ax::Variant(int32_t{0}));
        h->Call(dispid::ClearMethod);
        // Each library registered the module messages on this thread.
        ax::Args args{int32_t{1}, int32_t{1}, std::make_shared<kx::SampleInfo>(), int32_t{0}};
        EXPECT_EQ(h->control->Invoke(dispid::MeasureSetup, args), ax::Variant(NumberOf("AcqModule", "InvMode")));
    }

    // The spectral control was created last; the intensity control's bindings are its own still.
    auto intensityMethod = std::make_shared<kx::Method>();
    auto spectralMethod = std::make_shared<kx::Method>();
    ASSERT_EQ(intensity.Call(dispid::UpdateMethod, {intensityMethod}), ax::Variant(int32_t{0}));
    ASSERT_EQ(spectral.Call(dispid::UpdateMethod, {spectralMethod}), ax::Variant(int32_t{0}));
    EXPECT_EQ(intensityMethod->ModuleTag(), "Ombrel");
    EXPECT_EQ(intensityMethod->TableCount(), 1);
    EXPECT_GE(intensityMethod->ParamIndex("ParamMode"), 1);
    EXPECT_EQ(intensityMethod->ParamIndex("WLStart"), -1);
    ASSERT_EQ(intensityMethod->ResultCount(), 2);
    EXPECT_EQ(intensityMethod->GetResultDef(2)->Key(), "Temp");
    EXPECT_EQ(spectralMethod->ModuleTag(), "Ombrel3D");
    EXPECT_EQ(spectralMethod->TableCount(), 2);
    EXPECT_GE(spectralMethod->ParamIndex("WLStart"), 1);
    EXPECT_EQ(spectralMethod->ResultCount(), 1);

    // Releasing one control's registry leaves the other's alone.
    spectral.Call(dispid::Terminate);
    spectral.Call(dispid::ReleaseExtender);
    auto again = std::make_shared<kx::Method>();
    ASSERT_EQ(intensity.Call(dispid::UpdateMethod, {again}), ax::Variant(int32_t{0}));
    EXPECT_GE(again->ParamIndex("AutoLamp"), 1);
    EXPECT_EQ(again->ResultCount(), 2);

    // A method of the other library loads as far as its keys match; the page is usable after it.
    EXPECT_EQ(intensity.Call(dispid::LoadMethod, {spectralMethod}), ax::Variant(int32_t{0}));
    intensity.Call(dispid::ClearMethod);
    EXPECT_EQ(intensity.Call(dispid::UpdateMethod, {std::make_shared<kx::Method>()}), ax::Variant(int32_t{0}));
}

}  // namespace
