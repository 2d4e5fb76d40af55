// The record "usbcan-config": the CAN adapter settings, the voice options and the panel
// base parameters, and the process-wide copy `Config` every subsystem reads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qellib/common/jsonx/record.h"
#include "qellib/common/result/result.h"
#include "vodaderav/data/local/data_model.h"

namespace vdr::local {

inline constexpr const char* kConfigKey = "usbcan-config";

struct UsbCanConfig {
  std::string AccCode = "00000000";  // receive filter acceptance code, 8 hex digits
  std::string AccMask = "FFFFFFFF";  // acceptance mask
  uint8_t Filter = 0;                // 0 every frame, 1 standard only, 2 extended only
  int64_t Baudrate = 50;             // kbit/s
  uint8_t Mode = 0;                  // 0 normal, 1 listen only, 2 self-test
  uint8_t FrameType = 0;             // 0 standard, 1 extended identifiers
  uint8_t FrameFormat = 0;           // 0 data, 1 remote frames
  int64_t FrameDelay = 5;            // ms pause after each frame, queued or written directly
};
VDR_JSON_NAMED(UsbCanConfig, (AccCode, "accCode"), (AccMask, "accMask"), (Filter, "filter"),
               (Baudrate, "baudrate"), (Mode, "mode"), (FrameType, "frameType"), (FrameFormat, "frameFormat"),
               (FrameDelay, "frameDelay"))

struct VoiceConfig {
  std::string Available = "FFFFFFFF";  // bit mask of the enabled voice templates
  bool IsPlayArtificer = true;
  bool IsBuzzerSound = false;
  std::string BuzzerSoundFilterRoomTypeId;  // comma-separated room type ids
};
VDR_JSON_NAMED(VoiceConfig, (Available, "available"), (IsPlayArtificer, "isPlayArtificer"),
               (IsBuzzerSound, "isBuzzerSound"), (BuzzerSoundFilterRoomTypeId, "buzzerSoundFilterRoomTypeId"))

struct SetupParameter {
  std::string WelcomeTitle = "欢迎使用岚拓软件";
  std::string AdText = "岚拓 tovira 就是这么容易";
  int64_t ScreenSaver = 10;
  std::string DefaultPassword;  // the panels' settings password, 8 digits
  int64_t Volume = 50;
  int64_t MsgBoxShowTime = 10;
  int64_t Brightness = 50;
  int64_t ScreenSaverMode = 1;  // 0 dim only, 1 clock, 2 photo
};
VDR_JSON_NAMED(SetupParameter, (WelcomeTitle, "welcomeTitle"), (AdText, "adText"), (ScreenSaver, "screenSaver"),
               (DefaultPassword, "defaultPassword"), (Volume, "volume"), (MsgBoxShowTime, "msgBoxShowTime"),
               (Brightness, "brightness"), (ScreenSaverMode, "screenSaverMode"))

struct ConfigData {
  UsbCanConfig UsbCan;
  VoiceConfig Voice;
  SetupParameter Parameter;
};
VDR_JSON_NAMED(ConfigData, (UsbCan, "usbCan"), (Voice, "voice"), (Parameter, "parameter"))

// The default record (the panel password from the deployment setting).
ConfigData CreateConfig();

// The REST field rule of the adapter settings: codes 8 characters, not blank, bit rate
// 10 to 1000. The saver itself checks only the byte fields and the frame delay.
Status CheckUsbCanFieldRules(const UsbCanConfig& c);

// The longest pause after a frame, in milliseconds; the senders sleep it after every frame.
inline constexpr int64_t kMaxFrameDelay = 1000;
// The saver's ranges: filter and mode 0 to 2, frame type and format 0 or 1, frame delay 1 to
// kMaxFrameDelay ms. A save outside them fails with "检测参数存在错误！"; a stored record
// (the row or the cloud's copy) read outside them has each such field at its default in
// memory, logged at Error, and the row is left as it is.
bool UsbCanInRange(const UsbCanConfig& c);

// The process-wide record: the published one, or the defaults before start-up loaded it.
std::shared_ptr<const ConfigData> Config();
void PublishConfig(ConfigData c);
void ResetConfig();  // tests

class ConfigService : public DataModel {
 public:
  explicit ConfigService(std::shared_ptr<db::Database> d = nullptr) : DataModel(kConfigKey, std::move(d)) {}
  Loaded<ConfigData> GetConfig(bool isSyncServer) const;
  // Saves the adapter settings: cloud first, then the row, then `Config`.
  Status SaveCanConfig(const UsbCanConfig& c) const;
};

}  // namespace vdr::local
