/*
 * Keeps a local map of scene modes in step with the cloud and converts each scene between its flat
 * record and the packed image used by the switch template. Reads come from TscModelMap alone. Save
 * and delete call the cloud first and change the map only after it has accepted, so a failed call
 * leaves the map as it was; a reorder is sent to the cloud and then the whole list is read back.
 * Cloud failures are logged in detail, while the caller gets one general error text.
 */
#include "vodaderav/data/tsc_model.h"

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/data/hardware_read.h"

namespace vdr::data {
namespace {

constexpr const char* kServerError = "服务器访问异常！";

// A console holds scenes 0 to 15; no other index is kept, so every kept scene can be
// switched to and deleted.
bool SceneIndex(int64_t index) { return index >= 0 && index <= 15; }

}  // namespace

// Index and Name have no place in the image, so callers carry them separately. A field added here
// must also be added to SetSceneImage, or it is lost when an edited scene is saved.
local::ConsoleSwitchData SceneImage(const TscMode& m) {
  local::ConsoleSwitchData d;
  d.Enable = m.Enable, d.EnableOne = m.EnableOne, d.EnableTwo = m.EnableTwo, d.EnableThree = m.EnableThree;
  d.State = m.Status, d.StateOne = m.StatusOne, d.StateTwo = m.StatusTwo, d.StateThree = m.StatusThree;
  d.Temperature = m.Temperature;
  d.Bright = m.Bright, d.BrightTwo = m.BrightTwo, d.BrightThree = m.BrightThree, d.BrightFour = m.BrightFour;
  d.BrightTwoEnable = m.BrightTwoEnable, d.BrightThreeEnable = m.BrightThreeEnable;
  d.BrightFourEnable = m.BrightFourEnable;
  d.GradientLight = m.GradientLight, d.GradientLightTwo = m.GradientLightTwo;
  d.GradientLightThree = m.GradientLightThree, d.GradientLightFour = m.GradientLightFour;
  return d;
}

// Overwrites the fields that the image holds and leaves Index and Name alone; SaveTscModel sets
// those two afterwards.
void SetSceneImage(TscMode& m, const local::ConsoleSwitchData& d) {
  m.Enable = d.Enable, m.EnableOne = d.EnableOne, m.EnableTwo = d.EnableTwo, m.EnableThree = d.EnableThree;
  m.Status = d.State, m.StatusOne = d.StateOne, m.StatusTwo = d.StateTwo, m.StatusThree = d.StateThree;
  m.Temperature = d.Temperature;
  m.Bright = d.Bright, m.BrightTwo = d.BrightTwo, m.BrightThree = d.BrightThree, m.BrightFour = d.BrightFour;
  m.BrightTwoEnable = d.BrightTwoEnable, m.BrightThreeEnable = d.BrightThreeEnable;
  m.BrightFourEnable = d.BrightFourEnable;
  m.GradientLight = d.GradientLight, m.GradientLightTwo = d.GradientLightTwo;
  m.GradientLightThree = d.GradientLightThree, m.GradientLightFour = d.GradientLightFour;
}

// Built through a TscMode so that the field mapping stays in SceneImage alone. The gradient fields
// are not set here and keep their default of 0, and the temperature of 21 lies within the range
// that SaveTscModel accepts.
local::ConsoleSwitchData NewSceneImage() {
  TscMode m;
  m.Enable = m.EnableOne = m.EnableTwo = m.EnableThree = 255;
  m.Status = m.StatusOne = m.StatusTwo = m.StatusThree = 255;
  m.Temperature = 21;
  m.Bright = m.BrightTwo = m.BrightThree = m.BrightFour = 80;
  m.BrightTwoEnable = m.BrightThreeEnable = m.BrightFourEnable = 1;
  return SceneImage(m);
}

void InitTscModel() {
  constexpr HardwareTexts kTexts{"获取远端情景模式 出现异常：", "获取远端情景模式[%s] 转换发生错误： %s",
                                 "获取远端情景模式 出现异常："};
  auto list = ReadHardware<std::vector<TscMode>>(kTexts, HardwareNow().GetTscMode());
  // A failed read, or one without a value, leaves the scenes already in the map untouched.
  if (!list.ok() || !list.value()) return;
  for (const auto& m : *list.value()) {
    // An accepted entry replaces the one with the same index; nothing is removed from the map
    // here.
    if (SceneIndex(m.Index)) TscModelMap.Store(m.Index, m);
    else qellog::Errorf("获取远端情景模式 索引%d无效 已忽略", m.Index);
  }
}

std::optional<TscMode> GetTscModelByIndex(int64_t index) { return TscModelMap.Load(index); }

std::vector<TscMode> GetAllTsModelInfo() { return TscModelMap.Values(); }  // the map is ordered by index

std::vector<TscModelRes> GetAllTsModelRes() {
  std::vector<TscModelRes> out;
  for (const auto& m : TscModelMap.Values()) out.push_back({m.Index, m.Name});
  return out;
}

Result<TscModelTemplateRes> GetTscModelTemplateRes(int64_t index) {
  // A copy of the current switch template with the scene's bits unpacked into it.
  auto unpack = [](const local::ConsoleSwitchData& image) {
    auto current = local::SwitchTemplate();
    // The scene is unpacked into a local copy, so the shared template does not change. If there is
    // no current template, a newly created one takes its place.
    local::SwitchTemplateData t = current ? *current : local::createSwitchTemplate();
    t.SetConsoleData(image);
    return t;
  };
  if (auto m = TscModelMap.Load(index)) return TscModelTemplateRes{m->Index, m->Name, unpack(SceneImage(*m))};
  // Index -1 asks for the editor of a new scene. It cannot hide a kept scene, since SceneIndex
  // admits none below 0.
  if (index == -1) return TscModelTemplateRes{-1, "", unpack(NewSceneImage())};
  return Error(gofmt::Sprintf("情景模式 %d索引不存在", index));
}

Status SaveTscModel(const TscModelTemplateRes& req) {
  if (req.Name.empty()) return Error("情景模式名称不能为空");
  TscMode m;
  SetSceneImage(m, req.Template.GetConsoleData());
  // A temperature outside 16 to 31 is replaced, not refused: both 15 and 32 become 21. This comes
  // before encoding, so the cloud and the map receive the same value.
  if (m.Temperature < 16 || m.Temperature > 31) m.Temperature = 21;
  m.Index = req.Index;
  m.Name = req.Name;

  auto reply = HardwareNow().SaveTscMode(jsonx::Encode(m));
  if (!reply.ok()) {
    qellog::Error("保存 情景模式 到远端出现异常：" + reply.ErrorText());
    return Error(kServerError);
  }
  if (!reply->Accepted()) {
    qellog::Error("保存远端情景模式 出现异常：" + reply->RefusalText());
    return Error(kServerError);
  }
  TscMode stored = m;  // a reply without a record keeps the index sent
  if (auto st = reply->DecodeInto(stored); !st.ok()) {
    qellog::Errorf("保存远端情景模式[%s] 转换发生错误： %s", jsonx::Dump(reply->ResultData), st.ErrorText());
    return Error(kServerError);
  }
  // A new scene sent with index -1 needs a valid index from the reply. If the reply gives none,
  // stored.Index is still -1 and the save fails here without touching the map.
  if (!SceneIndex(stored.Index)) {
    qellog::Errorf("保存远端情景模式 索引%d无效", stored.Index);
    return Error(kServerError);
  }
  // Only the index is taken from the reply; the other fields kept are those that were sent.
  m.Index = stored.Index;
  TscModelMap.Store(m.Index, m);
  return {};
}

Status SortTscModel(const std::vector<TscModelRes>& order) {
  auto reply = HardwareNow().SortTscMode(jsonx::Encode(order));
  if (!reply.ok()) {
    qellog::Error("排序情景模式到远端出现异常：" + reply.ErrorText());
    return Error(kServerError);
  }
  if (!reply->Accepted()) {
    qellog::Error("排序远端情景模式 出现异常：" + reply->RefusalText());
    return Error(kServerError);
  }
  // Reads the scenes again after the reorder, so the map takes its indexes from the cloud and not
  // from the request. A failure of this read is not reported to the caller.
  InitTscModel();
  return {};
}

Status DeleteTscModelByIndex(int64_t index) {
  if (!TscModelMap.Load(index)) return Error(gofmt::Sprintf("情景模式 %d索引不存在", index));
  if (auto st = HardwareNow().DeleteTscMode(index); !st.ok()) {
    qellog::Error("删除远端 情景模式 出现异常：" + st.ErrorText());
    return Error(kServerError);
  }
  // Reached only after the cloud call succeeded, so a failed delete keeps the scene available
  // locally.
  TscModelMap.Delete(index);
  return {};
}

}  // namespace vdr::data
