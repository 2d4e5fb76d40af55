// Case counts and seeds of the robustness tests. The defaults keep every test short and
// repeatable; VDR_ROBUST_SCALE multiplies the case counts and VDR_ROBUST_SEED shifts the
// seeds, for a longer local soak; a failure reruns with the same two values.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace vdr::robust {

inline int Cases(int n) {
  const char* s = std::getenv("VDR_ROBUST_SCALE");
  const long k = s ? std::strtol(s, nullptr, 10) : 1;
  return k > 1 ? static_cast<int>(n * k) : n;
}

inline uint32_t Seed(uint32_t base) {
  const char* s = std::getenv("VDR_ROBUST_SEED");
  const uint32_t shift = s ? static_cast<uint32_t>(std::strtoul(s, nullptr, 10)) : 0;
  return base + shift;
}

// The bytes damaged one to four times: a byte changed, the rest cut off, a run dropped, a
// run doubled elsewhere, or one of `pieces` (the syntax that matters to the reader) put in
// anywhere; an empty text becomes a piece.
inline std::string Damaged(std::string s, std::mt19937& rng, const std::vector<std::string>& pieces) {
  for (int e = 1 + static_cast<int>(rng() % 4); e > 0; --e) {
    if (s.empty()) {
      s = pieces[rng() % pieces.size()];
      continue;
    }
    const std::size_t at = rng() % s.size();
    switch (rng() % 6) {
      case 0: s[at] = static_cast<char>(rng()); break;
      case 1: s.resize(at); break;
      case 2: s.erase(at, 1 + rng() % 40); break;
      case 3: s.insert(at, s.substr(rng() % s.size(), rng() % 80)); break;
      default: s.insert(at, pieces[rng() % pieces.size()]); break;
    }
  }
  return s;
}

}  // namespace vdr::robust
