// Saving the result table to a text file the user picks.
#include "common/AcqModule.h"
#include "common/DlgFile.h"
#include "platform/framework/AppService.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/LanguageService.h"

namespace ombrel {

// Asks for a path and writes the table there. Failures of the dialog and of the save end in an
// error box here instead of passing to the caller.
void CAcqModule::OnSaveRequest() {
    auto& errors = kx::ErrorService::Instance();
    try {
        std::string path;
        const int32_t r = SaveFileDialog(Surface().WindowHandle(),
                                         kx::LanguageService::Instance().Translate("Save File", ""), "", "", "txt",
                                         path);
        // A nonzero dialog result ends the request without a message.
        if (r != 0) return;
        // SaveToFile reports by number; CheckError turns an error number into the failure caught
        // below.
        errors.CheckError(KxSResult->SaveToFile(path), "*");
    } catch (const ax::Failure& f) {
        kx::AppService::Instance().ShowError(errors.ErrorText(f.Number()));
    } catch (const std::exception&) {
        kx::AppService::Instance().ShowError(errors.ErrorText(ax::err::Unexpected));
    }
}

}  // namespace ombrel
