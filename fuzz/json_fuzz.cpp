// JSON from outside: cloud replies parsed once and decoded into the records the clients
// use (and encoded again, as logs and files do), and config.json read and completed.
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "pkg/http/envelope.h"
#include "pkg/http/qelhttp.h"
#include "pkg/setup/setup.h"
#include "qellib/common/jsonx/jsonx.h"
#include "vodaderav/service/call.h"
#include "vodaderav/service/canlist.h"
#include "vodaderav/service/config_service.h"
#include "vodaderav/service/goods.h"
#include "vodaderav/service/hardware.h"
#include "vodaderav/service/operating_dto.h"
#include "vodaderav/service/room.h"

namespace {

using namespace vdr;

// What a decoded reply is later used for: encoding it again, for logs and files.
template <class R>
void EncodeAgain(const R& rec) {
  (void)jsonx::Dump(jsonx::Encode(rec));
}
template <class T>
void EncodeAgain(const http::Envelope<T>& env) {
  EncodeAgain(env.data);
}

template <class R>
void AsReply(std::string_view body) {
  R out{};
  auto parsed = http::QelRemoteService::ParseBody(body);
  if (!parsed.ok()) return;
  if (jsonx::Decode(parsed.value(), out).ok()) EncodeAgain(out);
}

const std::string& ConfigPath() {
  static const std::string path = "/tmp/vdr-fuzz-config-" + std::to_string(::getpid()) + ".json";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  AsReply<http::Envelope<std::vector<service::RoomInfo>>>(body);
  AsReply<http::Envelope<std::vector<service::GoodsTsDetail>>>(body);
  AsReply<http::Envelope<std::vector<service::Call>>>(body);
  AsReply<http::Envelope<service::OpenResultDTO>>(body);
  AsReply<http::Envelope<jsonx::Json>>(body);
  AsReply<service::HardwareService>(body);
  AsReply<service::ConfigRes>(body);
  service::OfflineConfig offline;
  (void)jsonx::DecodeText(body, offline);
  std::vector<service::CanList> cans;
  (void)jsonx::DecodeText(body, cans);
  {
    std::ofstream f(ConfigPath(), std::ios::binary | std::ios::trunc);
    f.write(body.data(), static_cast<std::streamsize>(body.size()));
  }
  auto cfg = setup::ReadConfigFile(ConfigPath());
  if (cfg.ok()) setup::FillDefaults(cfg.value());
  return 0;
}
