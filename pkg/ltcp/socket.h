// The framework's stream sockets and listeners: the platform's TCP sockets (see
// qellib/platform/socket.h for their contract and failure texts).
#pragma once

#include "qellib/platform/socket.h"

namespace vdr::ltcp {

using platform::AcceptResult;
using platform::Dial;
using platform::IsTemporaryAcceptError;
using platform::Listen;
using platform::Listener;
using platform::Socket;

}  // namespace vdr::ltcp
