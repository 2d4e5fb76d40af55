/*
 * Turns a list of option functions into one Options record. Each constructor below captures its
 * argument in a function that stores it in one field; MakeOptions runs these in order, so the
 * later of two options for one field wins.
 */
#include "pkg/ltcp/options.h"

namespace vdr::ltcp {

Options MakeOptions(const std::vector<ServerOption>& options) {
  Options opts;
  // Empty option functions are skipped, since calling one would throw.
  for (const auto& o : options)
    if (o) o(opts);
  // Defaults come after the options, so a worker size of -5 set by an option still becomes 20.
  if (!opts.codec) opts.codec = std::make_shared<TypeLengthValueCodec>();
  if (opts.worker_size < 1) opts.worker_size = 20;
  if (opts.buffer_size < 1) opts.buffer_size = 256;
  return opts;
}

ServerOption CustomCodecOption(CodecPtr codec) {
  return [codec = std::move(codec)](Options& o) { o.codec = codec; };
}
ServerOption OnConnectOption(OnConnectFunc f) {
  return [f = std::move(f)](Options& o) { o.on_connect = f; };
}
ServerOption OnMessageOption(OnMessageFunc f) {
  return [f = std::move(f)](Options& o) { o.on_message = f; };
}
ServerOption OnCloseOption(OnCloseFunc f) {
  return [f = std::move(f)](Options& o) { o.on_close = f; };
}
ServerOption OnErrorOption(OnErrorFunc f) {
  return [f = std::move(f)](Options& o) { o.on_error = f; };
}

ServerOption KnownOption(KnownFunc f) {
  return [f = std::move(f)](Options& o) { o.known = f; };
}

}  // namespace vdr::ltcp
