// Test bench for the command protocol: a registry with channels and terminals, send
// queues, recording stand-ins for the adapter binding and the gateway server, and a clock
// that records every pause in the same event list as the items and writes, so tests can
// assert their exact order.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qellib/common/clock/clock.h"
#include "qellib/common/clock/scope.h"
#include "tests/support/testsupport.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/load_frame.h"
#include "vodaderav/send/settings.h"
#include "vodaderav/send/transmit.h"
#include "vodaderav/send/usb_can_send.h"

namespace vdr::send::testing {

// "AB 08 AA BB FF FF FF FF".
inline std::string Hex(const TransmitData& d) {
  std::string out;
  static const char* digits = "0123456789ABCDEF";
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (i) out += ' ';
    out += digits[d[i] >> 4];
    out += digits[d[i] & 15];
  }
  return out;
}

// Frames joined with " | ".
inline std::string Hex(const Frames& frames) {
  std::string out;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (i) out += " | ";
    out += Hex(frames[i]);
  }
  return out;
}

inline std::string Hex(const uint8_t (&d)[8]) {
  TransmitData t;
  std::copy(std::begin(d), std::end(d), t.begin());
  return Hex(t);
}

// The seven base-data checksums back at zero, as before the first download.
inline void ZeroBaseDataChecksums() {
  for (auto* sum : {&data::TeaHashValue, &data::GoodsHashValue, &data::ServeHashValue, &data::PriceTimeHashValue,
                    &data::RoomHashValue, &data::CallHashValue, &data::CardHashValue})
    sum->store(0);
}

class Bench : public ::testing::Test {
 protected:
  struct Events {
    std::mutex mu;
    std::vector<std::string> list;
    void Add(std::string e) {
      std::lock_guard lock(mu);
      list.push_back(std::move(e));
    }
    // A pool task may still be adding while a test starts a new stretch of events.
    void Clear() {
      std::lock_guard lock(mu);
      list.clear();
    }
  };

  // The send queues the bench opened, drained into the event list.
  class Queues {
   public:
    void Add(std::string key) {
      std::lock_guard lock(mu_);
      keys_.push_back(std::move(key));
    }
    // Moves every queued item into the event list ("401 id 5: frames"), then adds `then`
    // when given. One drainer at a time (the test's thread and a sender pausing on a pool
    // thread may both drain): an item polled is in the list before anything added later.
    void Drain(Events& events, const std::string& then = "") {
      std::lock_guard order(drain_mu_);
      std::vector<std::string> keys;
      {
        std::lock_guard lock(mu_);
        keys = keys_;
      }
      for (const auto& key : keys) {
        auto q = TransmitDataFrameMap().Load(key);
        if (!q || !*q) continue;
        while (auto item = (*q)->Poll()) events.Add(key + " id " + std::to_string(item->ID) + ": " + Hex(item->Data));
      }
      if (!then.empty()) events.Add(then);
    }

   private:
    std::mutex drain_mu_;
    std::mutex mu_;
    std::vector<std::string> keys_;
  };

  // Shares the event list and the queues, never the bench: a thread that outlives the test
  // (the assistant link, pool workers) may still sleep on it after the bench is gone.
  class Clock : public clock::Source {
   public:
    Clock(std::shared_ptr<Events> events, std::shared_ptr<Queues> queues, clock::TimePoint t)
        : events_(std::move(events)), queues_(std::move(queues)), now_(t) {}
    clock::TimePoint Now() override {
      std::lock_guard lock(mu_);
      return now_;
    }
    void Sleep(clock::Duration d) override {
      queues_->Drain(*events_, "pause " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + "ms");
    }
    void Set(clock::TimePoint t) {
      std::lock_guard lock(mu_);
      now_ = t;
    }
    // The steady time: the machine's, or once HoldSteady is called a held one that only
    // Advance moves, so that the timing wheel ticks exactly when a test moves the clock on.
    clock::SteadyPoint SteadyNow() override {
      std::lock_guard lock(mu_);
      return held_ ? *held_ : clock::SteadyClock::now();
    }
    bool WaitUntil(clock::SteadyPoint deadline, clock::Scope& cancel, const clock::ReadyFunc& ready) override {
      for (;;) {
        const auto left = deadline - SteadyNow();
        if (left <= clock::SteadyClock::duration::zero()) return !cancel.Cancelled();
        bool done = false;
        const clock::ReadyFunc check = [&] { return done = ready && ready(); };
        // A held deadline is looked at every 5 ms: Advance may bring it closer.
        const auto step = Held() ? std::min<clock::SteadyClock::duration>(left, std::chrono::milliseconds(5)) : left;
        if (!WaitReal(clock::SteadyClock::now() + step, cancel, check)) return false;
        if (done) return true;
      }
    }
    using clock::Source::WaitUntil;
    void HoldSteady() {
      std::lock_guard lock(mu_);
      if (!held_) held_ = clock::SteadyClock::now();
    }
    // Moves the wall time and the held steady time on.
    void Advance(clock::Duration d) {
      std::lock_guard lock(mu_);
      now_ += std::chrono::duration_cast<clock::SystemClock::duration>(d);
      if (held_) *held_ += std::chrono::duration_cast<clock::SteadyClock::duration>(d);
    }

