/*
 * Runs the base data loaders in a fixed sequence and logs the seven checksums at the end. It also
 * supplies the shop client and shop id that InitGoods and InitCard fetch at the start of each
 * load.
 */
#include "vodaderav/data/load_frame.h"

#include "pkg/common/common.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/card.h"
#include "vodaderav/data/goods.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/data/peripherals.h"
#include "vodaderav/data/rcc_call.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/data/smart_task.h"
#include "vodaderav/data/sound.h"
#include "vodaderav/data/tsc_model.h"
#include "vodaderav/data/worker.h"

namespace vdr::data {

// Built anew on each call, so a load uses the tenant and shop code current at that moment.
service::ShopClient ShopClientNow() { return service::ShopClient{common::CurTenantIDText(), common::CurShopCode()}; }

std::string CurShopIDNow() { return common::CurShopID(); }

std::string ChecksumLine() {
  // The arguments are matched to the labels by position only, so both must keep the same order.
  return gofmt::Sprintf("基础数据效验值【茶水：%d】【药水：%d】【服务：%d】【时间价格：%d】【房间：%d】【呼叫：%d】【操作卡：%d】",
                        TeaHashValue.load(), GoodsHashValue.load(), ServeHashValue.load(), PriceTimeHashValue.load(),
                        RoomHashValue.load(), CallHashValue.load(), CardHashValue.load());
}

void InitBaseData(bool isFirst) {
  // Each step completes before the next; a full refresh leaves the registry alone.
  if (isFirst) InitCan(isFirst);
  // InitGoods and InitCard return nothing, so a failed download in either does not stop the steps
  // after it.
  InitGoods(isFirst);
  InitRoomSeatAndHandbrandAndFloor(isFirst);
  InitCall(isFirst);
  InitRccCall(isFirst);
  InitCard(isFirst);
  InitWorker(isFirst);
  InitShopParameters(isFirst);
  // Tried once each, at start-up as on refresh; failures are logged by the loaders.
  InitSound();
  InitTscModel();
  InitIRCCodeConfig();
  InitFogGlassConfig();
  InitSmartTaskBaseMusic();
  InitSmartTaskConfig();
  (void)InitSmartControlHuman();
  InitBluetoothModuleConfig();
  InitRoomQrCodeMap();
  (void)InitSmartDoorCard();
  qellog::Info(ChecksumLine());
}

}  // namespace vdr::data
