// The assistant-job table QelServiceDATA: one row per job the cloud sent for the
// assistant programs on the shop's PCs, waiting (state 0) until a client handles it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pkg/db/orm.h"
#include "pkg/db/sqlite.h"
#include "qellib/common/jsonx/record.h"
#include "qellib/common/result/result.h"

namespace vdr::db {

struct QelServiceModel {
  std::string ID;
  std::string MsgType;          // "语音", "打印" or "未知"
  std::string Command;          // never filled
  std::string Value;            // the whole job as JSON
  std::string Computer;         // desk computer that is to carry the job out
  std::string ReceiveDateTime;  // "2024-05-10 14:03:09", local time
  std::string EndDateTime;      // same form; empty while waiting
  int64_t State = 0;            // 0 waiting, 1 handled
  std::string ClientName;
  std::string TopicName;        // cloud topic of the acknowledgement; may be empty
  std::string PrintID;          // sent as the acknowledgement
  int64_t IsMoneySaveCard = 0;  // never filled
  std::string CardPassword;     // never filled: no card password is stored
};
VDR_JSON_NAMED(QelServiceModel, (ID, "id"), (MsgType, "msgType"), (Command, "command"), (Value, "value"),
               (Computer, "computer"), (ReceiveDateTime, "receiveDateTime"), (EndDateTime, "endDateTime"),
               (State, "state"), (ClientName, "clientName"), (TopicName, "topicName"), (PrintID, "printID"),
               (IsMoneySaveCard, "isMoneySaveCard"), (CardPassword, "cardPassword"))

const Table<QelServiceModel>& QelServiceTableDef();
// The index on the arrival time (created with the table; harmless on an older file).
Status EnsureReceiveIndex(Database& d);

// Where the acknowledgement of a handled job goes: the cloud MQTT client's publish of
// (topic, payload). The messaging package binds it at start; until then nothing is sent.
using AckPublisher = std::function<void(const std::string& topic, const std::string& payload)>;
void SetAckPublisher(AckPublisher p);
// Runs the acknowledgement beside the caller (a detached thread by default; tests may
// run it inline).
using AckRunner = std::function<void(std::function<void()>)>;
void SetAckRunner(AckRunner r);

// The queries of the assistant-job table. Without a handle each call uses Db().
class QelServiceTable {
 public:
  explicit QelServiceTable(std::shared_ptr<Database> db = nullptr) : db_(std::move(db)) {}

  static std::string TableName() { return "QelServiceDATA"; }
  Status InitDB() const;
  // Waiting jobs of the last five minutes, by computer then arrival.
  Result<std::vector<QelServiceModel>> GetWait() const;
  Result<std::vector<QelServiceModel>> GetWaitByComputer(const std::string& computer) const;
  // The job if it is waiting and arrived in the last five minutes; empty otherwise.
  Result<std::vector<QelServiceModel>> Get(const std::string& id) const;
  // The job whatever its state and age; "record not found" when missing.
  Result<QelServiceModel> GetCheck(const std::string& id) const;
  // Jobs received between start and end (both included), of `state` unless it is -1;
  // newest first.
  Result<std::vector<QelServiceModel>> GetByDateTimeAndState(const std::string& start, const std::string& end,
                                                             int64_t state) const;
  Result<std::vector<QelServiceModel>> GetAll() const;
  Status Delete(const std::string& id) const;
  // Deletes the jobs received before the start of the calendar day `days` days back.
  Status DeleteByDay(int days) const;
  // One atomic insert-or-update under `id`; "ID cannot be empty" for an empty id.
  Status Save(const std::string& id, const QelServiceModel& row) const;
  // Marks the job handled by `client` now and, once that write succeeded and the job
  // names a topic, publishes its print id there beside the caller.
  Status Update(const std::string& id, const std::string& client) const;

 private:
  Result<std::shared_ptr<Database>> Handle() const;
  std::shared_ptr<Database> db_;
};

}  // namespace vdr::db
