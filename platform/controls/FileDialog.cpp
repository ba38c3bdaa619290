/*
 * Runs a modal save dialog and offers the few window calls that a hook needs to place it.
 * GetSaveFileName parses the filter, builds the QFileDialog, runs the hook once, then loops until
 * a name passes the folder and overwrite checks or the dialog is cancelled. Window handles are
 * plain QWidget pointers: a hook goes from the child window it receives to the dialog with
 * GetParent, reads the frame with GetWindowRect and shifts it with MoveWindow. When
 * ScriptedSaveDialog is set, it stands in for the dialog's answer and for the message boxes, while
 * the hook and the checks still run.
 */
#include "platform/controls/FileDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QWidget>

#include <cstring>

#include "platform/controls/Internal.h"

namespace kx {

using kit::Q;
using kit::S;

std::function<std::optional<std::string>(SaveDialogView&)> ScriptedSaveDialog;
std::function<bool(const std::string& path)> ScriptedOverwritePrompt;

namespace {

// caption NUL pattern NUL ... NUL NUL; a missing final pair of NULs ends the list as well.
std::vector<std::pair<std::string, std::string>> ParseFilter(const std::string& filter) {
    // "Text", "*.txt", "All", "*.*", each ended by a NUL, become four parts and then two (caption,
    // pattern) pairs.
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < filter.size()) {
        size_t end = filter.find('\0', start);
        if (end == std::string::npos) end = filter.size();
        if (end == start) break;  // the empty item: end of the list
        parts.push_back(filter.substr(start, end - start));
        start = end + 1;
    }
    std::vector<std::pair<std::string, std::string>> out;
    // Stepping in twos with i + 1 in range drops a last caption that has no pattern.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) out.emplace_back(parts[i], parts[i + 1]);
    return out;
}

// The Qt form of a filter: the caption, and the patterns in parentheses unless it shows them.
QString QtFilter(const std::pair<std::string, std::string>& f) {
    // Qt separates patterns with spaces, so "Text" with "*.txt;*.csv" becomes "Text (*.txt
    // *.csv)".
    QString patterns = Q(f.second).replace(';', ' ');
    QString caption = Q(f.first).trimmed();
    if (caption.endsWith("(" + patterns + ")")) return caption;
    return (caption.isEmpty() ? QString() : caption + " ") + "(" + patterns + ")";
}

// The extension of a filter's first pattern when it names one ("*.txt" -> "txt"), else "".
std::string FilterExtension(const std::string& pattern) {
    std::string first = pattern.substr(0, pattern.find(';'));
    // At least three characters are needed, so a bare "*." yields nothing. "*.*" gets past this
    // test and is stopped by the wildcard check below.
    if (first.size() < 3 || first.compare(0, 2, "*.") != 0) return {};
    std::string ext = first.substr(2);
    if (ext.find_first_of("*?") != std::string::npos) return {};
    return ext;
}

// Completes a name that has no dot. With defExt "dat", "report" becomes "report.txt" under a
// "*.txt" filter and "report.dat" under "*.*". A dot anywhere in the file name counts as an
// extension, so "v1.2" stays as typed.
std::string WithExtension(const std::string& path, const SaveFileRequest& req,
                          const std::vector<std::pair<std::string, std::string>>& filters, uint32_t filterIndex) {
    if (req.defExt.empty()) return path;
    QFileInfo info(Q(path));
    QString name = info.fileName();
    if (name.isEmpty() || name.contains('.')) return path;
    std::string ext;
    // The index is 1-based and is 1 even when there are no filters, so the upper bound guards the
    // lookup.
    if (filterIndex >= 1 && filterIndex <= filters.size()) ext = FilterExtension(filters[filterIndex - 1].second);
    if (ext.empty()) ext = req.defExt;
    // A defExt given as ".txt" would otherwise produce two dots.
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    return path + "." + ext;
}

// Right and bottom lie one past the last pixel, so right - left is the width; QRect::right() would
// be one less. Top-level windows include their frame, children are mapped to screen coordinates.
WindowRect RectOf(const QWidget* w) {
    QRect r = w->isWindow() ? w->frameGeometry() : QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

}  // namespace

// Null for a null handle and for a widget without a parent.
WindowHandle GetParent(WindowHandle window) {
    auto* w = static_cast<QWidget*>(window);
    return w ? w->parentWidget() : nullptr;
}

bool GetWindowRect(WindowHandle window, WindowRect& rect) {
    auto* w = static_cast<QWidget*>(window);
    if (!w) return false;
    rect = RectOf(w);
    return true;
}

bool MoveWindow(WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint) {
    auto* w = static_cast<QWidget*>(window);
    if (!w || width < 0 || height < 0) return false;
    if (w->isWindow()) {
        // Screen coordinates of the outer frame, as GetWindowRect gives them.
        QSize frameExtra = w->frameGeometry().size() - w->geometry().size();
        // The caller gives the outer size but resize sets the inner one, so the frame's share is
        // taken off: 600 wide with 8 of frame resizes to 592.
        w->move(x, y);
        w->resize(std::max(0, width - frameExtra.width()), std::max(0, height - frameExtra.height()));
    } else {
        // A child moves in its parent's coordinates.
        w->setGeometry(x, y, width, height);
    }
    if (repaint) w->update();
    return true;
}

// Writes to file and filterIndex only on success, so a result of 0 leaves both as the caller set
// them.
int32_t GetSaveFileName(SaveFileRequest& request) {
    try {
        kit::EnsureApplication();
        auto filters = ParseFilter(request.filter);
        QWidget* owner = static_cast<QWidget*>(request.owner);
        QFileDialog dialog(owner ? owner->window() : nullptr, Q(request.title));
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        // The overwrite question comes after the default extension is appended, so it is asked here.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        QStringList qtFilters;
        for (const auto& f : filters) qtFilters << QtFilter(f);
        if (!qtFilters.isEmpty()) dialog.setNameFilters(qtFilters);
        // An index of 0 or beyond the list falls back to the first filter.
        uint32_t filterIndex = request.filterIndex >= 1 && request.filterIndex <= filters.size() ? request.filterIndex : 1;
        if (!qtFilters.isEmpty()) dialog.selectNameFilter(qtFilters[static_cast<int>(filterIndex - 1)]);
        // strnlen stops at the buffer's size, so a buffer without a NUL is not read past its end.
        std::string initial(request.file.data(), strnlen(request.file.data(), request.file.size()));
        QString dir = request.initialDir.empty() ? QDir::currentPath() : Q(request.initialDir);
        dialog.setDirectory(dir);
        if (!initial.empty()) dialog.selectFile(Q(initial));

        // Where the dialog opens before a hook moves it: over its owner's top-left corner.
        dialog.resize(dialog.sizeHint().expandedTo(QSize(560, 380)));
        if (owner) dialog.move(owner->mapToGlobal(QPoint(0, 0)) + QPoint(20, 20));
        dialog.winId();  // so its frame counts in the rectangles the hook reads
        // The hook gets a child window of the dialog, as an explorer-style hook does.
        auto* hookWindow = new QWidget(&dialog);
        hookWindow->hide();
        if ((request.flags & ofn::EnableHook) && request.hook)
            request.hook(hookWindow, kMsgInitDialog, 0, 0);

        // Each continue below is a refused name and asks again; filterIndex carries over, so the
        // next attempt starts from the last filter chosen.
        for (int attempt = 1;; ++attempt) {
            std::string typed;
            if (ScriptedSaveDialog) {
                // Ends a script that keeps giving an answer the checks refuse.
                if (attempt > 10) return 0;
                SaveDialogView view{request, filters, RectOf(&dialog), attempt, filterIndex};
                std::optional<std::string> answer = ScriptedSaveDialog(view);
                if (!answer) return 0;
                typed = *answer;
                if (view.filterIndex >= 1 && view.filterIndex <= filters.size()) filterIndex = view.filterIndex;
            } else {
                if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return 0;
                typed = S(dialog.selectedFiles().front());
                // The position is -1 when the selected filter is not in the list, for instance
                // when none were given; the earlier index then stays.
                int chosen = qtFilters.indexOf(dialog.selectedNameFilter());
                if (chosen >= 0) filterIndex = static_cast<uint32_t>(chosen + 1);
            }
            if (typed.empty()) continue;
            // A relative name is taken from the dialog's starting folder: "out/a" with "/data"
            // gives "/data/out/a".
            QString resolved = QFileInfo(Q(typed)).isRelative() ? QDir(dir).filePath(Q(typed)) : Q(typed);
            // The extension goes on before the checks, so they test the file that will really be
            // written: typing "a" can ask about "a.txt".
            std::string path = WithExtension(S(QDir::cleanPath(resolved)), request, filters, filterIndex);
            QFileInfo info(Q(path));
            if ((request.flags & ofn::PathMustExist) && !info.absoluteDir().exists()) {
                if (!ScriptedSaveDialog)
                    QMessageBox::warning(&dialog, Q(request.title), QStringLiteral("The folder %1 does not exist.").arg(info.absolutePath()));
                continue;
            }
            if ((request.flags & ofn::OverwritePrompt) && info.exists()) {
                bool replace = false;
                if (ScriptedSaveDialog)
                    replace = ScriptedOverwritePrompt && ScriptedOverwritePrompt(path);
                else
                    replace = QMessageBox::question(&dialog, Q(request.title),
                                                    QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(info.fileName()),
                                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
                if (!replace) continue;
            }
            // A path that does not fit the caller's buffer is refused, never cut.
            if (path.size() + 1 > request.file.size()) return 0;
            // Clearing the buffer also supplies the terminating NUL, which is why the test above
            // counts one extra byte: a 9-byte path needs a buffer of 10.
            std::fill(request.file.begin(), request.file.end(), '\0');
            std::memcpy(request.file.data(), path.data(), path.size());
            request.filterIndex = filterIndex;
            return 1;
        }
    } catch (const std::exception&) {
        // Exceptions derived from std::exception, also from a hook or script, reach the caller as
        // the same 0 as Cancel.
        return 0;
    }
}

}  // namespace kx
