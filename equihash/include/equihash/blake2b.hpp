#pragma once
// A BLAKE2b state of our own for the Equihash index hash: a plain copyable value whose finalize does
// not consume it, plus a batch path that finishes four (or more) copies of one midstate, each fed a
// different 4-byte little-endian number, with one 4-way compression (AVX2 where the CPU has it).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace equihash {

class Blake2bState {
 public:
  static constexpr std::size_t kBlockBytes = 128;
  static constexpr std::size_t kMaxDigest = 64;

  // out_len in 1..=64; personal empty or exactly 16 bytes; no key.
  explicit Blake2bState(std::size_t out_len = 64, std::span<const std::uint8_t> personal = {});

  Blake2bState& update(std::span<const std::uint8_t> data);
  Blake2bState& update(const void* data, std::size_t len);
  // Writes the first len bytes of the digest (len <= digest length) and leaves the state usable.
  void finalize(std::uint8_t* out, std::size_t len) const;
  void finalize(std::uint8_t* out) const { finalize(out, out_len_); }
  std::size_t out_len() const { return out_len_; }

  // Digests of this state fed with the 4-byte little-endian form of each of words[0..count), as if
  // by copy + update + finalize; digest i goes to out + i * stride (stride 0: out_len(), back to
  // back). A stride of 64 or more may also fill the bytes after the digest.
  void finalize_words(const std::uint32_t* words, std::size_t count, std::uint8_t* out,
                      std::size_t stride = 0) const;

  // Whether finalize_words uses the AVX2 kernel on this machine.
  static bool simd_available();
  // Turns the AVX2 kernel off (or back on, where the CPU has it); returns the previous setting.
  // For tests and benchmarks of the portable path; not thread-safe.
  static bool set_simd_enabled(bool enabled);

 private:
  friend struct Blake2bAccess;
  std::array<std::uint64_t, 8> h_{};
  std::uint64_t t0_ = 0, t1_ = 0;
  alignas(16) std::uint8_t buf_[kBlockBytes]{};
  std::size_t buflen_ = 0;
  std::size_t out_len_ = 64;
};

}  // namespace equihash
