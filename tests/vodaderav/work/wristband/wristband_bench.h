// The room bench with the wristband flows' cloud: bills per key (wristband, room, bill id)
// answered by the bill read, and the room tasks handed to the smart-task flow.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qellib/tools/pool/pool.h"
#include "tests/vodaderav/work/room/room_bench.h"
#include "tools/fakecloud/operating.h"

namespace vdr::work::testing {

class WristbandBench : public RoomBench {
 protected:
  void SetUp() override {
    RoomBench::SetUp();
    cloud.HandleOperation(kReadBills, [this](const fakecloud::RecordedRequest&, const std::string& value) {
      auto q = json::parse(value);
      std::lock_guard lock(mu);
      auto it = bills.find(q.value("keyType", "") + "/" + q.value("keyID", ""));
      const std::string list = it == bills.end() ? "[]" : it->second.dump();
      return fakecloud::Reply{200, fakecloud::OperationReplyText(200, 200, list)};
    });
    SetSmartTaskHandler([this](const ReceiveTaskMessage& m) {
      std::lock_guard lock(mu);
      tasks.push_back(m);
      cv.notify_all();
    });
  }
  void TearDown() override {
    // A room task of this test still on the pool would reach a later test's handler.
    pool::Default().WaitIdle();
    SetSmartTaskHandler(nullptr);
    RoomBench::TearDown();
  }

  static constexpr int kReadBills = 30;

  // The bills the cloud answers for (keyType, key).
  void Bills(const std::string& keyType, const std::string& key, json list) {
    std::lock_guard lock(mu);
    bills[keyType + "/" + key] = std::move(list);
  }
  static json Bill(const std::string& id, const std::string& band, const std::string& roomID,
                   const std::string& roomShow = "", const std::string& group = "") {
    return {{"id", id},          {"handbrandId", band}, {"handbrandShowId", band.substr(1)}, {"roomId", roomID},
            {"roomShowId", roomShow}, {"groupId", group}, {"version", 0}};
  }
  // Waits (really) for `n` room tasks.
  std::vector<ReceiveTaskMessage> Tasks(std::size_t n) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return tasks.size() >= n; });
    return tasks;
  }

  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, json> bills;
  std::vector<ReceiveTaskMessage> tasks;
};

}  // namespace vdr::work::testing
