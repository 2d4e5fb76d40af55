#include "qellib/net/httpd/connection.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include "qellib/common/jsonx/jsonx.h"
#include "qellib/common/qellog/fault.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/platform/socket.h"

namespace vdr::httpd {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Reads take what has arrived, at most a chunk.
constexpr std::size_t kReadChunk = 16 * 1024;
// Reads done one after the other without a wait before the loop gives others a turn.
constexpr int kReadsInARow = 8;
// After a refusal: what of the client's further bytes is read and dropped, for how long in
// all, and for how long the client may send nothing before the close.
constexpr std::size_t kDrainBytes = 4 * 1024 * 1024;
constexpr std::chrono::milliseconds kDrainWait{5000};
constexpr std::chrono::milliseconds kDrainQuiet{1000};
// The most of a body kept elsewhere handed to the socket at once.
constexpr std::size_t kStreamChunk = 256 * 1024;

Deadline After(Deadline from, std::chrono::milliseconds d) { return d.count() > 0 ? from + d : kNoDeadline; }

bool WouldBlock(const error_code& ec) { return ec == asio::error::would_block || ec == asio::error::try_again; }

void NotFoundHandler(const Request&, Response& res) { NotFound(res); }

// "OPTIONS *": the server itself, answered with the methods it takes.
void ServerOptions(const Request&, Response& res) {
  res.status = 200;
  res.Set("Allow", "GET, HEAD, POST, PUT, DELETE, OPTIONS");
}

// A handler's reply; a fault in it is logged and answered 500 (413 for a body over its cap).
Response Run(const Handler& handler, const Request& req, bool over_cap) {
  Response res;
  try {
    handler(req, res);
  } catch (const std::exception& e) {
    qellog::Fault(std::string("http handler panics: ") + e.what());
    res = Response{};
    if (over_cap) {
      res.status = 413;
      res.body = "413 " + StatusText(413) + "\n";
    } else {
      res.status = 500;
      res.body = "Internal Server Error\n";
    }
  }
  return res;
}

}  // namespace

void Floor::Moved(std::uint64_t total) {
  if (total > moved_) {
    moved_ = total;
    last_ = SteadyClock::now();
  }
}

Deadline Floor::Next() const {
  if (opt_->min_rate == 0) return kNoDeadline;
  auto owed = std::chrono::milliseconds(static_cast<int64_t>(moved_ * 1000 / opt_->min_rate));
  return std::min(start_ + opt_->rate_grace + owed, last_ + opt_->rate_grace);
}

// A reply and its serializer, which refers to it. The body is the reply's own text or shared
// bytes, each written with the head in one gathered send, or a file's range, which follows
// the head from the file, `sent` bytes of it so far.
struct Connection::Outgoing {
  Outgoing() : sr(msg) {}
  std::string text;
  std::shared_ptr<const std::string> bytes;
  http::response<http::span_body<const char>> msg;
  http::response_serializer<http::span_body<const char>> sr;
  BodyRef stream;
  std::uint64_t sent = 0;
};

Connection::Connection(ConnectionHost& host, tcp::socket sock, std::string peer, std::string remote)
    : host_(host),
      sock_(std::move(sock)),
      peer_(std::move(peer)),
      timer_(static_cast<asio::io_context&>(asio::query(sock_.get_executor(), asio::execution::context)).get_executor()),
      remote_(std::move(remote)),
      own_strand_(sock_.get_executor().target<asio::io_context::executor_type>() == nullptr) {}

// A connection dropped without being closed (its event chain broken by a fault) still
// gives its socket back to the count.
Connection::~Connection() { Release(); }

void Connection::Start() {
  error_code ec;
  sock_.set_option(tcp::no_delay(true), ec);
  // Reads are tried at once and waited for only when nothing has arrived.
  sock_.non_blocking(true, ec);
  BeginRequest(SteadyClock::now());
}

void Connection::Close() { CloseNow(); }

void Connection::BeginRequest(Deadline start) {
  if (closed_) return;
  int busy = kBusy;
  if (!state_.compare_exchange_strong(busy, kHeading)) return;  // evicted: its close is on the way
  host_.HeadBegun(*this);
  const Options& opt = host_.Limits();
  start_ = start;
  reading_body_ = false;
  reader_.reset();  // made at the request's first byte: a silent client holds no parser
  // Near the cap a head has the short bound, so that unfinished heads cannot hold the port.
  auto head = opt.head_timeout;
  const auto near = opt.near_cap_head_timeout;
  if (near.count() > 0 && (head.count() == 0 || near < head) && host_.NearCap()) head = near;
  Arm(std::min(After(start, opt.read_timeout), After(start, head)));
  Advance();
}

void Connection::Advance() {
  if (reading_body_) ParseBody();
  else ParseHead();
}

