// The bill facade: opens, reads and changes the cloud's bills and turns a room's bills
// into the lists the terminals show. Stateless apart from the acting staff member.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qellib/common/result/result.h"
#include "vodaderav/service/hand_brand.h"
#include "vodaderav/service/open_service.h"
#include "vodaderav/business/receive_dto.h"

namespace vdr::business {

// The last checkout of a wristband, as GetHandBrandLastUseDateTime reads it. "No time" is
// said by an empty Time, never by a date: a checkout at 00:00:30 on 1 January is a checkout.
struct LastCheckout {
  std::optional<std::string> Time;  // "MM-dd HH:mm"; none for an empty or unreadable cloud text
};

// Card kinds as the clock list tells them apart.
inline constexpr int kCardFloorManager = 1;
inline constexpr int kCardTechnician = 2;
inline constexpr int kCardSmallItem = 5;

class ReceiveBusiness {
 public:
  std::string WorkerID;  // archive id of the acting staff member; sent as the operator id

  // --- bills ---
  // keyType "RoomId", "HandBrandId" or "ReceiveId".
  Result<std::vector<ReceiveDTO>> GetReceive(const std::string& key, const std::string& keyType) const;
  // The new bill's id.
  Result<std::string> ProcessInvoiceRoom(const std::string& roomID, const std::string& handbrandID,
                                         const std::string& groupID, const std::string& destineID,
                                         const std::string& expenseCardCode) const;
  Status ChangeReceiveRoom(const std::string& roomID, const std::string& newRoomID, const std::string& receiveID,
                           const std::string& destineOrderID) const;
  Status UpdateReceiveClientInfo(const std::string& receiveID, const std::string& clientID) const;
  Result<std::string> UpdateReceivePassWord(const std::string& handbrandID, const std::string& password) const;
  // The group's id.
  Result<std::string> GroupReceiveDTO(const std::vector<std::string>& handBrandIDs,
                                      const std::vector<std::string>& receiveIDs) const;
  Status CancelGroupReceiveDTO(const std::vector<std::string>& handBrandIDs,
                               const std::vector<std::string>& receiveIDs) const;
  Status CancelReceive(const std::vector<std::string>& handBrandIDs, const std::vector<std::string>& receiveIDs) const;
  // The wristband's last use, "MM-dd HH:mm"; an unreadable or empty cloud text gives no time.
  Result<LastCheckout> GetHandBrandLastUseDateTime(const std::string& handBrandID) const;
  Result<std::vector<service::ReceiveHandBrand>> GetHandBrandData(const std::string& roomID) const;

  // --- room calls ---
  Status K7RoomCall(const std::string& roomID, const std::string& callType) const;
  Status CancelK7RoomCall(const std::string& roomID, const std::string& callType, const std::string& workerID) const;
  Result<std::vector<RoomCall>> GetK7RoomCallState(const std::string& roomID, const std::string& callType) const;

  // --- cleaning records of washrooms ---
  bool CheckRemindSchemeForRoomID(const std::string& roomID, const std::string& workerID, int type) const;
  service::ReminderReading UpdateCleanBill(const std::string& roomID, const std::string& workerID, int type) const;
  bool AddCleanBill(const std::string& roomID, const std::string& workerID, int type) const;

  // --- views of a room's bills (an empty worker or wristband id filters nothing) ---
  // Yes when the line is gone or changed (also when the cloud cannot be read).
  bool IsConsumeChanged(const std::string& receiveID, const std::string& consumeID, const std::string& goodsID,
                        const std::string& roomID) const;
  // Yes when no counted line is still without an end time; the cloud's error when the lines
  // cannot be read (not known is not "all ended": the room's all-clocks-ended flow would
  // switch the room off under a running clock).
  Result<bool> IsAllClockDown(const std::string& roomID) const;
  Result<std::vector<ConsumeInfoDTO>> GetReceiveConsumeInfo(const std::string& roomID, const std::string& workerID,
                                                            const std::string& handBrandID) const;
  Result<std::vector<service::ReceiveHandBrand>> GetReceiveHandBrandInfo(const std::string& roomID,
                                                                         const std::string& workerID,
                                                                         const std::string& handBrandID) const;
  Result<std::vector<ConsumeInfoDTO>> GetReceiveTea(const std::string& roomID, const std::string& handBrandID) const;
  Result<std::vector<ConsumeInfoDTO>> GetNotArriveReceiveTea(const std::string& roomID) const;
  // The staff clock list a card of `cardType` opens, for a room (byRoom) or a wristband.
  Result<std::vector<WorkerClockState>> GetWorkerConsumeState(const std::string& key, bool byRoom,
                                                              int cardType) const;

 private:
  std::vector<ReceiveConsumeDTO> SelectClockLines(const std::vector<ReceiveDTO>& bills, int cardType) const;
  void AddClockRows(const ReceiveConsumeDTO& line, int cardType, std::vector<WorkerClockState>& rows) const;
};

}  // namespace vdr::business
