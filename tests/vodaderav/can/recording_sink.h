// A sink that records every event the inbound decoding hands on.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qellib/common/gofmt/gofmt.h"
#include "vodaderav/events/events.h"

namespace vdr::can::testing {

// Counts the calls of a hook (a receive or transmit hook runs on the channel's own thread)
// and lets a test wait for a condition, looked at again after each call. The limit only
// ends a failing test.
// Polls pred for up to `limit`: only for a count that no event announces (the server's live
// connections); wait on an event (Calls, WaitFor, a log line) where there is one.
inline bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  // The deadline is on the real steady clock, so it runs out even while a test holds a fake clock
  // still.
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look after the deadline catches a condition that came true during the final sleep,
  // and gives a zero limit one check.
  return pred();
}

// The count only grows and is read and changed under mu_, so a call made before a wait begins
// still counts towards it. To wait for a further call, take Count() first: with 3 calls so far,
// WaitAtLeast(4) returns on the next one.
class Calls {
 public:
  void Add() {
    {
      std::lock_guard lk(mu_);
      ++n_;
    }
    // Notified after the lock is released, so a woken waiter does not run straight into a mutex
    // still held here.
    cv_.notify_all();
  }
  int Count() const {
    std::lock_guard lk(mu_);
    return n_;
  }
  // pred runs with mu_ held, so it must use the number it is given: calling Count() or Add() on
  // the same object from inside it would deadlock. The result is false when the limit passes with
  // pred still false.
  bool WaitUntil(const std::function<bool(int calls)>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return pred(n_); });
  }
  bool WaitAtLeast(int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    return WaitUntil([n](int calls) { return calls >= n; }, limit);
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  int n_ = 0;
};

// Turns each callback into one line of text that a test compares whole, such as "card 12
// 001234abcd". Printed log text is kept in a separate list, and both lists share one mutex and one
// condition variable.
class RecordingSink : public events::Sink {
 public:
  // Returns a copy made under the lock, so a test can walk it while channel threads go on
  // appending.
  std::vector<std::string> Events() const {
    std::lock_guard lk(mu_);
    return events_;
  }
  // An event recorded before the call satisfies the wait at once, and a repeat of the same text
  // cannot be told from the first; count repeats in Events().
  bool WaitFor(const std::string& e, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    return WaitIn(events_, e, limit);
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lk(mu_);
    return lines_;
  }
  bool WaitForLine(const std::string& l, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    return WaitIn(lines_, l, limit);
  }
  // Read by DetectionRec without the lock, so set it before starting anything that can lead there.
  std::string busyReason;
  // This and the structs below keep the last value received in full. Each is written before its
  // text is added under mu_, so a test that has waited for the text can read the struct; a later
  // event of the same kind overwrites it.
  events::InboundCommand lastCmd;
  events::SmartFirstFrameConfig first;
  events::SmartSencondFrameConfig second;
  events::SmartModuleState modules;
  events::CallCommand call;

