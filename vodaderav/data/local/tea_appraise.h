// The record "tea-appraise": which tea items are sold out. No cloud copy; read from the
// row when needed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vodaderav/data/local/data_model.h"
#include "vodaderav/data/local/instant.h"

namespace vdr::local {

inline constexpr const char* kTeaAppraiseKey = "tea-appraise";

struct TeaAppraiseItem {
  int64_t DetailIndex = 0;
  bool IsSoldout = false;
};
VDR_JSON_NAMED(TeaAppraiseItem, (DetailIndex, "detail_index"), (IsSoldout, "is_soldout"))

struct TeaAppraise {
  int64_t CategoryIndex = 0;
  std::vector<TeaAppraiseItem> Data;
};
VDR_JSON_NAMED(TeaAppraise, (CategoryIndex, "category_index"), (Data, "data"))

struct TeaAppraiseList {
  std::vector<TeaAppraise> Value;  // written as [] when empty
  Instant UpdateTime;
};
VDR_JSON_NAMED(TeaAppraiseList, (Value, "value"), (UpdateTime, "update_time"))

class TeaAppraiseService : public DataModel {
 public:
  explicit TeaAppraiseService(std::shared_ptr<db::Database> d = nullptr) : DataModel(kTeaAppraiseKey, std::move(d)) {}
  Result<TeaAppraiseList> Get() const;
  // Replaces the list and stamps the time of the save.
  Status Save(const std::vector<TeaAppraise>& list) const;
};

}  // namespace vdr::local
