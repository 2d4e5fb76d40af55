// The send bench with a fake cloud behind the service (room states, hardware settings), a
// fresh working directory and a compact trace of what went on the bus.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qellib/tools/pool/pool.h"
#include "qellib/tools/yaxslot/yaxslot.h"

#include "tests/support/testsupport.h"
#include "tests/support/fakes/cloud_shop.h"
#include "tests/vodaderav/work/helpers/helpers_testkit.h"
#include "tests/vodaderav/send/send_testkit.h"
#include "tools/fakecloud/fakecloud.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/load_frame.h"
#include "vodaderav/service/room.h"

namespace vdr::work::testing {

using Strings = std::vector<std::string>;

class DeviceBench : public send::testing::Bench {
 protected:
  void SetUp() override {
    Bench::SetUp();
    ASSERT_TRUE(cloud.Start().ok());
    ASSERT_TRUE(testkit::UseFakeCloudShop(cloud, false).ok());
    data::ShareMap.Clear();
    start_ = clock::Now();
  }
  void TearDown() override {
    // The wheel is process-wide: stopped with its pending tasks, so that none fires in a
    // later test on another test's clock.
    yaxslot::ResetForTest();
    cloud.Stop();
    Bench::TearDown();
  }

  // "pause 100ms", or "<id> <bytes of the item>" for every item of every queue.
  Strings Trace() {
    Strings out;
    for (const auto& e : EventList()) {
      if (e.rfind("pause ", 0) == 0) {
        out.push_back(e);
        continue;
      }
      const auto id = e.find(" id ");
      const auto colon = e.find(": ");
      if (id == std::string::npos || colon == std::string::npos) continue;
      out.push_back(e.substr(id + 4, colon - id - 4) + " " + e.substr(colon + 2));
    }
    return out;
  }

  // A hardware-service read answered with `record` (JSON text).
  void Hardware(const std::string& path, const std::string& record) {
    cloud.SetJSON("GET", path,
                  fakecloud::EnvelopeText(200, std::string(R"({"resultCode":"200","resultData":)") + record + "}"));
  }

  // Rooms of the shop and their cloud states.
  void Room(const std::string& id, const std::string& show, int64_t index, const std::string& state,
            int64_t calls = 0) {
    service::RoomInfo r;
    r.ID = id;
    r.ShowID = show;
    r.Index = index;
    rooms_.push_back(r);
    data::ShareMap.StoreList(data::kShareRoom, rooms_);
    states_[id] = {state, calls};
    cloud.Handle("GET", "/api/k7/room/state/info/v2", [this](const fakecloud::RecordedRequest& req) {
      const auto it = states_.find(req.Query("id"));
      if (it == states_.end()) return fakecloud::Reply{200, fakecloud::EnvelopeText(500, "null", "no room")};
      return fakecloud::Reply{200, fakecloud::EnvelopeText(200, R"({"state":")" + it->second.first +
                                                                        R"(","statePlus":"","callAmount":)" +
                                                                        std::to_string(it->second.second) + "}")};
    });
  }

  void Terminal(uint8_t address, const std::string& room, int64_t versionNum = 0, int64_t channel = 1) {
    AddTerminal(address, channel);
    data::CanSmartMap.UpdateIfPresent(std::to_string(address), [&](data::Smart& s) {
      s.RoomID = room;
      s.Dev.VersionNum = versionNum;
    });
  }

  // Starts the process-wide wheel on the bench clock, whose steady time moves only with
  // Advance from here on.
  // A fresh wheel on the bench clock, whatever an earlier test of the program left running.
  void Wheel() {
    yaxslot::ResetForTest();
    clock_->HoldSteady();
    pool::InitGeneralPool();
    yaxslot::InitDelayTaskQuery();
    WaitFor([] { return yaxslot::GetArchetypeSlots()->IsRunning(); });
  }
  // Moves the bench clock on second by second, letting the wheel tick each one.
  void Advance(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      now_ += std::chrono::seconds(1);
      clock_->Advance(std::chrono::seconds(1));
      const auto want = std::chrono::floor<std::chrono::seconds>(start_ + now_);
      WaitFor([&] { return yaxslot::GetArchetypeSlots()->Now() >= want; });
    }
  }
  static void WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(done());
  }

  clock::TimePoint start_;
  clock::Duration now_{0};
  testkit::TempWorkDir dir;
  fakecloud::FakeCloud cloud;
  testkit::LogCapture logs;
  ShopSettingsScope settings;
  std::vector<service::RoomInfo> rooms_;
  std::map<std::string, std::pair<std::string, int64_t>> states_;
};

}  // namespace vdr::work::testing
