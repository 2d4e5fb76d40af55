/*
 * Implements one set of key-value operations for several tables that differ only in name. Each
 * call first obtains a database through Handle() and then passes it, with the table description,
 * to the generic functions of the orm layer. A missing handle or a failed statement comes back as
 * an error result.
 */
#include "pkg/db/model.h"

#include "pkg/db/db.h"

namespace vdr::db {

Error NotOpen() { return Error("sql: database is closed", ErrorCode::kClosed); }

Table<Model> KeyValueTableDef(const std::string& name) {
  return Table<Model>{name, {Col("key", &Model::Key, true), Col("value", &Model::Value)}};
}

KeyValueModel::KeyValueModel(std::string table, std::shared_ptr<Database> db)
    : def_(KeyValueTableDef(table)), db_(std::move(db)) {}

// Resolved anew on each call, so an object built without a handle follows every SetDb. The
// returned shared pointer keeps the database alive until the calling operation ends.
Result<std::shared_ptr<Database>> KeyValueModel::Handle() const {
  auto d = db_ ? db_ : Db();
  if (!d) return NotOpen();
  return d;
}

Status KeyValueModel::InitDB() const {
  auto d = Handle();
  if (!d.ok()) return d.error();
  return EnsureTable(*d.value(), def_);
}

Result<Model> KeyValueModel::Get(const std::string& key) const {
  auto d = Handle();
  if (!d.ok()) return d.error();
  return FindByKey(*d.value(), def_, key);
}

Result<std::vector<Model>> KeyValueModel::GetAll() const {
  auto d = Handle();
  if (!d.ok()) return d.error();
  return Find(*d.value(), def_);
}

Status KeyValueModel::Delete(const std::string& key) const {
  auto d = Handle();
  if (!d.ok()) return d.error();
  // The db:: prefix is needed because the member Delete hides the function template of the same
  // name. The number of deleted rows is dropped, so zero counts as success.
  auto r = db::Delete(*d.value(), def_, Quote("key") + " = ?", {Value(key)});
  if (!r.ok()) return r.error();
  return {};
}

Status KeyValueModel::Save(const std::string& key, const Model& row) const {
  if (key.empty()) return Error("Key cannot be empty");
  auto d = Handle();
  if (!d.ok()) return d.error();
  Model stored = row;
  // Saving a row whose Key is "b" under "a" writes row "a" and leaves any row "b" untouched.
  stored.Key = key;  // the row lives under the key it is saved with
  return db::Save(*d.value(), def_, stored);
}

KeyValueModel DataModelTable(std::shared_ptr<Database> db) { return KeyValueModel(kDataTable, std::move(db)); }
SmartModuleOnline::SmartModuleOnline(std::shared_ptr<Database> db) : KeyValueModel(kSmartModuleOnlineTable, std::move(db)) {}
TouchSmartConfigData::TouchSmartConfigData(std::shared_ptr<Database> db)
    : KeyValueModel(kTouchSmartConfigDataTable, std::move(db)) {}
ZKSmart::ZKSmart(std::shared_ptr<Database> db) : KeyValueModel(kZKSmartTable, std::move(db)) {}
ZKSmartUser::ZKSmartUser(std::shared_ptr<Database> db) : KeyValueModel(kZKSmartUserTable, std::move(db)) {}
RoomPlan::RoomPlan(std::shared_ptr<Database> db) : KeyValueModel(kRoomPlanTable, std::move(db)) {}

}  // namespace vdr::db
