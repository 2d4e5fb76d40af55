// Sound files and sound set-ups.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qellib/common/jsonx/record.h"
#include "vodaderav/service/client.h"

namespace vdr::service {

// One sound file entry. Its AutoID is text, while the one in SoundSetUp is a number, so comparing
// the two needs a conversion.
struct Sound {
  std::string AutoID;
  std::string Name;
  std::string SoundName;
  std::string ShopID;
  std::string ComputerName;
  int64_t Available = 0;
};
// These keys end in a lower-case d, as in shopId, unlike the shopID of the floor and terminal
// records.
VDR_JSON_NAMED(Sound, (AutoID, "autoId"), (Name, "name"), (SoundName, "soundName"), (ShopID, "shopId"),
               (ComputerName, "computerName"), (Available, "available"))

struct SoundSetUp {
  int64_t AutoID = 0;
  std::string Type;
  // Kept as the single text received; nothing here splits it.
  std::string Sounds;
  std::string ShopID;
  int64_t Time = 0;
  int64_t PalyType = 0;
  std::string Remark;
};
// The spelling palyType is part of the wire format, so correcting the member name must leave this
// key alone.
VDR_JSON_NAMED(SoundSetUp, (AutoID, "autoId"), (Type, "type"), (Sounds, "sounds"), (ShopID, "shopId"),
               (Time, "time"), (PalyType, "palyType"), (Remark, "remark"))

struct SoundService : ShopClient {
  Result<std::vector<Sound>> GetAllSoundByShop(const std::string& shopID) const;
  Result<std::vector<SoundSetUp>> GetAllSoundSetUpByShop(const std::string& shopID) const;
};

}  // namespace vdr::service