void Connection::ParseHead() {
  if (!reader_) {
    if (!buf_ || buf_->size() == 0) return ReadSome();
    const Options& opt = host_.Limits();
    reader_ = std::make_unique<RequestReader>(opt.head_limit, opt.max_header_fields);
  }
  Step st = reader_->Feed(*buf_);
  if (st == Step::kMore) return ReadSome();
  if (!EndHead()) return;
  if (st == Step::kHeadTooLarge) return Refuse(431);
  if (st != Step::kHead) return Refuse(400);

  const Options& opt = host_.Limits();
  if (!cur_) cur_ = std::make_unique<Current>(opt);
  cur_->req = reader_->Head();
  cur_->req.remote = remote_;
  // A decoded NUL would cut the path wherever it is used as a name ("x.jpg%00.png").
  if (cur_->req.path.find('\0') != std::string::npos) return Refuse(400);
  if (reader_->UnmetExpectation()) return Refuse(417);
  cur_->route = host_.Routes().Find(cur_->req.path);
  std::size_t cap = cur_->route && cur_->route->body_limit ? cur_->route->body_limit(cur_->req) : opt.body_limit;
  if (reader_->DeclaredOver(cap)) return TooLarge();
  reader_->SetBodyLimit(cap);
  reading_body_ = true;
  cur_->floor = Floor(opt);
  cur_->read_until = After(start_, opt.read_timeout);
  continued_ = false;
  ParseBody();
}

void Connection::ParseBody() {
  Step st = reader_->Feed(*buf_);
  if (st == Step::kMore) {
    if (!continued_ && reader_->ExpectsContinue()) {
      continued_ = true;
      return WriteContinue();
    }
    cur_->floor.Moved(reader_->BodyBytes());
    Arm(std::min(cur_->read_until, cur_->floor.Next()));
    return ReadSome();
  }
  if (st == Step::kBodyTooLarge) return TooLarge();
  if (st != Step::kDone) return Refuse(400);

  Arm(kNoDeadline);  // the handler's work is under no time-out
  BeastRequest breq = reader_->Release();
  reader_.reset();
  cur_->req.body = std::move(breq.body());
  version_ = breq.version();
  head_method_ = breq.method() == http::verb::head;
  keep_alive_ = breq.keep_alive();
  if (!cur_->route) {
    const bool server_wide = cur_->req.method == "OPTIONS" && cur_->req.target == "*";
    return Handled(Run(server_wide ? ServerOptions : NotFoundHandler, cur_->req, false), false);
  }
  if (cur_->route->immediate || (cur_->route->immediate_for && cur_->route->immediate_for(cur_->req)))
    return Handled(Run(cur_->route->handler, cur_->req, false), false);
  Dispatch(cur_->route->handler, false);
}

void Connection::ReadSome() {
  if (closed_) return;
  if (++reads_in_a_row_ > kReadsInARow) return WaitReadable();
  // Read onto the stack first: no buffer is taken while the client is silent, and the
  // buffer takes only what came.
  char chunk[kReadChunk];
  error_code ec;
  std::size_t got = sock_.read_some(asio::buffer(chunk), ec);
  if (WouldBlock(ec)) return WaitReadable();
  if (ec) return CloseNow();  // the end of the stream or a failed socket
  if (!buf_) buf_ = std::make_unique<boost::beast::flat_buffer>();
  std::memcpy(buf_->prepare(got).data(), chunk, got);
  buf_->commit(got);
  Advance();
}

void Connection::WaitReadable() {
  reads_in_a_row_ = 0;
  sock_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const error_code& ec) {
    if (self->closed_) return;
    if (ec) return self->CloseNow();
    self->ReadSome();
  });
}

void Connection::WriteContinue() {
  static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  Arm(std::min(cur_->read_until, cur_->floor.Next()));
  asio::async_write(sock_, asio::buffer(kContinue), [self = shared_from_this()](const error_code& ec, std::size_t) {
    if (self->closed_) return;
    if (ec) return self->CloseNow();
    self->ParseBody();
  });
}

void Connection::Dispatch(Handler handler, bool over_cap) {
  auto self = shared_from_this();
  bool taken = host_.Submit([self, ex = Executor(), handler = std::move(handler), over_cap] {
    Response res = Run(handler, self->cur_->req, over_cap);
    asio::post(ex, [self, res = std::move(res), over_cap]() mutable { self->Handled(std::move(res), over_cap); });
  });
  if (!taken) Refuse(503);
}

void Connection::Handled(Response res, bool over_cap) {
  if (closed_) return;
  if (over_cap) return Reply(res, 11, cur_->req.method == "HEAD", false, Then::kDrainAndClose);
  if (res.takeover) return HandOver(std::move(res.takeover));
  Reply(res, version_, head_method_, keep_alive_, keep_alive_ ? Then::kNextRequest : Then::kClose);
}

