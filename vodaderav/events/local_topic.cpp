#include "vodaderav/events/local_topic.h"

#include <memory>

#include "qellib/common/concurrent/shared_slot.h"
#include "qellib/common/jsonx/jsonx.h"
#include "qellib/common/nodestroy/nodestroy.h"
#include "qellib/net/emqtt/emqtt.h"

namespace vdr::events {
namespace {

// Never destroyed: pool tasks may still publish while the process runs its exit handlers.
concurrent::SharedSlot<const LocalPublisher>& PublisherSlot() {
  static NoDestroy<concurrent::SharedSlot<const LocalPublisher>> slot;
  return *slot;
}

}  // namespace

void SetLocalPublisher(LocalPublisher publisher) {
  PublisherSlot().store(publisher ? std::make_shared<const LocalPublisher>(std::move(publisher)) : nullptr);
}

void PublishLocal(const std::string& topic, const std::string& payload) {
  if (auto p = PublisherSlot().load()) (*p)(topic, payload);
  else (void)emqtt::Server().Publish(topic, payload);  // nothing while no broker runs
}

std::string UsbCanMsgText(int type, const std::string& content) {
  jsonx::OJson j;
  j["type"] = type;
  j["content"] = content;
  return jsonx::Dump(j);
}

}  // namespace vdr::events
