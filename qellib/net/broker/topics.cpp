#include "qellib/net/broker/topics.h"

#include <algorithm>
#include <mutex>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::broker::topics {

using message::PublishMessage;

Result<std::pair<std::string_view, std::string_view>> NextTopicLevel(std::string_view topic) {
  enum { Plain, Mwc, Swc, Sys } state = Plain;
  for (size_t i = 0; i < topic.size(); ++i) {
    char c = topic[i];
    switch (c) {
      case '/':
        if (state == Mwc)
          return Error("memtopics/nextTopicLevel: Multi-level wildcard found in topic and it's not at the last level");
        if (i == 0) return std::pair{std::string_view("+"), topic.substr(1)};
        return std::pair{topic.substr(0, i), topic.substr(i + 1)};
      case '#':
        if (i != 0) return Error("memtopics/nextTopicLevel: Wildcard character '#' must occupy entire topic level");
        state = Mwc;
        break;
      case '+':
        if (i != 0) return Error("memtopics/nextTopicLevel: Wildcard character '+' must occupy entire topic level");
        state = Swc;
        break;
      case '$':
        if (i == 0) return Error("memtopics/nextTopicLevel: Cannot publish to $ topics");
        state = Sys;
        break;
      default:
        if (state == Mwc || state == Swc)
          return Error("memtopics/nextTopicLevel: Wildcard characters '#' and '+' must occupy entire topic level");
        state = Plain;
    }
  }
  return std::pair{topic, std::string_view()};
}

namespace {

struct Snode {
  std::vector<SubscriberPtr> subs;
  std::vector<uint8_t> qos;
  std::map<std::string, std::unique_ptr<Snode>, std::less<>> children;

  void Take(uint8_t want, std::vector<SubscriberPtr>& out, std::vector<uint8_t>& outq) const {
    for (size_t k = 0; k < subs.size(); ++k) {
      if (qos[k] < want) continue;
      out.push_back(subs[k]);
      outq.push_back(qos[k]);
    }
  }

  Status Match(std::string_view rest, uint8_t want, std::vector<SubscriberPtr>& out, std::vector<uint8_t>& outq) const {
    if (rest.empty()) {
      Take(want, out, outq);
      // a/# also covers a itself.
      if (auto it = children.find("#"); it != children.end()) it->second->Take(want, out, outq);
      return Status::Ok();
    }
    auto lv = NextTopicLevel(rest);
    if (!lv.ok()) return lv.error();
    auto [level, rem] = lv.value();
    for (const auto& [k, child] : children) {
      if (k == "#") {
        child->Take(want, out, outq);
      } else if (k == "+" || k == level) {
        if (auto st = child->Match(rem, want, out, outq); !st.ok()) return st;
      }
    }
    return Status::Ok();
  }
};

struct Rnode {
  std::shared_ptr<const message::Stored<PublishMessage>> msg;
  std::map<std::string, std::unique_ptr<Rnode>, std::less<>> children;

  void All(std::vector<RetainedMsg>& out) const {
    if (msg) out.push_back(msg);
    for (const auto& [k, c] : children) c->All(out);
  }

  Status Match(std::string_view rest, std::vector<RetainedMsg>& out) const {
    if (rest.empty()) {
      if (msg) out.push_back(msg);
      return Status::Ok();
    }
    auto lv = NextTopicLevel(rest);
    if (!lv.ok()) return lv.error();
    auto [level, rem] = lv.value();
    if (level == "#") {
      All(out);
    } else if (level == "+") {
      for (const auto& [k, c] : children)
        if (auto st = c->Match(rem, out); !st.ok()) return st;
    } else if (auto it = children.find(level); it != children.end()) {
      return it->second->Match(rem, out);
    }
    return Status::Ok();
  }
};

class MemTopics : public TopicsProvider {
 public:
  Result<uint8_t> Subscribe(std::string_view filter, uint8_t qos, SubscriberPtr sub) override {
    if (qos > MaxQosAllowed) return Error(gofmt::Sprintf("Invalid QoS %d", qos));
    if (!sub) return Error("Subscriber cannot be nil");
    // Check the whole filter before any node is made.
    for (std::string_view rest = filter; !rest.empty();) {
      auto lv = NextTopicLevel(rest);
      if (!lv.ok()) return lv.error();
      rest = lv.value().second;
    }
    std::unique_lock lk(smu_);
    Snode* n = &sroot_;
    for (std::string_view rest = filter; !rest.empty();) {
      auto [level, rem] = NextTopicLevel(rest).value();
      auto& child = n->children[std::string(level)];
      if (!child) child = std::make_unique<Snode>();
      n = child.get();
      rest = rem;
    }
    auto it = std::find(n->subs.begin(), n->subs.end(), sub);
    if (it != n->subs.end()) {
      n->qos[static_cast<size_t>(it - n->subs.begin())] = qos;
    } else {
      n->subs.push_back(std::move(sub));
      n->qos.push_back(qos);
    }
    return qos;
  }