  // Answers busy exactly when a test has put a reason in busyReason, whichever addresses are asked
  // about.
  std::pair<std::string, bool> DetectionRec(const std::vector<int64_t>&) override {
    return {busyReason, !busyReason.empty()};
  }
  // Goes to lines_, so WaitForLine finds it and WaitFor does not.
  void PublishAndPrintLog(int, const std::string& text) override {
    {
      std::lock_guard lk(mu_);
      lines_.push_back(text);
    }
    cv_.notify_all();
  }
  void ReceiveCardID(uint8_t a, const std::string& card) override { Add(gofmt::Sprintf("card %d %s", a, card)); }
  void ReceiveReminderBoxValue(uint8_t a, uint8_t k) override { Add(gofmt::Sprintf("key %d %d", a, k)); }
  void ReceiveSurfaceCode(uint8_t a, uint8_t c) override { Add(gofmt::Sprintf("surface %d %d", a, c)); }
  void ReceiveCallValue(uint8_t a, const events::CallCommand& c) override {
    call = c;
    Add(gofmt::Sprintf("call %d %v", a, c));
  }
  // After the address come the device index and then the channel index, as in "serial 202 7 0
  // 0102" for address 202 on channel 0 of device 7.
  void UpdateSerialNumber(uint8_t a, uint32_t d, uint32_t c, const std::string& s) override {
    Add(gofmt::Sprintf("serial %d %d %d %s", a, d, c, s));
  }
  // The two unnamed numbers stay out of the text, so an expected string does not depend on which
  // adapter carried the frame.
  void UpdateSmartVersion(uint8_t a, uint32_t, uint32_t, const std::string& v, int64_t n) override {
    Add(gofmt::Sprintf("version %d %s %d", a, v, n));
  }
  void UpdateSmartTemperature(uint8_t a, uint32_t, uint32_t, const std::string& t) override {
    Add(gofmt::Sprintf("temperature %d %s", a, t));
  }
  void UpdateSmartListByAddress(uint8_t a, uint32_t d, uint32_t c) override {
    Add(gofmt::Sprintf("present %d %d %d", a, d, c));
  }
  void RecVersion(uint8_t a) override { Add(gofmt::Sprintf("power %d", a)); }
  std::string RecHastenClock(uint8_t a, uint8_t s) override {
    Add(gofmt::Sprintf("hasten %d %d", a, s));
    // A fixed reply, so a test can recognise it wherever the caller passes it on.
    return "answered";
  }
  void HandleFeedBack(uint8_t a, const events::CenterConsoleModeStatus& s) override {
    Add(gofmt::Sprintf("console %d %v", a, s));
  }
  void HandleModeIndexFeedBack(uint8_t a, uint8_t i) override { Add(gofmt::Sprintf("scene %d %d", a, i)); }
  void ReceiveRccCall(uint8_t a, const std::string& id, int64_t mode) override {
    Add(gofmt::Sprintf("bell %d %s %d", a, id, mode));
  }
  void ReceiveRccCallMsg(const events::RccCallCommand& c) override { Add(gofmt::Sprintf("bellmsg %v", c)); }
  void RecConfigUpdateResult(uint8_t a) override { Add(gofmt::Sprintf("configured %d", a)); }
  void HandleFirstConfigData(uint8_t a, const events::SmartFirstFrameConfig& c) override {
    first = c;
    Add(gofmt::Sprintf("first %d", a));
  }
  void HandleSencondConfigData(uint8_t a, const events::SmartSencondFrameConfig& c) override {
    second = c;
    Add(gofmt::Sprintf("second %d", a));
  }
  void ReceiveDoorCard(uint8_t a, const std::string& c) override { Add(gofmt::Sprintf("door %d %s", a, c)); }
  void HandleSmartModeStateBack(uint8_t a, uint32_t, uint32_t, const events::SmartModuleState& s) override {
    modules = s;
    Add(gofmt::Sprintf("modules %d", a));
  }
  void ReceiveCmd(const events::InboundCommand& c) override {
    lastCmd = c;
    // Value may be unset; it is dereferenced only when present and otherwise shows as "nil".
    Add(gofmt::Sprintf("cmd %d %d %s", c.Address, c.Command, c.Value ? events::GoString(*c.Value) : "nil"));
  }
  // The text keeps the argument order, so s comes before the address here.
  void ReceiveHumanCheck(int s, uint8_t a, uint8_t p) override { Add(gofmt::Sprintf("human %d %d %d", s, a, p)); }

 private:
  void Add(std::string e) {
    std::lock_guard lk(mu_);
    events_.push_back(std::move(e));
    // Wakes every waiter, because threads may be waiting for different texts or on the other list.
    cv_.notify_all();
  }
  // list must be events_ or lines_: it is passed by reference without the lock and read only once
  // mu_ is held. The whole list is searched again after each wake.
  bool WaitIn(const std::vector<std::string>& list, const std::string& x, std::chrono::milliseconds limit) const {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return std::find(list.begin(), list.end(), x) != list.end(); });
  }
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> events_;
  std::vector<std::string> lines_;
};

}  // namespace vdr::can::testing
