/*
 * Maps the automation layer's own error numbers to short fixed texts, which the class registry
 * uses to word a failed object creation.
 */
#include "platform/automation/Failure.h"

namespace ax {

std::string DescribeError(int32_t number) {
    switch (number) {
    case err::MemberNotFound: return "Member not found";
    case err::TypeMismatch: return "Type mismatch";
    case err::UnknownName: return "Unknown name";
    case err::BadParamCount: return "Invalid number of parameters";
    case err::Overflow: return "Overflow";
    case err::ClassNotRegistered: return "Class not registered";
    case err::PluginLoadFailed: return "The plug-in library could not be loaded";
    case err::PluginTooNew: return "The plug-in was built for a newer plug-in layer than this host";
    case err::NoInterface: return "No such interface supported";
    case err::Unexpected: return "Unexpected failure";
    case err::InvalidArg: return "Invalid argument";
    // Empty text marks a number from outside this layer, so a caller can fall back to showing the
    // number itself.
    default: return {};
    }
}

}  // namespace ax