  Status Unsubscribe(std::string_view filter, const Subscriber* sub) override {
    std::unique_lock lk(smu_);
    return Remove(&sroot_, filter, sub);
  }

  Status Subscribers(std::string_view topic, uint8_t qos, std::vector<SubscriberPtr>& subs,
                     std::vector<uint8_t>& qoss) override {
    subs.clear();
    qoss.clear();
    std::shared_lock lk(smu_);
    return sroot_.Match(topic, qos, subs, qoss);
  }

  Status Retain(const PublishMessage& msg) override {
    std::string topic(msg.Topic());
    if (msg.Payload().empty()) {
      std::unique_lock lk(rmu_);
      return RRemove(&rroot_, topic);
    }
    PublishMessage copy = msg;
    auto stored = message::Store(copy);
    if (!stored.ok()) return stored.error();
    std::unique_lock lk(rmu_);
    Rnode* n = &rroot_;
    for (std::string_view rest = topic; !rest.empty();) {
      auto lv = NextTopicLevel(rest);
      if (!lv.ok()) return lv.error();
      auto& child = n->children[std::string(lv.value().first)];
      if (!child) child = std::make_unique<Rnode>();
      n = child.get();
      rest = lv.value().second;
    }
    n->msg = stored.value();
    return Status::Ok();
  }

  Status Retained(std::string_view filter, std::vector<RetainedMsg>& msgs) override {
    std::shared_lock lk(rmu_);
    return rroot_.Match(filter, msgs);
  }

  void Close() override {
    {
      std::unique_lock lk(smu_);
      sroot_ = Snode();
    }
    std::unique_lock lk(rmu_);
    rroot_ = Rnode();
  }

 private:
  static Status Remove(Snode* n, std::string_view rest, const Subscriber* sub) {
    if (rest.empty()) {
      if (sub == nullptr) {
        n->subs.clear();
        n->qos.clear();
        return Status::Ok();
      }
      for (size_t k = 0; k < n->subs.size(); ++k) {
        if (n->subs[k].get() == sub) {
          n->subs.erase(n->subs.begin() + static_cast<long>(k));
          n->qos.erase(n->qos.begin() + static_cast<long>(k));
          return Status::Ok();
        }
      }
      return Error("memtopics/remove: No topic found for subscriber");
    }
    auto lv = NextTopicLevel(rest);
    if (!lv.ok()) return lv.error();
    auto it = n->children.find(lv.value().first);
    if (it == n->children.end()) return Error("memtopics/remove: No topic found");
    if (auto st = Remove(it->second.get(), lv.value().second, sub); !st.ok()) return st;
    if (it->second->subs.empty() && it->second->children.empty()) n->children.erase(it);
    return Status::Ok();
  }

  static Status RRemove(Rnode* n, std::string_view rest) {
    if (rest.empty()) {
      n->msg.reset();
      return Status::Ok();
    }
    auto lv = NextTopicLevel(rest);
    if (!lv.ok()) return lv.error();
    auto it = n->children.find(lv.value().first);
    if (it == n->children.end()) return Error("memtopics/rremove: No topic found");
    if (auto st = RRemove(it->second.get(), lv.value().second); !st.ok()) return st;
    if (!it->second->msg && it->second->children.empty()) n->children.erase(it);
    return Status::Ok();
  }

  std::shared_mutex smu_, rmu_;
  Snode sroot_;
  Rnode rroot_;
};

}  // namespace

Result<std::shared_ptr<TopicsProvider>> NewManager(const std::string& name) {
  using Providers = std::map<std::string, std::shared_ptr<TopicsProvider>>;
  static NoDestroy<Providers> providers(Providers{{"mem", std::make_shared<MemTopics>()}});
  auto it = providers->find(name);
  if (it == providers->end()) return Error(gofmt::Sprintf("session: unknown provider %q", name));
  return it->second;
}

}  // namespace vdr::broker::topics
