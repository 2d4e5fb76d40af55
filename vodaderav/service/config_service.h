// The offline configuration document that start-up reads to override server addresses
// and the cloud broker settings.
#pragma once

#include <cstdint>
#include <string>

#include "qellib/common/jsonx/record.h"
#include "vodaderav/service/client.h"

namespace vdr::service {

struct ConfigResData {
  std::string ID;
  std::string DataID;
  std::string NamespaceID;
  std::string Name;
  std::string Config;  // a JSON document as text
};
VDR_JSON_NAMED(ConfigResData, (ID, "id"), (DataID, "dataId"), (NamespaceID, "namespaceId"), (Name, "name"),
               (Config, "config"))

struct ConfigRes {
  int64_t Code = 0;
  std::string Msg;
  ConfigResData Data;
};
VDR_JSON_NAMED(ConfigRes, (Code, "code"), (Msg, "msg"), (Data, "data"))

struct OfflineMQTT {
  int64_t Port = 0;
  std::string Server;
  std::string UserName;
  std::string Password;
};
VDR_JSON(OfflineMQTT, Port, Server, UserName, Password)

struct OfflineConfig {
  std::string AuxiliaryServer;
  std::string FennServer;
  std::string HardwareServer;
  std::string SaasServer;
  OfflineMQTT MQTT;
};
VDR_JSON(OfflineConfig, AuxiliaryServer, FennServer, HardwareServer, SaasServer, MQTT)

struct ConfigService : ShopClient {
  // GET the ConfigServer URL; data.config decoded as an OfflineConfig.
  Result<OfflineConfig> GetConf() const;
};

}  // namespace vdr::service
