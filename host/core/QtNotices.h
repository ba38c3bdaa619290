#pragma once
// Qt's notices that say nothing to a user of the hosts (a missing XDG_RUNTIME_DIR, size hints the
// offscreen platform ignores) are dropped; every other message is printed as Qt would.
namespace host {
void QuietQtNotices();
}
