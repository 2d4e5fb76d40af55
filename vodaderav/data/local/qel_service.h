// The assistant-job queries the REST API offers the assistant programs and the console.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pkg/db/qel_service.h"

namespace vdr::local {

using QelServiceModel = db::QelServiceModel;
using QelRows = Result<std::vector<QelServiceModel>>;

class QelService {
 public:
  explicit QelService(std::shared_ptr<db::Database> d = nullptr) : table_(std::move(d)) {}
  Status Save(const QelServiceModel& row) const { return table_.Save(row.ID, row); }
  Status DeleteByDay(int days) const { return table_.DeleteByDay(days); }
  QelRows GetAll() const { return table_.GetAll(); }
  // The job if it is waiting and arrived within five minutes, else an empty list.
  QelRows GetMsgByID(const std::string& id) const { return table_.Get(id); }
  QelRows GetMsgByDateTimeAndState(const std::string& start, const std::string& end, int64_t state) const {
    return table_.GetByDateTimeAndState(start, end, state);
  }
  QelRows GetMsgByWait() const { return table_.GetWait(); }
  QelRows GetMsgWaitByComputer(const std::string& computer) const { return table_.GetWaitByComputer(computer); }
  // Marks the job handled and acknowledges it.
  Status UpdateByID(const std::string& id, const std::string& client) const { return table_.Update(id, client); }

 private:
  db::QelServiceTable table_;
};

}  // namespace vdr::local
