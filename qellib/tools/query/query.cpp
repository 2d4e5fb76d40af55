/*
 * Keeps the mutex outside the template, so queues of all element types share it.
 */
#include "qellib/tools/query/query.h"

namespace vdr::query {

std::mutex& lock() {
  // Constructed on first call, thread-safely, even during static initialisation.
  static std::mutex m;
  return m;
}

}  // namespace vdr::query
