/*
 * Checks the simulated optics through inequalities and tolerances on the signal of an
 * OpticalSetup. Each test starts from a default setup, changes a few fields and asks
 * ExpectedSignal for the level; where noise matters, NoisyReading draws it from a NoiseEngine that
 * the test seeds itself. The two helpers take the setup by value, so moving the emission
 * wavelength never alters the caller's setup.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "platform/instrument/sim/Optics.h"

namespace drav {
namespace {

// Emission wavelength of the largest signal in [fromNm, toNm], 0.1 nm steps.
double PeakEmission(OpticalSetup s, double fromNm, double toNm) {
    // Starting at -1 lets a signal of zero at fromNm count as the first best; the strict
    // comparison then keeps the shortest wavelength among equal signals.
    double best = fromNm, bestSignal = -1;
    for (double em = fromNm; em <= toNm; em += 0.1) {
        s.emNm = em;
        const double v = ExpectedSignal(s);
        if (v > bestSignal) bestSignal = v, best = em;
    }
    return best;
}

double SignalAt(OpticalSetup s, double emNm) {
    s.emNm = emNm;
    return ExpectedSignal(s);
}

TEST(Optics, QuinineBandPeaksNear450AtExcitation350) {
    OpticalSetup s;  // quinine, ex 350
    // The search begins 10 nm above the excitation so that the Rayleigh line at 350 nm cannot win
    // over the fluorescence band.
    EXPECT_NEAR(PeakEmission(s, 360, 600), 450, 8);
    const double peak = SignalAt(s, 450);
    EXPECT_GT(peak, 300);
    EXPECT_LT(peak, 1000);
    EXPECT_LT(SignalAt(s, 600), 0.05 * peak);
}

TEST(Optics, WaterRamanBandSitsAtTheShiftBelowTheExcitation) {
    // Wavenumbers subtract, wavelengths do not: 1e7 / 350 = 28571.4 cm-1, less 3400 is 25171.4
    // cm-1, and 1e7 / 25171.4 = 397.3 nm.
    EXPECT_NEAR(RamanWavelength(350, 3400), 397.3, 0.1);
    OpticalSetup s;
    s.sample = SampleModel::Water;
    // The 1600 shift puts the band near 370.8 nm, still inside the 365 to 430 nm search.
    for (double shift : {3400.0, 1600.0}) {
        s.ramanShiftCm1 = shift;
        const double expected = RamanWavelength(350, shift);
        EXPECT_NEAR(PeakEmission(s, 365, 430), expected, 1.5) << "shift " << shift;
    }
    // On the quinine sample the Raman band stands out of the band's rising edge.
    OpticalSetup q;
    EXPECT_GT(SignalAt(q, 397.3), 1.2 * SignalAt(q, 385));
}

TEST(Optics, NoSignalWithTheLampOffOrTheMirrorOut) {
    NoiseEngine rng(1);
    for (auto change : std::vector<std::function<void(OpticalSetup&)>>{
             [](OpticalSetup& s) { s.lampOn = false; }, [](OpticalSetup& s) { s.mirrorIn = false; }}) {
        OpticalSetup s;
        change(s);
        for (double em : {350.0, 397.0, 450.0, 700.0}) {
            s.emNm = em;
            EXPECT_EQ(ExpectedSignal(s), 0.0);
            // Exactly zero, so neither an offset nor noise may be added to a signal that is not
            // there.
            EXPECT_EQ(NoisyReading(s, 0.1, rng), 0.0);
        }
    }
}

TEST(Optics, CutOffFilterBlocksBelowItsEdgeIncludingSecondOrderLight) {
    OpticalSetup open, cut;
    cut.emCutEdgeNm = 395;
    EXPECT_LT(SignalAt(cut, 380), 0.05 * SignalAt(open, 380));
    EXPECT_GT(SignalAt(cut, 450), 0.85 * SignalAt(open, 450));
    // Second order of the 350 nm excitation at 700 nm is 350 nm light: blocked by the 395 filter.
    OpticalSetup water;
    water.sample = SampleModel::Water;
    OpticalSetup waterCut = water;
    waterCut.emCutEdgeNm = 395;
    // A real signal must be present at 700 nm first, or the ratio on the next line would prove
    // nothing about the filter.
    EXPECT_GT(SignalAt(water, 700), 10.0);
    EXPECT_LT(SignalAt(waterCut, 700), 0.01 * SignalAt(water, 700));
}

TEST(Optics, SignalGrowsWithSlitsAndVoltageAndSaturates) {
    const std::vector<std::function<void(OpticalSetup&, double)>> knobs = {
        [](OpticalSetup& s, double v) { s.exSlitNm = v; },
        [](OpticalSetup& s, double v) { s.emSlitNm = v; },
        [](OpticalSetup& s, double v) { s.voltageV = 100 * v + 250; },
    };
    // The voltage knob maps 1, 2 and 5 to 350, 450 and 750 V. Starting last at 0 also demands a
    // positive signal at the smallest setting.
    for (size_t k = 0; k < knobs.size(); ++k) {
        double last = 0;
        for (double v : {1.0, 2.0, 5.0}) {
            OpticalSetup s;
            knobs[k](s, v);
            const double signal = SignalAt(s, 450);
            EXPECT_GT(signal, last) << "knob " << k << " at " << v;
            last = signal;
        }
    }
    OpticalSetup hot;
    hot.voltageV = 1000;
    hot.exSlitNm = hot.emSlitNm = 20;
    EXPECT_EQ(SignalAt(hot, 350), kSaturationLevel);  // the Rayleigh line
    NoiseEngine rng(3);
    hot.emNm = 350;
    // The limit must be applied after the noise, or a reading could exceed it.
    EXPECT_LE(NoisyReading(hot, 0.01, rng), kSaturationLevel);
}

TEST(Optics, ShotNoiseFallsWithIntegrationTimeAndRepeatsWithTheSeed) {
    auto spread = [](double t, uint64_t seed) {
        NoiseEngine rng(seed);
        OpticalSetup s;
        double sum = 0, sum2 = 0;
        const int n = 2000;
        for (int i = 0; i < n; ++i) {
            const double v = NoisyReading(s, t, rng);
            sum += v;
            sum2 += v * v;
        }
        const double mean = sum / n;
        return std::sqrt(sum2 / n - mean * mean);
    };
    // Shot noise falls with the square root of the time: 100 times longer gives about a tenth of
    // the spread, and the test asks for a fifth to leave room for chance.
    EXPECT_GT(spread(0.01, 5), 5 * spread(1.0, 5));
    NoiseEngine a(42), b(42);
    OpticalSetup s;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(NoisyReading(s, 0.1, a), NoisyReading(s, 0.1, b));
}

TEST(Optics, PhosphorescenceDecaysWithTheGateDelayWhileFluorescenceIsGone) {
    OpticalSetup s;
    s.phosGated = true;
    const double atZero = SignalAt(s, 510);
    double last = atZero;
    for (double delay : {1.0, 50.0, 200.0}) {
        s.phosDelayMs = delay;
        const double v = SignalAt(s, 510);
        EXPECT_GT(v, 0) << delay;
        EXPECT_LT(v, last) << delay;
        last = v;
    }
    // At the fluorescence peak almost nothing is left once the gate opens late.
    OpticalSetup prompt;
    prompt.phosGated = true;
    const double fluorescence = SignalAt(prompt, 450);
    prompt.phosDelayMs = 1;
    EXPECT_LT(SignalAt(prompt, 450), 0.05 * fluorescence);
}

TEST(Optics, MildTemperatureQuenchingAndTheSimulationFactor) {
    OpticalSetup cold, warm, doubled;
    warm.tempC = 60;
    doubled.simFactor = 2;
    const double base = SignalAt(cold, 450);
    EXPECT_LT(SignalAt(warm, 450), base);
    EXPECT_GT(SignalAt(warm, 450), 0.7 * base);
    // Holds this tightly only while the factor is linear and neither signal reaches saturation.
    EXPECT_NEAR(SignalAt(doubled, 450), 2 * base, 1e-9);
}

}  // namespace
}  // namespace drav