void Connection::Refuse(int status) {
  Response res;
  res.status = status;
  res.body = std::to_string(status) + " " + StatusText(status) + "\n";
  Reply(res, 11, false, false, Then::kDrainAndClose);
}

void Connection::TooLarge() {
  if (!cur_->route || !cur_->route->too_large) return Refuse(413);
  Arm(kNoDeadline);
  reader_.reset();
  Dispatch(cur_->route->too_large, true);
}

void Connection::Reply(Response& res, unsigned version, bool head, bool keep_alive, Then then) {
  if (!cur_) cur_ = std::make_unique<Current>(host_.Limits());  // a refusal before the head was whole
  out_ = std::make_unique<Outgoing>();
  auto& msg = out_->msg;
  msg.result(static_cast<http::status>(res.status));
  msg.version(version);
  bool has_type = false;
  for (const auto& [k, v] : res.headers) {
    // A handler's value never ends the header early: line breaks become blanks.
    std::string value = v;
    for (auto& c : value)
      if (c == '\r' || c == '\n') c = ' ';
    msg.set(k, value);
    if (jsonx::EqualFold(k, "Content-Type")) has_type = true;
  }
  if (!has_type && !res.body.empty()) msg.set(http::field::content_type, "text/plain; charset=utf-8");
  msg.keep_alive(keep_alive);
  if (res.content.Set()) {
    msg.content_length(res.content.length);
    if (!head && res.content.length > 0 && res.content.bytes) {
      out_->bytes = res.content.bytes;
      msg.body() = {out_->bytes->data() + res.content.offset, static_cast<std::size_t>(res.content.length)};
    } else if (!head && res.content.length > 0) {
      out_->sr.split(true);  // the serializer writes the head only
      out_->stream = std::move(res.content);
    }
  } else if (head) {
    msg.content_length(res.body.size());
  } else {
    out_->text = std::move(res.body);
    msg.body() = {out_->text.data(), out_->text.size()};
    if (msg.find(http::field::content_length) == msg.end()) msg.prepare_payload();
  }
  then_ = then;
  cur_->written = 0;
  cur_->write_until = After(SteadyClock::now(), host_.Limits().write_timeout);
  cur_->floor = Floor(host_.Limits());
  WriteSome();
}

// Head and body go out together: the serializer hands both to one gathered send.
void Connection::WriteSome() {
  cur_->floor.Moved(cur_->written);
  Arm(std::min(cur_->write_until, cur_->floor.Next()));
  http::async_write_some(sock_, out_->sr, [self = shared_from_this()](const error_code& ec, std::size_t n) { self->Written(ec, n); });
}

void Connection::Written(const error_code& ec, std::size_t n) {
  if (closed_) return;
  if (ec) return CloseNow();
  cur_->written += n;
  if (out_->stream.Set() ? !out_->sr.is_header_done() : !out_->sr.is_done()) return WriteSome();
  if (out_->stream.Set() && out_->sent < out_->stream.length) return StreamSome();
  Finished();
}

// A file's range, as the socket takes it, straight from the file.
void Connection::StreamSome() {
  cur_->floor.Moved(cur_->written);
  Arm(std::min(cur_->write_until, cur_->floor.Next()));
  const BodyRef& body = out_->stream;
  const std::uint64_t left = body.length - out_->sent;
  long sent = platform::SendFile(sock_.native_handle(), body.file->Fd(), body.offset + out_->sent,
                                 static_cast<std::size_t>(std::min<std::uint64_t>(left, kStreamChunk)));
  if (sent == -EAGAIN) {
    sock_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](const error_code& ec) {
      if (self->closed_) return;
      if (ec) return self->CloseNow();
      self->StreamSome();
    });
    return;
  }
  if (sent <= 0) return CloseNow();  // a failed socket, or the file shrank under the reply
  // Another turn for the loop's other connections before the next piece.
  asio::post(sock_.get_executor(), [self = shared_from_this(), sent] { self->Streamed({}, static_cast<std::size_t>(sent)); });
}

void Connection::Streamed(const error_code& ec, std::size_t n) {
  if (closed_) return;
  if (ec) return CloseNow();
  cur_->written += n;
  out_->sent += n;
  if (out_->sent < out_->stream.length) return StreamSome();
  Finished();
}

void Connection::Finished() {
  out_.reset();
  Arm(kNoDeadline);
  switch (then_) {
    case Then::kNextRequest: return NextRequest();
    case Then::kClose: return CloseNow();
    case Then::kDrainAndClose: return Drain();
  }
}

