// A server's options and the constructors callers pass to NewServer.
#pragma once

#include <functional>
#include <vector>

#include "pkg/ltcp/message.h"
#include "pkg/ltcp/timingwheel.h"

namespace vdr::ltcp {

// onConnect answers whether the connection is admitted: a refused one (false) starts no
// task of its own and stays registered, reading nothing, until its owner closes it.
using OnConnectFunc = std::function<bool(const WriteCloserPtr&)>;
using OnMessageFunc = std::function<void(const MessagePtr&, const WriteCloserPtr&)>;
using OnCloseFunc = std::function<void(const WriteCloserPtr&)>;
using OnErrorFunc = std::function<void(const WriteCloserPtr&)>;
using OnScheduleFunc = TimerCallback;
class ServerConn;
// At accept, before the connection starts: whether its owner expects such a peer.
using KnownFunc = std::function<bool(const ServerConn&)>;

struct Options {
  CodecPtr codec;            // default TypeLengthValueCodec
  OnConnectFunc on_connect;  // in the connection's start task, before its three tasks run (false: none run)
  OnMessageFunc on_message;  // in the read task, for messages without a registered handler
  OnCloseFunc on_close;      // once, at the start of the close sequence, still registered
  OnErrorFunc on_error;      // kept; the framework never calls it
  // The server writes its own lines of a connection (accepted, the listing of connections,
  // started, closed) only for a known one; none: every connection is known. An owner that
  // refuses strangers thus decides alone what their connections cost the log.
  KnownFunc known;
  int worker_size = 0;       // below 1: 20
  int buffer_size = 0;       // depth of each connection's send, handler and timer queues; below 1: 256
  bool reconnect = false;    // client-side connections only
};

using ServerOption = std::function<void(Options&)>;

// Applies the options in order to a fresh record and fills the defaults: no codec →
// TypeLengthValueCodec; worker size below 1 → 20; buffer size below 1 → 256.
Options MakeOptions(const std::vector<ServerOption>& options);

ServerOption CustomCodecOption(CodecPtr codec);
ServerOption OnConnectOption(OnConnectFunc f);
ServerOption OnMessageOption(OnMessageFunc f);
ServerOption OnCloseOption(OnCloseFunc f);
ServerOption OnErrorOption(OnErrorFunc f);
ServerOption KnownOption(KnownFunc f);

}  // namespace vdr::ltcp
