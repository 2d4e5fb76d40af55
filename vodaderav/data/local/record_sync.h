// The load that brings a stored record level with the cloud's copy of it.
#pragma once

#include <functional>
#include <string>

#include "qellib/common/jsonx/jsonx.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/data/local/cloud.h"
#include "vodaderav/data/local/data_model.h"

namespace vdr::local {

// How one record is brought level with the cloud's copy.
template <class T>
struct SyncRule {
  std::string path;        // the cloud copy's path
  std::string retry;       // Info, once per load, "%s" = error text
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

// Reads the record's row and, with `sync`, its cloud copy, taking the synced fields from
// the cloud when they differ (and saving them). Cloud failures are logged, never
// returned. A row that does not decode is logged and replaced by the defaults (then
// synced as usual and written back), so an unreadable row never runs the bus with zeros.
// Both the stored row and the cloud copy are decoded over the defaults: a key either one
// omits keeps its default rather than zero (a frame delay of 5 ms, not 0, on the bus).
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
    Result<CloudReply> reply = ReadCloudCopy(*GetHardwareCloud(), rule.path, rule.retry);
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

}  // namespace vdr::local
