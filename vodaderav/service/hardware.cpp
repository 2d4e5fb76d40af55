/*
 * Talks to the hardware configuration service, reading, saving and deleting settings by path. The
 * named methods supply a path and, for saves, a body; Read, Save and Remove put the HardwareServer
 * address in front, and doGet, doSave and doDelete send the request and sort out failures.
 * HardwareService doubles as the reply record: decoding fills its Code, Msg and Data, while
 * TenantID and ShopCode identify the caller.
 */
#include "vodaderav/service/hardware.h"

#include "vodaderav/service/endpoints.h"

namespace vdr::service {

// Joins tenant, shop code and local date with no separators, so tenant 12 and shop A7 give 12A7
// followed by the date. tm_year counts from 1900 and tm_mon from 0, hence the offsets: tm_mon 2
// prints as 03.
std::string HardwareTokenPlain(int64_t tenantID, const std::string& shopCode, clock::TimePoint at) {
  const std::tm tm = clock::LocalTm(at);
  return std::to_string(tenantID) + shopCode +
         gofmt::Sprintf("%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

namespace {

// Reads the clock at each call, so a token is not carried over from one request to the next. The
// peer is the fixed name "hardware"; PeerOf is not consulted.
http::QelRemoteService Remote(int64_t tenantID, const std::string& shopCode, const std::string& url) {
  return http::QelRemoteService{url, HardwareToken(tenantID, shopCode, clock::Now()), std::to_string(tenantID),
                                shopCode, "hardware"};
}

}  // namespace

Result<ResultData> HardwareService::doGet(int64_t tenantID, const std::string& shopCode, const std::string& url) {
  HardwareService reply;
  auto st = Remote(tenantID, shopCode, url).GetEntity(reply);
  if (!st.ok()) return Error(AccessErrorText(url, st.ErrorText()));
  if (reply.Code != http::kCodeOK) return Error(AccessFailText(url, reply.Msg));
  // A member of a local is not moved implicitly, so without std::move the data would be copied.
  return std::move(reply.Data);
}

Result<ResultData> HardwareService::doSave(int64_t tenantID, const std::string& shopCode, const std::string& url,
                                           const jsonx::OJson& body) {
  HardwareService reply;
  auto st = Remote(tenantID, shopCode, url).PostEntity(body, reply);
  if (!st.ok()) return Error(AccessErrorText(url, st.ErrorText()));
  // A refused save returns the cloud's message alone, where doGet would add the URL; failures to
  // send or decode keep the URL in both.
  if (reply.Code != http::kCodeOK) return Error(reply.Msg);
  return std::move(reply.Data);
}

Status HardwareService::doDelete(int64_t tenantID, const std::string& shopCode, const std::string& url) {
  HardwareService reply;
  auto st = Remote(tenantID, shopCode, url).DeleteEntity(reply);
  if (!st.ok()) return Error(AccessErrorText(url, st.ErrorText()));
  if (reply.Code != http::kCodeOK) return Error(reply.Msg);
  return {};
}

Result<ResultData> HardwareService::Read(const char* path) const {
  return doGet(TenantID, ShopCode, GetEndpoints().HardwareServer + path);
}

// Keeps only success or error; callers that need the data sent back use doSave directly, as
// SaveTscMode does.
Status HardwareService::Save(const std::string& path, const jsonx::OJson& body) const {
  auto r = doSave(TenantID, ShopCode, GetEndpoints().HardwareServer + path, body);
  if (!r.ok()) return r.error();
  return {};
}

Status HardwareService::Remove(const std::string& path) const {
  return doDelete(TenantID, ShopCode, GetEndpoints().HardwareServer + path);
}

Result<ResultData> HardwareService::GetCompositeConfig() const { return Read("/api/k7/composite-config"); }
Result<ResultData> HardwareService::GetControlPanel() const { return Read("/api/k7/control-panel"); }
Result<ResultData> HardwareService::GetTouchSmartConfig() const { return Read("/api/k7/function-switch-config"); }
Result<ResultData> HardwareService::GetRoomStateWorkConfig() const { return Read("/api/k7/room-composite-config"); }
Result<ResultData> HardwareService::GetIRCCodeConfig() const { return Read("/api/k7/irc-code-config"); }
Result<ResultData> HardwareService::GetFogGlassConfig() const { return Read("/api/k7/fog-glass-config"); }
Result<ResultData> HardwareService::GetBluetoothModuleConfig() const { return Read("/api/k7/bluetooth-module-config"); }
Result<ResultData> HardwareService::GetTscMode() const { return Read("/api/k7/tsc-mode"); }
Result<ResultData> HardwareService::GetSmartControlHuman() const { return Read("/api/k7/smart-control-human"); }
Result<ResultData> HardwareService::GetSmartDoorCard() const { return Read("/api/k7/smart-door-card"); }
// This path and the next end in /get, which the other reads do without.
Result<ResultData> HardwareService::GetSmartTaskBaseMusic() const { return Read("/api/k7/smart-task-base-music/get"); }
Result<ResultData> HardwareService::GetSmartTaskConfig() const { return Read("/api/k7/smart-task-config/get"); }

Status HardwareService::SaveCanConfig(const jsonx::OJson& b) const { return Save("/api/k7/can-config/save", b); }
Status HardwareService::SaveCanParameterConfig(const jsonx::OJson& b) const {
  return Save("/api/k7/basic-config/save", b);
}
Status HardwareService::SaveCanVoiceConfig(const jsonx::OJson& b) const {
  return Save("/api/k7/client-voice-config/save", b);
}
Status HardwareService::SaveControlPanel(const jsonx::OJson& b) const { return Save("/api/k7/control-panel/save", b); }
Status HardwareService::SaveTouchSmartConfig(const jsonx::OJson& b) const {
  return Save("/api/k7/function-switch-config/save", b);
}
// Lamp and centre-console settings are saved to separate paths, and neither is the
// room-composite-config path that GetRoomStateWorkConfig reads.
Status HardwareService::SaveRoomStateLampConfig(const jsonx::OJson& b) const {
  return Save("/api/k7/room-state-lamp-config/save", b);
}
Status HardwareService::SaveRoomStateCenterConsoleConfig(const jsonx::OJson& b) const {
  return Save("/api/k7/room-state-center-console-config/save", b);
}
Status HardwareService::SaveIRCCodeConfig(const jsonx::OJson& b) const {
  return Save("/api/k7/irc-code-config/save", b);
}
Status HardwareService::SaveFogGlassConfig(const jsonx::OJson& b) const {
  return Save("/api/k7/fog-glass-config/save", b);
}
Status HardwareService::SaveBluetoothModuleConfig(const jsonx::OJson& b) const {
  return Save("/api/k7/bluetooth-module-config/save", b);
}
// Calls doSave rather than Save so that the reply's data reaches the caller.
Result<ResultData> HardwareService::SaveTscMode(const jsonx::OJson& b) const {
  return doSave(TenantID, ShopCode, GetEndpoints().HardwareServer + "/api/k7/tsc-mode/save", b);
}
Result<ResultData> HardwareService::SortTscMode(const jsonx::OJson& b) const {
  return doSave(TenantID, ShopCode, GetEndpoints().HardwareServer + "/api/k7/tsc-mode/sort", b);
}
Status HardwareService::SaveSmartControlHuman(const jsonx::OJson& b) const {
  return Save("/api/k7/smart-control-human/save", b);
}
Status HardwareService::SaveSmartDoorCard(const jsonx::OJson& b) const {
  return Save("/api/k7/smart-door-card/save", b);
}

// The address goes into the path in decimal: 5 gives /api/k7/irc-code-config/delete/5.
Status HardwareService::DeleteIRCCodeConfig(int64_t address) const {
  return Remove("/api/k7/irc-code-config/delete/" + std::to_string(address));
}
Status HardwareService::DeleteFogGlassConfig(int64_t address) const {
  return Remove("/api/k7/fog-glass-config/delete/" + std::to_string(address));
}
Status HardwareService::DeleteBluetoothModuleConfig(int64_t address) const {
  return Remove("/api/k7/bluetooth-module-config/delete/" + std::to_string(address));
}
// Deletes by index, not by address as the three deletes above do.
Status HardwareService::DeleteTscMode(int64_t index) const {
  return Remove("/api/k7/tsc-mode/delete/" + std::to_string(index));
}

// The body holds the state and the query says whose it is: address 5 and room B2 give
// ?address=5&roomId=B2.
Status HardwareService::UploadSmartModuleState(const jsonx::OJson& state, int64_t address,
                                               const std::string& roomID) const {
  return Save("/api/k7/smart-module/save?address=" + std::to_string(address) + "&roomId=" + http::Escape(roomID),
              state);
}

// kind comes before address in the parameters but last in the query, as type. Both are int64_t, so
// swapped arguments would still compile; kind 2 and address 5 must give address=5 and type=2.
Status HardwareService::UploadSmartCenterConsole(const jsonx::OJson& state, int64_t kind, int64_t address,
                                                 const std::string& roomID) const {
  return Save("/api/k7/smart-center-console/save?address=" + std::to_string(address) + "&roomId=" +
                  http::Escape(roomID) + "&type=" + std::to_string(kind),
              state);
}

}  // namespace vdr::service
