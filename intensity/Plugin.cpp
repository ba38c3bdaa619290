// The plug-in entry of DRAVOmbrel.
#include "common/ModMain.h"
#include "intensity/UCOmbrel.h"
#include "platform/automation/Plugin.h"

namespace {

ombrel::UCOmbrel* CreateControl() {
    ombrel::LibraryStart();
    return new ombrel::UCOmbrel();
}

}  // namespace

KX_DEFINE_PLUGIN(ombrel::UCOmbrel::TypeLibraryInfo, CreateControl)
