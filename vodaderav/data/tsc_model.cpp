#include "vodaderav/data/tsc_model.h"

#include "pkg/common/common.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/data/local_view.h"
#include "vodaderav/service/hardware.h"

namespace vdr::data {
namespace {

constexpr const char* kServerError = "服务器访问异常！";

service::HardwareService Hardware() {
  service::HardwareService hw;
  hw.TenantID = common::CurTenantID();
  hw.ShopCode = common::CurShopCode();
  return hw;
}

std::vector<int64_t*> Fields(TscMode& m) {
  return {&m.Enable,      &m.EnableOne,       &m.EnableTwo,         &m.EnableThree,      &m.Status,
          &m.StatusOne,   &m.StatusTwo,       &m.StatusThree,       &m.Temperature,      &m.Bright,
          &m.BrightTwo,   &m.BrightThree,     &m.BrightFour,        &m.BrightTwoEnable,  &m.BrightThreeEnable,
          &m.BrightFourEnable, &m.GradientLight, &m.GradientLightTwo, &m.GradientLightThree, &m.GradientLightFour};
}

}  // namespace

std::vector<int64_t> SceneImage(const TscMode& m) {
  TscMode copy = m;
  std::vector<int64_t> out;
  for (auto* f : Fields(copy)) out.push_back(*f);
  return out;
}

void SetSceneImage(TscMode& m, const std::vector<int64_t>& image) {
  auto fields = Fields(m);
  for (size_t i = 0; i < fields.size() && i < image.size(); ++i) *fields[i] = image[i];
}

std::vector<int64_t> NewSceneImage() {
  TscMode m;
  m.Enable = m.EnableOne = m.EnableTwo = m.EnableThree = 255;
  m.Status = m.StatusOne = m.StatusTwo = m.StatusThree = 255;
  m.Temperature = 21;
  m.Bright = m.BrightTwo = m.BrightThree = m.BrightFour = 80;
  m.BrightTwoEnable = m.BrightThreeEnable = m.BrightFourEnable = 1;
  return SceneImage(m);
}

void InitTscModel() {
  auto reply = Hardware().GetTscMode();
  if (!reply.ok()) {
    qellog::Error("获取远端情景模式 出现异常：" + reply.ErrorText());
    return;
  }
  if (!reply->Accepted()) {
    qellog::Error("获取远端情景模式 出现异常：" + reply->RefusalText());
    return;
  }
  std::vector<TscMode> list;
  if (auto st = reply->DecodeInto(list); !st.ok()) {
    qellog::Error(gofmt::Sprintf("获取远端情景模式[%s] 转换发生错误： %s", jsonx::Dump(reply->ResultData), st.ErrorText()));
    return;
  }
  for (const auto& m : list) TscModelMap.Store(m.Index, m);
}

std::optional<TscMode> GetTscModelByIndex(int64_t index) { return TscModelMap.Load(index); }

std::vector<TscMode> GetAllTsModelInfo() { return TscModelMap.Values(); }  // the map is ordered by index

std::vector<TscModelRes> GetAllTsModelRes() {
  std::vector<TscModelRes> out;
  for (const auto& m : TscModelMap.Values()) out.push_back({m.Index, m.Name});
  return out;
}

Result<TscModelTemplateRes> GetTscModelTemplateRes(int64_t index) {
  const auto view = GetLocalView();
  auto unpack = [&](const std::vector<int64_t>& image) {
    return view.UnpackScene ? view.UnpackScene(image) : jsonx::Json::object();
  };
  if (auto m = TscModelMap.Load(index)) return TscModelTemplateRes{m->Index, m->Name, unpack(SceneImage(*m))};
  if (index == -1) return TscModelTemplateRes{-1, "", unpack(NewSceneImage())};
  return Error(gofmt::Sprintf("情景模式 %d索引不存在", index));
}

Status SaveTscModel(const TscModelTemplateRes& req) {
  if (req.Name.empty()) return Error("情景模式名称不能为空");
  const auto view = GetLocalView();
  TscMode m;
  if (view.PackScene) SetSceneImage(m, view.PackScene(req.Template));
  if (m.Temperature < 16 || m.Temperature > 31) m.Temperature = 21;
  m.Index = req.Index;
  m.Name = req.Name;

  auto reply = Hardware().SaveTscMode(jsonx::Encode(m));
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
    qellog::Error(gofmt::Sprintf("保存远端情景模式[%s] 转换发生错误： %s", jsonx::Dump(reply->ResultData), st.ErrorText()));
    return Error(kServerError);
  }
  m.Index = stored.Index;
  TscModelMap.Store(m.Index, m);
  return {};
}

Status SortTscModel(const std::vector<TscModelRes>& order) {
  auto reply = Hardware().SortTscMode(jsonx::Encode(order));
  if (!reply.ok()) {
    qellog::Error("排序情景模式到远端出现异常：" + reply.ErrorText());
    return Error(kServerError);
  }
  if (!reply->Accepted()) {
    qellog::Error("排序远端情景模式 出现异常：" + reply->RefusalText());
    return Error(kServerError);
  }
  InitTscModel();
  return {};
}

Status DeleteTscModelByIndex(int64_t index) {
  if (auto st = Hardware().DeleteTscMode(index); !st.ok()) {
    qellog::Error("删除远端 情景模式 出现异常：" + st.ErrorText());
    return Error(kServerError);
  }
  TscModelMap.Delete(index);
  return {};
}

}  // namespace vdr::data
