// The save-file dialog and its centring hook.
#include "common/DlgFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/framework/NumberService.h"

namespace ombrel {

namespace {

// Shows the platform's save dialog with a filter built from a list of extensions and a hook that
// moves the dialog over its owner. SaveFileDialog keeps the owner window in a file-wide variable
// for the length of the call, because the hook gets no owner argument. The file name travels in
// and out through a buffer of this fixed size.
constexpr size_t kFileBufferSize = 512;

// The owner of the open dialog, for the hook; one dialog is open at a time.
kx::WindowHandle gDialogOwner = nullptr;

// Text made only of blanks and tabs gives an empty string, which the filter loop skips.
std::string Trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::string BuildFileFilter(const std::string& filterSpec, const std::string& defaultExt) {
    std::string entries = filterSpec;
    // Without a list, the default extension txt gives ".txt,*.*"; without either, only all files
    // are offered.
    if (entries.empty()) entries = defaultExt.empty() ? "*.*" : "." + defaultExt + ",*.*";

    bool allFiles = false;
    std::string pairs;
    size_t pos = 0;
    while (pos <= entries.size()) {
        size_t comma = entries.find(',', pos);
        // The last entry runs to the end of the text; pos then becomes size + 1, which ends the
        // loop.
        if (comma == std::string::npos) comma = entries.size();
        std::string entry = Trimmed(entries.substr(pos, comma - pos));
        pos = comma + 1;
        if (entry == "*.*") {
            allFiles = true;
            continue;
        }
        // "txt", ".txt" and "*.txt" come out alike: star and leading points go, then one point is
        // put back.
        if (!entry.empty() && entry.front() == '*') entry.erase(0, 1);
        while (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
        if (entry.empty()) continue;
        const std::string ext = "." + entry;
        pairs += "(*" + ext + ")|*" + ext + "|";
    }
    if (pairs.empty()) allFiles = true;

    // All files comes first wherever it stood in the list, so filterIndex 1 preselects it.
    std::string filter = (allFiles ? std::string("All Files (*.*)|*.*|") : std::string()) + pairs;
    std::replace_if(filter.begin(), filter.end(), [](char c) { return c == '|' || c == ':'; }, '\0');
    filter.append(2, '\0');
    return filter;
}

uintptr_t CentreDialogHook(kx::WindowHandle window, uint32_t message, uintptr_t, intptr_t) {
    if (message != kx::kMsgInitDialog) return 0;
    kx::WindowRect owner, dialog;
    if (!kx::GetWindowRect(gDialogOwner, owner)) return 0;
    // With the explorer style the hook is given a child window, so the window to move is its
    // parent.
    const kx::WindowHandle dlg = kx::GetParent(window);
    if (!kx::GetWindowRect(dlg, dialog)) return 0;
    // An owner entirely off the screen to the left or top would pull the dialog off it too.
    if (owner.right <= 0 || owner.bottom <= 0) return 0;
    const int32_t ownerWidth = std::abs(owner.right - owner.left);
    const int32_t ownerHeight = std::abs(owner.bottom - owner.top);
    const int32_t width = std::abs(dialog.right - dialog.left);
    const int32_t height = std::abs(dialog.bottom - dialog.top);
    // An owner at left 100 and 800 wide puts a dialog 500 wide at 100 + 150 = 250. A dialog wider
    // than its owner gets a negative offset and sticks out equally on both sides.
    kx::MoveWindow(dlg, owner.left + (ownerWidth - width) / 2, owner.top + (ownerHeight - height) / 2, width,
                   height, true);
    return 0;
}

int32_t SaveFileDialog(kx::WindowHandle owner, const std::string& title, const std::string& filterSpec,
                       const std::string& initialDir, const std::string& defaultExt, std::string& path,
                       uint32_t flags) {
    // The owner is valid only while the dialog is open; a late hook call must not reach a window
    // that has gone since.
    struct OwnerForHook {
        explicit OwnerForHook(kx::WindowHandle w) { gDialogOwner = w; }
        ~OwnerForHook() { gDialogOwner = nullptr; }
    } ownerForHook(owner);
    try {
        kx::SaveFileRequest request;
        request.structSize = 76;
        request.owner = owner;
        request.filter = BuildFileFilter(filterSpec, defaultExt);
        request.filterIndex = 1;
        request.file.assign(kFileBufferSize, '\0');
        // At most 511 characters are copied, so the last byte stays NUL; a longer suggestion is
        // cut.
        std::copy_n(path.begin(), std::min(path.size(), kFileBufferSize - 1), request.file.begin());
        request.initialDir = kx::PathService::Instance().ResolveDir(initialDir);
        request.title = title;
        request.flags = flags | kx::ofn::Explorer | kx::ofn::EnableHook | kx::ofn::NoChangeDir;
        request.defExt = defaultExt;
        request.hook = CentreDialogHook;
        if (kx::GetSaveFileName(request) != 1) return -1;
        // Reached only after a confirmed choice, which keeps path unchanged on cancel. The length
        // stops at the first NUL, leaving out the padding.
        path.assign(request.file.data(), strnlen(request.file.data(), request.file.size()));
        return 0;
    } catch (...) {
        return -1;
    }
}

}  // namespace ombrel
