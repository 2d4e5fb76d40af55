#include "qellib/net/broker/topics.h"

#include <algorithm>
#include <list>
#include <utility>
#include <mutex>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/nodestroy/nodestroy.h"
#include "qellib/net/hostshare/ledger.h"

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

size_t TopicLevels(std::string_view topic) {
  if (topic.empty()) return 0;
  size_t n = static_cast<size_t>(std::count(topic.begin(), topic.end(), '/')) + 1;
  return topic.back() == '/' ? n - 1 : n;
}

namespace {

// Every walk below runs in a loop over an explicit stack, never one call per level: a
// filter or topic of 65,535 bytes of "/" has 32,768 levels.

// Checks every level of a filter or topic before a walk changes anything.
Status CheckLevels(std::string_view rest) {
  while (!rest.empty()) {
    auto lv = NextTopicLevel(rest);
    if (!lv.ok()) return lv.error();
    rest = lv.value().second;
  }
  return Status::Ok();
}

// The nodes of both trees: a value at each node and the children by level. Destroying a
// node takes its subtree apart level by level.
template <class Node>
struct TreeNode {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> children;

  TreeNode() = default;
  TreeNode(const TreeNode&) = delete;
  TreeNode& operator=(const TreeNode&) = delete;
  ~TreeNode() { DropChildren(); }

  void DropChildren() {
    std::vector<std::unique_ptr<Node>> doomed;
    for (auto& [k, c] : children) doomed.push_back(std::move(c));
    children.clear();
    while (!doomed.empty()) {
      std::unique_ptr<Node> n = std::move(doomed.back());
      doomed.pop_back();
      for (auto& [k, c] : n->children) doomed.push_back(std::move(c));
      n->children.clear();
    }  // each node goes with no children left
  }

  Node* Child(std::string_view level) const {
    auto it = children.find(level);
    return it == children.end() ? nullptr : it->second.get();
  }
};

// Walks down along every level of `rest`, making the nodes that are missing. The levels
// have been checked.
template <class Node>
Node* MakePath(Node* n, std::string_view rest) {
  while (!rest.empty()) {
    auto [level, rem] = NextTopicLevel(rest).value();
    auto& child = n->children[std::string(level)];
    if (!child) child = std::make_unique<Node>();
    n = child.get();
    rest = rem;
  }
  return n;
}

// Walks down along every level of `rest` without making nodes: the path from the root
// (the root first, the final node last), each node with the level it hangs under, or
// `missing` for a level without a node.
template <class Node>
struct PathStep {
  Node* node;
  std::string_view level;
};
template <class Node>
Result<std::vector<PathStep<Node>>> FindPath(Node* root, std::string_view rest, const char* missing) {
  std::vector<PathStep<Node>> path{{root, {}}};
  while (!rest.empty()) {
    auto lv = NextTopicLevel(rest);
    if (!lv.ok()) return lv.error();
    Node* child = path.back().node->Child(lv.value().first);
    if (child == nullptr) return Error(missing);
    path.push_back({child, lv.value().first});
    rest = lv.value().second;
  }
  return path;
}

// Walking back up a path, each node left with nothing (`empty`) goes from its parent.
template <class Node, class Empty>
void Prune(const std::vector<PathStep<Node>>& path, Empty empty) {
  for (size_t k = path.size() - 1; k > 0; --k) {
    Node* n = path[k].node;
    if (!empty(*n) || !n->children.empty()) return;
    auto& siblings = path[k - 1].node->children;
    siblings.erase(siblings.find(path[k].level));
  }
}

struct Snode : TreeNode<Snode> {
  std::vector<SubscriberPtr> subs;
  std::vector<uint8_t> qos;

