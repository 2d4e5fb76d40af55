#include "qellib/common/clock/scope.h"

namespace vdr::clock {

std::shared_ptr<Scope> Scope::Root() { return std::shared_ptr<Scope>(new Scope()); }

std::shared_ptr<Scope> Scope::Child() {
  auto c = std::shared_ptr<Scope>(new Scope());
  c->parent_ = shared_from_this();
  std::weak_ptr<Scope> weak = c;
  c->parent_handle_ = OnCancel([weak] {
    if (auto s = weak.lock()) s->Cancel();
  });
  return c;
}

Scope::~Scope() {
  // A cancelling parent drops its wakes itself; and this may run inside the parent's own
  // wake (which holds the parent's lock) when that wake held the last reference.
  if (parent_ && !parent_->Cancelled()) parent_->RemoveOnCancel(parent_handle_);
}

void Scope::Cancel() {
  {
    std::lock_guard lk(mu_);
    if (cancelled_.exchange(true)) return;
    for (auto& [h, wake] : wakes_) wake();  // children are cancelled from here too
    wakes_.clear();
  }
  cv_.notify_all();
}

uint64_t Scope::OnCancel(std::function<void()> wake) {
  std::lock_guard lk(mu_);
  if (cancelled_.load()) {
    wake();
    return 0;
  }
  wakes_.emplace(next_wake_, std::move(wake));
  return next_wake_++;
}

void Scope::RemoveOnCancel(uint64_t handle) {
  if (handle == 0) return;
  std::lock_guard lk(mu_);
  wakes_.erase(handle);
}

}  // namespace vdr::clock
