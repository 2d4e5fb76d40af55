// The seam to the local broker's topics for the web console and the assistant programs:
// unless a test binds a publisher of its own, a publication is a QoS 0 publication into
// the local broker (emqtt::Server), lost while no broker runs. The operator lines
// (PublishAndPrintLog), the firmware progress and the assistant messages go out here.
#pragma once

#include <functional>
#include <string>

namespace vdr::events {

// The topic of the service's console messages {"type","content"}.
inline constexpr const char* kUsbCanMsgTopic = "usbcan/service/msg";

// (topic, payload); called in the publisher's task, may be called from several at once.
using LocalPublisher = std::function<void(const std::string& topic, const std::string& payload)>;

// Binds the publisher (nullptr unbinds). Safe while publications run.
void SetLocalPublisher(LocalPublisher publisher);
// Publishes through the bound publisher, or into the local broker.
void PublishLocal(const std::string& topic, const std::string& payload);

// The console message {"type": type, "content": content} as JSON text.
std::string UsbCanMsgText(int type, const std::string& content);

}  // namespace vdr::events
