// Every test program runs in the venue's time zone, whatever zone the shell that starts it
// is in: the tests write and read local date-times (log lines, bill times, the terminals'
// clock) as a Shanghai front desk sees them. Set before main, so that nothing reads the
// local time before it, and inherited by the service and the tools a test starts.
#include <cstdlib>
#include <ctime>

namespace vdr::testkit {
namespace {

const bool kVenueTimeZone = [] {
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  return true;
}();

}  // namespace
}  // namespace vdr::testkit
