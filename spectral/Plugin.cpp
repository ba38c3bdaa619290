// The plug-in entry of DRAVOmbrel3D.
#include "common/ModMain.h"
#include "platform/automation/Plugin.h"
#include "spectral/UCOmbrel3D.h"

namespace {

// Runs LibraryStart before the control is constructed; each call returns a new object as a plain
// pointer.
ombrel::UCOmbrel3D* CreateControl() {
    ombrel::LibraryStart();
    return new ombrel::UCOmbrel3D();
}

}  // namespace

KX_DEFINE_PLUGIN(ombrel::UCOmbrel3D::TypeLibraryInfo, CreateControl)
