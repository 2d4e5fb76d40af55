/*
 * Turns the JSON configuration file into a complete AppConfig and explains a bad file in words its
 * editor can act on. ReadConfigFile decodes the file and passes type errors through InFile, which
 * names the key, the expected type and what was found. FillDefaults then replaces unset values in
 * place. LoadConfig chains the two on the shared Config record and is the one place where a
 * failure ends the process. SetShopIdentity is a separate step that hands the finished record's
 * identity to the common module.
 */
#include "pkg/setup/setup.h"

#include <filesystem>

#include "pkg/common/common.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/settings/settings.h"
#include "qellib/common/utils/json_file.h"
#include "qellib/common/utils/utils.h"

namespace vdr::setup {

namespace {
// Tests for length zero alone: a string of blanks counts as set, and an empty fallback leaves the
// value empty.
void IfEmpty(std::string& v, const std::string& fallback) {
  if (v.empty()) v = fallback;
}
}  // namespace

namespace {

// A JSON type as the file's reader names it.
std::string TypeWord(const std::string& type) {
  if (type == "string") return "文本";
  if (type == "bool") return "布尔值（true 或 false）";
  // Prefix tests cover the sized types, so int64 and uint16 both read as an integer. A type
  // matched by none of the tests is described as an object.
  if (type.starts_with("int") || type.starts_with("uint")) return "整数";
  if (type.starts_with("float")) return "数字";
  if (type.starts_with("[]")) return "列表 [...]";
  return "对象 {...}";
}
// What the file holds instead, from the decoder's words ("string", "number", "number 1.5").
std::string KindWord(const std::string& kind) {
  if (kind == "string") return "文本";
  if (kind == "bool") return "布尔值";
  if (kind == "number") return "整数";
  // The decoder adds the digits when they matter: "number 1.5" loses its first 7 characters and
  // becomes "小数 1.5", while a bare "number" was handled above.
  if (kind.starts_with("number ")) return "小数 " + kind.substr(7);
  if (kind == "array") return "列表";
  if (kind == "object") return "对象";
  return kind;
}

// The decoder's "json: cannot unmarshal string into Go struct field AppConfig.Port of type
// int" as "./config.json 的 Port 应为整数，文件中是文本"; other texts with the file named.
std::string InFile(const std::string& path, const std::string& error) {
  const std::string head = "json: cannot unmarshal ";
  // A text that is not a type error, such as a syntax error, keeps its wording and gets just the
  // path in front.
  if (!error.starts_with(head)) return path + ": " + error;
  const auto into = error.find(" into Go ", head.size());
  // The target type closes the message, so the search runs from the end. Both separators are 9
  // characters long, hence the offsets of 9 below, and the order check that follows keeps the
  // length passed to substr from wrapping.
  const auto of_type = error.rfind(" of type ");
  if (into == std::string::npos || of_type == std::string::npos || of_type < into) return path + ": " + error;
  const std::string kind = error.substr(head.size(), into - head.size());
  const std::string type = error.substr(of_type + 9);
  std::string where = error.substr(into + 9, of_type - into - 9);  // "struct field AppConfig.Port" or "value"
  const std::string field = "struct field ";
  // "struct field AppConfig.NetCan.Can1Port" is cut to "NetCan.Can1Port". With no dot present,
  // find returns npos, npos + 1 wraps to 0 and the whole text is kept.
  if (where.starts_with(field)) {
    where = where.substr(field.size());
    where = where.substr(where.find('.') + 1);  // the keys from the top, without the record's name
    return path + " 的 " + where + " 应为" + TypeWord(type) + "，文件中是" + KindWord(kind);
  }
  // Reached when the error names no field, for example when the whole file is a list where an
  // object is expected.
  return path + " 应为一个" + TypeWord(type) + "，文件中是" + KindWord(kind);
}

}  // namespace

Result<AppConfig> ReadConfigFile(const std::string& path) {
  AppConfig c;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Caught here to give a folder or device its own message. A missing path or a failed status
  // query goes on to LoadJsonConfig, which reports it.
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
    return Error(path + (std::filesystem::is_directory(status) ? " 不是文件（是文件夹）" : " 不是文件"));
  Status st = utils::LoadJsonConfig(path, c);
  if (!st.ok()) {
    const std::string& text = st.ErrorText();
    if (text.starts_with("open ") || text.starts_with("read ")) return st.error();  // names the file
    // Tested before InFile, which would pass the bare word "EOF" on to the user.
    if (text == "EOF") return Error(path + " 是空的");
    return Error(InFile(path, text));
  }
  return c;
}

void FillDefaults(AppConfig& c) {
  c.Check();
  IfEmpty(c.Sync.AutoSyn, "yes");
  // For these two intervals just 0 means unset, whereas the limits further down treat anything
  // below 1 that way.
  if (c.Sync.Interval == 0) c.Sync.Interval = 300;
  if (c.Sync.FrameInterval == 0) c.Sync.FrameInterval = 100;
  // The deployment's values are fallbacks: a server, user name or password written in the file
  // wins over them.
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
  // The library keeps its defaults in bytes and the record in larger units: a shift by 20 turns
  // 2147483648 bytes into 2048 MiB, and a shift by 10 turns 1048576 bytes into 1024 KiB.
  if (c.Log.MaxMegabytes < 1) c.Log.MaxMegabytes = static_cast<int64_t>(qellog::kDefaultFolderBytes >> 20);
  if (c.Log.BufferKiB < 1) c.Log.BufferKiB = static_cast<int64_t>(qellog::kDefaultBufferBytes >> 10);
  if (c.Update.StallSeconds < 1) c.Update.StallSeconds = 60;
  if (c.Update.TakeoverSeconds < 1) c.Update.TakeoverSeconds = 30;
  if (c.Update.ProbationSeconds < 1) c.Update.ProbationSeconds = 300;
  if (c.Update.MaxMegabytes < 1) c.Update.MaxMegabytes = 256;
  if (c.Serve.Workers < 1) c.Serve.Workers = 512;
  if (c.Serve.Connections < 1) c.Serve.Connections = 10000;
  // Zero has a meaning of its own here, so it is kept and just negative values are brought up to
  // it.
  if (c.Serve.Files < 0) c.Serve.Files = 0;
  if (c.Serve.ReserveFiles < 1) c.Serve.ReserveFiles = 256;
  RestSection& r = c.Rest;
  r.FaceWorkers = RestSection::Or(r.FaceWorkers, RestSection::kFaceWorkers);
  r.FaceQueue = RestSection::Or(r.FaceQueue, RestSection::kFaceQueue);
  r.CloudCalls = RestSection::Or(r.CloudCalls, RestSection::kCloudCalls);
  r.CloudCallsTotal = RestSection::Or(r.CloudCallsTotal, RestSection::kCloudCallsTotal);
  r.FirmwareKiB = RestSection::Or(r.FirmwareKiB, RestSection::kFirmwareKiB);
  r.PictureFiles = RestSection::Or(r.PictureFiles, RestSection::kPictureFiles);
  r.PictureMegabytes = RestSection::Or(r.PictureMegabytes, RestSection::kPictureMegabytes);
  r.ReplyKiB = RestSection::Or(r.ReplyKiB, RestSection::kReplyKiB);
  // Forced on, whatever the file says.
  c.EnableSendQueue = true;
}

void LoadConfig() {
  // Config is a reference to the holder's object, so both assignments in this function write into
  // that object and references to it stay valid.
  Config = AppConfig{};
  auto r = ReadConfigFile(kConfigFile);
  // Fatal has to end the process, because the next line takes the value without another check.
  if (!r.ok()) qellog::Fatal("打开配置文件报错：" + r.ErrorText());
  Config = std::move(r.value());
  common::SetCurTenantID(Config.TenantID);
  FillDefaults(Config);
}

void SetShopIdentity(const AppConfig& c, const std::string& server_ver) {
  // Set here as well as in LoadConfig, so a record whose TenantID changed after loading passes on
  // a matching set of keys.
  common::SetCurTenantID(c.TenantID);
  common::SetCurTenantCode(c.TenantCode);
  common::SetCurShopID(c.ShopID);
  common::SetCurShopCode(c.ShopCode);
  common::SetCurShopName(c.ShopName);
  common::SetServerVer(server_ver);
}

}  // namespace vdr::setup
