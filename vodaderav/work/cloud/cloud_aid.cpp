// The assistant-job topic's handler: jobs passed on to the assistant programs.
#include "pkg/db/qel_service.h"
#include "pkg/setup/setup.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/jsonx/bounded.h"
#include "qellib/common/jsonx/jsonx.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/utils/utils.h"
#include "qellib/net/qeltcp/qeltcp.h"
#include "vodaderav/work/cloud/cloud_topics.h"
#include "vodaderav/work/localmsg/localmsg.h"

namespace vdr::work {
namespace {

constexpr int64_t kReminderCommand = 17;

// Through the local broker with a stored copy; "小岚辅助消息存入sqllite有错误产生：%s" when
// the copy (or its id) cannot be made, and then nothing is published (false).
bool PassOnStored(qeltcp::QelServiceData job) {
  auto id = utils::NewUUID();
  if (!id.ok()) {
    qellog::Infof("小岚辅助消息存入sqllite有错误产生：%s", id.error().text);
    return false;
  }
  job.GuID = id.value();
  db::QelServiceModel row;
  row.ID = job.GuID;
  row.MsgType = QelServiceKind(job.Command);
  row.Computer = job.Computer;
  row.TopicName = job.TopicName;
  row.PrintID = job.PrintID;
  row.Value = jsonx::Dump(jsonx::Encode(job));
  row.ReceiveDateTime = localmsg::ReceiveTimeNow();
  row.State = 0;
  if (auto st = db::QelServiceTable().Save(row.ID, row); !st.ok()) {
    qellog::Infof("小岚辅助消息存入sqllite有错误产生：%s", st.ErrorText());
    return false;
  }
  localmsg::PublishQelServiceMsg(row);
  return true;
}

}  // namespace

std::string QelServiceKind(int64_t command) {
  switch (command) {
    case 1: case 3: case 4: case 5: case 12: case 18: case 19: case 20: case 21: case 22: case 25: case 26: case 27:
      return "语音";
    case 2: case 8: case 14: case 15: case 24: case 29: case 30:
      return "打印";
    default:
      return "未知";
  }
}

void handlerSmartRemindData(const emqtt::Message& msg) {
  qeltcp::QelServiceData job;
  // A job nested past the bound is refused before its tree is built.
  auto parsed = jsonx::ParseBounded(msg.Payload);
  const Status st = parsed.ok() ? jsonx::Decode(parsed.value(), job) : Status(parsed.error());
  if (!st.ok()) {
    qellog::Infof("解析EMQTT通道[%s] 信息错误:%s", msg.Topic, st.ErrorText());
    return;
  }
  // Reminders are for the room terminals: never stored or passed on.
  if (job.Command == kReminderCommand) return handleReminder(job.Content);
  if (setup::Config.NewTCP) {
    if (!PassOnStored(job)) return;  // no receipt line for a job that was not taken
  } else {
    qeltcp::SendServiceData({job});
  }
  qellog::Infof("收到EMQTT通道[%s] 小岚辅助信息:%s", msg.Topic, job.Content);
}

}  // namespace vdr::work
