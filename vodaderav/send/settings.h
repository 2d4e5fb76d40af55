// The settings read at every send, never cached: the adapter settings of the local record
// "usbcan-config" (frame format, frame type, frame pause) and, from the configuration file,
// whether messages are queued and the pause between the commands of one reply.
#pragma once

#include <cstdint>
#include <functional>

namespace vdr::send {

// usbCan.frameFormat, usbCan.frameType, usbCan.frameDelay of "usbcan-config".
struct AdapterSettings {
  uint8_t frameFormat = 0;   // → RemoteFlag of every frame
  uint8_t frameType = 0;     // → ExternFlag of every frame
  int64_t frameDelayMs = 5;  // pause after each frame, written directly or by a transmitter
};

struct SendSettings : AdapterSettings {
  bool enableSendQueue = true;    // EnableSendQueue
  int64_t frameIntervalMs = 100;  // Sync.FrameInterval
  int64_t intervalMs = 300;       // Sync.Interval: between the messages of a base-data push
};

// The settings of this moment: the adapter settings of the process-wide "usbcan-config"
// record (its defaults before start-up loaded it) and the configuration file's
// EnableSendQueue, Sync.FrameInterval and Sync.Interval. Both the direct writes and the
// channel transmitters read them for every frame.
SendSettings CurrentSettings();

// Replaces the whole lookup (tests); nullptr restores it.
void SetSettingsSource(std::function<SendSettings()> source);

}  // namespace vdr::send
