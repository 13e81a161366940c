/*
 * Fills buffers from the kernel's getrandom, carrying on after interrupted or short reads, and
 * shapes random bytes into integers and UUIDs.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/panic.hpp"

namespace platform {

int try_os_random_bytes(std::span<std::uint8_t> out) noexcept {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

void os_random_bytes(std::span<std::uint8_t> out) {
  if (const int err = try_os_random_bytes(out); err != 0)
    panic(std::string("the operating system's random source failed: ") + std::strerror(err));
}

std::uint64_t os_random_u64() {
  std::uint64_t v = 0;
  for (auto x : os_random_array<8>()) v = v << 8 | x;
  return v;
}

std::uint64_t os_random_below(std::uint64_t n) {
  // The limit is a multiple of n, and values from it up are redrawn so that each remainder is
  // equally likely. For n = 10 the last six 64-bit values are rejected. n must not be zero.
  const std::uint64_t limit = UINT64_MAX - UINT64_MAX % n;
  std::uint64_t v = os_random_u64();
  while (v >= limit) v = os_random_u64();
  return v % n;
}

std::array<std::uint8_t, 16> uuid_v4() {
  auto u = os_random_array<16>();
  // Version 4 goes in the high half of byte 6 (0xAB becomes 0x4B), the variant in the top two bits
  // of byte 8 (0xFF becomes 0xBF).
  u[6] = static_cast<std::uint8_t>((u[6] & 0x0F) | 0x40);
  u[8] = static_cast<std::uint8_t>((u[8] & 0x3F) | 0x80);
  return u;
}

}  // namespace platform
