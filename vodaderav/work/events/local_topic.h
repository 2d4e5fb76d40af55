// The seam to the local broker's topics for the web console: the messaging start-up binds
// the broker's publish here; until then (and in tests that bind nothing) a publication is
// dropped. The operator lines (PublishAndPrintLog) and the firmware progress go out here.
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
// Publishes through the bound publisher; nothing bound: dropped silently.
void PublishLocal(const std::string& topic, const std::string& payload);

// The console message {"type": type, "content": content} as JSON text.
std::string UsbCanMsgText(int type, const std::string& content);

}  // namespace vdr::events
