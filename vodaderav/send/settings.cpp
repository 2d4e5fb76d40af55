/*
 * Builds a fresh settings record at each call, from the installed source if there is one,
 * otherwise from the local adapter record and the configuration file.
 */
#include "vodaderav/send/settings.h"

#include <memory>
#include <mutex>

#include "pkg/setup/setup.h"
#include "vodaderav/data/local/config.h"

namespace vdr::send {
namespace {

// Holds a replaceable function. Get hands out shared ownership, so the caller runs the function
// outside the lock, and a Set in the meantime cannot destroy it mid-call.
template <class T>
class Hook {
 public:
  void Set(std::function<T()> f) {
    std::lock_guard lock(mu_);
    f_ = f ? std::make_shared<const std::function<T()>>(std::move(f)) : nullptr;
  }
  std::shared_ptr<const std::function<T()>> Get() const {
    std::lock_guard lock(mu_);
    return f_;
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const std::function<T()>> f_;
};

Hook<SendSettings> whole_source;

}  // namespace

void SetSettingsSource(std::function<SendSettings()> source) { whole_source.Set(std::move(source)); }

SendSettings CurrentSettings() {
  if (auto whole = whole_source.Get()) return (*whole)();
  SendSettings s;
  {
    const auto usbCan = local::Config()->UsbCan;
    s.frameFormat = usbCan.FrameFormat;
    s.frameType = usbCan.FrameType;
    s.frameDelayMs = usbCan.FrameDelay;
  }
  s.enableSendQueue = setup::Config.EnableSendQueue;
  s.frameIntervalMs = setup::Config.Sync.FrameInterval;
  s.intervalMs = setup::Config.Sync.Interval;
  return s;
}

}  // namespace vdr::send
