#pragma once
// The simulated sample and optics: pure functions from the optical setup to the detector signal.
// Signal units are arbitrary; with the default setup (slits 5/5 nm, 600 V, factor 1) the
// quinine-like band at excitation 350 nm peaks near 500 at 450 nm emission.

#include <random>
#include <string>

namespace drav {

enum class SampleModel { Quinine, Water };

bool ParseSampleModel(const std::string& name, SampleModel& out);
const char* SampleModelName(SampleModel model);

struct OpticalSetup {
    double exNm = 350, emNm = 450;
    double exSlitNm = 5, emSlitNm = 5;
    double voltageV = 600;
    double tempC = 20;
    bool lampOn = true;
    bool mirrorIn = true;        // Out sends the emission to the side port: nothing on the detector
    bool phosGated = false;      // "Enable Phos": the reading is gated after PhosDelay
    double phosDelayMs = 0;
    double emCutEdgeNm = 0;      // 0: no cut-off filter
    std::string exFilter = "Open", emFilter = "Open";
    double simFactor = 1;
    SampleModel sample = SampleModel::Quinine;
    double ramanShiftCm1 = 3400;
};

constexpr double kSaturationLevel = 10000.0;

// The parts of the noise-free signal before the detector saturates (for tests and plots).
struct SignalParts {
    double fluorescence = 0, phosphorescence = 0, rayleigh = 0, rayleigh2 = 0, raman = 0;
    double Total() const { return fluorescence + phosphorescence + rayleigh + rayleigh2 + raman; }
};
SignalParts SignalComponents(const OpticalSetup& s);

// Noise-free detector signal, saturated.
double ExpectedSignal(const OpticalSetup& s);

// Centre of the solvent Raman band excited at exNm: 1 / (1/ex - shift * 1e-7).
double RamanWavelength(double exNm, double shiftCm1);

// Transmission of the filters at a wavelength (0..1).
double CutFilterTransmission(double edgeNm, double wavelengthNm);
double ExFilterTransmission(const std::string& name, double wavelengthNm);
double EmFilterTransmission(const std::string& name, double wavelengthNm);

using NoiseEngine = std::mt19937_64;

// One reading: shot noise whose relative size falls with the integration time, clipped to
// [0, saturation].
double NoisyReading(const OpticalSetup& s, double integrationS, NoiseEngine& rng);
// The cell temperature as the sensor reads it.
double CellTemperature(double setPointC, NoiseEngine& rng);

}  // namespace drav
