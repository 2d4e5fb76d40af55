// The base-data stores and the terminal registry are process-wide: they are emptied before
// every test, so that the program run whole sees each test as ctest runs it, in a process
// of its own.
#include <gtest/gtest.h>

#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/goods.h"
#include "vodaderav/data/load_frame.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/data/peripherals.h"
#include "vodaderav/data/rcc_call.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/data/smart_state.h"
#include "vodaderav/data/smart_task.h"
#include "vodaderav/data/sound.h"
#include "vodaderav/data/tsc_model.h"
#include "vodaderav/data/worker.h"

namespace vdr::data {
namespace {

class FreshStores : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    ShareMap.Clear();
    CanSmartMap.Clear();
    CanMap.Clear();
    SmartStateMap.Clear();
    GoodsTsDetailMap.Clear();
    GoodsInfoMap.Clear();
    GoodsTimeMap.Clear();
    TeaAppraiseMap.Clear();
    BluetoothModuleConfigMap.Clear();
    FogGlassConfigMap.Clear();
    IRCCodeConfigMap.Clear();
    RccCallMap.Clear();
    HandBrandMap.Clear();
    roomQrCodeMap.Clear();
    SmartTaskBaseMusicMap.Clear();
    AddressSmartTaskConfigMap.Clear();
    SoundMap.Clear();
    TscModelMap.Clear();
    WorkerMap.Clear();
    ResetPeripheralRecordsForTest();
    ResetMinisterHeadshipsForTest();
    ReplaceShopParameter(ParamSet("ShopParameter", &ShopParameterKeys()));
    ReplaceSystemParameter(ParamSet("SystemParameter", &SystemParameterKeys()));
  }
};

[[maybe_unused]] const bool installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshStores);
  return true;
}();

}  // namespace
}  // namespace vdr::data
