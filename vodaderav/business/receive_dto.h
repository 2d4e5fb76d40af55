// The cloud's bill as the operation "账单查询" returns it, and the lists the bill facade
// makes of it for the terminals.
#pragma once

#include <string>
#include <vector>

#include "qellib/common/jsonx/record.h"
#include "vodaderav/business/base_data.h"

namespace vdr::business {

// One staff assignment on a consumed line. While nobody is assigned, workerId holds one
// of the placeholders "男", "女" or "随意" for the wanted sex.
struct ConsumeWorkerDTO {
  std::string ID, ConsumeID, ReceiveID;
  int IsNamed = 0, IsAddClock = 0, IsSelClock = 0;
  int HeadshipType = 0;
  std::string HeadShipID, HeadShipName, WorkerID, WorkerShowID, OutDatetime, BackDatetime, EnterDatetime;
};
VDR_JSON_NAMED(ConsumeWorkerDTO, (ID, "id"), (ConsumeID, "consumeId"), (ReceiveID, "receiveId"),
               (IsNamed, "isNamed"), (IsAddClock, "isAddClock"), (IsSelClock, "isSelClock"),
               (HeadshipType, "headshipType"), (HeadShipID, "headShipId"), (HeadShipName, "headShipName"),
               (WorkerID, "workerId"), (WorkerShowID, "workerShowId"), (OutDatetime, "outDatetime"),
               (BackDatetime, "backDatetime"), (EnterDatetime, "enterDatetime"))

// One service or goods line of a bill.
struct ConsumeDTO {
  std::string ID, GoodsID, GoodsName, GoodsType1ID, GoodsType1Name;
  float Price = 0, OldPrice = 0;
  double Amount = 0;
  float Sum = 0;
  std::string Remark;
  int IsPresent = 0, CanRebate = 0;
  float Rebate = 0;
  std::string StartDatetime;  // empty while the clock has not started
  std::string EndDatetime;    // empty while running or pending
  std::string EnterDatetime;
  float GatheringSum = 0, OldSum = 0;
  std::string UserID, BackConsumeID;
  float ReceiveMoney = 0, ConsumeMoney = 0;
  int IsTime = 0;
  std::string TimeMemberID;
  bool IsTeaGoods = false;
  int Type = 0, PayType = 0;
  std::string PayID;
  std::vector<ConsumeWorkerDTO> ConsumeWorkers;
  std::string ReceiveID, MinisterID, DelayID;
  double Delay = 0;       // minutes added to the clock
  double StartTimes = 0;  // minutes of one clock per unit; not above 0 without a clock
};
VDR_JSON_NAMED(ConsumeDTO, (ID, "id"), (GoodsID, "goodsId"), (GoodsName, "goodsName"),
               (GoodsType1ID, "goodsType1ID"), (GoodsType1Name, "goodsType1Name"), (Price, "price"),
               (OldPrice, "oldPrice"), (Amount, "amount"), (Sum, "sum"), (Remark, "remark"),
               (IsPresent, "isPresent"), (CanRebate, "canRebate"), (Rebate, "rebate"),
               (StartDatetime, "startDatetime"), (EndDatetime, "endDatetime"), (EnterDatetime, "enterDatetime"),
               (GatheringSum, "gatheringSum"), (OldSum, "oldSum"), (UserID, "userId"),
               (BackConsumeID, "backConsumeId"), (ReceiveMoney, "receiveMoney"), (ConsumeMoney, "consumeMoney"),
               (IsTime, "isTime"), (TimeMemberID, "timeMemberID"), (IsTeaGoods, "isTeaGoods"), (Type, "type"),
               (PayType, "payType"), (PayID, "payId"), (ConsumeWorkers, "consumeWorkers"),
               (ReceiveID, "receiveId"), (MinisterID, "ministerID"), (DelayID, "delayID"), (Delay, "delay"),
               (StartTimes, "startTimes"))

// A free item of a bill.
struct GratistConsumeDTO {
  std::string ID, GoodsID, GoodsName, GoodsType1Name;
  float Price = 0;
  double Amount = 0;
  std::string Remark, StartDatetime, EndDatetime, EnterDatetime;
};
VDR_JSON_NAMED(GratistConsumeDTO, (ID, "id"), (GoodsID, "goodsId"), (GoodsName, "goodsName"),
               (GoodsType1Name, "goodsType1Name"), (Price, "price"), (Amount, "amount"), (Remark, "remark"),
               (StartDatetime, "startDatetime"), (EndDatetime, "endDatetime"), (EnterDatetime, "enterDatetime"))

struct TeaDTO {
  std::string ID;
  int Type = 0;
  std::string GoodsID, GoodsName, GoodsType1Name;
  float Price = 0;
  double Amount = 0;
  std::string Remark, StartDatetime, EndDatetime, EnterDatetime, UserID;
};
VDR_JSON_NAMED(TeaDTO, (ID, "id"), (Type, "type"), (GoodsID, "goodsId"), (GoodsName, "goodsName"),
               (GoodsType1Name, "goodsType1Name"), (Price, "price"), (Amount, "amount"), (Remark, "remark"),
               (StartDatetime, "startDatetime"), (EndDatetime, "endDatetime"), (EnterDatetime, "enterDatetime"),
               (UserID, "userId"))

// The cloud's bill (not the open-bill request of the same name of package service).
struct ReceiveDTO {
  std::string ID, Datetime, RoomShowID, HandbrandShowID, GroupID;
  std::string MinisterID, MinisterShowID, MinisterName, Memorandum, SingelHandID;
  std::string RoomID, HandbrandID;
  int Version = 0;
  std::string ClientID, UserID, ShopID;
  std::vector<ConsumeDTO> Consumes;
  std::vector<GratistConsumeDTO> GratistConsumes;
  std::vector<TeaDTO> Teas;
  double ConsumeMoney = 0;
};
VDR_JSON_NAMED(ReceiveDTO, (ID, "id"), (Datetime, "datetime"), (RoomShowID, "roomShowId"),
               (HandbrandShowID, "handbrandShowId"), (GroupID, "groupId"), (MinisterID, "ministerId"),
               (MinisterShowID, "ministerShowId"), (MinisterName, "ministerName"), (Memorandum, "memorandum"),
               (SingelHandID, "singelHandId"), (RoomID, "roomId"), (HandbrandID, "handbrandId"),
               (Version, "version"), (ClientID, "clientId"), (UserID, "userId"), (ShopID, "shopId"),
               (Consumes, "consumes"), (GratistConsumes, "gratistConsumes"), (Teas, "teas"),
               (ConsumeMoney, "consumeMoney"))

// A room call as operation "查看房间呼叫" lists it; the callers only count them.
struct RoomCall {
  std::string Datetime;  // RFC 3339 or empty
  std::string ID;
  int IsRemoteData = 0, IsUpload = 0;
  std::string OffDatetime, RoomID, ShopOID, Type, WorkerID;
};
VDR_JSON_NAMED(RoomCall, (Datetime, "datetime"), (ID, "id"), (IsRemoteData, "isRemoteData"),
               (IsUpload, "isUpload"), (OffDatetime, "offDatetime"), (RoomID, "roomId"), (ShopOID, "shopOId"),
               (Type, "type"), (WorkerID, "workerId"))

// One consumed, free or tea line of a terminal list.
struct ConsumeInfoDTO {
  std::string GoodsID;
  float Price = 0;
  double Amount = 0;
  std::string StartDatetime, EndDatetime, HandbrandShowID, ID, ReceiveID;
};

// One row of a staff clock list.
struct WorkerClockState {
  std::string ReceiveID, ConsumeID, ConsumeWorkerID;
  std::string OnClockConsumeWorkerID;  // small-item cards: the assignment their actions address
  std::string WorkerID, WorkerShowID, Sex;
  double Amount = 0;
  std::string HandBrandShowID, GoodsID, GoodsName;
  int ShowGoodsIndex = 0, GoodsTypeIndex = 0;
  int QueueState = 0;  // 1 rota, 2 named, 3 added, 4 another worker's
  int State = 0;       // 0 ended or no clock, 1 not started, 2 waiting, 3 running, 4 over time
  int RemainingTime = 0;
  std::string StartDatetime, EndDatetime, DisPlayShowID;
};

// A consumed line kept while a clock list is built.
struct ReceiveConsumeDTO {
  std::string ReceiveID, HandbrandShowID;
  ConsumeDTO Consume;
  GoodsTsInfo GoodsInfo;
  bool IsConsumeSpiceType = false;
};

}  // namespace vdr::business
