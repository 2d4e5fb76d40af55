#include "pkg/setup/setup.h"

#include "pkg/common/common.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/settings/settings.h"
#include "qellib/common/utils/json_file.h"
#include "qellib/common/utils/utils.h"

namespace vdr::setup {

namespace {
void IfEmpty(std::string& v, const std::string& fallback) {
  if (v.empty()) v = fallback;
}
}  // namespace

Result<AppConfig> ReadConfigFile(const std::string& path) {
  AppConfig c;
  Status st = utils::LoadJsonConfig(path, c);
  if (!st.ok()) return st.error();
  return c;
}

void FillDefaults(AppConfig& c) {
  c.Check();
  IfEmpty(c.Sync.AutoSyn, "yes");
  if (c.Sync.Interval == 0) c.Sync.Interval = 300;
  if (c.Sync.FrameInterval == 0) c.Sync.FrameInterval = 100;
  settings::Deployment d = settings::Get();
  IfEmpty(c.MQTT.Client.Port, "1883");
  IfEmpty(c.MQTT.Client.Server, d.MQTTServer);
  IfEmpty(c.MQTT.Client.UserName, d.MQTTUserName);
  IfEmpty(c.MQTT.Client.Password, d.MQTTPassword);
  IfEmpty(c.AuxiliaryServer, d.Auxiliary());
  IfEmpty(c.FennServer, d.Fenn());
  IfEmpty(c.ConfigServer, d.Config());
  IfEmpty(c.NetCan.Can1Port, "4001");
  IfEmpty(c.NetCan.Can2Port, "4002");
  if (c.NetCan.RecordTimeoutMs < 1) c.NetCan.RecordTimeoutMs = 1000;
  if (c.SendQueue.MaxWaitSeconds < 1) c.SendQueue.MaxWaitSeconds = 8;
  if (c.Log.MaxMegabytes < 1) c.Log.MaxMegabytes = 2048;
  if (c.Update.StallSeconds < 1) c.Update.StallSeconds = 60;
  if (c.Update.TakeoverSeconds < 1) c.Update.TakeoverSeconds = 30;
  if (c.Update.MaxMegabytes < 1) c.Update.MaxMegabytes = 256;
  if (c.Serve.Workers < 1) c.Serve.Workers = 512;
  if (c.Serve.Connections < 1) c.Serve.Connections = 10000;
  if (c.Serve.Files < 0) c.Serve.Files = 0;
  if (c.Serve.ReserveFiles < 1) c.Serve.ReserveFiles = 256;
  RestSection& r = c.Rest;
  r.FaceWorkers = RestSection::Or(r.FaceWorkers, RestSection::kFaceWorkers);
  r.FaceQueue = RestSection::Or(r.FaceQueue, RestSection::kFaceQueue);
  r.CloudCalls = RestSection::Or(r.CloudCalls, RestSection::kCloudCalls);
  r.FirmwareKiB = RestSection::Or(r.FirmwareKiB, RestSection::kFirmwareKiB);
  r.PictureFiles = RestSection::Or(r.PictureFiles, RestSection::kPictureFiles);
  r.PictureMegabytes = RestSection::Or(r.PictureMegabytes, RestSection::kPictureMegabytes);
  r.ReplyKiB = RestSection::Or(r.ReplyKiB, RestSection::kReplyKiB);
  c.EnableSendQueue = true;
}

void LoadConfig() {
  Config = AppConfig{};
  auto r = ReadConfigFile(kConfigFile);
  if (!r.ok()) qellog::Fatal("打开配置文件报错：" + r.ErrorText());
  Config = std::move(r.value());
  common::SetCurTenantID(Config.TenantID);
  FillDefaults(Config);
}

void SetShopIdentity(const AppConfig& c, const std::string& server_ver) {
  common::SetCurTenantID(c.TenantID);
  common::SetCurTenantCode(c.TenantCode);
  common::SetCurShopID(c.ShopID);
  common::SetCurShopCode(c.ShopCode);
  common::SetCurShopName(c.ShopName);
  common::SetServerVer(server_ver);
}

}  // namespace vdr::setup
