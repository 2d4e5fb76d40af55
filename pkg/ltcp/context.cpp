#include "pkg/ltcp/context.h"

#include <vector>
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::ltcp {

struct Context::CancelState {
  std::mutex mu;
  std::atomic<bool> done{false};
  std::map<uint64_t, std::function<void()>> wakers;
  uint64_t next = 1;
  std::weak_ptr<CancelState> parent;
  uint64_t parent_handle = 0;

  uint64_t Add(std::function<void()> wake) {
    std::lock_guard lk(mu);
    if (done) {
      wake();
      return 0;
    }
    wakers.emplace(next, std::move(wake));
    return next++;
  }
  void Remove(uint64_t h) {
    if (h == 0) return;
    std::lock_guard lk(mu);
    wakers.erase(h);
  }
  void Cancel() {
    std::lock_guard lk(mu);
    if (done.exchange(true)) return;
    for (auto& [h, w] : wakers) w();  // children's states are cancelled from here too
    wakers.clear();
  }
  ~CancelState() {
    // A cancelling parent drops its wakers itself; and this may run inside the parent's
    // own waker (which holds the parent's lock) when that waker held the last reference.
    if (auto p = parent.lock(); p && !p->done) p->Remove(parent_handle);
  }
};

ContextPtr Context::Background() {
  static const NoDestroy<ContextPtr> root(new Context());  // used at exit
  return *root;
}

ContextPtr Context::WithCancel(const ContextPtr& parent, CancelFunc* cancel) {
  std::shared_ptr<Context> c(new Context());
  c->parent_ = parent;
  auto st = std::make_shared<CancelState>();
  if (parent->cancel_) {
    std::weak_ptr<CancelState> weak = st;
    st->parent = parent->cancel_;
    st->parent_handle = parent->cancel_->Add([weak] {
      if (auto s = weak.lock()) s->Cancel();
    });
  }
  c->cancel_ = st;
  if (cancel) *cancel = [st] { st->Cancel(); };
  return c;
}

ContextPtr Context::WithValue(const ContextPtr& parent, std::string key, std::any value) {
  std::shared_ptr<Context> c(new Context());
  c->parent_ = parent;
  c->key_ = std::move(key);
  c->value_ = std::move(value);
  c->cancel_ = parent->cancel_;
  return c;
}

std::any Context::Value(const std::string& key) const {
  for (const Context* c = this; c; c = c->parent_.get())
    if (c->value_.has_value() && c->key_ == key) return c->value_;
  return {};
}

bool Context::Cancelled() const { return cancel_ && cancel_->done.load(); }

uint64_t Context::OnCancel(std::function<void()> wake) const {
  if (!cancel_) return 0;  // never cancelled
  return cancel_->Add(std::move(wake));
}

void Context::RemoveOnCancel(uint64_t handle) const {
  if (cancel_) cancel_->Remove(handle);
}

}  // namespace vdr::ltcp
