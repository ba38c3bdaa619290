// The clipboard text of a method.
#include "common/ClipboardText.h"

#include "platform/controls/Clipboard.h"
#include "platform/framework/NumberService.h"

namespace ombrel {

// Walks a method's parameters from 1 to ParamCount, formats each value with its own description's
// format, and puts the collected text on the clipboard.
std::string MethodText(const kx::Method& method) {
    const auto& numbers = kx::NumberService::Instance();
    std::string text;
    for (int32_t p = 1; p <= method.ParamCount(); ++p) {
        const kx::ParamDescPtr desc = method.Param(p);
        text += desc->Caption();
        text += '\t';
        text += numbers.FormatParamValue(method.ParamValue(p), desc->GetValueFormat(), true);
        text += '\n';
    }
    return text;
}

void CopyMethodText(const kx::Method& method) {
    // Built before the clipboard is emptied, so a failure while formatting leaves its content
    // alone.
    const std::string text = MethodText(method);
    kx::clipboard::Empty();
    kx::clipboard::SetText(text);
}

}  // namespace ombrel
