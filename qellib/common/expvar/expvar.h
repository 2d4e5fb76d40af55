// The process's published variables: named counters and values that the web console
// serves as one JSON object (GET "/debug/vars").
//
// Variables are registered once under a unique name and updated atomically from any
// thread; Render() writes every variable, sorted by name, as
//   {
//   "name": value,
//   ...
//   }
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "qellib/common/result/result.h"

namespace vdr::expvar {

// A published value; String() is its JSON text.
class Var {
 public:
  virtual ~Var() = default;
  virtual std::string String() const = 0;
};

class Int : public Var {
 public:
  void Add(int64_t delta) { v_.fetch_add(delta); }
  void Set(int64_t v) { v_.store(v); }
  int64_t Value() const { return v_.load(); }
  std::string String() const override;

 private:
  std::atomic<int64_t> v_{0};
};

class Float : public Var {
 public:
  void Add(double delta);
  void Set(double v) { v_.store(v); }
  double Value() const { return v_.load(); }
  // Go's shortest rendering ("0", "0.25", "1e+21").
  std::string String() const override;

 private:
  std::atomic<double> v_{0};
};

class Str : public Var {
 public:
  void Set(std::string v);
  std::string Value() const;
  // The value as a JSON string.
  std::string String() const override;

 private:
  mutable std::mutex mu_;
  std::string v_;
};

// A value computed each time it is read; the function returns JSON text.
class Func : public Var {
 public:
  explicit Func(std::function<std::string()> f) : f_(std::move(f)) {}
  std::string String() const override { return f_(); }

 private:
  std::function<std::string()> f_;
};

// Registers `v` under `name`; a name already in use is refused.
Status Publish(const std::string& name, std::shared_ptr<Var> v);
// The variable under `name`, or nullptr.
std::shared_ptr<Var> Get(const std::string& name);
// Calls f for every variable in name order.
void Do(const std::function<void(const std::string& name, const Var& v)>& f);
// Every variable as one JSON object (see above), ending in a line break.
std::string Render();

// Publish a new variable of the kind under `name`. When the name already holds a variable
// of that kind it is returned, so a package may ask for its counters more than once; a
// name taken by another kind gives an unpublished variable.
std::shared_ptr<Int> NewInt(const std::string& name);
std::shared_ptr<Float> NewFloat(const std::string& name);
std::shared_ptr<Str> NewString(const std::string& name);

// Test hook: forgets every variable, as in a fresh process.
void ResetForTest();

}  // namespace vdr::expvar
