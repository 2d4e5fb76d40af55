// Case counts and seeds of the robustness tests. The defaults keep every test short and
// repeatable; VDR_ROBUST_SCALE multiplies the case counts and VDR_ROBUST_SEED shifts the
// seeds, for a longer local soak; a failure reruns with the same two values.
#pragma once

#include <cstdint>
#include <cstdlib>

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

}  // namespace vdr::robust
