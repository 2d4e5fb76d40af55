// The cache-update and room-state handlers of the cloud topics.
#include <chrono>
#include <map>

#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/card.h"
#include "vodaderav/data/goods.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/data/rcc_call.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/data/worker.h"
#include "vodaderav/work/cloud/cloud_topics.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/work/rules/smart_address.h"
#include "vodaderav/work/device/smart_delay_task.h"
#include "vodaderav/work/rules/smart_room_control.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::work {

namespace {

constexpr auto kVersionPushDelay = std::chrono::seconds(60);
// Older firmware knows no room-lamp states 6 and 7.
constexpr int64_t kLampStatesSince = 2051;

// What one base-data code sets off: the reload to run, whether a version push follows and with
// which tea flag, and the label for the log.
struct CacheCode {
  void (*reload)(bool isFirst);
  enum { kNone, kWithTea, kWithoutTea } push;
  const char* label;
};

// Built on the first call and only read afterwards, so pool tasks can share it. Several codes
// share one reload and differ only in label: 5, 6, 7 and 12 reload the rooms, 2 and 11 the
// workers, 8 and 14 the devices.
const std::map<std::string, CacheCode>& CacheCodes() {
  static const NoDestroy<std::map<std::string, CacheCode>> codes(std::map<std::string, CacheCode>{
      {"1", {data::InitGoods, CacheCode::kWithTea, "k7项目"}},
      {"2", {data::InitWorker, CacheCode::kNone, "职员信息"}},
      {"3", {data::InitShopParameters, CacheCode::kNone, "店内参数"}},
      {"4", {data::InitParameters, CacheCode::kNone, "系统参数"}},
      {"5", {data::InitRoomSeatAndHandbrandAndFloor, CacheCode::kNone, "包厢更新"}},
      {"6", {data::InitRoomSeatAndHandbrandAndFloor, CacheCode::kNone, "包厢类型"}},
      {"7", {data::InitRoomSeatAndHandbrandAndFloor, CacheCode::kNone, "包厢楼层"}},
      {"8", {data::InitCan, CacheCode::kNone, "设备列表"}},
      {"11", {data::InitWorker, CacheCode::kNone, "排钟职务"}},
      {"12", {data::InitRoomSeatAndHandbrandAndFloor, CacheCode::kNone, "手牌变更"}},
      {"14", {data::InitCan, CacheCode::kNone, "CAN信息"}},
      {"15", {data::InitCard, CacheCode::kWithoutTea, "操作卡信息"}},
      {"17", {data::InitCall, CacheCode::kWithoutTea, "呼叫列表"}},
  });
  return *codes;
}

}  // namespace

// Payload "1" reloads the goods, schedules a push with tea and logs "k7项目". An unlisted payload
// such as "9" reloads nothing and is logged as it came.
void handlerCacheupdate(const emqtt::Message& msg) {
  std::string label = msg.Payload;
  if (auto it = CacheCodes().find(msg.Payload); it != CacheCodes().end()) {
    const auto& code = it->second;
    code.reload(false);  // the refresh form: one try, a failure only logged
    if (code.push != CacheCode::kNone) TimedExecCheckLocalVersion(kVersionPushDelay, code.push == CacheCode::kWithTea);
    label = code.label;
  }
  qellog::Infof("收到EMQTT通道[%s] 更新信息:%s", msg.Topic, label);
}

// Only ChangeRoomIDs is acted on; the other fields just appear in the log line. Rooms are handled
// one after another, so three rooms with terminals hold this pool task for at least three seconds.
void handlerRoomStateData(const emqtt::Message& msg) {
  MqttRoomState state;
  if (auto st = DecodePayload(msg.Payload, state); !st.ok()) {
    qellog::Infof("解析EMQTT通道[%s] 信息错误:%s", msg.Topic, st.ErrorText());
    return;
  }
  qellog::Infof("收到EMQTT 房态更新命令[%v]", state);
  for (const auto& roomID : state.ChangeRoomIDs) {
    auto smart = data::GetSmartByRoomID(roomID);
    // Skipped before the pause, so rooms without a terminal cost no waiting time.
    if (!smart) continue;
    // Spaces the commands to the terminals; taken in this pool task, never on the delivery thread.
    clock::Sleep(std::chrono::seconds(1));
    // Asked for after the pause, so the command is worked out just before it is sent and not when
    // the message arrived. An empty result means there is nothing to send for this room.
    auto cmd = checkRoomSmartControl(smart->RoomID, kRoomControlCurrent);
    if (!cmd) continue;
    // 1..255 only: a wrapped byte would reach another terminal, 0 all of them.
    auto address = ParseBusAddress(smart->Address);
    if (!address) continue;
    // Firmware 2050 with lamp state 7 is sent 2, while 2051 is sent 7. The rest of the command
    // stays as it is.
    if (smart->Dev.VersionNum < kLampStatesSince && (cmd->RoomLampState == 6 || cmd->RoomLampState == 7))
      cmd->RoomLampState = 2;
    send::InitUsnSend(*address).TransmitSmartControl(&*cmd);
  }
}

}  // namespace vdr::work
