// The key-value layout six tables share: a text key and one JSON document per row.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pkg/db/orm.h"
#include "pkg/db/sqlite.h"
#include "qellib/common/jsonx/record.h"
#include "qellib/common/result/result.h"

namespace vdr::db {

// One row: `key` text primary key, `value` the record as JSON text.
struct Model {
  std::string Key;
  std::string Value;
};
VDR_JSON_NAMED(Model, (Key, "key"), (Value, "value"))

// The table description of a key-value table called `name`.
Table<Model> KeyValueTableDef(const std::string& name);

// The operations of one key-value table. Without a handle each call uses Db().
class KeyValueModel {
 public:
  explicit KeyValueModel(std::string table, std::shared_ptr<Database> db = nullptr);

  const std::string& TableName() const { return def_.name; }
  // Creates the table when it does not exist.
  Status InitDB() const;
  // The row of `key`; "record not found" when there is none.
  Result<Model> Get(const std::string& key) const;
  // Every row, in the engine's order.
  Result<std::vector<Model>> GetAll() const;
  // Deletes the row of `key` (a missing key is no error).
  Status Delete(const std::string& key) const;
  // Stores `row` under `key`: one atomic insert-or-update. An empty key fails with
  // "Key cannot be empty" and writes nothing.
  Status Save(const std::string& key, const Model& row) const;

 private:
  Result<std::shared_ptr<Database>> Handle() const;
  Table<Model> def_;
  std::shared_ptr<Database> db_;
};

// Row types of the key-value tables, each answering its own table.
KeyValueModel DataModelTable(std::shared_ptr<Database> db = nullptr);  // DATA
struct SmartModuleOnline : KeyValueModel {
  explicit SmartModuleOnline(std::shared_ptr<Database> db = nullptr);
};
struct TouchSmartConfigData : KeyValueModel {
  explicit TouchSmartConfigData(std::shared_ptr<Database> db = nullptr);
};
struct ZKSmart : KeyValueModel {
  explicit ZKSmart(std::shared_ptr<Database> db = nullptr);
};
struct ZKSmartUser : KeyValueModel {
  explicit ZKSmartUser(std::shared_ptr<Database> db = nullptr);
};
struct RoomPlan : KeyValueModel {
  explicit RoomPlan(std::shared_ptr<Database> db = nullptr);
};

// The error of an operation called before the database was opened.
Error NotOpen();

}  // namespace vdr::db
