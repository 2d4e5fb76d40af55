/*
 * Stores terminals and their users as JSON texts in two tables, one row per key. Saves encode
 * first, so a record that fails to encode never reaches the table.
 */
#include "vodaderav/data/local/zk_smart.h"

#include "qellib/common/jsonx/jsonx.h"
#include "vodaderav/data/local/data_model.h"

namespace vdr::local {

Status ZKSmartInfoService::Save(const ZKSmartInfo& info) const {
  auto text = EncodeRecord(info);
  if (!text.ok()) return text.error();
  return table_.Save(info.SN, {info.SN, text.value()});
}

Result<ZKSmartInfo> ZKSmartInfoService::GetBySN(const std::string& sn) const {
  auto row = table_.Get(sn);
  if (!row.ok()) return row.error();
  ZKSmartInfo info;
  // A row that exists but doesn't decode is an error here, whereas GetAll passes over such rows.
  if (auto st = jsonx::DecodeText(row.value().Value, info); !st.ok()) return st.error();
  return info;
}

Status ZKSmartUserService::Save(const ZKSmartUser& user) const {
  auto text = EncodeRecord(user);
  if (!text.ok()) return text.error();
  return table_.Save(user.Key(), {user.Key(), text.value()});
}

Result<std::vector<ZKSmartUser>> ZKSmartUserService::GetAll() const {
  auto rows = table_.GetAll();
  if (!rows.ok()) return rows.error();
  std::vector<ZKSmartUser> users;
  for (const auto& row : rows.value()) {
    // Fresh for each row, so fields missing from one text can't keep the previous user's values.
    ZKSmartUser u;
    if (jsonx::DecodeText(row.Value, u).ok()) users.push_back(std::move(u));
  }
  return users;
}

}  // namespace vdr::local
