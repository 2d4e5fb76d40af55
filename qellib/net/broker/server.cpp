/*
 * Takes a broker client from accepted socket to registered connection, and gives the in-process
 * server its listening, publishing and shutdown. ListenAndServe accepts on the calling thread and
 * hands each socket to Core::Admit, which starts HandleConnection as a coroutine on a strand of
 * its own. That coroutine reads the CONNECT, checks it, obtains a session, answers with CONNACK
 * and enters the connection in core->svcs. The registry and the listener are guarded by core->mu,
 * and quit is set and checked under it, so a connection registering during Close is either stopped
 * by Close or never listed. Settings reach the core once, through TakeSettings, whichever of
 * ListenAndServe and Publish comes first.
 */
#include "qellib/net/broker/server.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/net/broker/connection.h"
#include "qellib/net/fdbudget/fdbudget.h"

namespace vdr::broker::service {

using namespace message;

namespace {

// The last connection number handed out, shared by every server in the process; the first
// connection gets 0 + 1 = 1.
std::atomic<uint64_t> gsvcid{0};

// A CONNECT larger than the later packets' bound is closed unread.
constexpr int64_t kMaxConnectSize = kDefaultBufferSize;

// End of stream becomes kClosed, so a caller can tell a peer that hung up from other failures,
// which become kUnknown.
Error IoError(const char* op, const boost::system::error_code& ec) {
  return Error(gofmt::Sprintf("%s: %s", op, ec.message()),
               ec == net::error::eof ? ErrorCode::kClosed : ErrorCode::kUnknown);
}

// The buffer lives in the coroutine frame, so it stays valid until the asynchronous write has
// completed. An encoding error returns before anything is sent, and a socket error arrives in ec
// instead of being thrown.
Task<Status> WriteDirect(Stream& sock, Message& msg) {
  std::vector<uint8_t> b(static_cast<size_t>(msg.Len()));
  auto n = msg.Encode(Bytes(b));
  if (!n.ok()) co_return n.error();
  boost::system::error_code ec;
  co_await net::async_write(sock, net::buffer(b), net::redirect_error(kAwait, ec));
  if (ec) co_return IoError("write", ec);
  co_return Status::Ok();
}

// Writes to the socket itself, for use before the connection's own sender starts. Refusals pass
// present as false, since MQTT allows the session-present bit only with return code 0.
Task<Status> SendConnack(Stream& sock, uint8_t code, bool present) {
  ConnackMessage ack;
  ack.SetReturnCode(code);
  ack.SetSessionPresent(present);
  co_return co_await WriteDirect(sock, ack);
}

// Succeeds only when all n bytes have arrived; a stream that ends earlier is an error, even if
// part of dst was filled.
Task<Status> ReadFull(Stream& sock, uint8_t* dst, size_t n) {
  boost::system::error_code ec;
  co_await net::async_read(sock, net::buffer(dst, n), net::redirect_error(kAwait, ec));
  if (ec) co_return IoError("read", ec);
  co_return Status::Ok();
}

// Reads the CONNECT straight from the socket: the type byte, up to four length bytes,
// then exactly the remaining length; a socket that has not sent it whole by `limit` is
// shut down, which fails the read.
Task<Result<std::vector<uint8_t>>> ReadConnect(std::shared_ptr<Stream> sock, std::chrono::seconds limit) {
  using Read = Result<std::vector<uint8_t>>;
  struct Watch {
    bool done = false;
  };
  // Shared with the timer handler, which can run after this coroutine's frame is gone. A handler
  // already queued when the timer is cancelled still sees no error, so the done flag is what keeps
  // it from shutting down a socket that met its deadline.
  auto watch = std::make_shared<Watch>();
  Timer deadline(sock->get_executor(), limit);
  deadline.async_wait([sock, watch](const boost::system::error_code& ec) {
    if (ec || watch->done) return;
    boost::system::error_code ignored;
    sock->shutdown(net::socket_base::shutdown_both, ignored);
  });
  // Ends the watch on every way out, exceptions included. It is declared after the timer and so
  // destroyed before it, which keeps both references valid.
  struct Finish {
    Watch& w;
    Timer& t;
    ~Finish() {
      w.done = true;
      t.cancel();
    }
  } finish{*watch, deadline};

  // The header is read byte by byte because its length is unknown until the last length byte;
  // reading further could swallow bytes of the packet that follows.
  std::vector<uint8_t> buf(1);
  if (auto st = co_await ReadFull(*sock, buf.data(), 1); !st.ok()) co_return Read(st.error());
  int64_t remlen = 0;
  for (int k = 0;; ++k) {
    uint8_t b = 0;
    if (auto st = co_await ReadFull(*sock, &b, 1); !st.ok()) co_return Read(st.error());
    buf.push_back(b);
    // Seven bits per byte, lowest group first: 0xC1 0x02 gives 65 + (2 << 7) = 321.
    remlen |= static_cast<int64_t>(b & 0x7F) << (7 * k);
    if (!(b & 0x80)) break;
    if (k == 3) co_return Read(Error("connect/getMessage: 4th byte of remaining length has continuation bit set"));
  }
  // Checked before the resize, so a large claimed length costs no memory. buf.size() counts the
  // header bytes, so the bound covers the whole packet.
  if (static_cast<int64_t>(buf.size()) + remlen > kMaxConnectSize) co_return Read(Error("connect/getMessage: packet too large"));
  size_t head = buf.size();
  buf.resize(head + static_cast<size_t>(remlen));
  if (remlen > 0)
    if (auto st = co_await ReadFull(*sock, buf.data() + head, static_cast<size_t>(remlen)); !st.ok())
      co_return Read(st.error());
  co_return Read(std::move(buf));
}

void CloseStream(Stream& sock) {
  boost::system::error_code ignored;
  sock.close(ignored);
}

}  // namespace

Task<> HandleConnection(std::shared_ptr<Core> core, std::shared_ptr<Stream> sock, std::string remote,
                        std::shared_ptr<Ticket> ticket) {
  // Declared outside the try so that the handler at the end can tell whether a Conn already has
  // the socket.
  std::shared_ptr<Conn> conn;
  try {
    if (!core->CheckConfiguration().ok()) co_return CloseStream(*sock);
    auto raw = co_await ReadConnect(sock, std::chrono::seconds(core->connect_timeout));
    if (!raw.ok()) co_return CloseStream(*sock);
    // The whole CONNECT is in, so this connection stops counting as one still waiting to log in.
    if (ticket) ticket->Connected();
    // The decoded fields are views into raw, which must therefore outlive every use of req.
    ConnectMessage req;
    // Only a failure with a reject code (1 or 2) is answered; any other malformed CONNECT is
    // closed without a reply.
    if (auto d = req.Decode(Bytes(raw.value())); !d.ok()) {
      if (req.RejectCode() != 0) (void)co_await SendConnack(*sock, req.RejectCode(), false);
      co_return CloseStream(*sock);
    }
    if (auto v = core->budgets.CheckConnect(req, remote); v != ConnectVerdict::kAccept) {
      if (v == ConnectVerdict::kRefuse) (void)co_await SendConnack(*sock, ErrIdentifierRejected, false);
      co_return CloseStream(*sock);
    }
    // Runs before GetSession, so a failed login neither creates a session nor updates a stored
    // one.
    if (!core->auth->Authenticate(req.Username(), req.Password()).ok()) {
      (void)co_await SendConnack(*sock, ErrBadUsernameOrPassword, false);
      co_return CloseStream(*sock);
    }
    // A client asking for 0 gets 30; any other value is passed on unchanged.
    int keepalive = req.KeepAlive() == 0 ? 30 : req.KeepAlive();
    auto contime = clock::Now();
    uint64_t id = gsvcid.fetch_add(1) + 1;

    auto found = core->GetSession(req, id, remote);
    if (!found.ok()) {
      if (found.FailedWith(ErrorCode::kFull)) (void)co_await SendConnack(*sock, ErrServerUnavailable, false);
      co_return CloseStream(*sock);
    }
    auto [sess, present] = found.value();

    // The Conn takes over the ticket here. From this point an early exit goes through refuse, not
    // CloseStream.
    conn = std::make_shared<Conn>(core, id, keepalive, sock, remote, sess, contime, std::move(ticket));
    // A connection that does not come to serve: stopped unregistered.
    auto refuse = [&] {
      {
        std::lock_guard lk(core->mu);
        conn->MarkRegistrationDecided();
      }
      conn->Abandon();
    };
    // The subscriptions are back before the CONNACK, so that every publication after it
    // reaches them (it waits in `out` until the sender starts).
    if (!conn->Prepare().ok()) co_return refuse();
    if (!(co_await SendConnack(*sock, ConnectionAccepted, present)).ok()) {
      sess->ClearWill();  // the client never learnt it was connected
      co_return refuse();
    }
    // Started and registered in one turn of the strand: no task runs before the registration
    // is decided.
    if (!conn->Start().ok()) co_return refuse();
    bool listed = false;
    {
      std::lock_guard lk(core->mu);
      // Close sets quit and copies svcs under this same mutex. Either the connection is listed
      // first and Close stops it, or quit is seen here and the connection is abandoned below, once
      // the lock is released.
      if (!core->quit.load()) {
        core->svcs[id] = conn;
        listed = true;
        PrintLine(gofmt::Sprintf("(%s) server/handleConnection: Connection established.", conn->Cid()));
      }
      // Marked whether or not the connection was listed, so a waiter on registered_cv is woken in
      // both cases.
      conn->MarkRegistrationDecided();
      core->registered_cv.notify_all();
    }
    if (!listed) conn->Abandon();
  } catch (...) {
    if (!conn) CloseStream(*sock);
  }
}

void ResetConnectionIdsForTest() { gsvcid.store(0); }

// Gives the session and whether it was already stored, which becomes the CONNACK's session-present
// bit. Room in the host's account is checked before any session is touched; kFull errors make the
// caller answer with code 3, other errors close without a reply.
Result<Core::FoundSession> Core::GetSession(ConnectMessage& req, uint64_t id, const std::string& remote) {
  // An empty identifier becomes "internalclient<n>" with a clean session.
  if (req.ClientId().empty()) {
    (void)req.SetClientId(gofmt::Sprintf("internalclient%d", id));
    req.SetCleanSession(true);
  }
  // A copy, because ClientId gives only a view into req.
  std::string cid(req.ClientId());
  // The connection and its session are its host's: past the host's account, CONNACK 3.
  const std::string address = AddressGroup(remote);
  auto account = budgets.Bytes()->For(address);
  if (!account->Admit(kConnBytes + static_cast<int64_t>(sessions::kSessionBytes) + req.Len(), Holding::kSessions))
    return Error("session: no room for the host's connection", ErrorCode::kFull);
  // What the session holds counts against the address it is used from.
  auto use = [&](const std::shared_ptr<sessions::Session>& sess, bool present) {
    // Both the resumed and the new session pass through here, and only after Update or Init
    // succeeded, so a failed request is never attached or charged.
    sess->SetOwner(address);
    sess->ChargeTo(account);
    sess->Attach();
    return FoundSession{sess, present};
  };
  if (!req.CleanSession()) {
    // A stored session is looked up only when the client did not ask for a clean one; if none is
    // found, control falls through to creating it.
    if (auto found = sessions->Get(cid); found.ok()) {
      if (auto st = found.value()->Update(req); !st.ok()) return st.error();
      return use(found.value(), true);
    }
  }
  // Resumed sessions have returned above, so only a new persistent session has to find room.
  if (!req.CleanSession() && !budgets.AdmitPersistent(*sessions, remote))
    return Error("session: no room for another persistent session", ErrorCode::kFull);
  auto sess = sessions->New(cid);
  if (auto st = sess->Init(req); !st.ok()) return st.error();
  return use(sess, false);
}

// Takes a descriptor place, then an admission ticket, then starts the task; each refusal undoes
// what was taken before it. self is passed in so that the task shares ownership of the core.
void Core::Admit(const std::shared_ptr<Core>& self, std::shared_ptr<platform::Socket> sock) {
  if (!fdbudget::Admit(fdbudget::Use::kBroker, sock->Fd(), "MQTT服务")) return sock->Close();
  // A websocket's bridge counts as the websocket's own peer.
  std::string remote = BridgedPeer(sock->RemoteAddr()).value_or(sock->RemoteAddr());
  auto ticket = admission->Admit(remote);
  if (!ticket) {
    // No ticket exists yet to carry the descriptor's place, so it is given back by hand.
    fdbudget::Give(fdbudget::Use::kBroker);
    sock->Close();
    return;
  }
  {
    // The descriptor's place goes with the ticket's last holder, the connection that closes it.
    struct Held {
      std::shared_ptr<Ticket> ticket;
      fdbudget::Hold place;
    };
    auto held = std::make_shared<Held>(Held{ticket, fdbudget::Hold::Adopt(fdbudget::Use::kBroker, 1)});
    // An aliasing pointer: it points at the Ticket but owns the whole Held, so every copy of
    // ticket keeps the descriptor's place too.
    ticket = std::shared_ptr<Ticket>(held, held->ticket.get());
  }
  ticket->Watch([fd = sock->Fd()] { return platform::BytesWaiting(fd); });
  try {
    StartTask([self, sock, ticket, remote] {
      // The stream, the coroutine and the eviction's shutdown share this strand, so they never
      // touch the socket at the same time.
      auto strand = NewStrand();
      auto stream = AdoptStream(strand, sock->Detach());
      // A newcomer taking its place before its CONNECT shuts it down on its strand.
      ticket->OnEvict(
          [strand, weak = std::weak_ptr<Stream>(stream)] {
            // The weak pointer keeps the eviction callback from holding the stream open. The
            // shutdown makes a pending read fail, and HandleConnection then closes the socket.
            net::post(strand, [weak] {
              if (auto s = weak.lock()) {
                boost::system::error_code ignored;
                s->shutdown(net::socket_base::shutdown_both, ignored);
              }
            });
          });
      net::co_spawn(strand, HandleConnection(self, stream, remote, ticket), net::detached);
    });
  } catch (const std::exception& e) {
    qellog::Errorf("MQTT服务 无法创建任务 关闭连接 %s: %s", sock->RemoteAddr(), e.what());
    sock->Close();
  }
}

Server::Server() : core_(std::make_shared<Core>()) {}
Server::~Server() = default;

// Concurrent callers wait in call_once until the first has finished, so none goes on with
// half-filled settings. Negative numbers take the default just as 0 does.
void Server::TakeSettings() {
  std::call_once(settings_once_, [this] {
    core_->keepalive = KeepAlive > 0 ? KeepAlive : 300;
    core_->connect_timeout = ConnectTimeout > 0 ? ConnectTimeout : 2;
    core_->ack_timeout = AckTimeout > 0 ? AckTimeout : 20;
    core_->timeout_retries = TimeoutRetries > 0 ? TimeoutRetries : 3;
    core_->max_connections = MaxConnections > 0 ? MaxConnections : kDefaultMaxConnections;
    core_->max_connecting = MaxConnecting > 0 ? MaxConnecting : kDefaultMaxConnecting;
    core_->admission = std::make_shared<Admission>(
        AdmissionLimits{core_->max_connections, core_->max_connecting});
    // Each held delivery has a packet identifier of its own: at most 65,535.
    core_->max_queued_messages = std::min(MaxQueuedMessages > 0 ? MaxQueuedMessages : kDefaultMaxQueuedMessages, 65535);
    core_->max_queued_bytes = MaxQueuedBytes > 0 ? MaxQueuedBytes : kDefaultMaxQueuedBytes;
    auto& lim = core_->budgets.limits;
    // The sign is tested before the conversion, so -1 gives the default and not a huge size_t.
    auto take = [](int v, int dflt) { return static_cast<size_t>(v > 0 ? v : dflt); };
    lim.client_id_bytes = take(MaxClientIdBytes, kDefaultMaxClientIdBytes);
    lim.topic_levels = take(MaxTopicLevels, kDefaultMaxTopicLevels);
    lim.subscriptions = take(MaxSubscriptions, kDefaultMaxSubscriptions);
    lim.subscription_bytes = take(MaxSubscriptionBytes, kDefaultMaxSubscriptionBytes);
    lim.held_bytes = MaxHeldBytes > 0 ? MaxHeldBytes : kDefaultMaxHeldBytes;
    lim.persistent_sessions = take(MaxPersistentSessions, kDefaultMaxPersistentSessions);
    lim.retained_messages = take(MaxRetainedMessages, kDefaultMaxRetainedMessages);
    lim.retained_bytes = take(MaxRetainedBytes, kDefaultMaxRetainedBytes);
    if (!Authenticator.empty()) core_->authenticator = Authenticator;
    if (!SessionsProvider.empty()) core_->sessions_provider = SessionsProvider;
    if (!TopicsProvider.empty()) core_->topics_provider = TopicsProvider;
    // Never above the queue bound set earlier: 50 in flight with 10 queued gives 10.
    core_->max_inflight = std::min(MaxInflightMessages > 0 ? MaxInflightMessages : kDefaultMaxInflightMessages,
                                   core_->max_queued_messages);
    // Room for a host within its fair share comes from the host furthest above its own.
    core_->admission->SetGiveWay([weak = std::weak_ptr<Core>(core_)](const std::string& host) {
      // Posted to a fresh strand, so the work does not run inside the caller that asked for room.
      // The pointer is weak because the core owns the object holding this callback; a strong one
      // would keep the core alive for good.
      net::post(NewStrand(), [weak, host] {
        if (auto c = weak.lock()) c->GiveWayConnection(host);
      });
    });
    core_->budgets.Bytes()->SetPressure([weak = std::weak_ptr<Core>(core_)] {
      net::post(NewStrand(), [weak] {
        if (auto c = weak.lock()) c->ShrinkRings();
      });
    });
    core_->budgets.Bytes()->SetReclaimer([weak = std::weak_ptr<Core>(core_)](const std::string& host, int64_t bytes) {
      net::post(NewStrand(), [weak, host, bytes] {
        if (auto c = weak.lock()) c->Reclaim(host, bytes);
      });
    });
  });
}

Status Server::ListenAndServe(const std::string& uri) {
  int expected = 0;
  // Only one caller can change 0 to 1. Reset is built after that succeeds, so a refused second
  // call does not clear the first one's flag.
  if (!core_->running.compare_exchange_strong(expected, 1)) return Error("server/ListenAndServe: Server is already running");
  struct Reset {
    Core* c;
    ~Reset() { c->running.store(0); }
  } reset{core_.get()};
  TakeSettings();

  auto sep = uri.find("://");
  if (sep == std::string::npos) return Error(gofmt::Sprintf("parse %q: missing protocol scheme", uri));
  std::string scheme = uri.substr(0, sep), host = uri.substr(sep + 3);
  if (scheme != "tcp") return Error(gofmt::Sprintf("listen %s: unknown network %s", scheme, scheme));
  auto ln = platform::Listen(host);
  if (!ln.ok()) return ln.error();
  {
    std::lock_guard lk(core_->mu);
    // Close may have run before the listener was stored and so had nothing to close; it is closed
    // here instead.
    if (core_->quit.load()) {
      ln.value()->Close();
      return Status::Ok();
    }
    core_->listener = ln.value();
  }
  auto listener = ln.value();
  auto delay = std::chrono::milliseconds(0);
  for (;;) {
    auto r = listener->Accept();
    if (r.socket) {
      core_->Admit(core_, std::move(r.socket));
      continue;
    }
    // An accept that fails after Close is the normal end, so it is reported as success.
    if (core_->quit.load()) {
      listener->Close();
      return Status::Ok();
    }
    if (r.temporary) {
      // 5 ms, doubling, at most 1 s; a successful accept does not shorten it again.
      delay = delay.count() == 0 ? std::chrono::milliseconds(5) : std::min(delay * 2, std::chrono::milliseconds(1000));
      // Successive temporary failures wait 5, 10, 20 and so on to 640 ms, then 1000 ms each time.
      clock::Sleep(delay);
      continue;
    }
    listener->Close();
    return r.error.value_or(Error("accept failed"));
  }
}

std::string Server::Addr() const {
  std::lock_guard lk(core_->mu);
  return core_->listener ? core_->listener->Addr() : "";
}

// Needs no listener: settings and configuration are brought up here if ListenAndServe has not done
// so.
Status Server::Publish(PublishMessage& msg) {
  TakeSettings();
  if (auto st = core_->CheckConfiguration(); !st.ok()) return st;
  return core_->FanOut(msg);
}

std::vector<Svc> Server::GetClients() const {
  // The shared pointers are copied under the lock and read after it, so a connection that ends
  // meanwhile remains valid to read; the list is a snapshot.
  std::vector<std::shared_ptr<Conn>> conns;
  {
    std::lock_guard lk(core_->mu);
    for (auto& [id, c] : core_->svcs) conns.push_back(c);
  }
  std::vector<Svc> out;
  for (auto& c : conns) {
    Svc s;
    s.ClientID = c->ClientId();
    const std::string& addr = c->Remote();
    auto colon = addr.find(':');
    // Splits only at a single colon: "host:4000" gives "host" and "4000", while "a:b:4000" goes
    // whole into IP.
    if (colon != std::string::npos && addr.find(':', colon + 1) == std::string::npos) {
      s.IP = addr.substr(0, colon);
      s.Port = addr.substr(colon + 1);
    } else {
      s.IP = addr;
    }
    s.ConTime = c->ConTime();
    out.push_back(std::move(s));
  }
  return out;
}

// Sets quit and closes the listener under the lock, which ends the accept loop. Connections are
// stopped outside it, and before the stores are closed, since stopping them can still publish
// wills.
void Server::Close() {
  std::vector<std::shared_ptr<Conn>> conns;
  std::shared_ptr<sessions::SessionsProvider> sessions;
  std::shared_ptr<topics::TopicsProvider> topics;
  {
    std::lock_guard lk(core_->mu);
    core_->quit.store(true);
    if (core_->listener) core_->listener->Close();
    for (auto& [id, c] : core_->svcs) conns.push_back(c);
    sessions = core_->sessions;
    topics = core_->topics;
  }
  for (auto& c : conns) c->Stop();
  if (sessions) sessions->Close();
  if (topics) topics->Close();
}

}  // namespace vdr::broker::service
