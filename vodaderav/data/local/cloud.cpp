/*
 * Sends reads and saves of settings records to the hardware service and hands out the one client
 * that carries them. A caller takes the client from GetHardwareCloud and can read through
 * ReadCloudCopy, which repeats failed reads; a save gets no such repeat here. The mutex guards
 * only the pointer to the client, so calls made through it run outside the lock.
 */
#include "vodaderav/data/local/cloud.h"

#include <mutex>

#include "pkg/common/common.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/service/endpoints.h"
#include "vodaderav/service/hardware.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::local {
namespace {

// The real service, for the shop's tenant id and code, below the configured address.
class HardwareServiceCloud : public HardwareCloud {
 public:
  Result<CloudReply> Get(const std::string& path) override {
    auto r = service::HardwareService::doGet(common::CurTenantID(), common::CurShopCode(),
                                             service::GetEndpoints().HardwareServer + path);
    // A reply whose ResultCode is not "200" still passes as a success here, so the caller must ask
    // Accepted() as well.
    if (!r.ok()) return r.error();
    return CloudReply{r.value().ResultCode, r.value().ResultData};
  }
  Status Save(const std::string& path, const jsonx::OJson& body) override {
    auto r = service::HardwareService::doSave(common::CurTenantID(), common::CurShopCode(),
                                              service::GetEndpoints().HardwareServer + path, body);
    if (!r.ok()) return r.error();
    return {};
  }
};

std::mutex g_mu;
// Never destroyed: push and decoding tasks may still reach it while the process exits.
NoDestroy<std::shared_ptr<HardwareCloud>> g_cloud_holder;
std::shared_ptr<HardwareCloud>& g_cloud = *g_cloud_holder;

}  // namespace

std::string CloudReply::RefusalText() const {
  if (ResultData.is_string()) return ResultData.get<std::string>();
  if (ResultData.is_null()) return "";
  return jsonx::Dump(ResultData);
}

Result<CloudReply> ReadCloudCopy(HardwareCloud& cloud, const std::string& path, const std::string& retry_format) {
  Result<CloudReply> reply = cloud.Get(path);
  if (reply.ok()) return reply;
  qellog::Infof(retry_format, reply.ErrorText());
  for (int i = 1; i < kCloudReads && !reply.ok(); ++i) reply = cloud.Get(path);
  return reply;
}

void SetHardwareCloud(std::shared_ptr<HardwareCloud> cloud) {
  std::lock_guard lk(g_mu);
  g_cloud = std::move(cloud);
}

std::shared_ptr<HardwareCloud> GetHardwareCloud() {
  std::lock_guard lk(g_mu);
  // Built on first use, and again after a null was installed. The caller's own shared pointer
  // keeps its client alive if another is installed meanwhile.
  if (!g_cloud) g_cloud = std::make_shared<HardwareServiceCloud>();
  return g_cloud;
}

}  // namespace vdr::local
