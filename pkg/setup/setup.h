// The service's configuration record, loaded once from ./config.json at start-up.
//
// Config is written by the main thread during start-up (LoadConfig, the offline
// configuration, TCP.Type when the assistant link starts) before the threads that read
// it exist; afterwards it is read directly, field by field, without a lock.
#pragma once

#include <string>

#include "qellib/common/config/config.h"
#include "qellib/common/nodestroy/nodestroy.h"
#include "qellib/common/result/result.h"

namespace vdr::setup {

inline constexpr const char* kConfigFile = "./config.json";

struct SyncSection {
  std::string AutoSyn;        // "yes" or "all": gather every terminal's configuration at start
  int64_t Interval = 0;       // ms between the blocks of a base-data push
  int64_t FrameInterval = 0;  // ms between the messages of a configuration or command push
};

struct UrlSection {
  std::string SmartReceptionUrl;
};

struct NetCanSection {
  std::string Can1Port;  // first network CAN gateway listener
  std::string Can2Port;  // second network CAN gateway listener
  int64_t RecordTimeoutMs = 0;  // a gateway record still incomplete this long after its first byte is dropped (40)
};

// A channel's send queue (vodaderav/send/transmit_queue.h); defaults filled in at load when below 1.
struct SendQueueSection {
  int64_t MaxWaitSeconds = 0;  // a message to one terminal that has waited this long is dropped (8)
};

// Bounds of a self-update; defaults filled in at load when below 1.
struct UpdateSection {
  int64_t StallSeconds = 0;     // a release download receiving nothing this long ends (60)
  int64_t TakeoverSeconds = 0;  // restart.sh has this long to bring up the instance that ends this one (30)
  int64_t MaxMegabytes = 0;     // a larger release is refused (256 MiB)
};

// The library's sections (TCP, MQTT, ATT, Caller, HTTPConfig, ...) come from JsonConfig.
struct AppConfig : config::JsonConfig {
  int Port = 0;         // REST server
  int BrowserPort = 0;  // web console
  int TenantID = 0;
  std::string Server;          // cloud base-data, parameter, operation, attendance services
  std::string HardwareServer;  // cloud hardware configuration service
  std::string AuxiliaryServer;
  std::string FennServer;
  std::string ConfigServer;  // whole address of the offline configuration
  bool ShowLog = false;
  bool EnableSendQueue = false;  // always true after loading
  bool NewTCP = false;
  SyncSection Sync;
  UrlSection Url;
  NetCanSection NetCan;
  SendQueueSection SendQueue;
  UpdateSection Update;
  // The rest of the shop identity (the tenant id is TenantID above).
  std::string TenantCode;
  std::string ShopID;
  std::string ShopCode;
  std::string ShopName;
};

VDR_JSON(SyncSection, AutoSyn, Interval, FrameInterval)
VDR_JSON(UrlSection, SmartReceptionUrl)
VDR_JSON(NetCanSection, Can1Port, Can2Port, RecordTimeoutMs)
VDR_JSON(SendQueueSection, MaxWaitSeconds)
VDR_JSON(UpdateSection, StallSeconds, TakeoverSeconds, MaxMegabytes)
VDR_JSON(AppConfig, HTTPConfig, MongoConfig, RedisConfig, TraceConfig, AuthToken, Sentry, Kafka, SlowInterface, Rabbit,
         AcmConfig, TCP, MQTT, ATT, Caller, Port, BrowserPort, TenantID, Server, HardwareServer, AuxiliaryServer,
         FennServer, ConfigServer, ShowLog, EnableSendQueue, NewTCP, Sync, Url, NetCan, SendQueue, Update, TenantCode, ShopID, ShopCode,
         ShopName)

// The process's configuration record. It is never destroyed: pool tasks and timers may
// still read it while the exit handlers run.
inline NoDestroy<AppConfig> ConfigHolder;
inline AppConfig& Config = *ConfigHolder;

// Loads ./config.json into Config, copies TenantID to the shop identity, fills the
// defaults and forces EnableSendQueue; a missing, malformed or wrongly typed file ends
// the process with "打开配置文件报错：" and the error.
void LoadConfig();

// The non-fatal pieces of LoadConfig, for tools and tests.
Result<AppConfig> ReadConfigFile(const std::string& path);
// Check() of the library sections, then the service's defaults and forced values.
void FillDefaults(AppConfig& c);

// Copies the identity keys of the record (TenantCode, ShopID, ShopCode, ShopName) and
// the build's version into the shop identity; start-up calls it before the first cloud
// call.
void SetShopIdentity(const AppConfig& c, const std::string& server_ver);

}  // namespace vdr::setup
