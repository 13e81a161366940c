#pragma once
// BLAKE2b and BLAKE2s (libb2 underneath) with digest length, key and 16-/8-byte personalisation.
// The states are plain values: copying a state forks the hash, so a midstate can be fed further.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace platform {

class Blake2b {
 public:
  static constexpr std::size_t kMaxDigest = 64;
  static constexpr std::size_t kPersonalLen = 16;

  // personal must be empty or exactly 16 bytes; out_len in 1..=64; key at most 64 bytes.
  explicit Blake2b(std::size_t out_len = 64, std::span<const std::uint8_t> personal = {},
                   std::span<const std::uint8_t> key = {});
  static Blake2b with_personal(std::size_t out_len, std::string_view personal);
  // The state holds key material and hashed secrets: wiped when the hasher goes.
  ~Blake2b();
  Blake2b(const Blake2b&) = default;
  Blake2b& operator=(const Blake2b&) = default;

  Blake2b& update(std::span<const std::uint8_t> data);
  Blake2b& update(const void* data, std::size_t len);
  // Writes out_len bytes; consumes the state (copy first to keep it).
  void finalize(std::uint8_t* out);
  std::vector<std::uint8_t> finalize();
  std::size_t out_len() const { return out_len_; }

 private:
  // Layout-compatible storage for libb2's blake2b_state, kept here to keep its header private.
  alignas(64) unsigned char state_[448];
  std::size_t out_len_;
};

class Blake2s {
 public:
  static constexpr std::size_t kPersonalLen = 8;
  explicit Blake2s(std::size_t out_len = 32, std::span<const std::uint8_t> personal = {},
                   std::span<const std::uint8_t> key = {});
  ~Blake2s();
  Blake2s(const Blake2s&) = default;
  Blake2s& operator=(const Blake2s&) = default;
  Blake2s& update(std::span<const std::uint8_t> data);
  void finalize(std::uint8_t* out);
  std::vector<std::uint8_t> finalize();

 private:
  alignas(64) unsigned char state_[192];
  std::size_t out_len_;
};

std::array<std::uint8_t, 32> blake2b_256(std::string_view personal, std::span<const std::uint8_t> data);
std::array<std::uint8_t, 64> blake2b_512(std::string_view personal, std::span<const std::uint8_t> data);

}  // namespace platform
