// The call-bell, reservation and member facades.
#pragma once

#include <string>
#include <vector>

#include "qellib/common/jsonx/record.h"
#include "qellib/common/result/result.h"
#include "vodaderav/service/rcc_call.h"

namespace vdr::business {

// Registering, saving and deleting wireless call bells.
class RccCallBusiness {
 public:
  std::string WorkerID;
  // On failure the service's error is logged and returned to the caller unchanged.
  Result<service::RccCall> Register(const std::string& address, const std::string& lingID,
                                    const std::string& locRemark) const;
  // Sends the whole record, so the caller must fill in every field it wants saved, the ID
  // included.
  Result<service::RccCall> Update(const service::RegisterRccReq& req) const;
  Status DeleteByID(const std::string& ID) const;
};

// One reservation as a terminal shows it ("05-01 13:45:00").
struct DestineInfoDTO {
  // Both times are in the short form of ShortDateTime() and are empty when the source text does
  // not read. Telephone is taken from the reservation's Suretel.
  std::string WorkerArchiveID, WorkerID, StartDateTime, EndDateTime, RoomID, RoomShowID, Telephone, Name, DestineID;
};

class DestineOrderBusiness {
 public:
  std::string WorkerID;
  // mode and key go to the reservation service unchanged, together with the current shop's ID.
  Result<std::vector<DestineInfoDTO>> GetDestineInfo(int mode, const std::string& key) const;
};

struct ClientInfoDTO {
  std::string ClientID, ClientName, CardTypeName;
  double CanCostMoney = 0;
  std::string Remark;
};
VDR_JSON_NAMED(ClientInfoDTO, (ClientID, "clientId"), (ClientName, "clientName"), (CardTypeName, "cardTypeName"),
               (CanCostMoney, "canCostMoney"), (Remark, "remark"))

struct ClientAnaphylaxisDTO {
  std::string ClientID, ClientName;
  double CanCostMoney = 0;
  std::string MasterPoint, CostarPonit, AdjustPoint, HealthSoups;
};
// These key texts, "costarPonit" included, are what a reply is matched against, so changing a
// spelling here changes which key is read.
VDR_JSON_NAMED(ClientAnaphylaxisDTO, (ClientID, "clientId"), (ClientName, "clientName"),
               (CanCostMoney, "canCostMoney"), (MasterPoint, "masterPoint"), (CostarPonit, "costarPonit"),
               (AdjustPoint, "adjustPoint"), (HealthSoups, "healthSoups"))

class ClientInfoBusiness {
 public:
  // Sent with both lookups as the acting worker, so set it before calling them.
  std::string WorkerID;
  // A reply that cannot be decoded gives an error, not a partial list.
  Result<std::vector<ClientInfoDTO>> GetClientInfo(int keyType, const std::string& keyId) const;
  Result<std::vector<ClientAnaphylaxisDTO>> GetClientAnaphylaxis(int keyType, const std::string& keyId) const;
};

// "MM-dd HH:mm:ss" of an RFC 3339 text in the zone it was written in; "" when unreadable.
std::string ShortDateTime(const std::string& rfc3339);

}  // namespace vdr::business
