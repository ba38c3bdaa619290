/*
 * Installs a process-wide Qt message handler that filters by the text of a warning and prints to
 * stderr.
 */
#include "host/core/QtNotices.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>

namespace host {

namespace {
void Handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Both patterns apply to warnings only; other message types always print.
    if (type == QtWarningMsg &&
        (message.startsWith("QStandardPaths:") || message.contains("does not support propagateSizeHints")))
        return;
    const QByteArray text = qFormatLogMessage(type, context, message).toLocal8Bit();
    std::fprintf(stderr, "%s\n", text.constData());
}
}  // namespace

void QuietQtNotices() { qInstallMessageHandler(Handler); }

}  // namespace host
