// Two controls on one thread: each keeps its own entry bindings, so neither stores the other's
// values, and one going away leaves the other's bindings whole (AddressSanitizer also shows the
// dead entries a shared registry kept).
#include <gtest/gtest.h>

#include <memory>

#include "platform/controls/KxEntry.h"
#include "platform/framework/Method.h"
#include "spectral/UCOmbrel3D.h"

namespace ombrel {
namespace {

kx::KxEntry* Entry(UCOmbrel3D& control, const std::string& name) {
    for (kx::Control* c : control.Surface().AllControls())
        if (c->Name() == name) return dynamic_cast<kx::KxEntry*>(c);
    return nullptr;
}

double Stored(UCOmbrel3D& control, const char* key) {
    auto method = std::make_shared<kx::Method>();
    EXPECT_EQ(control.UpdateMethod(method), 0);
    const kx::Variant v = method->ParamValueOf(key, kx::Variant());
    EXPECT_FALSE(v.IsEmpty()) << key << " missing from the stored method";
    return v.IsEmpty() ? -1 : v.ToDouble();
}

TEST(RegistryLifetime, TwoControlsOnOneThreadStoreTheirOwnEntries) {
    auto a = std::make_unique<UCOmbrel3D>();
    a->ClearMethod();
    auto b = std::make_unique<UCOmbrel3D>();
    b->ClearMethod();
    kx::KxEntry* startA = Entry(*a, "KxEWLStart");
    kx::KxEntry* startB = Entry(*b, "KxEWLStart");
    ASSERT_TRUE(startA && startB);
    startA->TypeText("300");
    startB->TypeText("500");
    EXPECT_EQ(Stored(*a, "WLStart"), 300);
    EXPECT_EQ(Stored(*b, "WLStart"), 500);

    b->Terminate();
    b->ReleaseExtender();
    b.reset();
    auto method = std::make_shared<kx::Method>();
    EXPECT_EQ(a->UpdateMethod(method), 0);
    EXPECT_EQ(method->ModuleTag(), "Ombrel3D");
    for (const char* key : {"ScanType", "WLStart", "WLEnd", "WLSpeed", "WLStep", "ParamMode", "AutoLamp"})
        EXPECT_GT(method->ParamIndex(key), 0) << key << " lost when the other control went";
    EXPECT_EQ(method->ParamValueOf("WLStart", 0.0).ToDouble(), 300);
}

}  // namespace
}  // namespace ombrel
