// The generic record store: one named record as one row of table DATA (key = name,
// value = JSON text), and the process-wide published copy of a record. The load that
// brings a record level with the cloud's copy is in record_sync.h.
#pragma once

#include <memory>
#include <string>

#include "pkg/db/db.h"
#include "qellib/common/concurrent/shared_slot.h"
#include "qellib/common/nodestroy/nodestroy.h"
#include "pkg/db/model.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/jsonx/record.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/result/result.h"

namespace vdr::local {

// JSON text of a record (invalid UTF-8 is replaced, as the cloud's peers do).
template <class T>
Result<std::string> EncodeRecord(const T& rec) {
  try {
    return jsonx::Dump(jsonx::Encode(rec));
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

class DataModel {
 public:
  explicit DataModel(std::string key, std::shared_ptr<db::Database> d = nullptr)
      : key_(std::move(key)), table_(db::DataModelTable(std::move(d))) {}

  const std::string& Key() const { return key_; }

  // Creates the row with `def` when the key is not stored; failures are logged.
  template <class T>
  void InitData(const T& def) const {
    auto row = table_.Get(key_);
    if (row.ok()) return;
    if (!db::IsNotFound(row.error())) {
      qellog::Errorf("读取 %s 数据错误 ：%s", key_, row.ErrorText());
      return;
    }
    std::string text;
    if (auto enc = EncodeRecord(def); enc.ok()) text = enc.value();
    else qellog::Errorf("%s 数据转换错误 ：%s", key_, enc.ErrorText());
    if (auto st = table_.Save(key_, {key_, text}); !st.ok())
      qellog::Errorf("创建 %s 数据错误 ：%s", key_, st.ErrorText());
  }

  // The stored JSON text; "record not found" when the row is missing.
  Result<std::string> GetData() const {
    auto row = table_.Get(key_);
    if (!row.ok()) return row.error();
    return row.value().Value;
  }

  template <class T>
  Status SaveData(const T& rec) const {
    auto enc = EncodeRecord(rec);
    if (!enc.ok()) return enc.error();
    return table_.Save(key_, {key_, enc.value()});
  }

  Status DeleteData() const { return table_.Delete(key_); }

 private:
  std::string key_;
  db::KeyValueModel table_;
};

// A record as loaded: the record and what went wrong (the record is usable either way).
template <class T>
struct Loaded {
  T record;
  Status status;
};

// A process-wide record: published whole, replaced whole, never changed in place; a reader
// takes the record once. Never destroyed: pool and channel threads may still read it while
// the exit handlers run.
template <class T>
using Published = NoDestroy<concurrent::SharedSlot<const T>>;

}  // namespace vdr::local