  void Take(uint8_t want, std::vector<SubscriberPtr>& out, std::vector<uint8_t>& outq) const {
    for (size_t k = 0; k < subs.size(); ++k) {
      if (qos[k] < want) continue;
      out.push_back(subs[k]);
      outq.push_back(qos[k]);
    }
  }
};

struct Rnode : TreeNode<Rnode> {
  std::shared_ptr<const message::Stored<PublishMessage>> msg;
  size_t charge = 0;  // what msg counts against the store's bound
  std::list<Rnode*>::iterator age;  // its place among the stored messages, while msg is set
  std::string owner;                // the host that published it ("" the service)
  std::list<Rnode*>::iterator owner_age;  // its place among its owner's messages
};

// The children of a node that the next level reaches, in the order of their levels, so
// that a walk visits the nodes in the same order whatever its stack holds.
template <class Node>
struct Reached {
  std::string_view key;
  Node* node;
};
template <class Node>
void SortByLevel(std::vector<Reached<Node>>& r) {
  std::sort(r.begin(), r.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
}

// The subscribers whose filters match the topic: a "#" child takes its subscribers where
// it is reached (the filter ends there), "+" and the level's own child go on with the rest.
Status MatchSubscribers(const Snode& root, std::string_view topic, uint8_t want, std::vector<SubscriberPtr>& out,
                        std::vector<uint8_t>& outq) {
  struct Step {
    const Snode* n;
    std::string_view rest;
    bool take_only;  // a "#" node: its subscribers, nothing below
  };
  std::vector<Step> stack{{&root, topic, false}};
  std::vector<Reached<Snode>> reached;
  while (!stack.empty()) {
    Step s = stack.back();
    stack.pop_back();
    if (s.take_only) {
      s.n->Take(want, out, outq);
      continue;
    }
    if (s.rest.empty()) {
      s.n->Take(want, out, outq);
      // a/# also covers a itself.
      if (const Snode* all = s.n->Child("#")) all->Take(want, out, outq);
      continue;
    }
    auto lv = NextTopicLevel(s.rest);
    if (!lv.ok()) return lv.error();
    auto [level, rem] = lv.value();
    reached.clear();
    for (std::string_view key : {std::string_view("#"), std::string_view("+")})
      if (Snode* c = s.n->Child(key)) reached.push_back({key, c});
    if (level != "#" && level != "+")  // an empty level reads as "+"
      if (Snode* c = s.n->Child(level)) reached.push_back({level, c});
    SortByLevel(reached);
    for (auto it = reached.rbegin(); it != reached.rend(); ++it)
      stack.push_back({it->node, it->key == "#" ? std::string_view() : rem, it->key == "#"});
  }
  return Status::Ok();
}

// The retained messages a filter covers: "#" takes the current node and everything below
// it, "+" goes on with every child, any other level with the child of that name.
Status MatchRetained(const Rnode& root, std::string_view filter, std::vector<RetainedMsg>& out) {
  struct Step {
    const Rnode* n;
    std::string_view rest;
    bool all;  // this node and every node below it
  };
  std::vector<Step> stack{{&root, filter, false}};
  while (!stack.empty()) {
    Step s = stack.back();
    stack.pop_back();
    if (s.all) {
      if (s.n->msg) out.push_back(s.n->msg);
      for (auto it = s.n->children.rbegin(); it != s.n->children.rend(); ++it) stack.push_back({it->second.get(), {}, true});
      continue;
    }
    if (s.rest.empty()) {
      if (s.n->msg) out.push_back(s.n->msg);
      continue;
    }
    auto lv = NextTopicLevel(s.rest);
    if (!lv.ok()) return lv.error();
    auto [level, rem] = lv.value();
    if (level == "#") {
      stack.push_back({s.n, {}, true});
    } else if (level == "+") {
      for (auto it = s.n->children.rbegin(); it != s.n->children.rend(); ++it) stack.push_back({it->second.get(), rem, false});
    } else if (const Rnode* c = s.n->Child(level)) {
      stack.push_back({c, rem, false});
    }
  }
  return Status::Ok();
}

class MemTopics : public TopicsProvider {
 public:
  Result<uint8_t> Subscribe(std::string_view filter, uint8_t qos, SubscriberPtr sub) override {
    if (qos > MaxQosAllowed) return Error(gofmt::Sprintf("Invalid QoS %d", qos));
    if (!sub) return Error("Subscriber cannot be nil");
    if (auto st = CheckLevels(filter); !st.ok()) return st.error();  // before any node is made
    std::unique_lock lk(smu_);
    Snode* n = MakePath(&sroot_, filter);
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
    auto path = FindPath(&sroot_, filter, "memtopics/remove: No topic found");
    if (!path.ok()) return path.error();
    Snode* n = path.value().back().node;
    if (sub == nullptr) {
      n->subs.clear();
      n->qos.clear();
    } else {
      size_t k = 0;
      while (k < n->subs.size() && n->subs[k].get() != sub) ++k;
      if (k == n->subs.size()) return Error("memtopics/remove: No topic found for subscriber");
      n->subs.erase(n->subs.begin() + static_cast<long>(k));
      n->qos.erase(n->qos.begin() + static_cast<long>(k));
    }
    Prune(path.value(), [](const Snode& s) { return s.subs.empty(); });
    return Status::Ok();
  }

  Status Subscribers(std::string_view topic, uint8_t qos, std::vector<SubscriberPtr>& subs,
                     std::vector<uint8_t>& qoss) override {
    subs.clear();
    qoss.clear();
    std::shared_lock lk(smu_);
    return MatchSubscribers(sroot_, topic, qos, subs, qoss);
  }

  Status Retain(const PublishMessage& msg, const std::string& owner) override {
    std::string topic(msg.Topic());
    if (msg.Payload().empty()) {
      std::unique_lock lk(rmu_);
      return Remove(topic);
    }
    if (auto st = CheckLevels(topic); !st.ok()) return st;
    PublishMessage copy = msg;
    auto stored = message::Store(copy);
    if (!stored.ok()) return stored.error();
    const size_t charge = stored.value()->bytes.size() + NodeCharge(topic);
    if (charge > limit_.bytes) return Error("memtopics/retain: retained store is full", ErrorCode::kFull);
    std::unique_lock lk(rmu_);
    // The topic's present message goes first; then, while the store would pass a bound,
    // the oldest message of the host that gives way by the fair-share rule.
    if (auto path = FindPath(&rroot_, topic, ""); path.ok() && path.value().back().node->msg) (void)Remove(topic);
    size_t made_room = 0;
    while (!age_.empty() && (use_.messages + 1 > limit_.messages || use_.bytes + charge > limit_.bytes)) {
      Rnode* victim = GivesWay(owner, charge);
      if (victim == nullptr) return Error("memtopics/retain: no room for the host's retained message", ErrorCode::kFull);
      (void)Remove(std::string(victim->msg->msg.Topic()));
      ++made_room;
    }
    Rnode* n = MakePath(&rroot_, topic);
    n->msg = stored.value();
    n->charge = charge;
    n->age = age_.insert(age_.end(), n);
    n->owner = owner;
    auto& own = owners_[owner];
    n->owner_age = own.age.insert(own.age.end(), n);
    own.messages += 1;
    own.bytes += charge;
    use_.messages += 1;
    use_.bytes += charge;
    evicted_ += made_room;
    return Status::Ok();
  }

  Status Retained(std::string_view filter, std::vector<RetainedMsg>& msgs) override {
    std::shared_lock lk(rmu_);
    return MatchRetained(rroot_, filter, msgs);
  }

  void Close() override {
    {
      std::unique_lock lk(smu_);
      sroot_.DropChildren();
      sroot_.subs.clear();
      sroot_.qos.clear();
    }
    std::unique_lock lk(rmu_);
    rroot_.DropChildren();
    rroot_.msg.reset();
    age_.clear();
    owners_.clear();
    use_ = {};
  }

  void SetRetainedLimit(RetainedLimit limit) override {
    std::unique_lock lk(rmu_);
    limit_ = limit;
  }

  RetainedUsage RetainedUse() override {
    std::shared_lock lk(rmu_);
    return use_;
  }

  uint64_t TakeEvicted() override {
    std::unique_lock lk(rmu_);
    return std::exchange(evicted_, 0);
  }

 private:
  // Under rmu_: drops the topic's retained message and the nodes left with nothing.
  Status Remove(std::string_view topic) {
    auto path = FindPath(&rroot_, topic, "memtopics/rremove: No topic found");
    if (!path.ok()) return path.error();
    Rnode* n = path.value().back().node;
    if (n->msg) {
      use_.messages -= 1;
      use_.bytes -= n->charge;
      auto own = owners_.find(n->owner);
      if (own != owners_.end()) {
        own->second.messages -= 1;
        own->second.bytes -= n->charge;
        own->second.age.erase(n->owner_age);
        if (own->second.messages == 0) owners_.erase(own);
      }
      n->charge = 0;
      age_.erase(n->age);
    }
    n->msg.reset();
    Prune(path.value(), [](const Rnode& r) { return !r.msg; });
    return Status::Ok();
  }

  std::shared_mutex smu_, rmu_;
  Snode sroot_;
  Rnode rroot_;
  RetainedLimit limit_;    // under rmu_
  RetainedUsage use_;      // under rmu_
  std::list<Rnode*> age_;  // under rmu_: the nodes holding a message, stored longest ago first
  struct OwnerUse {
    size_t messages = 0, bytes = 0;
    std::list<Rnode*> age;  // its nodes, stored longest ago first
  };
  std::map<std::string, OwnerUse> owners_;  // under rmu_: by the host that published them

  // Under rmu_, at a bound: whose oldest message makes room for `owner`'s of `charge` bytes,
  // by the fair-share rule over the bound that is reached. Within its share (or the
  // service's own), the host furthest above its own gives way; past it, its own oldest;
  // nullptr when it has none (the new message is not kept).
  Rnode* GivesWay(const std::string& owner, size_t charge) {
    const bool by_count = use_.messages + 1 > limit_.messages;
    hostshare::Ledger held(static_cast<int64_t>(by_count ? limit_.messages : limit_.bytes));
    for (const auto& [host, u] : owners_)
      if (!host.empty()) held.Charge(host, static_cast<int64_t>(by_count ? u.messages : u.bytes));
    auto oldest_of = [this](const std::string& host) -> Rnode* {
      auto it = owners_.find(host);
      return it == owners_.end() || it->second.age.empty() ? nullptr : it->second.age.front();
    };
    if (owner.empty()) {  // the service's own is never refused
      auto above = held.AboveFairShare();
      return above.empty() ? age_.front() : oldest_of(above.front());
    }
    const auto v = held.Ask(owner, by_count ? 1 : static_cast<int64_t>(charge));
    if (v.kind == hostshare::Verdict::Kind::kTakeFrom) return oldest_of(v.from);
    if (v.kind == hostshare::Verdict::Kind::kRefuse) return oldest_of(owner);
    return age_.front();  // the service's own messages fill the store: the oldest of all
  }
  uint64_t evicted_ = 0;   // under rmu_: messages dropped to make room, since TakeEvicted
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
