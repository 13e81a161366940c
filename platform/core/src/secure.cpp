#include "platform/secure.hpp"

#include <cstring>

namespace platform {

void secure_wipe(void* data, std::size_t len) noexcept {
  if (len == 0) return;
  std::memset(data, 0, len);
  // The barrier tells the compiler the zeroed memory is observed.
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

bool ct_equal(const void* a, const void* b, std::size_t len) noexcept {
  const volatile auto* x = static_cast<const volatile std::uint8_t*>(a);
  const volatile auto* y = static_cast<const volatile std::uint8_t*>(b);
  std::uint8_t acc = 0;
  for (std::size_t i = 0; i < len; ++i) acc |= static_cast<std::uint8_t>(x[i] ^ y[i]);
  return acc == 0;
}

}  // namespace platform
