#include "qellib/net/hostshare/ledger.h"

#include <algorithm>

namespace vdr::hostshare {

Ledger::Ledger(int64_t total, int64_t floor) : total_(total), floor_(std::max<int64_t>(1, floor)) {}

int64_t Ledger::Held(const std::string& host) const {
  auto it = by_host_.find(host);
  return it == by_host_.end() ? 0 : it->second;
}

int64_t Ledger::Share(size_t hosts) const {
  return std::max(floor_, total_ / static_cast<int64_t>(std::max<size_t>(1, hosts)));
}

int64_t Ledger::FairShare(const std::string& host) const {
  return Share(by_host_.size() + (by_host_.count(host) ? 0 : 1));
}

Verdict Ledger::Ask(const std::string& host, int64_t n) const {
  Verdict v;
  if (held_ + n <= total_) {
    v.kind = Verdict::Kind::kTake;
    return v;
  }
  const int64_t fair = FairShare(host);
  if (Held(host) + n > fair) return v;  // past its own share: it gives way, not others
  // The furthest above the fair share is the largest holder (the share is the same for all);
  // of equals the first by name, so that the choice does not hang on the map's order.
  const std::pair<const std::string, int64_t>* top = nullptr;
  for (const auto& entry : by_host_) {
    if (entry.first == host) continue;
    if (!top || entry.second > top->second || (entry.second == top->second && entry.first < top->first)) {
      top = &entry;
    }
  }
  if (!top || top->second <= fair) return v;
  v.kind = Verdict::Kind::kTakeFrom;
  v.from = top->first;
  v.shortfall = held_ + n - total_;
  return v;
}

void Ledger::Charge(const std::string& host, int64_t delta) {
  if (delta == 0) return;
  auto it = by_host_.try_emplace(host, 0).first;
  it->second += delta;
  held_ += delta;
  if (it->second <= 0) {
    held_ -= it->second;  // never below nothing: a host cannot hold less than 0
    by_host_.erase(it);
  }
}

std::vector<std::string> Ledger::AboveFairShare() const {
  const int64_t fair = Share(by_host_.size());
  std::vector<std::pair<int64_t, std::string>> above;
  for (const auto& [host, held] : by_host_) {
    if (held > fair) above.emplace_back(held, host);
  }
  std::sort(above.begin(), above.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::vector<std::string> hosts;
  hosts.reserve(above.size());
  for (auto& [held, host] : above) hosts.push_back(std::move(host));
  return hosts;
}

}  // namespace vdr::hostshare
