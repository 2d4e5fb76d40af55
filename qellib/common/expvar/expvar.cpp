/*
 * Keeps one process-wide table of named variables behind a mutex and renders it as text. That
 * mutex guards the table, not the values, which are updated through their own atomics or lock.
 * Rendering copies the table first and reads the values afterwards, so the output is not a
 * snapshot of one instant.
 */
#include "qellib/common/expvar/expvar.h"

#include <map>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::expvar {
namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Var>> vars;
};

Registry& R() {
  static NoDestroy<Registry> r;  // read during exit
  return *r;
}

template <class T>
std::shared_ptr<T> NewKind(const std::string& name) {
  Registry& r = R();
  // Held across the search and the insertion, so two threads asking for one new name share a
  // single variable.
  std::lock_guard lk(r.mu);
  auto it = r.vars.find(name);
  if (it != r.vars.end()) {
    if (auto same = std::dynamic_pointer_cast<T>(it->second)) return same;
    return std::make_shared<T>();
  }
  auto v = std::make_shared<T>();
  r.vars.emplace(name, v);
  return v;
}

}  // namespace

void ResetForTest() {
  Registry& r = R();
  std::lock_guard lk(r.mu);
  // Holders of a variable keep it alive, but it is no longer rendered; asking for its name again
  // starts a new one.
  r.vars.clear();
}

std::string Int::String() const { return std::to_string(Value()); }

void Float::Add(double delta) {
  double cur = v_.load();
  // A failed exchange reloads cur, so the sum is redone on the newer value: adding 0.5 to 1 while
  // another thread stores 2 ends at 2.5.
  while (!v_.compare_exchange_weak(cur, cur + delta)) {
  }
}

std::string Float::String() const { return gofmt::FloatV(Value()); }

void Str::Set(std::string v) {
  std::lock_guard lk(mu_);
  v_ = std::move(v);
}

std::string Str::Value() const {
  std::lock_guard lk(mu_);
  return v_;
}

std::string Str::String() const { return gofmt::Quote(Value()); }

Status Publish(const std::string& name, std::shared_ptr<Var> v) {
  if (!v) return Error("expvar: nil variable " + name);
  Registry& r = R();
  std::lock_guard lk(r.mu);
  if (!r.vars.emplace(name, std::move(v)).second) return Error("Reuse of exported var name: " + name);
  return Status::Ok();
}

std::shared_ptr<Var> Get(const std::string& name) {
  Registry& r = R();
  std::lock_guard lk(r.mu);
  auto it = r.vars.find(name);
  return it == r.vars.end() ? nullptr : it->second;
}

void Do(const std::function<void(const std::string&, const Var&)>& f) {
  std::map<std::string, std::shared_ptr<Var>> copy;
  {
    Registry& r = R();
    std::lock_guard lk(r.mu);
    // Copies the pointers, not the values; each variable stays alive until f has seen it.
    copy = r.vars;
  }
  // Called outside the lock: a Func may read other variables.
  for (const auto& [name, v] : copy) f(name, *v);
}

std::string Render() {
  std::string out = "{\n";
  bool first = true;
  Do([&](const std::string& name, const Var& v) {
    if (!first) out += ",\n";
    first = false;
    out += gofmt::Quote(name) + ": " + v.String();
  });
  out += "\n}\n";
  return out;
}

std::shared_ptr<Int> NewInt(const std::string& name) { return NewKind<Int>(name); }
std::shared_ptr<Float> NewFloat(const std::string& name) { return NewKind<Float>(name); }
std::shared_ptr<Str> NewString(const std::string& name) { return NewKind<Str>(name); }

}  // namespace vdr::expvar
