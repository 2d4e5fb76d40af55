#include "vodaderav/data/local/cloud.h"

#include <mutex>

namespace vdr::local {
namespace {

class Unconnected : public HardwareCloud {
 public:
  Result<CloudReply> Get(const std::string&) override { return Error("硬件配置服务未连接"); }
  Status Save(const std::string&, const jsonx::OJson&) override { return Error("硬件配置服务未连接"); }
};

std::mutex g_mu;
std::shared_ptr<HardwareCloud> g_cloud;

}  // namespace

std::string CloudReply::RefusalText() const {
  if (ResultData.is_string()) return ResultData.get<std::string>();
  if (ResultData.is_null()) return "";
  return jsonx::Dump(ResultData);
}

void SetHardwareCloud(std::shared_ptr<HardwareCloud> cloud) {
  std::lock_guard lk(g_mu);
  g_cloud = std::move(cloud);
}

std::shared_ptr<HardwareCloud> GetHardwareCloud() {
  std::lock_guard lk(g_mu);
  if (!g_cloud) g_cloud = std::make_shared<Unconnected>();
  return g_cloud;
}

}  // namespace vdr::local
