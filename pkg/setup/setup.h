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
  int64_t RecordTimeoutMs = 0;  // a gateway record still incomplete this long after its first byte is dropped (1000)
};

// A channel's send queue (vodaderav/send/transmit_queue.h); defaults filled in at load when below 1.
struct SendQueueSection {
  int64_t MaxWaitSeconds = 0;  // a message to one terminal that has waited this long is dropped (8)
};

// The log folder (qellib/common/qellog); the default filled in at load when below 1.
struct LogSection {
  int64_t MaxMegabytes = 0;  // the files of logs/ together; past it the oldest go, then lines are dropped (2048)
  int64_t BufferKiB = 0;     // lines waiting for one destination (log file, stdout, stderr); past it dropped (1024)
};

// Bounds of a self-update; defaults filled in at load when below 1.
struct UpdateSection {
  int64_t StallSeconds = 0;     // a release download receiving nothing this long ends (60)
  int64_t TakeoverSeconds = 0;  // restart.sh has this long to bring up the instance that ends this one (30)
  int64_t MaxMegabytes = 0;     // a larger release is refused (256 MiB)
  int64_t ProbationSeconds = 0;  // a new release serves this long before it is kept and the previous removed (300)
};

// Bounds of the REST and console servers and of the process's descriptors; defaults filled
// in at load when below 1.
struct ServeSection {
  int64_t Workers = 0;      // handlers running at once per server; more wait in its queue (512)
  int64_t Connections = 0;  // open connections per HTTP port, within its share of the descriptors (10000)
  int64_t Files = 0;        // descriptors the process plans with; 0: its file limit (never more)
  int64_t ReserveFiles = 0; // of them, kept from every listener's clients (256)
};

// Bounds of the REST API's work; the defaults below are filled in at load when a value is
// below 1.
struct RestSection {
  static constexpr int64_t kFaceWorkers = 4, kFaceQueue = 64, kCloudCalls = 8, kCloudCallsTotal = 64,
                           kFirmwareKiB = 512, kPictureFiles = 10000, kPictureMegabytes = 1024, kReplyKiB = 1024;
  int64_t FaceWorkers = 0;       // face captures processed at once
  int64_t FaceQueue = 0;         // captures waiting for a worker; past it a capture is dropped
  int64_t CloudCalls = 0;        // cloud calls of requests to one peer (per caller family) at once
  int64_t CloudCallsTotal = 0;   // cloud calls of requests to all peers at once
  int64_t FirmwareKiB = 0;       // a larger firmware or configuration image is refused
  int64_t PictureFiles = 0;      // face pictures kept in static/img; past it the oldest go
  int64_t PictureMegabytes = 0;  // bytes of those pictures
  int64_t ReplyKiB = 0;          // a list reply grown by peers is cut past this

  // `v`, or `fallback` when it is below 1 (a record not filled in at load).
  static int64_t Or(int64_t v, int64_t fallback) { return v < 1 ? fallback : v; }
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
  LogSection Log;
  UpdateSection Update;
  ServeSection Serve;
  RestSection Rest;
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
VDR_JSON(LogSection, MaxMegabytes, BufferKiB)
VDR_JSON(UpdateSection, StallSeconds, TakeoverSeconds, MaxMegabytes, ProbationSeconds)
VDR_JSON(ServeSection, Workers, Connections, Files, ReserveFiles)
VDR_JSON(RestSection, FaceWorkers, FaceQueue, CloudCalls, CloudCallsTotal, FirmwareKiB, PictureFiles, PictureMegabytes, ReplyKiB)
VDR_JSON(AppConfig, HTTPConfig, MongoConfig, RedisConfig, TraceConfig, AuthToken, Sentry, Kafka, SlowInterface, Rabbit,
         AcmConfig, TCP, MQTT, ATT, Caller, Port, BrowserPort, TenantID, Server, HardwareServer, AuxiliaryServer,
         FennServer, ConfigServer, ShowLog, EnableSendQueue, NewTCP, Sync, Url, NetCan, SendQueue, Log, Update, Serve, Rest, TenantCode, ShopID, ShopCode,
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
