// The bound of a reply that peers can grow (the broker's client list, the assistant jobs,
// the terminal lists, the log tail): at most Rest.ReplyKiB of payload. A longer list is cut
// to the items that fit, whole, so that the envelope stays intact; the cut is logged once
// per episode and route: "%s 回复过大（%d 字节），只回复前 %d 项（共 %d 项）" when it begins; a
// reply of that route that fits again ends it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "qellib/common/jsonx/jsonx.h"

namespace vdr::routers {

// The payload bound in bytes.
std::size_t ReplyBound();
// Records whether the route's reply was cut (`kept` of `total` items); logs as above.
void NoteReplyCut(const std::string& route, std::size_t kept, std::size_t total);

// The first items of `list` whose sizes (`size_of` of each, the bytes it takes in the
// reply) fit in the bound.
template <class T, class SizeOf>
std::vector<T> BoundedList(const std::vector<T>& list, const std::string& route, SizeOf size_of) {
  const std::size_t bound = ReplyBound();
  std::size_t bytes = 2, kept = 0;
  for (; kept < list.size(); ++kept) {
    bytes += size_of(list[kept]) + 1;
    if (bytes > bound) break;
  }
  NoteReplyCut(route, kept, list.size());
  if (kept == list.size()) return list;
  return std::vector<T>(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(kept));
}

// The same with each item's size its JSON text.
template <class T>
std::vector<T> BoundedList(const std::vector<T>& list, const std::string& route) {
  return BoundedList(list, route, [](const T& item) { return jsonx::Dump(jsonx::Encode(item)).size(); });
}

// The last part of `text` that fits in the bound, from a line start.
std::string BoundedTail(const std::string& text, const std::string& route);

}  // namespace vdr::routers
