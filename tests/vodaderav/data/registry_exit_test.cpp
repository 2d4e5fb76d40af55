// The terminal and channel tables stay usable while the process exits: gateway connection
// and channel threads may still look them up after main has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "qellib/tools/pool/pool.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/goods.h"
#include "vodaderav/data/load_frame.h"
#include "vodaderav/data/rcc_call.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/data/smart_state.h"
#include "vodaderav/data/sound.h"
#include "vodaderav/data/worker.h"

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

// A decoding task on a pool thread looks up goods, rooms and the other base tables the
// way a terminal's request does, while main runs exit.
TEST(RegistryAtExit, DecodingTaskReadsGoodsAndRoomsDuringExit) {
  EXPECT_EXIT(
      {
        GoodsTsInfo g;
        g.GoodsName = "tea";
        GoodsInfoMap.Store("g1", g);
        GoodsTsDetailMap.Store("0:1:1", service::GoodsTsDetail{});
        service::RoomInfo room;
        room.ID = "r1";
        ShareMap.StoreList(kShareRoom, std::vector<service::RoomInfo>{room});
        HandBrandMap.Store("7", service::HandBrand{});
        SoundMap.Store("s", service::Sound{});
        WorkerMap.Store("w", service::Worker{});
        SmartStateMap.Store("5", SmartState{});
        RccCallMap.Store("c", service::RccCall{});
        std::atomic<bool> started{false};
        (void)pool::Submit([&started] {
          for (;;) {
            (void)GetGoodsTsInfo("g1");
            (void)GetGoodsIdByType(0, 1, 1);
            (void)GetRooms();
            (void)GetRoomById("r1");
            (void)GetHandBrandByShowID("7");
            (void)SoundMap.Values();
            (void)WorkerMap.Load("w");
            (void)SmartStateMap.Load("5");
            (void)RccCallMap.Values();
            started = true;
          }
        });
        while (!started) std::this_thread::yield();
        g_linger_at_exit = true;
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vdr::data
