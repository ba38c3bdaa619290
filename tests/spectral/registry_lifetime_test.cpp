// Two controls on one thread share the entry registry: one going away must not leave its dead
// entries for the other (AddressSanitizer shows the fault this guards against).
#include <gtest/gtest.h>

#include <memory>

#include "platform/framework/Method.h"
#include "spectral/UCOmbrel3D.h"

namespace ombrel {
namespace {

TEST(RegistryLifetime, AControlOutlivesASecondOneOnTheSameThread) {
    auto first = std::make_unique<UCOmbrel3D>();
    first->ClearMethod();
    {
        auto second = std::make_unique<UCOmbrel3D>();  // takes the registry over
        second->ClearMethod();
    }
    auto method = std::make_shared<kx::Method>();
    EXPECT_EQ(first->UpdateMethod(method), 0);
    EXPECT_EQ(method->ModuleTag(), "Ombrel3D");
}

}  // namespace
}  // namespace ombrel
