#pragma once
// The corrections of an EEM, each on its own, in the order the literature applies them
// (Murphy et al. 2010; Lawaetz and Stedmon 2009): emission correction, inner-filter correction,
// blank subtraction, Raman normalisation, then the scatter mask (ScatterMask.h). A step whose
// input does not cover the matrix throws Error and leaves the matrix as it was.
#include "analysis/Eem.h"

namespace analysis {

// Multiplies every emission spectrum by the correction factor at its wavelength (interpolated).
void CorrectEmission(Eem& eem, const Curve& factor);

// Primary and secondary inner filter from the absorbance of the sample in a 1 cm cell:
// F * 10^((A(ex) + A(em)) / 2). Returns the largest A(ex) + A(em) met (above about 1.5 the
// correction is no longer reliable).
double CorrectInnerFilter(Eem& eem, const Curve& absorbance);

// Subtracts the blank, interpolated onto the sample's axes where they differ. The blank must
// cover the sample's axes.
void SubtractBlank(Eem& eem, const Eem& blank);

// The water Raman band: excited at 350 nm, integrated over emission 371-428 nm.
struct RamanWindow {
    double exNm = 350;
    double emLoNm = 371;
    double emHiNm = 428;
};
// Area under the blank's emission spectrum at the window's excitation, by the trapezoid rule over
// its points, with the ends interpolated at the window's limits (no baseline taken off).
double RamanArea(const Eem& blank, const RamanWindow& window = {});

// Divides every value by the area (Raman units, R.U.).
void NormaliseRaman(Eem& eem, double area);

// Trapezoid area of the spectrum at excitation exNm (interpolated between excitation lines) over
// emission lo..hi with the ends interpolated; kMissing when a value it needs is missing.
double EmissionArea(const Eem& eem, double exNm, double loNm, double hiNm);

}  // namespace analysis
