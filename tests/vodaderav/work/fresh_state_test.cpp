// The workflows share process-wide state (the timing wheel, the assistant link task, the
// reminder resender, the configuration-sync worker, the base-data stores and their hash
// values): it is set back before every test, so that the program run whole sees each test
// as ctest runs it, in a process of its own.
#include <gtest/gtest.h>

#include "qellib/net/qeltcp/qeltcp.h"
#include "qellib/tools/yaxslot/yaxslot.h"
#include "tests/vodaderav/send/send_testkit.h"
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
#include "vodaderav/work/device/smart_hasten_worker.h"
#include "vodaderav/work/device/smart_syn_queue.h"

namespace vdr::work {
namespace {

class FreshState : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    yaxslot::ResetForTest();
    qeltcp::StopForTest();
    StopHastenResenderForTest();
    StopSynQueueForTest();
    data::ShareMap.Clear();
    data::CanSmartMap.Clear();
    data::CanMap.Clear();
    data::SmartStateMap.Clear();
    data::GoodsTsDetailMap.Clear();
    data::GoodsInfoMap.Clear();
    data::GoodsTimeMap.Clear();
    data::TeaAppraiseMap.Clear();
    data::BluetoothModuleConfigMap.Clear();
    data::FogGlassConfigMap.Clear();
    data::IRCCodeConfigMap.Clear();
    data::RccCallMap.Clear();
    data::HandBrandMap.Clear();
    data::roomQrCodeMap.Clear();
    data::SmartTaskBaseMusicMap.Clear();
    data::AddressSmartTaskConfigMap.Clear();
    data::SoundMap.Clear();
    data::TscModelMap.Clear();
    data::WorkerMap.Clear();
    data::ResetPeripheralRecordsForTest();
    data::ResetMinisterHeadshipsForTest();
    data::ReplaceShopParameter(data::ParamSet("ShopParameter", &data::ShopParameterKeys()));
    data::ReplaceSystemParameter(data::ParamSet("SystemParameter", &data::SystemParameterKeys()));
    send::testing::ZeroBaseDataChecksums();
  }
};

[[maybe_unused]] const bool installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshState);
  return true;
}();

}  // namespace
}  // namespace vdr::work
