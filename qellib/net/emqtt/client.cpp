/*
 * Keeps one MQTT client current for the process and carries messages both ways through it.
 * OpenClientUseAuth builds a client, stores it and connects; a failed first connect passes to a
 * background thread. A connection publishes the handle that the other calls read, then subscribes
 * the topic list again from a pool task. Incoming messages are matched against the route table,
 * which Subscribe and Unsubscribe change under one mutex. SetReconnectInterval has to come before
 * the open, which copies its values into the connect options.
 */
#include "qellib/net/emqtt/client.h"

#include <mqtt/async_client.h>

#include <deque>
#include <thread>

#include "qellib/common/clock/clock.h"
#include "qellib/common/config/config.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/nodestroy/nodestroy.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/tools/pool/pool.h"

namespace vdr::emqtt {
namespace {

constexpr const char kNoClient[] = "EMQTT 未连接上服务器";
// A subscription or unsubscription that gets no answer is given up after this.
constexpr auto kAnswerWait = std::chrono::seconds(30);
constexpr auto kWarnEvery = std::chrono::minutes(1);

struct Intervals {
  std::mutex mu;
  std::chrono::seconds min{1};
  std::chrono::seconds max{600};
};
Intervals& Retry() {
  static NoDestroy<Intervals> r;
  return *r;
}

struct Holder {
  std::mutex mu;
  std::shared_ptr<EmqttClient> current;
  // Replaced clients stay alive: paho may still call their handlers.
  std::vector<std::shared_ptr<EmqttClient>> retired;
};
Holder& Held() {
  static NoDestroy<Holder> h;
  return *h;
}

std::string Errtext(const std::exception& e) { return e.what(); }

}  // namespace

struct EmqttClient::Impl {
  std::unique_ptr<mqtt::async_client> cli;
  mqtt::connect_options opts;
  // The library may complete a failed connect's token once more, from its own reconnect,
  // after the next attempt has replaced it in the client: the recent attempts' tokens are
  // kept so that such a late completion finds its token alive.
  std::deque<mqtt::token_ptr> attempts;

