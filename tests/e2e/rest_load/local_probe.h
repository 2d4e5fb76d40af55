// A client of the local routes that asks them over and over on fresh connections while a
// test loads the service, and checks afterwards that every answer was 200 and quick.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/http_client.h"

namespace vdr::loadtest {

class LocalProbe {
 public:
  // Asks `targets` in turn, 5 ms apart.
  LocalProbe(int port, std::vector<std::string> targets) : port_(port), targets_(std::move(targets)) {
    thread_ = std::thread([this] {
      for (std::size_t k = 0; !stop_; ++k) {
        const auto start = std::chrono::steady_clock::now();
        const auto reply = testkit::HttpDo("GET", port_, targets_[k % targets_.size()]);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::lock_guard lock(mu_);
        times_.push_back(ms);
        if (reply.status != 200) ++failures_;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~LocalProbe() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Stops, prints the p50/p99 for the record and checks every answer.
  void Expect(const char* phase) {
    Stop();
    std::lock_guard lock(mu_);
    ASSERT_GT(times_.size(), 10u);
    std::vector<double> t = times_;
    std::sort(t.begin(), t.end());
    const double p50 = t[t.size() / 2], p99 = t[t.size() * 99 / 100], worst = t.back();
    std::printf("%s: %zu local requests, p50 %.1f ms, p99 %.1f ms, worst %.1f ms\n", phase, t.size(), p50, p99, worst);
    EXPECT_EQ(failures_, 0) << phase;
    // The goal is well under 100 ms; the bound here is generous for a loaded machine.
    EXPECT_LT(worst, 1000.0) << phase;
  }

 private:
  const int port_;
  const std::vector<std::string> targets_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<double> times_;
  int failures_ = 0;
  std::thread thread_;
};

}  // namespace vdr::loadtest
