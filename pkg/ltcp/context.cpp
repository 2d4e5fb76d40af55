/*
 * Builds context chains by linking each new node to its parent, which the child keeps alive.
 * Values are found by walking up the chain, while cancellation goes through a scope that each node
 * keeps directly.
 */
#include "pkg/ltcp/context.h"

#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::ltcp {

ContextPtr Context::Background() {
  static const NoDestroy<ContextPtr> root(new Context());  // used at exit
  return *root;
}

ContextPtr Context::WithCancel(const ContextPtr& parent, CancelFunc* cancel) {
  std::shared_ptr<Context> c(new Context());
  c->parent_ = parent;
  // A parent without a scope can't be cancelled, so the new node starts a scope tree of its own.
  auto st = parent->cancel_ ? parent->cancel_->Child() : clock::Scope::Root();
  c->cancel_ = st;
  // The operation holds the scope itself, so it still works after the context is gone.
  if (cancel) *cancel = [st] { st->Cancel(); };
  return c;
}

ContextPtr Context::WithValue(const ContextPtr& parent, std::string key, std::any value) {
  std::shared_ptr<Context> c(new Context());
  c->parent_ = parent;
  c->key_ = std::move(key);
  c->value_ = std::move(value);
  // Shares the parent's scope, so both are cancelled together.
  c->cancel_ = parent->cancel_;
  return c;
}

std::any Context::Value(const std::string& key) const {
  for (const Context* c = this; c; c = c->parent_.get())
    if (c->value_.has_value() && c->key_ == key) return c->value_;
  return {};
}

bool Context::Cancelled() const { return cancel_ && cancel_->Cancelled(); }

clock::Scope& Context::Done() const {
  static const NoDestroy<std::shared_ptr<clock::Scope>> never(clock::Scope::Root());  // used at exit
  return cancel_ ? *cancel_ : **never;
}

uint64_t Context::OnCancel(std::function<void()> wake) const {
  // Nothing is registered; RemoveOnCancel likewise does nothing without a scope.
  if (!cancel_) return 0;  // never cancelled
  return cancel_->OnCancel(std::move(wake));
}

void Context::RemoveOnCancel(uint64_t handle) const {
  if (cancel_) cancel_->RemoveOnCancel(handle);
}

}  // namespace vdr::ltcp