  // One connect attempt; throws the library's exception when it fails.
  void Connect() {
    // With 16 tokens kept, the 17th attempt drops the first. If connect() itself throws, nothing
    // is added.
    attempts.push_back(cli->connect(opts));
    if (attempts.size() > kKeptAttempts) attempts.pop_front();
    attempts.back()->wait();
  }
  static constexpr std::size_t kKeptAttempts = 16;
};

// Compares one level per round. For "a/#" against "a", the first round matches "a", the topic
// ends, and the filter's rest "#" makes it true; "a/+" against "a" is false, since "+" needs a
// level of its own.
bool FilterMatches(std::string_view filter, std::string_view topic) {
  while (true) {
    auto fcut = filter.find('/');
    auto tcut = topic.find('/');
    std::string_view f = filter.substr(0, fcut);
    std::string_view t = topic.substr(0, tcut);
    if (f == "#") return true;
    if (f != "+" && f != t) return false;
    if (fcut == std::string_view::npos || tcut == std::string_view::npos) {
      // "a/#" also covers "a".
      if (fcut != std::string_view::npos) return filter.substr(fcut + 1) == "#";
      // The filter has ended here, so "a" covers "a" but not "a/b".
      return tcut == std::string_view::npos;
    }
    filter.remove_prefix(fcut + 1);
    topic.remove_prefix(tcut + 1);
  }
}

void SetReconnectInterval(std::chrono::seconds min, std::chrono::seconds max) {
  std::lock_guard lk(Retry().mu);
  Retry().min = min;
  Retry().max = max;
}

std::shared_ptr<EmqttClient> Client() {
  std::lock_guard lk(Held().mu);
  return Held().current;
}

EmqttClient::EmqttClient(std::string server, std::string port, std::vector<Topic> topics)
    : Server(std::move(server)), Port(std::move(port)), Topics(std::move(topics)), impl_(std::make_unique<Impl>()) {}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
EmqttClient::~EmqttClient() = default;

bool EmqttClient::Connected() const {
  auto* c = MQTT();
  return c && c->is_connected();
}

void EmqttClient::OnConnected() {
  // The handle goes out before the task is queued, because Subscribe reads it through MQTT() and
  // gives up when it is null.
  handle_.store(impl_->cli.get(), std::memory_order_release);
  qellog::StdLog("连接上了 mqtt:" + shown_url_);
  // Paho calls this on its own thread, which must not wait for a subscription's answer.
  (void)pool::Submit([this] {
    // The session is clean, so the broker holds no subscriptions from an earlier connection. The
    // waits add up: three topics without an answer hold this task for about 90 seconds.
    for (const auto& t : Topics) Subscribe(t.Name, t.Fun);
  });
}

// The first route that covers the topic takes the message, so with overlapping filters the earlier
// entry wins and a single handler runs.
void EmqttClient::OnMessage(const Message& msg) {
  Handler h;
  {
    std::lock_guard lk(routes_mu_);
    for (const auto& r : routes_) {
      if (FilterMatches(r.Name, msg.Topic)) {
        // The handler is copied and then called without the lock, so it may itself call Subscribe
        // or Unsubscribe, which take the same mutex.
        h = r.Fun;
        break;
      }
    }
  }
  if (!h) {
    qellog::StdLog(gofmt::Sprintf("TOPIC: %s", msg.Topic));
    qellog::StdLog(gofmt::Sprintf("MSG: %s", msg.Payload));
    return;
  }
  // Exceptions stop here instead of passing into the library's callback thread.
  try {
    h(*this, msg);
  } catch (const std::exception& e) {
    qellog::StdLog(gofmt::Sprintf("EMQTT 消息处理发生错误:%s", e.what()));
  } catch (...) {
    qellog::StdLog("EMQTT 消息处理发生错误:unknown");
  }
}

void EmqttClient::Subscribe(const std::string& filter, Handler handler) {
  auto* c = MQTT();
  if (!c || !c->is_connected()) {
    qellog::StdLog(kNoClient);
    return;
  }
  {
    // The route is in place before the request is sent, since messages for the filter may arrive
    // before the answer has been handled. Replacing a handler keeps the route's position, and with
    // it its precedence in OnMessage.
    std::lock_guard lk(routes_mu_);
    bool replaced = false;
    for (auto& r : routes_) {
      if (r.Name == filter) {
        r.Fun = handler;
        replaced = true;
      }
    }
    if (!replaced) routes_.push_back({filter, handler});
  }
  try {
    auto tok = c->subscribe(filter, 0);
    // A time-out returns false, while a refused or broken request throws and is logged below. The
    // route stays in both cases.
    if (!tok->wait_for(kAnswerWait)) {
      qellog::StdLog(gofmt::Sprintf("订阅EMQTT通道%s 发生错误:%s", filter, "time-out"));
      return;
    }
    qellog::StdLog(gofmt::Sprintf("订阅EMQTT通道%s 成功", filter));
  } catch (const std::exception& e) {
    qellog::StdLog(gofmt::Sprintf("订阅EMQTT通道%s 发生错误:%s", filter, Errtext(e)));
  }
}

void EmqttClient::Unsubscribe(const std::string& name) {
  auto* c = MQTT();
  if (!c) {
    qellog::StdLog(kNoClient);
    return;
  }
  // Walks the fixed Topics list, not the routes, so a filter that was subscribed outside that list
  // is not touched.
  for (const auto& t : Topics) {
    if (!name.empty() && name != t.Name) continue;
    try {
      auto tok = c->unsubscribe(t.Name);
      if (!tok->wait_for(kAnswerWait)) {
        qellog::StdLog(gofmt::Sprintf("取消订阅EMQTT通道%s 发生错误:%s", t.Name, "time-out"));
        continue;
      }
      qellog::StdLog(gofmt::Sprintf("取消订阅EMQTT通道%s 成功", t.Name));
    } catch (const std::exception& e) {
      qellog::StdLog(gofmt::Sprintf("取消订阅EMQTT通道%s 发生错误:%s", t.Name, Errtext(e)));
    }
    // Reached only after the broker's answer: until then messages still find their handler, and a
    // time-out or an error leaves the route as it was. The lock is not held during the wait.
    std::lock_guard lk(routes_mu_);
    std::erase_if(routes_, [&](const Topic& r) { return r.Name == t.Name; });
  }
}

void EmqttClient::Close() {
  // Set before the early return below, so that a client still retrying its first connection is
  // stopped too. The retry thread sees it after its current sleep or attempt.
  closed_.store(true);
  auto* c = impl_->cli.get();
  if (!c || !c->is_connected()) return;
  try {
    c->disconnect(250)->wait_for(std::chrono::seconds(5));
  } catch (const std::exception&) {
    // Already gone: nothing is left to close.
  }
}

// A null handle means that no connection has succeeded yet; a handle without a connection means
// that the link is down now. Either way the message is logged as undelivered and not queued here.
void EmqttClient::Publish(const std::string& topic, std::string_view payload) {
  auto* c = MQTT();
  if (!c) {
    qellog::StdLog(kNoClient);
    return;
  }
  if (!c->is_connected()) {
    qellog::StdLog(gofmt::Sprintf("发生消息到通道%s错误，Emqtt 未连接", topic));
    return;
  }
  try {
    (void)c->publish(topic, payload.data(), payload.size(), 0, false);
  } catch (const std::exception& e) {
    qellog::StdLog(gofmt::Sprintf("发生消息到通道%s错误，%s", topic, Errtext(e)));
  }
}

void EmqttClient::RetryFirstConnection() {
  // The thread may hold a plain pointer because OpenClientUseAuth has already stored the client in
  // the Holder, which keeps replaced clients as well.
  std::thread([this] {
    std::chrono::seconds min, max;
    {
      std::lock_guard lk(Retry().mu);
      min = Retry().min;
      max = Retry().max;
    }
    auto interval = min;
    auto last_warn = clock::Now();  // the first failure was just written
    while (!closed_.load()) {
      clock::Sleep(interval);
      // Close may have come during the sleep, which can last as long as the maximum interval;
      // without this second check one more connection would be made.
      if (closed_.load()) return;
      try {
        impl_->Connect();
        handle_.store(impl_->cli.get(), std::memory_order_release);
        return;
      } catch (const std::exception& e) {
        // With the default intervals and attempts that fail at once, failures fall 1, 3, 7, 15, 31
        // and 63 seconds after the start, and the one at 63 is the first written. It names the
        // coming wait, 64 seconds.
        if (clock::Now() - last_warn >= kWarnEvery) {
          last_warn = clock::Now();
          qellog::Warnf("连接 mqtt:%s 发生错误 %s，%v后重试", shown_url_, Errtext(e),
                        std::min(interval * 2, max));
        }
      }
      // By default the waits run 1, 2, 4 and so on to 512, then stay at 600.
      interval = std::min(interval * 2, max);
    }
  }).detach();
}

// False has two meanings: either the library client could not be built, and nothing is retried, or
// the first connect failed and the retry thread has taken over.
bool OpenClientUseAuth(const std::string& prefix, const config::MQTTClientSection& cfg, std::vector<Topic> topics) {
  const std::string url = gofmt::Sprintf("tcp://%s:%s", cfg.Server, cfg.Port);
  auto client = std::make_shared<EmqttClient>(cfg.Server, cfg.Port, std::move(topics));
  client->id_ = prefix + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             clock::Now().time_since_epoch()).count());
  client->shown_url_ = "tcp://***:" + cfg.Port;

  std::chrono::seconds min, max;
  {
    std::lock_guard lk(Retry().mu);
    min = Retry().min;
    max = Retry().max;
  }
  auto& impl = *client->impl_;
  try {
    // No persistence object: nothing is written to disk.
    impl.cli = std::make_unique<mqtt::async_client>(url, client->id_, nullptr);
  } catch (const std::exception& e) {
    qellog::StdLog(gofmt::Sprintf("连接 mqtt:%s 发生错误 %s", client->shown_url_, Errtext(e)));
    std::lock_guard lk(Held().mu);
    if (Held().current) Held().retired.push_back(Held().current);
    Held().current = client;
    return false;
  }
  impl.opts = mqtt::connect_options_builder()
                  .mqtt_version(MQTTVERSION_3_1_1)
                  .clean_session(true)
                  .keep_alive_interval(std::chrono::seconds(30))
                  .connect_timeout(std::chrono::seconds(30))
                  .automatic_reconnect(min, max)
                  .user_name(cfg.UserName)
                  .password(cfg.Password)
                  .finalize();
  // A shared_ptr in these handlers would form a cycle, as the client owns the library object that
  // stores them. They are set before Connect so that the first connection already reaches
  // OnConnected.
  EmqttClient* self = client.get();
  impl.cli->set_connected_handler([self](const std::string&) { self->OnConnected(); });
  impl.cli->set_message_callback([self](mqtt::const_message_ptr m) {
    if (m) self->OnMessage({m->get_topic(), m->to_string()});
  });
  {
    // The lock covers just the swap, so Client() does not block while the connect below waits.
    std::lock_guard lk(Held().mu);
    if (Held().current) Held().retired.push_back(Held().current);
    Held().current = client;
  }
  try {
    impl.Connect();
    // Paho may run the connected handler only after this wait returns: the handle is set
    // here too, so a publication right after a successful open is not dropped as unconnected.
    client->handle_.store(impl.cli.get(), std::memory_order_release);
    return true;
  } catch (const std::exception& e) {
    qellog::StdLog(gofmt::Sprintf("连接 mqtt:%s 发生错误 %s", client->shown_url_, Errtext(e)));
  }
  client->RetryFirstConnection();
  return false;
}

}  // namespace vdr::emqtt
