/*
 * Turns an announcement request into jobs for the sound cards of the desk PCs. PlayQelServiceVoice
 * sends a request to PlayVoice, which picks a shop template by type, or to PlayFormatVoice, which
 * takes the text from the caller. Both end in sendPlayVoice, which finds the cards by root and
 * suffix, fills the placeholders and hands over one job per card. The spoken values come from
 * getPlayValue, which reads base data and shop parameters. No state is kept between calls.
 */
#include "vodaderav/voice/voice.h"

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/strconv/strconv.h"
#include "qellib/common/utils/utf8.h"
#include "qellib/common/utils/utils.h"
#include "qellib/net/qeltcp/qeltcp.h"
#include "vodaderav/data/goods.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/data/sound.h"
#include "vodaderav/data/worker.h"

namespace vdr::voice {

namespace {

enum Mode { kRoom = 0, kGoods = 1, kWorker = 2 };

// "007" → "7"; a text that is not a decimal number (or out of the 64-bit range) stays as
// it is.
std::string WithoutLeadingZeros(const std::string& id) {
  auto v = strconv::Atoi(id);
  return v.ok() ? std::to_string(v.value) : id;
}

// A worker without a room gives "", and the sound set-up is then looked up without a suffix.
std::string WorkerRoomName(const std::string& workerID) {
  if (workerID.empty()) return "";
  auto room = data::GetWorkerRoomByWrokerArchivesID(workerID);
  return room ? room->Name : "";
}

std::string FloorName(const std::string& roomID) {
  auto floor = data::GetFloorByRoomID(roomID);
  return floor ? floor->Name : "";
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // An empty `from` is found at every position, so the loop below would never end.
  if (from.empty()) return;
  // The search goes on behind the inserted value, so a value that itself contains `from` is not
  // replaced again and the loop ends.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

// An unknown id gives "", which makes its placeholder vanish from the announcement while the rest
// is still spoken.
std::string getPlayValue(int mode, const std::string& id) {
  auto params = data::ShopParameter();
  switch (mode) {
    case kRoom: {
      auto room = data::GetRoomById(id);
      if (!room) return "";
      // The homophone text, when filled in, replaces the shown room number. RoomChinese then
      // applies to whichever of the two was chosen.
      std::string v = room->Homophony.empty() ? room->ShowID : room->Homophony;
      return params->Flag("RoomChinese") ? utils::NumberToChinese(v) : v;
    }
    case kGoods: {
      auto goods = data::GetGoodsTsInfo(id);
      if (!goods) return "";
      return goods->PolyPhone.empty() ? goods->GoodsName : goods->PolyPhone;
    }
    case kWorker: {
      auto worker = data::GetWorkerByArchivesID(id);
      if (!worker) return "";
      // A pet name is spoken as it is; the length and number settings below apply only to the job
      // number.
      if (!worker->PetName.empty()) return worker->PetName;
      std::string v = worker->ID;
      const int keep = params->Int("WorkerIDDefaultLength");
      // The number is shortened before it is converted: with a length of 3, "100086" becomes
      // "086". WorkerIDChinese then converts that text and wins over IsWorkerIDDiscardZero, which
      // alone would give "86".
      if (keep > 0) v = std::string(utils::utf8::Last(v, static_cast<size_t>(keep)));
      if (params->Flag("WorkerIDChinese")) return utils::NumberToChinese(v);
      if (params->Flag("IsWorkerIDDiscardZero")) return WithoutLeadingZeros(v);
      return v;
    }
    default:
      return "";
  }
}

void PlayVoice(int type, const VoiceParam& p) {
  if (utils::CheckHaveSubString("男,女,随意", p.WorkerID, ",")) return;  // booked by sex or by anyone
  auto params = data::ShopParameter();
  // An item on the shop's queue list turns a normal call into type 1, whose template is given no
  // item placeholder.
  if (type == 0 && utils::CheckHaveSubString(params->Text("DefaultQueueGoodsID"), p.GoodsID, ",")) type = 1;

  // These are lambdas so that base data is read only for the values the chosen type uses; a
  // cleaning call, for example, looks up no worker or item.
  auto worker = [&] { return getPlayValue(kWorker, p.WorkerID); };
  auto room = [&] { return getPlayValue(kRoom, p.RoomID); };
  auto goods = [&] { return getPlayValue(kGoods, p.GoodsID); };
  std::string text, root, suffix;
  std::vector<std::string> keys, values;
  int command = 0;
  // Each case must list `keys` and `values` in the same order and number. sendPlayVoice pairs them
  // by index and leaves the text unfilled when the lengths differ.
  switch (type) {
    case 0:
      text = params->Text("CallWorkerByNormalGoods");
      keys = {"[工号]", "[房间]", "[钟型]", "[项目]"};
      values = {worker(), room(), p.ClockType, goods()};
      // `command` is what the assistant receives and is not the announcement type: types 0, 1 and
      // 4 all send 1. Root and suffix only select the sound set-up.
      root = "报钟", suffix = WorkerRoomName(p.WorkerID), command = 1;
      break;
    case 1:
      text = params->Text("CallWorkerByDefineGoods");
      keys = {"[工号]", "[房间]", "[钟型]"};
      values = {worker(), room(), p.ClockType};
      root = "报钟", suffix = WorkerRoomName(p.WorkerID), command = 1;
      break;
    case 2:
      text = params->Text("NamedAddClock");
      keys = {"[工号]", "[房间]", "[项目]"};
      values = {worker(), room(), goods()};
      root = "点钟加钟", suffix = WorkerRoomName(p.WorkerID), command = 5;
      break;
    case 3:
      text = params->Text("EndClockNoWorker");
      keys = {"[工号]"};
      values = {worker()};
      root = "技师下钟", suffix = WorkerRoomName(p.WorkerID), command = 7;
      break;
    case 4:
      text = params->Text("DownAndGoOtherRoom");
      keys = {"[工号]", "[房间]", "[钟型]", "[项目]"};
      values = {worker(), room(), p.ClockType, goods()};
      // Shares its sound root with type 3 but goes out as command 1, not 7, because the worker is
      // called to another room.
      root = "技师下钟", suffix = WorkerRoomName(p.WorkerID), command = 1;
      break;
    case 5:
      text = params->Text("DelGoods");
      keys = {"[工号]", "[房间]", "[项目]"};
      values = {worker(), room(), goods()};
      root = "退技师", suffix = WorkerRoomName(p.WorkerID), command = 19;
      break;
    case 6:
      text = params->Text("EndDepurate");
      keys = {"[房间]"};
      values = {room()};
      root = "打扫完毕", suffix = FloorName(p.RoomID), command = 6;
      break;
    case 7:
      text = params->Text("CallWorkerByDepurate");
      keys = {"[房间]"};
      values = {room()};
      root = "需要打扫", suffix = FloorName(p.RoomID), command = 4;
      break;
    case 8:
      text = params->Text("ChangeRoom");
      keys = {"[房间]", "[到房间]"};
      values = {room(), getPlayValue(kRoom, p.ToRoomID)};
      root = "转房", suffix = FloorName(p.RoomID), command = 12;
      break;
    case 9:
      if (params->Flag("IsTeaAworkToSpeak")) {
        text = params->Text("TeaAworkToSpeak");
        keys = {"[房间]", "[项目]"};
        values = {room(), goods()};
        // The key and its value are added together, so the two lists stay equally long with or
        // without an amount.
        if (p.Amount != 0) {
          keys.push_back("[数量]");
          values.push_back(utils::NumberToChinese(std::to_string(p.Amount)));
        }
      } else {
        // A fixed text without placeholders, so both lists stay empty and nothing is looked up for
        // them.
        text = "QelRoomcallTeaSmart";
      }
      root = "茶水", suffix = FloorName(p.RoomID), command = 20;
      // A tea order whose room has no known floor takes the item's type name as suffix, so the
      // sound cards can still be chosen by kind of item.
      if (suffix.empty() && !p.GoodsID.empty())
        if (auto g = data::GetGoodsTsInfo(p.GoodsID)) suffix = g->GoodsType1Name;
      break;
    default:
      break;
  }
  // Reached by an unknown type and also by a known type whose template is not set in the shop
  // parameters.
  if (text.empty()) {
    qellog::Infof("小岚辅助播报，不支持的播报类型 %d", static_cast<int64_t>(type));
    return;
  }
  sendPlayVoice(command, text, keys, values, suffix, root);
}

void PlayFormatVoice(int command, const std::string& text, const std::vector<std::string>& list) {
  if (text.empty()) {
    qellog::Infof("小岚辅助播报，不支持的播报空内容 %s", text);
    return;
  }
  if (command == 10) {  // a room call: the room id and the call kind
    if (list.size() != 2) return;
    const std::string& roomID = list[0];
    const std::string& kind = list[1];
    const std::string floor = FloorName(roomID);
    std::string suffix = kind;
    // The more exact set-up is tried first: for floor "2楼" and kind "加水" it is "呼叫-2楼-加水". Without
    // it the suffix stays "加水", so the lookup is by kind alone.
    if (!floor.empty() && data::GetSoundSetUp("呼叫-" + floor + "-" + kind)) suffix = floor + "-" + kind;
    sendPlayVoice(3, text, {"[房间]"}, {getPlayValue(kRoom, roomID)}, suffix, "呼叫");
    return;
  }
  // The caller's command is not passed on; every free text other than a room call goes out as 21
  // with the root "提醒".
  sendPlayVoice(21, text, {}, {}, "", "提醒");
}

void PlayQelServiceVoice(const QelServiceVoice& v) {
  if (v.PlayType != 0)
    PlayFormatVoice(static_cast<int>(v.Command), v.VoiceFormat, v.VoiceParams);
  else
    PlayVoice(static_cast<int>(v.Command), v.Param);
}

void sendPlayVoice(int command, std::string text, const std::vector<std::string>& placeholders,
                   const std::vector<std::string>& values, const std::string& suffix, const std::string& root) {
  auto [setup, sounds] = data::GetPlaySound(suffix, root);
  if (!setup || sounds.empty()) {
    qellog::Infof("小岚辅助播报，未找到播报声卡信息  prefix:%s, root:%s", suffix, root);
    return;
  }
  // `text` is this function's own copy and is filled once before the loop, so all cards get the
  // same words.
  if (placeholders.size() == values.size())
    for (size_t k = 0; k < placeholders.size(); ++k) ReplaceAll(text, placeholders[k], values[k]);
  std::vector<qeltcp::QelServiceData> jobs;
  for (const auto& card : sounds) {
    qeltcp::QelServiceData job;
    job.Command = command;
    job.Content = text;
    job.Source = 1;
    job.Computer = card.ComputerName;
    job.SoundDevice = card.SoundName;
    // Time and play type belong to the set-up and are equal in all jobs; only the computer and the
    // sound device differ from card to card.
    job.PlaySyc = setup->Time;
    job.PlayType = setup->PalyType;
    job.IsNewInterface = 1;
    jobs.push_back(std::move(job));
  }
  qeltcp::SendServiceData(jobs);
}

}  // namespace vdr::voice
