// The process's budget of open descriptors: every socket it holds is counted here, by what
// it is held for.
//
// Of the descriptors the process may open (its file limit, raised to the hard limit at first
// use, or less by setting), a reserve is kept for what the process opens on its own (SQLite,
// log files, files being served, the event loops' own descriptors); half of that reserve may
// go to its outgoing cloud connections. Two more reserves belong each to one use only: the
// gateway listeners and the REST API, so that a new gateway connection or a new REST client is
// taken whatever the other listeners hold. What is left, the pool, is shared by every use
// (the reserved ones too, once their reserve is taken); no use holds more than half of it, so
// that one full listener leaves the others served.
//
// A bridged websocket holds two sockets of the bridge (the client's and its own connection to
// the broker) and one of the broker (that connection's far end): it is counted as both.
#pragma once

#include <functional>
#include <string>

namespace vdr::fdbudget {

inline constexpr long kDefaultReserve = 256;
// The gateways' and the REST API's own reserves (at most a sixteenth of the budget each).
inline constexpr long kGatewayReserve = 32;
inline constexpr long kRestReserve = 32;

struct Settings {
  long files = 0;                  // descriptors planned with; 0, or above the file limit: the limit
  long reserve = kDefaultReserve;  // of them, for the process's own files and its cloud connections
};

// What a socket is held for.
enum class Use {
  kHttp,     // a connection of an HTTP server other than the REST API's (console, websocket port)
  kRest,     // a connection of the REST API's server
  kBroker,   // a broker client's socket (TCP, or the far end of a websocket's bridge)
  kBridge,   // a websocket handed to the bridge, and the bridge's own connection to the broker
  kGateway,  // a connection of a gateway listener
  kCloud,    // an outgoing connection to the cloud
};

// Sets the budget (start-up, before the first listener; tests again between servers). The
// counts held stay as they are.
void Configure(Settings s);

// The descriptors planned with; the pool the uses share.
long Files();
long Pool();
// The most `use` may hold: its reserve and half the pool.
long Share(Use use);
// The sockets `use` holds now.
long Held(Use use);

// `n` sockets more for `use`: false, and nothing taken, past its share or the budget. With
// `force` they are counted in any case (a connection taking the place of an idle one that is
// being closed).
bool Take(Use use, long n = 1, bool force = false);
void Give(Use use, long n = 1);

// Whether the pool has no place left for one more.
bool PoolSpent();

// At an accept site: Take(use, n), and whether `fd`, just accepted, is below the ceiling of
// descriptor numbers (the budget less a quarter of the process's reserve: the system hands
// out the lowest free number, so one at the ceiling means that what the process opens on its
// own has outgrown its reserve). When the pool or the ceiling, not the use's own share, is
// what stands in the way, the longest-idle kept-alive web connections give way first (see
// Reclaimer): `n` of them are closed and the newcomer counted in their place. When false
// the caller closes the socket; when true it gives the place back with Give(use) once the
// socket is closed. Refusals are logged once per episode and site: "<site> 打开的描述符已达上限 %d，关闭新连接"
// (the use's share), or "<site> 描述符池已用尽 %d，关闭新连接" (the pool, when it is what ran
// out), and at the next socket taken "<site> 描述符回落，共关闭 %d 个连接". `site` "" logs
// nothing (the caller says it); `fd` -1: no descriptor to judge (a place taken before its
// socket is made).
bool Admit(Use use, int fd, const std::string& site, long n = 1);

// Something holding descriptors that costs nothing to close (an HTTP server's kept-alive
// connections waiting for their next request). `Most` tells what the host holding most
// there holds, counting only hosts with such a connection (0: none to close); `Close`
// closes the longest-idle one of that host and says whether it did. The place is given back
// when its socket is closed. Both are called from any thread, under no lock of the budget.
struct Reclaimer {
  std::function<long()> most;
  std::function<bool()> close;
};
// Registers one; the id removes it. Once RemoveReclaimer returns, it is not called again.
int AddReclaimer(Reclaimer r);
void RemoveReclaimer(int id);

// Places held for the life of this object.
class Hold {
 public:
  Hold() = default;
  // `n` places for `use` (Take), or an empty hold when refused.
  static Hold Of(Use use, long n);
  // Places already taken, now given back with this object.
  static Hold Adopt(Use use, long n);
  Hold(Hold&& other) noexcept : use_(other.use_), n_(other.n_) { other.n_ = 0; }
  Hold& operator=(Hold&& other) noexcept;
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold() { Release(); }
  explicit operator bool() const { return n_ > 0; }
  void Release();

 private:
  Use use_ = Use::kHttp;
  long n_ = 0;
};

}  // namespace vdr::fdbudget
