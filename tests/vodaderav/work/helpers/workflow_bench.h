// The dispatch bench with the fake cloud behind the facades: terminal 5 (a room terminal
// of room R1 "101") on queue "401", a technician and a context builder, and readers of the
// boxes the helpers answer or send at once.
#pragma once

#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/vodaderav/business/test_base.h"
#include "tests/vodaderav/work/helpers/helpers_testkit.h"
#include "tests/vodaderav/work/work_testkit.h"
#include "tools/fakecloud/operating.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/service/room.h"
#include "vodaderav/send/voice.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_work.h"
#include "vodaderav/work/rules/smart_boxes.h"

namespace vdr::work::testing {

using nlohmann::json;

class WorkflowBench : public DispatchBench {
 protected:
  void SetUp() override {
    DispatchBench::SetUp();
    ASSERT_TRUE(business::testing::StartCloudForShop(cloud));
    Terminal(5, kKindRoom, "R1");
    room = std::make_shared<service::RoomInfo>();
    room->ID = "R1";
    room->ShowID = "101";
    room->Amount = 1;
  }
  void TearDown() override {
    cloud.Stop();
    DispatchBench::TearDown();
  }

  std::shared_ptr<Worker> Staff(int cardType, const std::string& jobNumber = "000123") {
    auto w = std::make_shared<Worker>();
    w->ArchivesID = "A" + jobNumber;
    w->ID = jobNumber;
    w->CardType = cardType;
    w->HeadshipID = "H2";
    return w;
  }
  // A fresh context of terminal 5 with the room and a staff card (not stored).
  SmartOperate Context(std::shared_ptr<Worker> worker) { return NewOperate(5, room, initWorkerCard(worker)); }

  // The operation requests of one code, in order.
  std::vector<fakecloud::RecordedOperation> Ops(int code = -1) const {
    return fakecloud::RecordedOperations(cloud, code);
  }
  std::vector<int> OpCodes() const {
    std::vector<int> out;
    for (const auto& op : Ops()) out.push_back(op.code);
    return out;
  }
  static json Value(const fakecloud::RecordedOperation& op) { return json::parse(op.value); }

  // The messages on queue "401" since the last call.
  std::vector<std::string> TakeSent() {
    auto out = Sent();
    std::lock_guard lock(events_->mu);
    events_->list.clear();
    return out;
  }
  // What the same box sent at once looks like on the bus.
  std::vector<std::string> BoxFrames(uint8_t prompt, const std::vector<std::string>& rows,
                                     const std::vector<BoxKey>& keys = {}, uint8_t seconds = 10) {
    TakeSent();
    send::InitUsnSend(5).ReminderBoxToDevice(BoxRecord(prompt, rows, keys, seconds));
    return TakeSent();
  }

  // What the staff clock list with these rows (none by default) looks like on the bus.
  std::vector<std::string> ClockListFrames(int cardType, const std::vector<business::WorkerClockState>& rows) {
    TakeSent();
    auto screen = DisplayWorkerClockState(5, cardType, rows);
    send::TransmitBatchMessage(&screen);
    return TakeSent();
  }
  std::vector<std::string> EmptyClockListFrames(int cardType) { return ClockListFrames(cardType, {}); }

  fakecloud::FakeCloud cloud;
  business::testing::BaseScope base;
  std::shared_ptr<service::RoomInfo> room;
};

// The box of a reply, with its rows and keys as shown.
struct Shown {
  int Prompt = -1, Seconds = -1;
  std::vector<std::string> Rows;                // the four rows
  std::vector<std::pair<std::string, int>> Keys;  // caption and value, in display order
};

inline Shown ShownBox(const send::SynBatchMessage& m) {
  Shown s;
  auto* box = std::any_cast<send::TReminderBox>(&m.SendValue);
  if (!box) return s;
  s.Prompt = box->PromptCode;
  s.Seconds = box->ShowTime;
  s.Rows = {box->FirstRow, box->SecondRow, box->ThirdRow, box->FourRow};
  if (!box->Firstkey.empty()) s.Keys.push_back({box->Firstkey, box->FirstKeyValue});
  if (!box->Secondkey.empty()) s.Keys.push_back({box->Secondkey, box->SecondKeyValue});
  return s;
}

inline std::vector<std::string> Rows4(std::vector<std::string> rows) {
  rows.resize(4);
  return rows;
}

using KeyList = std::vector<std::pair<std::string, int>>;

// The voice template of a reply, -1 without voice.
inline int64_t VoiceOf(const send::SynBatchMessage& m) {
  return m.IsSendVoice && m.Voice ? m.Voice->TemplateId : -1;
}

// The bench's helpers and the fake cloud's operation scripts under their short names, for
// a test file's `using namespace testing::bench_names;` (fakecloud::Reply stays out: the
// workflows have a Reply of their own).
namespace bench_names {
using fakecloud::AnswerOperation;
using fakecloud::OperationReplyText;
using fakecloud::ScriptOperation;
using testing::KeyList;
using testing::Rows4;
using testing::SetShop;
using testing::ShownBox;
using testing::VoiceOf;
}  // namespace bench_names

}  // namespace vdr::work::testing
