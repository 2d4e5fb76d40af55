// The hardware configuration service: the shop's device settings and the terminals' state
// reports. Every request carries the daily token in "Authorization".
#pragma once

#include <cstdint>
#include <string>

#include "qellib/common/clock/clock.h"
#include "qellib/common/jsonx/record.h"
#include "vodaderav/service/client.h"
#include "vodaderav/service/result_data.h"

namespace vdr::service {

// The daily token: DES-ECB (key DesKey) of tenant id + shop code + local "YYYY-MM-DD",
// Base64. Computed afresh per request, never kept, never logged.
std::string HardwareTokenPlain(int64_t tenantID, const std::string& shopCode, clock::TimePoint at);
std::string HardwareToken(int64_t tenantID, const std::string& shopCode, clock::TimePoint at);

// The client and its reply record.
struct HardwareService {
  int64_t TenantID = 0;  // not part of the JSON
  std::string ShopCode;  // not part of the JSON
  int64_t Code = 0;
  ResultData Data;
  std::string Msg;

  // Generic operations. Failures: transport/decoding "访问 %s 发生错误 %s "; another code
  // fails doGet with "访问 %s 发生失败 %s " and doSave/doDelete with msg alone.
  static Result<ResultData> doGet(int64_t tenantID, const std::string& shopCode, const std::string& url);
  static Result<ResultData> doSave(int64_t tenantID, const std::string& shopCode, const std::string& url,
                                   const jsonx::OJson& body);
  static Status doDelete(int64_t tenantID, const std::string& shopCode, const std::string& url);

  // Reads (HardwareServer + path). The callers accept resultData only when Accepted().
  Result<ResultData> GetCompositeConfig() const;
  Result<ResultData> GetControlPanel() const;
  Result<ResultData> GetTouchSmartConfig() const;
  Result<ResultData> GetRoomStateWorkConfig() const;
  Result<ResultData> GetIRCCodeConfig() const;
  Result<ResultData> GetFogGlassConfig() const;
  Result<ResultData> GetBluetoothModuleConfig() const;
  Result<ResultData> GetTscMode() const;
  Result<ResultData> GetSmartControlHuman() const;
  Result<ResultData> GetSmartDoorCard() const;
  Result<ResultData> GetSmartTaskBaseMusic() const;
  Result<ResultData> GetSmartTaskConfig() const;

  // Saves: the record's JSON is the body (any record with JSON encoding converts).
  Status SaveCanConfig(const jsonx::OJson& body) const;
  Status SaveCanParameterConfig(const jsonx::OJson& body) const;
  Status SaveCanVoiceConfig(const jsonx::OJson& body) const;
  Status SaveControlPanel(const jsonx::OJson& body) const;
  Status SaveTouchSmartConfig(const jsonx::OJson& body) const;
  Status SaveRoomStateLampConfig(const jsonx::OJson& body) const;
  Status SaveRoomStateCenterConsoleConfig(const jsonx::OJson& body) const;
  Status SaveIRCCodeConfig(const jsonx::OJson& body) const;
  Status SaveFogGlassConfig(const jsonx::OJson& body) const;
  Status SaveBluetoothModuleConfig(const jsonx::OJson& body) const;
  Result<ResultData> SaveTscMode(const jsonx::OJson& body) const;
  Result<ResultData> SortTscMode(const jsonx::OJson& body) const;
  Status SaveSmartControlHuman(const jsonx::OJson& body) const;
  Status SaveSmartDoorCard(const jsonx::OJson& body) const;

  // Deletes, by terminal address or mode index.
  Status DeleteIRCCodeConfig(int64_t address) const;
  Status DeleteFogGlassConfig(int64_t address) const;
  Status DeleteBluetoothModuleConfig(int64_t address) const;
  Status DeleteTscMode(int64_t index) const;

  // State reports of a terminal's modules and of a centre console (kind 0 or 1).
  Status UploadSmartModuleState(const jsonx::OJson& state, int64_t address, const std::string& roomID) const;
  Status UploadSmartCenterConsole(const jsonx::OJson& state, int64_t kind, int64_t address,
                                  const std::string& roomID) const;

 private:
  Result<ResultData> Read(const char* path) const;
  Status Save(const std::string& path, const jsonx::OJson& body) const;
  Status Remove(const std::string& path) const;
};
VDR_JSON_NAMED(HardwareService, (Code, "code"), (Data, "data"), (Msg, "msg"))

}  // namespace vdr::service
