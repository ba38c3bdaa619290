#pragma once
// Pictures of results: the curves as the result graph draws them (a kit KxGraph), and a colour map
// of a spectral sample (intensity over swept value and wavelength, with a colour bar). The format
// follows the file's extension: .png or .svg.
#include <string>
#include <vector>

#include "host/core/ResultData.h"

class QPainter;

namespace host {

// True for a path ending in .png or .svg (any case).
bool IsPictureFile(const std::string& path);

// Throws Failure (the kit's error number and text) when the picture cannot be written.
void WriteCurvesPicture(const kx::AcqData& data, const std::vector<SampleRef>& samples, const ScatterMask* mask,
                        const std::string& path, int widthPx = 1000, int heightPx = 650);

enum class MapScale { Linear, Log };
struct MapOptions {
    int widthPx = 900;
    int heightPx = 700;
    MapScale scale = MapScale::Linear;
    // Top of the colour scale as a percentile of the values shown (100: the largest). Values above
    // take the top colour, so a few bright scatter points do not hide the bands. 0: automatic, the
    // largest value outside the scatter bands, so saturated scatter never sets the scale.
    double clipPercentile = 0;
    ScatterMask scatter;  // the bands the automatic scale leaves out
    int contours = 0;     // contour lines at evenly spaced levels of the colour scale
};
void WriteMapPicture(const SpectralSample& sample, const std::string& path, const MapOptions& options);
// The same map painted into an area of that size from the painter's origin (a window's view).
void PaintMap(QPainter& painter, int widthPx, int heightPx, const SpectralSample& sample, const MapOptions& options);

// Round tick values between lo and hi, about `count` of them.
std::vector<double> NiceTicks(double lo, double hi, int count);

}  // namespace host
