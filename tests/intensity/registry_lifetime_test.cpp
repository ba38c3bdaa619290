// Two intensity controls on one thread: each keeps its own entry bindings, so neither stores the
// other's values, and one going away leaves the other's bindings whole.
#include <gtest/gtest.h>

#include <memory>

#include "intensity/UCOmbrel.h"
#include "platform/controls/KxEntry.h"
#include "platform/framework/Method.h"

namespace ombrel {
namespace {

kx::KxEntry* Entry(UCOmbrel& control, const std::string& name) {
    for (kx::Control* c : control.Surface().AllControls())
        if (c->Name() == name) return dynamic_cast<kx::KxEntry*>(c);
    return nullptr;
}

std::string Stored(UCOmbrel& control, const char* key) {
    auto method = std::make_shared<kx::Method>();
    EXPECT_EQ(control.UpdateMethod(method), 0);
    return method->ParamValueOf(key, kx::Variant("<missing>")).ToText();
}

TEST(RegistryLifetime, TwoIntensityControlsOnOneThreadStoreTheirOwnEntries) {
    auto a = std::make_unique<UCOmbrel>();
    a->ClearMethod();
    auto b = std::make_unique<UCOmbrel>();
    b->ClearMethod();
    kx::KxEntry* lampA = Entry(*a, "KxEAutoLamp");
    kx::KxEntry* lampB = Entry(*b, "KxEAutoLamp");
    ASSERT_TRUE(lampA && lampB);
    lampA->PickChoice(2);
    lampB->PickChoice(1);
    EXPECT_EQ(Stored(*a, "AutoLamp"), "Off");
    EXPECT_EQ(Stored(*b, "AutoLamp"), "On");

    b->Terminate();
    b->ReleaseExtender();
    b.reset();
    EXPECT_EQ(Stored(*a, "AutoLamp"), "Off");
    EXPECT_EQ(Stored(*a, "ParamMode"), "Equidistant");
}

}  // namespace
}  // namespace ombrel
