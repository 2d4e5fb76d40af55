// The terminal and channel tables stay usable while the process exits: gateway connection
// and channel threads may still look them up after main has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "vodaderav/data/can_smart.h"

namespace vdr::data {
namespace {

std::atomic<bool> g_linger_at_exit{false};

// Runs after every static destructor of the program: holding the exit here gives the
// looking-up thread time to touch a table that the exit handlers would have destroyed.
__attribute__((destructor)) void LingerAfterStaticDestructors() {
  if (g_linger_at_exit) std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

TEST(RegistryAtExit, LookupsFromAnotherThreadSurviveTheExitHandlers) {
  EXPECT_EXIT(
      {
        CanInfo c;
        c.AutoID = 1;
        c.CanAddress = "127.0.0.1";
        CanMap.Store(1, c);
        CanSmartMap.Store("5", Smart{});
        std::atomic<bool> started{false};
        std::thread([&started] {
          for (;;) {
            (void)CanMap.Values();
            (void)CanSmartMap.Load("5");
            started = true;
          }
        }).detach();
        while (!started) std::this_thread::yield();
        g_linger_at_exit = true;
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vdr::data
