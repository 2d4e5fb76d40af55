#include "pkg/ltcp/options.h"

namespace vdr::ltcp {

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

}  // namespace vdr::ltcp
