/*
 * Works out the configured reply limit in bytes and remembers which routes are currently being
 * cut, in one set shared by request threads under a mutex, so that only the first cut of an
 * episode is logged.
 */
#include "vodaderav/routers/reply_bound.h"

#include <mutex>
#include <set>

#include "pkg/setup/setup.h"
#include "qellib/common/nodestroy/nodestroy.h"
#include "qellib/common/qellog/qellog.h"

namespace vdr::routers {
namespace {

std::mutex g_mu;
std::set<std::string>& Cutting() {
  static NoDestroy<std::set<std::string>> routes;
  return *routes;
}

}  // namespace

std::size_t ReplyBound() {
  using R = setup::RestSection;
  return static_cast<std::size_t>(R::Or(setup::Config.Rest.ReplyKiB, R::kReplyKiB)) * 1024;
}

void NoteReplyCut(const std::string& route, std::size_t kept, std::size_t total) {
  std::lock_guard lock(g_mu);
  if (kept == total) {
    Cutting().erase(route);
    return;
  }
  if (Cutting().insert(route).second)
    qellog::Infof("%s 回复过大（%d 字节），只回复前 %d 项（共 %d 项）", route, ReplyBound(), kept, total);
}

std::string BoundedTail(const std::string& text, const std::string& route) {
  const std::size_t bound = ReplyBound();
  if (text.size() <= bound) {
    NoteReplyCut(route, 1, 1);
    return text;
  }
  std::size_t start = text.size() - bound;
  // Starting after the next newline drops a partial first line. With no newline left the tail
  // begins mid-line, and a newline as the very last byte gives an empty tail.
  if (const auto nl = text.find('\n', start); nl != std::string::npos) start = nl + 1;
  NoteReplyCut(route, 0, 1);
  return text.substr(start);
}

}  // namespace vdr::routers
