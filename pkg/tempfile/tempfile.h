// The data-version file ./tempdata/RecListVersion.json: the checksums of the data blocks
// last pushed to the terminals, kept across restarts so that only changed blocks are
// pushed again. Compact JSON in the record's field order.
#pragma once

#include <cstdint>
#include <string>

#include "qellib/common/jsonx/record.h"
#include "qellib/common/result/result.h"

namespace vdr::tempfile {

inline constexpr const char* kRecListVersionPath = "./tempdata/RecListVersion.json";

struct RecListVersion {
  bool IsNewHashValue = false;
  int32_t VGoods = 0;
  int32_t VCard = 0;
  int32_t VRoom = 0;
  int32_t VCall = 0;
  int32_t VGoodsOther = 0;
  int64_t TeaHash = 0;
  int64_t GoodsHash = 0;
  int64_t ServeHash = 0;
  int64_t PriceTimeHash = 0;
  int64_t RoomHash = 0;
  int64_t CallHash = 0;
  int64_t CardHash = 0;
};
VDR_JSON_NAMED(RecListVersion, (IsNewHashValue, "isNewHashValue"), (VGoods, "goods"), (VCard, "card"),
               (VRoom, "room"), (VCall, "call"), (VGoodsOther, "money"), (TeaHash, "teaHash"),
               (GoodsHash, "goodsHash"), (ServeHash, "serveHash"), (PriceTimeHash, "priceTimeHash"),
               (RoomHash, "roomHash"), (CallHash, "callHash"), (CardHash, "cardHash"))

// The stored record. When the file is missing, a record with -1 in every number and the
// flag false is written and returned. A file that cannot be read or decoded is left as it
// is and its error returned.
Result<RecListVersion> GetLocalRecListVersion();
Status SaveLocalRecListVersion(const RecListVersion& rec);

// Writes `json_text` to `path`, creating the directory of the path when missing.
Status save(const std::string& path, const std::string& json_text);

}  // namespace vdr::tempfile
