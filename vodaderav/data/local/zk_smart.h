// What the attendance terminals told the service: each terminal's registration under its
// serial number, and each of its users under serial number followed by PIN.
//
// The user key has no separator, as stored files already have it: serial "A1" with PIN
// "23" and serial "A12" with PIN "3" share the key "A123", the later user replacing the
// earlier one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pkg/db/db.h"
#include "pkg/db/model.h"
#include "vodaderav/data/local/instant.h"

namespace vdr::local {

struct ZKSmartInfo {
  std::string SN;
  std::string Options;
  std::string Language;
  std::string Pushver;
  std::string PushOptionsFlag;
  Instant LastDateTime;
};
VDR_JSON_NAMED(ZKSmartInfo, (SN, "sn"), (Options, "options"), (Language, "language"), (Pushver, "pushver"),
               (PushOptionsFlag, "pushOptionsFlag"), (LastDateTime, "lastDateTime"))

struct ZKSmartUser {
  std::string SN;
  std::string PIN;
  std::string Name;
  std::string Pri;

  std::string Key() const { return SN + PIN; }
};
VDR_JSON_NAMED(ZKSmartUser, (SN, "sn"), (PIN, "pin"), (Name, "name"), (Pri, "pri"))

class ZKSmartInfoService {
 public:
  explicit ZKSmartInfoService(std::shared_ptr<db::Database> d = nullptr) : table_(std::move(d)) {}
  Status Save(const ZKSmartInfo& info) const;
  // "record not found" for a terminal never registered.
  Result<ZKSmartInfo> GetBySN(const std::string& sn) const;

 private:
  db::ZKSmart table_;
};

class ZKSmartUserService {
 public:
  explicit ZKSmartUserService(std::shared_ptr<db::Database> d = nullptr) : table_(std::move(d)) {}
  Status Save(const ZKSmartUser& user) const;
  // Every user that decodes, in the table's order.
  Result<std::vector<ZKSmartUser>> GetAll() const;

 private:
  db::ZKSmartUser table_;
};

}  // namespace vdr::local
