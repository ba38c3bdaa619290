#pragma once
// The save-file dialog behind a function shaped like the classic common-dialog call, with the
// window functions a hook uses to move it. Implemented with a non-native QFileDialog so it can be
// moved. Headless hosts and tests answer through ScriptedSaveDialog.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kx {

using WindowHandle = void*;  // a QWidget* behind the scenes

struct WindowRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;  // pixels, screen coordinates
};

constexpr uint32_t kMsgInitDialog = 272;

// Flag bits of the dialog structure.
namespace ofn {
constexpr uint32_t OverwritePrompt = 0x2;
constexpr uint32_t HideReadOnly = 0x4;
constexpr uint32_t NoChangeDir = 0x8;
constexpr uint32_t EnableHook = 0x20;
constexpr uint32_t PathMustExist = 0x800;
constexpr uint32_t Explorer = 0x80000;
constexpr uint32_t EnableSizing = 0x800000;
}  // namespace ofn

// hook(dialog's child window, message, wParam, lParam) -> 0
using DialogHook = std::function<uintptr_t(WindowHandle, uint32_t, uintptr_t, intptr_t)>;

struct SaveFileRequest {
    uint32_t structSize = 76;
    WindowHandle owner = nullptr;
    std::string filter;       // caption NUL pattern NUL ... NUL NUL
    uint32_t filterIndex = 1;  // 1-based
    std::vector<char> file;    // in/out path buffer, NUL-terminated; its size is the buffer size
    std::string initialDir;
    std::string title;
    uint32_t flags = 0;
    std::string defExt;        // appended to a name typed without extension
    DialogHook hook;
};

// 1 when the user confirmed a file name (written into `file`, filterIndex set to the chosen
// filter), 0 when cancelled or when the chosen path does not fit the buffer (never cut). A name
// typed without extension gets the chosen filter's extension, or defExt when the filter has none
// ("*.*"); nothing is appended when defExt is empty. With OverwritePrompt an existing file is
// replaced only after the user agreed; with PathMustExist the folder must exist. Either refusal
// shows the dialog again.
int32_t GetSaveFileName(SaveFileRequest& request);

// What a scripted answer sees, and its answer: a path as typed (the default extension is still
// appended), or nullopt for Cancel.
struct SaveDialogView {
    const SaveFileRequest& request;
    std::vector<std::pair<std::string, std::string>> filters;  // (caption, pattern)
    WindowRect dialogRect;  // after the hook ran
    int attempt = 1;        // 2, 3, ... when the dialog is shown again after a refused name
    uint32_t filterIndex = 1;  // the filter the answer picks (1-based); preset from the request
};
extern std::function<std::optional<std::string>(SaveDialogView&)> ScriptedSaveDialog;
// Scripted answer to "replace the existing file?"; without one a scripted dialog never replaces.
extern std::function<bool(const std::string& path)> ScriptedOverwritePrompt;

WindowHandle GetParent(WindowHandle window);
bool GetWindowRect(WindowHandle window, WindowRect& rect);
bool MoveWindow(WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint);

}  // namespace kx
