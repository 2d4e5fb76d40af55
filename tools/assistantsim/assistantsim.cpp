/*
 * Accepts the service's link on a local port and collects what it writes as CR LF lines that tests
 * can wait for. An accept thread takes each connection, closes the previous one and starts a
 * reader thread, which splits the bytes into lines and wakes the waiters. These threads and the
 * public methods share one state under a single mutex. Stopping closes the sockets first and then
 * joins the threads.
 */
#include "tools/assistantsim/assistantsim.h"

#include "pkg/ltcp/socket.h"

namespace vdr::assistantsim {

struct Server::Impl {
  std::shared_ptr<ltcp::Listener> listener;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::shared_ptr<ltcp::Socket> conn;
  std::vector<std::thread> readers;
  std::vector<std::string> lines;
  std::string partial;
  int connections = 0;
  bool stopping = false;
};

Result<std::unique_ptr<Server>> Server::Start() {
  auto l = ltcp::Listen("127.0.0.1:0");
  if (!l.ok()) return l.error();
  std::unique_ptr<Server> s(new Server);
  s->impl_ = std::make_shared<Impl>();
  s->impl_->listener = l.value();
  const std::string addr = l.value()->Addr();
  s->port_ = std::stoi(addr.substr(addr.rfind(':') + 1));
  s->accept_ = std::thread([impl = s->impl_] {
    for (;;) {
      auto r = impl->listener->Accept();
      if (!r.socket) {
        std::lock_guard lk(impl->mu);
        if (impl->stopping || !r.temporary) return;
        continue;
      }
      std::lock_guard lk(impl->mu);
      if (impl->stopping) {  // a redial taken while the server stops: nobody would end its reader
        r.socket->Close();
        return;
      }
      if (impl->conn) impl->conn->Close();  // one connection at a time, the newest wins
      impl->conn = r.socket;
      ++impl->connections;
      impl->partial.clear();
      impl->readers.emplace_back([impl, sock = r.socket] {
        uint8_t buf[4096];
        for (;;) {
          auto n = sock->Read(buf, sizeof buf);
          if (!n.ok()) return;
          std::lock_guard lk2(impl->mu);
          // A replaced connection may still deliver bytes; dropping them keeps them out of the new
          // connection's partial line.
          if (impl->conn != sock) return;
          impl->partial.append(reinterpret_cast<const char*>(buf), n.value());
          // The service ends each line with CR LF; a job document has bare LFs inside.
          for (size_t end; (end = impl->partial.find("\r\n")) != std::string::npos;) {
            impl->lines.push_back(impl->partial.substr(0, end + 2));
            impl->partial.erase(0, end + 2);
          }
          impl->cv.notify_all();
        }
      });
      impl->cv.notify_all();
    }
  });
  return s;
}

Server::~Server() {
  std::vector<std::thread> readers;
  {
    std::lock_guard lk(impl_->mu);
    impl_->stopping = true;
    if (impl_->conn) impl_->conn->Close();
    impl_->conn.reset();
  }
  impl_->listener->Close();
  if (accept_.joinable()) accept_.join();
  {
    // The accept thread has ended, so no reader can be added after the swap. The joins run without
    // the lock because a reader may still need it to finish.
    std::lock_guard lk(impl_->mu);
    readers.swap(impl_->readers);
  }
  for (auto& t : readers) {
    if (t.joinable()) t.join();
  }
}

int Server::Connections() const {
  std::lock_guard lk(impl_->mu);
  return impl_->connections;
}

bool Server::WaitConnections(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(impl_->mu);
  // The count alone is not enough: after CloseConnection it stays reached although nothing is
  // connected.
  return impl_->cv.wait_for(lk, timeout, [&] { return impl_->connections >= n && impl_->conn; });
}

bool Server::Send(const std::string& bytes) {
  std::shared_ptr<ltcp::Socket> c;
  {
    std::lock_guard lk(impl_->mu);
    // The copy keeps the socket alive while the write runs without holding up the reader.
    c = impl_->conn;
  }
  return c && c->WriteAll(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()).ok();
}

void Server::CloseConnection() {
  std::lock_guard lk(impl_->mu);
  if (impl_->conn) impl_->conn->Close();
  impl_->conn.reset();
}

std::vector<std::string> Server::Lines() const {
  std::lock_guard lk(impl_->mu);
  return impl_->lines;
}

bool Server::WaitLines(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(impl_->mu);
  return impl_->cv.wait_for(lk, timeout, [&] { return impl_->lines.size() >= n; });
}

}  // namespace vdr::assistantsim
