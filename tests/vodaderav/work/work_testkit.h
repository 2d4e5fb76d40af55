// The send test bench with the event dispatch on top: terminals of any kind, seeded
// operation contexts and a clean gate for every test.
#pragma once

#include <memory>
#include <string>

#include "tests/vodaderav/work/helpers/helpers_testkit.h"
#include "tests/vodaderav/send/send_testkit.h"
#include "vodaderav/service/room.h"
#include "vodaderav/work/rules/smart_gate.h"
#include "vodaderav/work/rules/smart_operate.h"
#include "vodaderav/work/rules/smart_room_control.h"
#include "vodaderav/work/rules/smart_work.h"

namespace vdr::work::testing {

class DispatchBench : public send::testing::Bench {
 protected:
  void SetUp() override {
    Bench::SetUp();
    AddChannel(1, 4, 0, 1);  // queue "401"
    OperateMap.Clear();
    data::CanSmartMap.Clear();
    ResetGateForTest();
  }

  void TearDown() override {
    SetRoomControlSource(nullptr);
    SetSmartTaskHandler(nullptr);
    OperateMap.Clear();
    ResetGateForTest();
    Bench::TearDown();
  }

  ShopSettingsScope settings_;  // shop parameters and job-number rule back after each test

  // A terminal of that kind on channel 1, with a room when roomID is not empty.
  void Terminal(uint8_t address, int64_t kind, const std::string& roomID = "") {
    data::Smart s;
    s.Address = std::to_string(address);
    s.CanListID = 1;
    s.Type = kind;
    s.RoomID = roomID;
    data::CanSmartMap.Store(s.Address, s);
  }

  // A stored context at that key value with a bill and one business value.
  SmartOperate Seed(uint8_t address, int key) {
    auto room = std::make_shared<service::RoomInfo>();
    room->ID = "R1";
    room->ShowID = "101";
    auto op = NewOperate(address, room, initAnyCard());
    op.WorkKeyValue = key;
    op.Receive = std::make_shared<ReceiveInfo>();
    op.Receive->ReceiveID = "B1";
    op.Receive->RoomID = "R1";
    op.AppendBusiness("destine", std::string("D1"));
    saveOperate(op);
    return op;
  }
};

}  // namespace vdr::work::testing
