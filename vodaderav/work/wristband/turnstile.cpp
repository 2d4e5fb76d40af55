/*
 * Answers a turnstile swipe with open or refuse; SwipeCard puts the code chosen by Decide into the
 * fixed reply. Decide looks the card up as a wristband first and as a staff card only when no
 * wristband is found. A wristband then branches on the reader: "0" is the entrance, "1" the exit,
 * and other values refuse. At the entrance the gate is checked before a bill is opened, and the
 * passage must be recorded before the gate opens.
 */
#include "vodaderav/work/wristband/turnstile.h"

#include "qellib/common/qellog/qellog.h"
#include "vodaderav/business/goods.h"
#include "vodaderav/business/receive.h"
#include "vodaderav/work/helpers/lookups.h"

namespace vdr::work {

namespace {

constexpr std::size_t kCardDigits = 10;

std::string Decide(const local::GateApiDTO& q) {
  std::string card = q.Card;
  // Short numbers get leading zeros before the lookup: "1234567" becomes "0001234567". Ten or more
  // characters stay unchanged.
  if (card.size() < kCardDigits) card.insert(0, kCardDigits - card.size(), '0');

  auto handBrand = getHandBrandInfo(card);
  if (!handBrand) {
    auto worker = getWorkerInfo(card);
    if (worker && (worker->CardType == 1 || worker->CardType == 5)) {
      qellog::Info("[闸机刷卡-卡类型: 领班卡/小项卡]");
      return kGateOpen;
    }
    return kGateRefuse;
  }

  qellog::Info("[闸机刷卡-手牌号:" + handBrand->ShowID + "]");
  const business::ReceiveBusiness receives{};
  auto bills = receives.GetReceive(handBrand->ID, "HandBrandId");
  if (!bills.ok()) return kGateRefuse;
  const bool hasBill = !bills->empty();

  if (q.Reader == "0") {
    qellog::Info("[闸机刷卡-类型: 入口]");
    const business::GoodsBusiness goods{};
    auto gate = goods.GetGateInfoByIndex(q.Serial);
    if (!gate.ok()) {
      qellog::Info("[闸机刷卡触发: 获取当前闸机配置信息失败]");
      return kGateRefuse;
    }
    // A gate whose Sex is neither of these two values admits every wristband type.
    if ((gate->Sex == "男" || gate->Sex == "女") && handBrand->Type != gate->Sex) return kGateRefuse;
    std::string billID;
    if (hasBill) {
      billID = bills->front().ID;
    } else {
      // The bill is opened for the wristband alone, with no room.
      auto opened = receives.ProcessInvoiceRoom("", handBrand->ID, "", "", "");
      if (!opened.ok()) return kGateRefuse;
      billID = *opened;
    }
    if (!goods.AddGateGoods(billID, q.Serial).ok()) return kGateRefuse;
    qellog::Info("[闸机刷卡: 开门]");
    return kGateOpen;
  }
  if (q.Reader == "1") {
    qellog::Info("[闸机刷卡-类型: 出口]");
    if (hasBill) return kGateRefuse;
    qellog::Info("[闸机刷卡: 出口开门]");
    return kGateOpen;
  }
  return kGateRefuse;
}

}  // namespace

AskGate SwipeCard(const local::GateApiDTO& gateApiDTO) { return AskGate{Decide(gateApiDTO), "0", "1"}; }

}  // namespace vdr::work
