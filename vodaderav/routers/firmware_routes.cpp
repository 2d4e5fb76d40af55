// Firmware and configuration uploads from the web console, and the two sub-module upgrade
// commands. Values come from the form (body first, then query); the image is the form file
// "file", held in memory for the transfer and never written to disk.
#include <cstdint>
#include <functional>
#include <istream>
#include <streambuf>

#include "pkg/setup/setup.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/nodestroy/nodestroy.h"
#include "vodaderav/routers/form.h"
#include "vodaderav/routers/params.h"
#include "vodaderav/routers/routers.h"
#include "vodaderav/routers/terminal.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/work/device/smart_firmware.h"

namespace vdr::routers {
namespace {

// The largest image the terminals and their modules take (Rest.FirmwareKiB): a larger one
// would hold the upgrade mode, and every guarded route with it, for hours.
std::size_t MaxImage() {
  return static_cast<std::size_t>(
             setup::RestSection::Or(setup::Config.Rest.FirmwareKiB, setup::RestSection::kFirmwareKiB)) *
         1024;
}
// The form around the image.
constexpr std::size_t kFormSlack = 64 * 1024;

constexpr const char* kFileError = "文件错误";
constexpr const char* kParamError = "参数错误";
constexpr const char* kModuleTypeText = "模块类型%s  目前仅支持1-8 数字";

// An input stream over bytes held elsewhere.
class ViewBuf : public std::streambuf {
 public:
  explicit ViewBuf(std::string_view bytes) {
    char* p = const_cast<char*>(bytes.data());
    setg(p, p, p + bytes.size());
  }
};

// A form value read as a number in [lo, hi]; `text` (one %s: the value as sent) otherwise.
Result<int64_t> Number(const std::string& value, int64_t lo, int64_t hi, const char* text) {
  auto n = Atoi(value);
  if (!n.ok() || n.value() < lo || n.value() > hi) return Error(gofmt::Sprintf(text, value));
  return n.value();
}

// The values every upload and command shares, parsed in the route's order.
struct Target {
  int64_t address = 0;
  int64_t second = 0;
  int64_t delay = 0;
  int64_t index = -1;
  int64_t canNum = 0;
};

struct SecondValue {
  const char* name;
  int64_t lo, hi;
  const char* text;
};

using Procedure = std::function<Status(std::istream&, const Target&)>;

struct UploadRoute {
  const char* path;
  SecondValue second;
  Procedure run;
  const char* success;  // "%s": the address as sent
};

// Checks and parses the form's values; the refusal text or the target. `delay` is read only
// for uploads.
Result<Target> ReadTarget(const Form& form, const SecondValue& second, bool with_delay) {
  std::string index = form.Value("index"), canNum = form.Value("canNum");
  if (index.empty() || canNum.empty()) index = "-1", canNum = "0";
  Target t;
  auto address = Number(form.Value("address"), 0, 255, "设备地址%s 只支持数字");
  if (!address.ok()) return address.error();
  t.address = address.value();
  auto sv = Number(form.Value(second.name), second.lo, second.hi, second.text);
  if (!sv.ok()) return sv.error();
  t.second = sv.value();
  if (with_delay) {
    // Bounded by what an upgrade needs: a longer pause would hold the upgrade mode, and
    // with it every guarded route, for as long.
    auto delay = Number(form.Value("delay"), 0, work::kMaxFirmwareDelay, "发送延迟%s毫秒 只支持数字");
    if (!delay.ok()) return delay.error();
    t.delay = delay.value();
  }
  auto idx = Number(index, -1, INT64_MAX, "can索引%s 只支持数字");
  if (!idx.ok()) return idx.error();
  t.index = idx.value();
  auto can = Number(canNum, 0, INT64_MAX, "can通道%s 只支持数字");
  if (!can.ok()) return can.error();
  t.canNum = can.value();
  return t;
}

void Upload(app::Gin& g, const UploadRoute& route) {
  if (!Guard(g)) return;
  Form form(g.Req, MaxImage());
  auto file = form.File("file");
  if (!file) return g.Refused(kFileError);
  if (form.Value("address").empty() || form.Value(route.second.name).empty() || form.Value("delay").empty())
    return g.Refused(kParamError);
  auto target = ReadTarget(form, route.second, true);
  if (!target.ok()) return g.Refused(target.ErrorText());
  // The procedure makes its own sender; a transfer that would go nowhere is refused first.
  const Target& t = target.value();
  if (!SenderFor(g, static_cast<uint8_t>(t.address), t.index, t.canNum)) return;
  ViewBuf buf(*file);
  std::istream image(&buf);
  if (auto st = route.run(image, target.value()); !st.ok()) {
    g.Error = st.ErrorText();
    return g.Refused(st.ErrorText());
  }
  g.Success(gofmt::Sprintf(route.success, form.Value("address")));
}

// The two one-frame sub-module commands.
void ModuleCommand(app::Gin& g, void (send::UsbCanSend::*command)(uint8_t)) {
  if (!Guard(g)) return;
  Form form(g.Req, 0);
  if (form.Value("address").empty() || form.Value("moduleType").empty()) return g.Refused(kParamError);
  auto target = ReadTarget(form, {"moduleType", 1, 8, kModuleTypeText}, false);
  if (!target.ok()) return g.Refused(target.ErrorText());
  const Target& t = target.value();
  auto sender = SenderFor(g, static_cast<uint8_t>(t.address), t.index, t.canNum);
  if (!sender) return;
  ((*sender).*command)(static_cast<uint8_t>(t.second));
  g.Success(gofmt::Sprintf("设备%s正在升级模块%s", form.Value("address"), form.Value("moduleType")));
}

const SecondValue kModuleType{"moduleType", 1, 8, kModuleTypeText};
const SecondValue kConfigType{"configType", 1, 8, kModuleTypeText};
// Module addresses and indexes travel as one byte.
const SecondValue kModuleAddress{"moduleAddress", 0, 255, "模块类型%s 只支持数字"};
const SecondValue kUpgradeIndex{"upgradeIndex", 0, 255, "模块类型%s 只支持数字"};

const std::vector<UploadRoute>& UploadRoutes() {
  static const NoDestroy<std::vector<UploadRoute>> routes(std::vector<UploadRoute>{
      {"/smart/firmware/upgrade",
       {"wait", 0, work::kMaxFirmwareWait, "升级准备%s秒 只支持数字"},
       [](std::istream& f, const Target& t) {
         return work::SmartFirmwareUpgrade(f, t.address, t.second, t.delay, t.index, t.canNum);
       },
       "设备%s 进入升级模式，升级完将自动重启"},
      {"/smart/module/firmware/update", kModuleType,
       [](std::istream& f, const Target& t) {
         return work::SendUpdateModuleFirmware(f, t.address, t.second, t.delay, t.index, t.canNum);
       },
       "设备%s  正在发送模块升级文件，完成后请继续点击升级按钮"},
      {"/smart/config/firmware/upgrade", kConfigType,
       [](std::istream& f, const Target& t) {
         return work::SendUpdateConfig(f, t.address, t.second, t.delay, t.index, t.canNum);
       },
       "设备%s 进入配置更新模式,稍后将自动完成"},
      {"/smart/module/firmware/upgradeV2", kModuleAddress,
       [](std::istream& f, const Target& t) {
         return work::SendUpdateModuleFirmwareV2(f, t.address, t.second, t.delay, t.index, t.canNum);
       },
       "设备%s 进入模块升级模式,稍后将自动完成"},
      {"/smart/module/firmware/upgradeV3", kUpgradeIndex,
       [](std::istream& f, const Target& t) {
         return work::SendUpdateV3(f, t.address, t.second, t.delay, t.index, t.canNum, 0);
       },
       "设备%s 模块固件发送完成,设备将自动重启，稍后请点击升级完成模块升级操作"},
      {"/smart/config/firmware/upgradeV3", kUpgradeIndex,
       [](std::istream& f, const Target& t) {
         return work::SendUpdateV3(f, t.address, t.second, t.delay, t.index, t.canNum, 1);
       },
       "设备%s 配置文件发送完成,稍后设备将自动重启，配置自动生效"},
  });
  return *routes;
}

// The route table's handlers.
void SmartFirmware(app::Gin& g) { Upload(g, UploadRoutes()[0]); }
void SmartModuleFirmwareStart(app::Gin& g) { Upload(g, UploadRoutes()[1]); }
void SmartModuleFirmwareEnd(app::Gin& g) { ModuleCommand(g, &send::UsbCanSend::SendBeginUpdateModuleFirmware); }
void SmartConfigFirmware(app::Gin& g) { Upload(g, UploadRoutes()[2]); }
void SmartModuleFirmwareV2(app::Gin& g) { Upload(g, UploadRoutes()[3]); }
void SmartModuleFirmwareV3(app::Gin& g) { Upload(g, UploadRoutes()[4]); }
void SmartConfigFirmwareV3(app::Gin& g) { Upload(g, UploadRoutes()[5]); }
void StartModuleStartUpgrade(app::Gin& g) { ModuleCommand(g, &send::UsbCanSend::SendStartModuleUpgrade); }

}  // namespace

void RegisterFirmwareRoutes(Engine& r) {
  const std::size_t body = MaxImage() + kFormSlack;
  const auto& u = UploadRoutes();
  r.Upload(u[0].path, SmartFirmware, body, kFileError);
  r.Upload(u[1].path, SmartModuleFirmwareStart, body, kFileError);
  r.POST("/smart/module/firmware/upgrade", SmartModuleFirmwareEnd);
  r.Upload(u[2].path, SmartConfigFirmware, body, kFileError);
  r.Upload(u[3].path, SmartModuleFirmwareV2, body, kFileError);
  r.Upload(u[4].path, SmartModuleFirmwareV3, body, kFileError);
  r.Upload(u[5].path, SmartConfigFirmwareV3, body, kFileError);
  r.POST("/smart/module/firmware/start-upgrade", StartModuleStartUpgrade);
}

}  // namespace vdr::routers
