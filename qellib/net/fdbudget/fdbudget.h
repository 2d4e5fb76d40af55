// The process's budget of open descriptors, one for every listener.
//
// Of the descriptors the process may open (its file limit, raised to the hard limit at first
// use, or less by setting), a reserve is kept for what the process opens on its own: the
// cloud client's connections, SQLite, log files. The HTTP servers (REST, console, the
// broker's websocket port) together hold at most three quarters of the rest, each at most
// half of that, so that one full port leaves the others served and none of them can spend
// the descriptors the broker and the gateways need. The broker's and the gateways' accept
// sites admit a connection while fewer than the budget less half the reserve are open.
#pragma once

#include <string>

namespace vdr::fdbudget {

inline constexpr long kDefaultReserve = 256;

struct Settings {
  long files = 0;                   // descriptors planned with; 0, or above the file limit: the limit
  long reserve = kDefaultReserve;   // of them, never handed to a listener's clients
};

// Sets the budget (start-up, before the first listener; tests again between servers).
void Configure(Settings s);

// The descriptors planned with, and what the HTTP servers may hold together.
long Files();
long HttpBudget();
// The open connections one HTTP server may hold: its own cap (0: none) kept to half of
// HttpBudget().
int HttpShare(int option);

// One HTTP connection more; false when the HTTP servers together hold their budget. With
// `force` the connection is counted in any case (one taking the place of an idle one that
// is being closed).
bool TakeHttp(bool force = false);
// An HTTP connection closed.
void GiveHttp();
// HTTP connections held now.
long HttpHeld();

// At an accept site that is not HTTP (the broker, the gateways): whether `fd`, just
// accepted, may be served; when not, the caller closes it. The descriptor's number says
// how many are open: the system hands out the lowest free one, so a number at the ceiling
// means every one below it is taken. Refusals are logged once per episode and site:
// "<site> 打开的描述符已达上限 %d，关闭新连接", then "<site> 描述符回落，共关闭 %d 个连接".
bool Admit(int fd, const std::string& site);

}  // namespace vdr::fdbudget
