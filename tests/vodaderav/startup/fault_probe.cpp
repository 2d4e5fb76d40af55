// A program whose main thread faults once the service's fault record is set up, as the
// service's would: the start-up test runs it and reads the panic.log it leaves.
// Prints "fault line N" (the line of the throw) and "release db" when the release runs.
#include <cstdio>
#include <stdexcept>

#include "vodaderav/startup/startup.h"

namespace {

[[gnu::noinline]] void LoadTerminals(int count) {
  std::printf("fault line %d\n", __LINE__ + 2);
  std::fflush(stdout);
  if (count > 0) throw std::out_of_range("index out of range [5] with length 5");
}

}  // namespace

int main(int argc, char**) {
  vdr::startup::Releases releases;
  releases.Add("db", [] { std::printf("release db\n"); });
  vdr::startup::RecordMainThreadFaults(releases);
  LoadTerminals(argc);
  std::printf("not reached\n");
  return 0;
}
