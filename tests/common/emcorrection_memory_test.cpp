// AttachEmCorrection when the copy of the instrument's curve fails half way: memory runs out while
// its y values are copied. This program replaces the global allocation functions so that one
// allocation of a chosen size can fail.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "common/EmCorrection.h"

namespace {

// Armed: the allocation of exactly gFailSize bytes that makes gFailAfter reach 0 throws.
size_t gFailSize = 0;
int gFailAfter = 0;

void* Allocate(size_t size) {
    if (gFailSize != 0 && size == gFailSize && --gFailAfter == 0) {
        gFailSize = 0;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

TEST(AttachEmCorrection, ACopyThatFailsHalfWayLeavesNoCorrectionBehind) {
    constexpr int32_t kPoints = 4001;  // 200 to 1000 nm in 0.2 nm
    kx::InstInfo info;
    auto curve = std::make_shared<kx::ResultCurve>();
    curve->SetName("EMCorrID");
    curve->XData()->SetCount(kPoints);
    curve->YData()->SetCount(kPoints);
    info.AddCurve(curve);
    auto desc = std::make_shared<kx::ParamDesc>();
    desc->SetKey("EMCorr");
    desc->SetDataType(kx::DataType::Text);
    info.AddProperty(desc, "On");
    // The container of an earlier run, with a correction of its own.
    kx::AcqData data;
    data.SetCorrectionCount(1);
    data.Correction(1)->XData()->SetCount(3);

    // x is copied, then y's values find no memory.
    gFailSize = kPoints * sizeof(double);
    gFailAfter = 2;
    EXPECT_THROW(ombrel::AttachEmCorrection(data, info), std::bad_alloc);
    EXPECT_EQ(gFailSize, 0u) << "the copy never reached its y values";
    EXPECT_EQ(data.CorrectionCount(), 0);

    // Memory back, the next start attaches the whole curve.
    ombrel::AttachEmCorrection(data, info);
    ASSERT_EQ(data.CorrectionCount(), 1);
    EXPECT_EQ(data.Correction(1)->YData()->Count(), kPoints);
}

}  // namespace