void Connection::NextRequest() {
  // Bytes of a pipelined request: its head time-out starts now.
  if (buf_ && buf_->size() > 0) return BeginRequest(SteadyClock::now());
  // Idle: no buffer and no request is kept while the connection waits.
  buf_.reset();
  cur_.reset();
  const Deadline now = SteadyClock::now();
  Arm(After(now, host_.Limits().idle_timeout));
  reads_in_a_row_ = 0;
  state_ = kIdle;
  host_.WentIdle(*this);
  sock_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const error_code& ec) {
    if (self->closed_) return;
    int idle = kIdle;
    if (!self->state_.compare_exchange_strong(idle, kBusy)) return;  // evicted: its close is on the way
    self->host_.Woke(*self);
    if (ec) return self->CloseNow();
    self->BeginRequest(SteadyClock::now());
  });
}

bool Connection::Evict() {
  int s = state_.load();
  while (s == kIdle || s == kHeading)
    if (state_.compare_exchange_weak(s, kEvicted)) return true;
  return false;
}

bool Connection::EndHead() {
  int heading = kHeading;
  if (!state_.compare_exchange_strong(heading, kBusy)) return false;
  host_.HeadEnded(*this);
  return true;
}

// Ends a connection after a refusal (a lingering close): the reply is flushed with the
// write side closed, and what the client still sends is read and dropped until it closes
// too, falls silent for a while, or passes a bound of bytes or time, so that closing does
// not reset the connection (a reset loses the reply) while the client is still sending.
void Connection::Drain() {
  error_code ec;
  sock_.shutdown(tcp::socket::shutdown_send, ec);
  reader_.reset();
  buf_.reset();
  cur_->drained = 0;
  cur_->read_until = SteadyClock::now() + kDrainWait;
  Arm(std::min(cur_->read_until, SteadyClock::now() + kDrainQuiet));
  DrainSome();
}

void Connection::DrainSome() {
  sock_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const error_code& ec) {
    if (self->closed_) return;
    if (ec) return self->CloseNow();
    char scratch[16 * 1024];
    for (;;) {
      error_code rec;
      std::size_t n = self->sock_.read_some(asio::buffer(scratch), rec);
      if (WouldBlock(rec)) break;
      if (rec) return self->CloseNow();
      self->cur_->drained += n;
      if (self->cur_->drained >= kDrainBytes) return self->CloseNow();
    }
    self->Arm(std::min(self->cur_->read_until, SteadyClock::now() + kDrainQuiet));
    self->DrainSome();
  });
}

void Connection::HandOver(std::function<void(TakenSocket, const Request&)> takeover) {
  ++timer_turn_;
  timer_.cancel();  // its wait holds this connection
  closed_ = true;
  error_code ec;
  bool ipv6 = sock_.local_endpoint(ec).address().is_v6();
  // Back to blocking mode, as the socket was accepted; the event loop lets it go.
  sock_.non_blocking(false, ec);
  sock_.native_non_blocking(false, ec);
  int fd = sock_.release(ec);
  Release();
  if (ec) return;
  TakenSocket taken(fd, ipv6);
  try {
    std::thread([takeover = std::move(takeover), taken = std::move(taken), head = std::move(cur_->req)]() mutable {
      try {
        takeover(std::move(taken), head);
      } catch (const std::exception& e) {
        qellog::Fault(std::string("http connection panics: ") + e.what());
      }
    }).detach();
  } catch (const std::system_error& e) {
    // No thread to be had: the socket is closed with the callable.
    qellog::Fault(std::string("http connection panics: ") + e.what());
  }
}

// The timer is set again only when the deadline comes earlier than the one it waits for; a
// wait that ends before the deadline in force waits again for that one. A request and its
// reply then cost no timer change, only a figure written.
void Connection::Arm(Deadline deadline) {
  deadline_ = deadline;
  if (deadline == kNoDeadline || (timer_set_ && timer_at_ <= deadline)) return;
  timer_set_ = true;
  timer_at_ = deadline;
  timer_.expires_at(deadline);
  auto ended = [self = shared_from_this(), turn = ++timer_turn_](const error_code& ec) {
    if (turn != self->timer_turn_) return;  // set again meanwhile
    self->timer_set_ = false;
    if (ec || self->closed_ || self->deadline_ == kNoDeadline) return;
    if (SteadyClock::now() < self->deadline_) return self->Arm(self->deadline_);
    self->CloseNow();
  };
  if (own_strand_) timer_.async_wait(asio::bind_executor(sock_.get_executor(), std::move(ended)));
  else timer_.async_wait(std::move(ended));
}

void Connection::CloseNow() {
  if (closed_) return;
  closed_ = true;
  ++timer_turn_;
  timer_.cancel();
  error_code ec;
  sock_.shutdown(tcp::socket::shutdown_both, ec);
  sock_.close(ec);
  Release();
}

void Connection::Release() {
  if (released_) return;
  released_ = true;
  host_.Released(*this);
}

}  // namespace vdr::httpd
