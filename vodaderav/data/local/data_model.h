// The generic record store: one named record as one row of table DATA (key = name,
// value = JSON text), the load that brings a record level with the cloud's copy, and the
// process-wide published copy of a record.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "pkg/db/db.h"
#include "qellib/common/concurrent/shared_slot.h"
#include "qellib/common/nodestroy/nodestroy.h"
#include "pkg/db/model.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/jsonx/jsonx.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/result/result.h"
#include "vodaderav/data/local/cloud.h"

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

// How one record is brought level with the cloud's copy.
template <class T>
struct SyncRule {
  std::string path;        // the cloud copy's path
  std::string retry;       // Info, "%s" = error text
  std::string failure;     // Error, followed by the error text
  std::string rejection;   // Error, followed by the refusal text
  std::string conversion;  // Error, "%s" = result data, "%s" = error
  std::string save;        // Error, "%s" = error text
  std::function<T()> defaults;
  // The synced fields as JSON (compared), and their copy from the cloud's record.
  std::function<jsonx::OJson(const T&)> synced;
  std::function<void(const T& from, T& to)> copy;
  // Fill-ins applied to the returned record only (never saved).
  std::function<void(T&)> fill_ins;
};

inline constexpr int kCloudReads = 11;  // the first read and up to 10 more, no pause

// Reads the record's row and, with `sync`, its cloud copy, taking the synced fields from
// the cloud when they differ (and saving them). Cloud failures are logged, never
// returned. A row that does not decode is logged and replaced by the defaults (then
// synced as usual and written back), so an unreadable row never runs the bus with zeros.
template <class T>
Loaded<T> LoadRecord(const DataModel& model, bool sync, const SyncRule<T>& rule) {
  Loaded<T> out{rule.defaults(), {}};
  auto text = model.GetData();
  if (!text.ok()) {
    out.status = text.error();
    return out;
  }
  bool repaired = false;
  if (auto st = jsonx::DecodeText(text.value(), out.record); !st.ok()) {
    qellog::Errorf("%s 数据解析错误，已恢复默认值：%s", model.Key(), st.ErrorText());
    out.record = rule.defaults();
    repaired = true;
  }
  bool changed = false;
  if (sync) {
    auto cloud = GetHardwareCloud();
    Result<CloudReply> reply = cloud->Get(rule.path);
    for (int i = 1; i < kCloudReads && !reply.ok(); ++i) {
      qellog::Infof(rule.retry, reply.ErrorText());
      reply = cloud->Get(rule.path);
    }
    if (!reply.ok()) {
      qellog::Error(rule.failure + reply.ErrorText());
    } else if (!reply.value().Accepted()) {
      qellog::Error(rule.rejection + reply.value().RefusalText());
    } else {
      T remote = rule.defaults();
      const std::string data_text = jsonx::Dump(reply.value().ResultData);
      if (auto st = jsonx::DecodeText(data_text, remote); !st.ok()) {
        qellog::Errorf(rule.conversion, data_text, st.ErrorText());
      } else if (rule.synced(remote) != rule.synced(out.record)) {
        rule.copy(remote, out.record);
        changed = true;
      }
    }
  }
  if (changed || repaired) {
    if (auto st = model.SaveData(out.record); !st.ok()) qellog::Errorf(rule.save, st.ErrorText());
  }
  if (rule.fill_ins) rule.fill_ins(out.record);
  return out;
}

// A process-wide record: published whole, replaced whole, never changed in place; a reader
// takes the record once. Never destroyed: pool and channel threads may still read it while
// the exit handlers run.
template <class T>
using Published = NoDestroy<concurrent::SharedSlot<const T>>;

}  // namespace vdr::local
