// A release that runs but never serves, for the self-update tests: it ends the instance
// named by $TMPDIR/app.pid, as a new instance of the service does, then waits for ever
// (a SIGTERM ends it).
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

int main() {
  const char* tmp = std::getenv("TMPDIR");
  std::ifstream in(std::string(tmp ? tmp : "/tmp") + "/app.pid");
  long pid = 0;
  if (in >> pid && pid > 0 && pid != ::getpid()) ::kill(static_cast<pid_t>(pid), SIGKILL);
  for (;;) ::pause();
}
