/*
 * Stores jobs, selects those still waiting and sends an acknowledgement once a job is marked
 * handled. A job waits while its state is 0 and its arrival time lies within the last five
 * minutes. Update reads the row, marks it with state 1, the client and the end time, saves it and
 * then gives topic and print id to RunAck. RunAck uses the publisher and runner installed through
 * the two setters, which share g_ack_mu.
 */
#include "pkg/db/qel_service.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "pkg/db/db.h"
#include "pkg/db/model.h"
#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"

namespace vdr::db {
namespace {

std::mutex g_ack_mu;
AckPublisher g_publisher;
AckRunner g_runner;

constexpr auto kWaitWindow = std::chrono::minutes(5);
// Plain arrays: queries may still run from pool tasks while the process exits.
constexpr const char kOrderWaiting[] = "\"computer\" ASC, \"receiveDateTime\" ASC";
constexpr const char kOrderNewest[] = "\"receiveDateTime\" DESC";
// The one parameter takes a WaitSince() value, and its place in the full condition fixes the
// argument order: GetWaitByComputer passes the time first, Get passes the id first.
constexpr const char kWaiting[] = "\"state\" = 0 AND \"receiveDateTime\" > ?";

// At 14:03:09 the limit is 13:58:09. The comparison is strict, so a job that arrived at 13:58:09
// is out and one from 13:58:10 is in.
std::string WaitSince() { return TimeText(clock::Now() - kWaitWindow); }

void RunAck(const std::string& topic, const std::string& payload) {
  AckPublisher pub;
  AckRunner run;
  {
    // Both functions are copied under the lock and called after it is released, so a slow
    // publisher does not block the setters and a callback may itself call them.
    std::lock_guard lk(g_ack_mu);
    pub = g_publisher;
    run = g_runner;
  }
  // Captures by value because the task can outlive this call. It catches everything, since an
  // exception leaving a detached thread would end the process.
  auto task = [pub, topic, payload] {
    try {
      if (pub) pub(topic, payload);
      else qellog::Info("EMQTT 未连接上服务器");
    } catch (const std::exception& e) {
      qellog::Errorf("发布小岚辅助回执发生错误：%s", e.what());
    } catch (...) {
      qellog::Error("发布小岚辅助回执发生错误：unknown");
    }
  };
  if (run) run(task);
  else std::thread(task).detach();
}

}  // namespace

void SetAckPublisher(AckPublisher p) {
  std::lock_guard lk(g_ack_mu);
  g_publisher = std::move(p);
}

// Affects later acknowledgements only; one already handed over stays with the runner or thread
// that took it.
void SetAckRunner(AckRunner r) {
  std::lock_guard lk(g_ack_mu);
  g_runner = std::move(r);
}

// Built once, on first use. This list drives the SELECT columns, the reading of rows, the inserts
// and the migration, so a new member is neither stored nor loaded until it has an entry here.
const Table<QelServiceModel>& QelServiceTableDef() {
  using M = QelServiceModel;
  static const Table<M> t{kQelServiceTable,
                          {Col("id", &M::ID, true), Col("msgType", &M::MsgType), Col("command", &M::Command),
                           Col("value", &M::Value), Col("computer", &M::Computer),
                           Col("receiveDateTime", &M::ReceiveDateTime), Col("endDateTime", &M::EndDateTime),
                           Col("state", &M::State), Col("clientName", &M::ClientName),
                           Col("topicName", &M::TopicName), Col("printID", &M::PrintID),
                           Col("isMoneySaveCard", &M::IsMoneySaveCard), Col("cardPassword", &M::CardPassword)}};
  return t;
}

Result<std::shared_ptr<Database>> QelServiceTable::Handle() const {
  auto d = db_ ? db_ : Db();
  if (!d) return NotOpen();
  return d;
}

Status QelServiceTable::InitDB() const {
  auto d = Handle();
  if (!d.ok()) return d.error();
  if (auto st = EnsureTable(*d.value(), QelServiceTableDef()); !st.ok()) return st;
  // An older table may still lack the column; the migration adds both.
  (void)EnsureReceiveIndex(*d.value());
  return {};
}

// Can be repeated at will thanks to IF NOT EXISTS. InitDB ignores a failure here, whereas
// MigrateQelService returns it.
Status EnsureReceiveIndex(Database& d) {
  // The waiting and period queries read a few rows of a long history by arrival time.
  auto r = d.Exec("CREATE INDEX IF NOT EXISTS \"idx_QelServiceDATA_receiveDateTime\" ON \"QelServiceDATA\" "
                  "(\"receiveDateTime\")");
  if (!r.ok()) return r.error();
  return {};
}

Result<std::vector<QelServiceModel>> QelServiceTable::GetWait() const {
  auto d = Handle();
  if (!d.ok()) return d.error();
  return Find(*d.value(), QelServiceTableDef(), kWaiting, {Value(WaitSince())}, kOrderWaiting);
}

Result<std::vector<QelServiceModel>> QelServiceTable::GetWaitByComputer(const std::string& computer) const {
  auto d = Handle();
  if (!d.ok()) return d.error();
  return Find(*d.value(), QelServiceTableDef(), std::string(kWaiting) + " AND \"computer\" = ?", {Value(WaitSince()), Value(computer)},
              kOrderWaiting);
}

// A job that is handled or older than the window gives an empty list, not an error. GetCheck finds
// it regardless of state and age.
Result<std::vector<QelServiceModel>> QelServiceTable::Get(const std::string& id) const {
  auto d = Handle();
  if (!d.ok()) return d.error();
  return Find(*d.value(), QelServiceTableDef(), std::string("\"id\" = ? AND ") + kWaiting, {Value(id), Value(WaitSince())});
}

Result<QelServiceModel> QelServiceTable::GetCheck(const std::string& id) const {
  auto d = Handle();
  if (!d.ok()) return d.error();
  return FindByKey(*d.value(), QelServiceTableDef(), id);
}

Result<std::vector<QelServiceModel>> QelServiceTable::GetByDateTimeAndState(const std::string& start,
                                                                            const std::string& end,
                                                                            int64_t state) const {
  auto d = Handle();
  if (!d.ok()) return d.error();
  // Both bounds are inclusive and compared as text. An end of "2024-05-10" leaves out "2024-05-10
  // 08:00:00", because the longer text sorts after it.
  std::string where = "\"receiveDateTime\" >= ? AND \"receiveDateTime\" <= ?";
  Values args{Value(start), Value(end)};
  // A state of -1 means any state.
  if (state != -1) {
    where += " AND \"state\" = ?";
    args.emplace_back(state);
  }
  return Find(*d.value(), QelServiceTableDef(), where, args, kOrderNewest);
}

Result<std::vector<QelServiceModel>> QelServiceTable::GetAll() const {
  auto d = Handle();
  if (!d.ok()) return d.error();
  return Find(*d.value(), QelServiceTableDef(), "", {}, kOrderNewest);
}

Status QelServiceTable::Delete(const std::string& id) const {
  auto d = Handle();
  if (!d.ok()) return d.error();
  auto r = db::Delete(*d.value(), QelServiceTableDef(), "\"id\" = ?", {Value(id)});
  if (!r.ok()) return r.error();
  return {};
}

Status QelServiceTable::DeleteByDay(int days) const {
  auto d = Handle();
  if (!d.ok()) return d.error();
  // With days = 7 on 2024-05-10 the limit is "2024-05-03". A row of "2024-05-03 00:00:00" sorts
  // after that and stays; rows from 2024-05-02 and earlier go, as do those with an empty time.
  const std::string day = DateText(clock::Now() - std::chrono::hours(24) * days);
  auto r = db::Delete(*d.value(), QelServiceTableDef(), "\"receiveDateTime\" < ?", {Value(day)});
  if (!r.ok()) return r.error();
  return {};
}

Status QelServiceTable::Save(const std::string& id, const QelServiceModel& row) const {
  if (id.empty()) return Error("ID cannot be empty");
  auto d = Handle();
  if (!d.ok()) return d.error();
  QelServiceModel stored = row;
  stored.ID = id;
  return db::Save(*d.value(), QelServiceTableDef(), stored);
}

Status QelServiceTable::Update(const std::string& id, const std::string& client) const {
  if (id.empty()) return Error("ID cannot be empty");
  auto found = GetCheck(id);
  if (!found.ok()) return found.error();
  // Starts from the stored row because Save writes every column; a fresh record would blank the
  // fields not set here.
  QelServiceModel row = std::move(found.value());
  row.ClientName = client;
  row.State = 1;
  row.EndDateTime = TimeText(clock::Now());
  Status st = Save(id, row);
  // The cloud hears "handled" only once the row says so.
  if (st.ok() && !row.TopicName.empty()) RunAck(row.TopicName, row.PrintID);
  // Reports the save alone: a publishing error is only logged, and the row stays handled.
  return st;
}

}  // namespace vdr::db
