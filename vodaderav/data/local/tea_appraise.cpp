/*
 * Reads and replaces the stored sold-out record as one JSON text.
 */
#include "qellib/common/jsonx/jsonx.h"
#include "vodaderav/data/local/tea_appraise.h"

namespace vdr::local {

Result<TeaAppraiseList> TeaAppraiseService::Get() const {
  auto text = GetData();
  if (!text.ok()) return text.error();
  TeaAppraiseList list;
  if (auto st = jsonx::DecodeText(text.value(), list); !st.ok()) return st.error();
  return list;
}

Status TeaAppraiseService::Save(const std::vector<TeaAppraise>& list) const {
  auto current = Get();
  // A record that can't be read or decoded stops the save here, so the stored one is not
  // overwritten.
  if (!current.ok()) return current.error();
  TeaAppraiseList next = std::move(current.value());
  next.Value = list;
  next.UpdateTime = Instant::Now();
  return SaveData(next);
}

}  // namespace vdr::local
