#pragma once
// Where the server listens and how that place is checked: a socket in a folder that belongs to
// the user alone, so that no other user can reach or replace it.

#include <string>

namespace drav {

// $XDG_RUNTIME_DIR/drav/drav.sock, else /tmp/drav-<uid>/drav.sock.
std::string DefaultSocketPath();

// $DRAV_SOCKET when set, else the default path: where a client connects and a server listens
// unless told otherwise, so both sides meet.
std::string SocketPathFromEnvironment();

// Creates the socket's folder (mode 0700) if it is missing and checks it: a real folder, not a
// symbolic link, owned by this user, with no access for group or others. False with the reason.
bool PrepareSocketFolder(const std::string& socketPath, std::string& error);

// The same checks without creating anything (the client's side).
bool CheckSocketFolder(const std::string& socketPath, std::string& error);

}  // namespace drav
