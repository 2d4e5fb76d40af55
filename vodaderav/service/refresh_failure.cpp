/*
 * Keeps the active scopes of a thread as a stack linked through outer_, with the innermost on top;
 * a failure text goes to that one alone.
 */
#include "vodaderav/service/refresh_failure.h"

#include "qellib/common/qellog/qellog.h"

namespace vdr::service {
namespace {
// One per thread, so failures logged on a worker thread do not reach a scope opened elsewhere.
thread_local FirstRefreshFailure* current = nullptr;
}  // namespace

FirstRefreshFailure::FirstRefreshFailure() : outer_(current) { current = this; }

// Restoring the outer scope is right only if scopes end in reverse order, as local variables do.
FirstRefreshFailure::~FirstRefreshFailure() { current = outer_; }

void FirstRefreshFailure::Record(const std::string& text) {
  // Later failures leave the first text in place.
  if (current && !current->text_) current->text_ = text;
}

void FirstRefreshFailure::LogError(const std::string& text, std::source_location loc) {
  qellog::Write(qellog::Level::Error, text, nullptr, loc);
  Record(text);
}

}  // namespace vdr::service
