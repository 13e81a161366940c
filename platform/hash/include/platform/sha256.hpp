#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

using Digest32 = std::array<std::uint8_t, 32>;

// Streaming SHA-256 (OpenSSL underneath). Copyable, so a midstate can be reused.
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&);
  Sha256& operator=(const Sha256&);
  ~Sha256();

  Sha256& update(std::span<const std::uint8_t> data);
  Sha256& update(const void* data, std::size_t len);
  Digest32 finalize();

 private:
  alignas(16) unsigned char state_[112];
};

Digest32 sha256(std::span<const std::uint8_t> data);
// SHA-256 of the SHA-256 digest.
Digest32 sha256d(std::span<const std::uint8_t> data);

class Sha512 {
 public:
  Sha512();
  Sha512& update(std::span<const std::uint8_t> data);
  std::array<std::uint8_t, 64> finalize();

 private:
  alignas(16) unsigned char state_[216];
};

std::array<std::uint8_t, 64> sha512(std::span<const std::uint8_t> data);

}  // namespace platform
