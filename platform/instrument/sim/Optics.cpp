#include "platform/instrument/sim/Optics.h"

#include <algorithm>
#include <cmath>

namespace drav {

namespace {

double Gauss(double x, double centre, double sigma) {
    const double d = (x - centre) / sigma;
    return std::exp(-0.5 * d * d);
}

double Logistic(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// Flat-topped band pass: FWHM 40 nm, peak transmission 0.7.
double BandPass(double centre, double wl) {
    const double d = (wl - centre) / 20.0;
    return 0.7 * std::exp(-std::log(2.0) * d * d * d * d);
}

// Relative lamp output against excitation wavelength (broad continuum lamp).
double LampOutput(double exNm) { return 0.25 + 0.75 * std::exp(-std::pow((exNm - 460.0) / 220.0, 2)); }

// Detector response falls off in the red.
double DetectorResponse(double wl) { return 1.0 / (1.0 + std::exp((wl - 700.0) / 40.0)); }

double DetectorGain(double voltage) { return std::pow(voltage / 600.0, 7.0); }

// Excitation and emission spectra of the quinine-like sample (normalised to 1 at their peaks).
double QuinineExcitation(double ex) { return 0.6 * Gauss(ex, 250, 12) + 1.0 * Gauss(ex, 348, 22); }
double QuinineEmission(double em) { return em < 450 ? Gauss(em, 450, 28) : Gauss(em, 450, 40); }
double QuininePhosEmission(double em) { return Gauss(em, 510, 40); }

constexpr double kFluorescenceScale = 605.0;
constexpr double kPhosphorescenceScale = 0.04 * kFluorescenceScale;
constexpr double kPhosLifetimeMs = 50.0;
constexpr double kPromptLifetimeMs = 1e-3;  // fluorescence and scattering are gone after microseconds
constexpr double kRayleighScale = 20000.0;
constexpr double kRayleigh2Fraction = 0.05;
constexpr double kRamanScale = 90.0;       // water Raman band at excitation 350 nm, 5/5 nm slits
constexpr double kRamanWidthCm1 = 400.0;   // FWHM of the O-H stretch band
constexpr double kQuenchingPerC = 0.005;

}  // namespace

bool ParseSampleModel(const std::string& name, SampleModel& out) {
    if (name == "quinine") out = SampleModel::Quinine;
    else if (name == "water") out = SampleModel::Water;
    else return false;
    return true;
}

const char* SampleModelName(SampleModel model) { return model == SampleModel::Quinine ? "quinine" : "water"; }

double RamanWavelength(double exNm, double shiftCm1) { return 1.0 / (1.0 / exNm - shiftCm1 * 1e-7); }

double CutFilterTransmission(double edgeNm, double wl) {
    if (edgeNm <= 0) return 1.0;
    return 0.92 * Logistic((wl - edgeNm) / 3.0);
}

double ExFilterTransmission(const std::string& name, double wl) {
    if (name == "BP340") return BandPass(340, wl);
    if (name == "BP365") return BandPass(365, wl);
    if (name == "BP405") return BandPass(405, wl);
    if (name == "ND1") return 0.1;
    return 1.0;
}

double EmFilterTransmission(const std::string& name, double wl) {
    if (name == "BP450") return BandPass(450, wl);
    if (name == "BP500") return BandPass(500, wl);
    if (name == "LP420") return 0.9 * Logistic((wl - 420.0) / 4.0);
    if (name == "ND1") return 0.1;
    return 1.0;
}

SignalParts SignalComponents(const OpticalSetup& s) {
    SignalParts p;
    if (!s.lampOn || !s.mirrorIn) return p;
    const double ex = s.exNm, em = s.emNm;
    // Light reaching the sample, and what the detector makes of light at the emission setting.
    const double excitation = LampOutput(ex) * ExFilterTransmission(s.exFilter, ex);
    const double slits = (s.exSlitNm / 5.0) * (s.emSlitNm / 5.0);
    const double common = excitation * slits * DetectorGain(s.voltageV);
    const double emPath = CutFilterTransmission(s.emCutEdgeNm, em) * EmFilterTransmission(s.emFilter, em) * DetectorResponse(em);
    // Gating after the delay keeps only the long-lived emission.
    const double prompt = s.phosGated ? std::exp(-s.phosDelayMs / kPromptLifetimeMs) : 1.0;
    const double delayed = s.phosGated ? std::exp(-s.phosDelayMs / kPhosLifetimeMs) : 1.0;
    // Band pass of the two monochromators together, as a Gaussian width.
    const double bandSigma = std::sqrt(s.exSlitNm * s.exSlitNm + s.emSlitNm * s.emSlitNm) / 2.3548;

    if (s.sample == SampleModel::Quinine) {
        const double quench = std::exp(-kQuenchingPerC * (s.tempC - 20.0));
        const double stokes = Logistic((em - ex) / 4.0);  // no emission on the short side of the excitation
        p.fluorescence = kFluorescenceScale * QuinineExcitation(ex) * QuinineEmission(em) * stokes * quench * prompt;
        p.phosphorescence = kPhosphorescenceScale * QuinineExcitation(ex) * QuininePhosEmission(em) * stokes * quench * delayed;
        p.fluorescence *= common * emPath * s.simFactor;
        p.phosphorescence *= common * emPath * s.simFactor;
    }
    // Scattering by the solvent (both models are aqueous).
    p.rayleigh = kRayleighScale * Gauss(em, ex, bandSigma) * common * emPath * prompt;
    // Second grating order: light of the excitation wavelength seen at twice its setting, so the
    // filters act at the excitation wavelength.
    const double secondPath = CutFilterTransmission(s.emCutEdgeNm, ex) * EmFilterTransmission(s.emFilter, ex) * DetectorResponse(ex);
    p.rayleigh2 = kRayleighScale * kRayleigh2Fraction * Gauss(em, 2.0 * ex, 2.0 * bandSigma) * common * secondPath * prompt;
    const double ramanNm = RamanWavelength(ex, s.ramanShiftCm1);
    if (ramanNm > 0) {
        const double ramanSigmaNm = ramanNm * ramanNm * kRamanWidthCm1 * 1e-7 / 2.3548;
        const double sigma = std::sqrt(ramanSigmaNm * ramanSigmaNm + bandSigma * bandSigma);
        p.raman = kRamanScale * std::pow(350.0 / ex, 4.0) * Gauss(em, ramanNm, sigma) * common * emPath * prompt;
    }
    return p;
}

namespace {
// What the detector can show: a signal beyond its range (or one no number can hold) reads as
// saturated, never as something that is not a number.
double InDetectorRange(double signal) {
    if (std::isnan(signal) || signal >= kSaturationLevel) return kSaturationLevel;
    return std::max(signal, 0.0);
}
}  // namespace

double ExpectedSignal(const OpticalSetup& s) { return InDetectorRange(SignalComponents(s).Total()); }

double NoisyReading(const OpticalSetup& s, double integrationS, NoiseEngine& rng) {
    const double signal = SignalComponents(s).Total();
    if (!(signal < kSaturationLevel)) return kSaturationLevel;
    if (signal <= 0) return 0.0;
    // Photon counting: about 200 counts per second per signal unit.
    const double t = std::max(integrationS, 1e-3);
    const double sigma = std::sqrt(signal / (200.0 * t));
    std::normal_distribution<double> noise(0.0, sigma);
    return InDetectorRange(signal + noise(rng));
}

double CellTemperature(double setPointC, NoiseEngine& rng) {
    std::normal_distribution<double> noise(0.0, 0.02);
    return setPointC + noise(rng);
}

}  // namespace drav
