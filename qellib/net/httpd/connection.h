// One connection of the HTTP server, on the server's event loop: its requests read under
// the time-outs and limits of Options, each complete request handed to a worker, the
// replies written, until the connection closes or is handed over (Response::takeover).
//
// Everything a connection does runs on its executor (one completion at a time: the loop's
// one thread, or a strand of its own), except its
// handler, which runs on a worker with the request and posts the reply back. One request
// at a time: the next one is not read before the reply to the last is written. Between
// requests a connection holds no read buffer and no parser, only its socket and a timer.
#pragma once

#include <utility>  // before Boost.Asio: g++ 12 and std::exchange

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qellib/net/httpd/httpd.h"
#include "qellib/net/httpd/request_reader.h"

namespace vdr::httpd {

using SteadyClock = std::chrono::steady_clock;
using Deadline = SteadyClock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();

class Connection;

// What a connection needs of its server.
class ConnectionHost {
 public:
  virtual const Mux& Routes() const = 0;
  virtual const Options& Limits() const = 0;
  // Runs `job` on a worker; false, and `job` is not run, when the workers and their
  // queue are full or the server is stopping.
  virtual bool Submit(std::function<void()> job) = 0;
  // The connection waits, idle, for its next request, and no longer does (both on its executor).
  virtual void WentIdle(Connection& conn) = 0;
  virtual void Woke(Connection& conn) = 0;
  // The connection reads a request head, and has it whole (or refused it); on its executor.
  virtual void HeadBegun(Connection& conn) = 0;
  virtual void HeadEnded(Connection& conn) = 0;
  // Whether the server is near its cap of open sockets (heads then have the short bound).
  virtual bool NearCap() const = 0;
  // The connection no longer holds its socket (closed or handed over); called once.
  virtual void Released(Connection& conn) = 0;

 protected:
  ~ConnectionHost() = default;
};

// The rate floor of a body or a reply: after the grace it must have moved min_rate bytes
// per second on average, and it may never stall for longer than the grace (so that bytes
// taken up by the socket buffers at once buy no long stall later).
class Floor {
 public:
  explicit Floor(const Options& opt) : opt_(&opt), start_(SteadyClock::now()), last_(start_) {}
  // The bytes moved so far.
  void Moved(std::uint64_t total);
  // The latest time the next byte may move.
  Deadline Next() const;

 private:
  const Options* opt_;
  Deadline start_;
  Deadline last_;
  std::uint64_t moved_ = 0;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // `sock` is accepted, with its executor on the server's event loop; `peer` is the address of
  // its host, `remote` that and the port ("ip:port").
  Connection(ConnectionHost& host, boost::asio::ip::tcp::socket sock, std::string peer, std::string remote);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Both on the connection's executor (Executor()).
  // Starts reading the first request; its head time-out counts from now.
  void Start();
  // Closes the socket; a handler still running finishes unanswered.
  void Close();

  boost::asio::ip::tcp::socket::executor_type Executor() { return sock_.get_executor(); }

  // From any thread: marks a connection that is idle, or still reading a request head, for
  // closing (the caller then posts Close): it takes no further request. False when it is
  // neither (serving a request, answering, closing).
  bool Evict();

  // The address of its host.
  const std::string& Peer() const { return peer_; }

  // Its places in the server's list of open connections and in one of its host's lists of
  // connections waiting (idle, or for the rest of a head), under the server's lock.
  struct Link {
    Connection* prev = nullptr;
    Connection* next = nullptr;
    const void* list = nullptr;  // the list it is on
  };
  Link open_link, wait_link;
  // The server's record of its host, set before Start (under the server's lock).
  void* host_slot = nullptr;

 private:
  using Step = RequestReader::Step;
  // What follows a reply: the next request, the close, or a refusal's close after the
  // client's further bytes have been read and dropped for a while.
  enum class Then { kNextRequest, kClose, kDrainAndClose };
  struct Outgoing;

  void BeginRequest(Deadline start);
  void Advance();
  void ParseHead();
  void ParseBody();
  // Reads what has arrived into the buffer and goes on parsing.
  void ReadSome();
  void WaitReadable();
  void Dispatch(Handler handler, bool over_cap);
  void Handled(Response res, bool over_cap);
  void Refuse(int status);
  void TooLarge();
  void Reply(Response& res, unsigned version, bool head, bool keep_alive, Then then);
  void WriteSome();
  void Written(const boost::system::error_code& ec, std::size_t n);
  void StreamSome();
  void Streamed(const boost::system::error_code& ec, std::size_t n);
  // The reply is out: what follows it (then_).
  void Finished();
  void WriteContinue();
  void NextRequest();
  // The head is whole or refused: false when the connection was evicted while reading it.
  bool EndHead();
  void Drain();
  void DrainSome();
  void HandOver(std::function<void(TakenSocket, const Request&)> takeover);
  // Closes the connection at `deadline` unless re-armed before; kNoDeadline disarms.
  void Arm(Deadline deadline);
  void CloseNow();
  void Release();

  enum : int { kBusy, kHeading, kIdle, kEvicted };

  ConnectionHost& host_;
  std::atomic<int> state_{kBusy};
  boost::asio::ip::tcp::socket sock_;
  const std::string peer_;
  // On the loop itself (its executor is the smallest); its waits end on the connection's
  // executor, when that is a strand of its own.
  boost::asio::basic_waitable_timer<SteadyClock, boost::asio::wait_traits<SteadyClock>, boost::asio::io_context::executor_type>
      timer_;
  Deadline deadline_ = kNoDeadline;  // the one in force
  Deadline timer_at_{};              // the one the pending wait ends at
  std::uint64_t timer_turn_ = 0;     // which setting the pending wait belongs to
  std::string remote_;

  // The request being read or served: its bytes as they come (none while the client is silent).
  std::unique_ptr<boost::beast::flat_buffer> buf_;
  std::unique_ptr<RequestReader> reader_;
  Deadline start_{};
  // The request being served and its route, the pace of its body and of its reply, from
  // its first byte to its reply's last; none while idle.
  struct Current {
    explicit Current(const Options& opt) : floor(opt) {}
    Request req;
    std::optional<Route> route;
    Deadline read_until{};
    Floor floor;  // of the body being read, then of the reply being written
    std::uint64_t written = 0;
    Deadline write_until{};
    std::size_t drained = 0;
  };
  std::unique_ptr<Current> cur_;
  // The reply being written.
  std::unique_ptr<Outgoing> out_;
  int reads_in_a_row_ = 0;  // synchronous reads since the loop last had a turn
  unsigned version_ = 11;
  Then then_ = Then::kClose;
  const bool own_strand_;
  bool timer_set_ = false;  // a wait is pending
  bool closed_ = false;
  bool released_ = false;
  bool reading_body_ = false;
  bool continued_ = false;
  bool head_method_ = false;
  bool keep_alive_ = false;
};

}  // namespace vdr::httpd
