// A plug-in whose class cannot be created: its factory fails with an error number of its own.

#include <memory>

#include "platform/automation/Plugin.h"
#include "tests/platform/automation/plugins/TestCalc.h"

namespace {

const ax::TypeLibInfo* Library() {
    static const ax::TypeLibInfo lib{"FailingLib", ax::Guid::Parse("{5E6F7081-92A3-4E4F-B051-6C7D8E9FA0B1}"),
                                     "Failing", testcalc::kFailingClsId,
                                     ax::InterfaceInfo{"_Failing", ax::Guid::Parse("{6F708192-A3B4-4F50-8162-7D8E9FA0B1C2}"), {}},
                                     ax::InterfaceInfo{"__Failing", ax::Guid::Parse("{708192A3-B4C5-4061-9273-8E9FA0B1C2D3}"), {}}};
    return &lib;
}

std::unique_ptr<ax::Object> Create() {
    throw ax::Failure(testcalc::kCreateFailNumber, "the instrument this class needs is missing");
}

}  // namespace

KX_DEFINE_PLUGIN(Library, Create)