   private:
    bool Held() {
      std::lock_guard lock(mu_);
      return held_.has_value();
    }

    std::shared_ptr<Events> events_;
    std::shared_ptr<Queues> queues_;
    std::mutex mu_;
    clock::TimePoint now_;
    std::optional<clock::SteadyPoint> held_;
  };

  class Adapter : public AdapterWriter {
   public:
    explicit Adapter(std::shared_ptr<Events> e) : events_(std::move(e)) {}
    uint32_t VciTransmit(uint32_t dt, uint32_t di, uint32_t ci, vci::VCI_CAN_OBJ* f, uint32_t count) override {
      events_->Add("vci " + std::to_string(dt) + "/" + std::to_string(di) + "/" + std::to_string(ci) + " id " +
                   std::to_string(f->ID) + " flags " + std::to_string(f->RemoteFlag) + std::to_string(f->ExternFlag) +
                   " len " + std::to_string(f->DataLen) + ": " + Hex(f->Data));
      return fail ? 0 : count;
    }
    bool fail = false;

   private:
    std::shared_ptr<Events> events_;
  };

  class Gateway : public GatewayWriter {
   public:
    explicit Gateway(std::shared_ptr<Events> e) : events_(std::move(e)) {}
    int Transmit(int64_t conn, const vci::VCI_CAN_OBJ& f) override {
      events_->Add("gw " + std::to_string(conn) + " id " + std::to_string(f.ID) + ": " + Hex(f.Data));
      return fail ? 0 : 1;
    }
    void Broadcast(const vci::VCI_CAN_OBJ& f) override {
      events_->Add("broadcast id " + std::to_string(f.ID) + ": " + Hex(f.Data));
    }
    bool fail = false;

   private:
    std::shared_ptr<Events> events_;
  };

  void SetUp() override {
    // The registries are process-wide: each test starts with none of an earlier test's
    // channels, terminals, queues or base-data checksums, as in a process of its own.
    data::CanMap.Clear();
    data::CanSmartMap.Clear();
    TransmitDataFrameMap().Clear();
    ZeroBaseDataChecksums();
    events_ = std::make_shared<Events>();
    queues_ = std::make_shared<Queues>();
    clock_ = std::make_shared<Clock>(events_, queues_, clock::FromLocal(2024, 3, 3, 14, 5, 9));
    clock::SetSource(clock_);
    adapter_ = std::make_shared<Adapter>(events_);
    gateway_ = std::make_shared<Gateway>(events_);
    SetAdapterWriter(adapter_);
    SetGatewayWriter(gateway_);
    SetSettingsSource([held = held_settings_] { return *held; });
  }

  void TearDown() override {
    SetSettingsSource(nullptr);
    SetAdapterWriter(nullptr);
    SetGatewayWriter(nullptr);
    clock::SetSource(nullptr);
  }

  // A configured channel; with `queue` its send queue exists (the channel was opened).
  void AddChannel(int64_t auto_id, uint32_t dev_type, uint32_t dev_index, uint32_t can_index, bool conn = true,
                  bool has_terminals = true, bool queue = true) {
    data::CanInfo c;
    c.AutoID = auto_id;
    c.DevType = dev_type;
    c.DevIndex = dev_index;
    c.CanIndex = can_index;
    c.IsConn = conn;
    c.IsExistsSmart = has_terminals;
    data::CanMap.Store(auto_id, c);
    if (queue) {
      TransmitDrive d{can_index, dev_type, dev_index};
      TransmitDataFrameMap().Store(d.GetKey(), std::make_shared<TransmitQueue>());
      queues_->Add(d.GetKey());
    }
  }

  void AddTerminal(uint8_t address, int64_t can_list_id, int64_t state = 0, uint32_t reported_can = 0) {
    data::Smart s;
    s.Address = std::to_string(address);
    s.CanListID = can_list_id;
    s.State = state;
    s.Dev.CanIndex = reported_can;
    data::CanSmartMap.Store(s.Address, s);
  }

  // The usual bench: terminal 5 on adapter channel 4/0/1 (queue "401").
  void Standard() {
    AddChannel(1, 4, 0, 1);
    AddTerminal(5, 1);
  }

  // Moves every queued item into the event list ("401 id 5: frames").
  void DrainQueues() { queues_->Drain(*events_); }

  std::vector<std::string> EventList() {
    DrainQueues();
    std::lock_guard lock(events_->mu);
    return events_->list;
  }

  // The messages that went into the queue of `key`, without pauses.
  std::vector<std::string> Sent(const std::string& key = "401") {
    std::vector<std::string> out;
    const std::string prefix = key + " id ";
    for (const auto& e : EventList()) {
      if (e.rfind(prefix, 0) != 0) continue;
      out.push_back(e.substr(e.find(": ") + 2));
    }
    return out;
  }

  UsbCanSend Sender(uint8_t address = 5) { return InitUsnSend(address); }

  // Held apart from the bench, like the clock's state: the settings source may be read by a
  // thread that outlives the test.
  std::shared_ptr<SendSettings> held_settings_ = std::make_shared<SendSettings>();
  SendSettings& settings_ = *held_settings_;
  std::shared_ptr<Events> events_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<Adapter> adapter_;
  std::shared_ptr<Gateway> gateway_;
  std::shared_ptr<Queues> queues_;
};

}  // namespace vdr::send::testing
