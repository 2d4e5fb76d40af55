#include "vodaderav/service/refresh_failure.h"

namespace vdr::service {
namespace {
thread_local FirstRefreshFailure* current = nullptr;
}  // namespace

FirstRefreshFailure::FirstRefreshFailure() : outer_(current) { current = this; }

FirstRefreshFailure::~FirstRefreshFailure() { current = outer_; }

void FirstRefreshFailure::Record(const std::string& text) {
  if (current && !current->text_) current->text_ = text;
}

}  // namespace vdr::service
