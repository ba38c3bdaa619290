/*
 * Clears, writes and reads the system clipboard as plain text through Qt; each call first runs
 * kit::EnsureApplication, since QApplication::clipboard() needs an application object.
 */
#include "platform/controls/Clipboard.h"

#include <QApplication>
#include <QClipboard>

#include "platform/controls/Internal.h"

namespace kx::clipboard {

void Empty() {
    kit::EnsureApplication();
    QApplication::clipboard()->clear();
}

void SetText(const std::string& text) {
    kit::EnsureApplication();
    QApplication::clipboard()->setText(kit::Q(text));
}

std::string Text() {
    kit::EnsureApplication();
    return kit::S(QApplication::clipboard()->text());
}

}  // namespace kx::clipboard
