#pragma once
// The module's save-file dialog: the kit's GetSaveFileName with the module's filter rules, and a
// hook that centres the dialog over its owner window.

#include <cstdint>
#include <string>

#include "platform/controls/FileDialog.h"

namespace ombrel {

// Prompt before overwriting, hide the read-only box, the path must exist, resizable dialog.
constexpr uint32_t kSaveFileFlags = 8390662;

// Shows the save dialog owned by `owner`. filterSpec is a comma-separated list of extensions (with
// or without the point) and "*.*" for all files. path is the suggested name on entry and the chosen
// one on return. 0 when the user confirmed a name, -1 when cancelled or on any error (path kept).
// The explorer style, the centring hook and an unchanged current directory are always added.
int32_t SaveFileDialog(kx::WindowHandle owner, const std::string& title, const std::string& filterSpec,
                       const std::string& initialDir, const std::string& defaultExt, std::string& path,
                       uint32_t flags = kSaveFileFlags);

// The dialog's filter: caption NUL pattern NUL ..., "All Files (*.*)" first when asked for, ending
// in three NULs (the list's own end and the two the dialog structure asks for).
std::string BuildFileFilter(const std::string& filterSpec, const std::string& defaultExt);

// The centring hook: on the dialog's initialisation message it moves the dialog (the parent of
// `window`) to the middle of the owner kept by SaveFileDialog. Always 0.
uintptr_t CentreDialogHook(kx::WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

}  // namespace ombrel
