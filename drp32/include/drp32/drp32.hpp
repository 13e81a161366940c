#pragma once
// Shared pieces of hierarchical key derivation: child index types, the 88-bit diversifier index, the
// keyed expansion PRF, and the seed fingerprint that names a seed.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace drp32 {

// A child index with bit 31 set; made from a value below 2^31.
class HardenedChildIndex {
 public:
  // Panics with "assertion failed: value < (1 << 31)" for 2^31 and above.
  static HardenedChildIndex from_index(std::uint32_t value);
  std::uint32_t value() const { return v_; }  // with bit 31 set
  friend bool operator==(HardenedChildIndex, HardenedChildIndex) = default;

 private:
  explicit HardenedChildIndex(std::uint32_t v) : v_(v) {}
  std::uint32_t v_;
};
inline HardenedChildIndex hardened_child_index(std::uint32_t value) { return HardenedChildIndex::from_index(value); }

// An index below 2^31.
class NonHardenedChildIndex {
 public:
  static constexpr std::uint32_t kMax = 0x7FFFFFFF;
  static NonHardenedChildIndex zero() { return NonHardenedChildIndex(0); }
  static NonHardenedChildIndex max() { return NonHardenedChildIndex(kMax); }
  // For constants: panics with "assertion failed: i <= Self::MAX.0" above kMax.
  static NonHardenedChildIndex from_u32(std::uint32_t i);
  static std::optional<NonHardenedChildIndex> try_from_u32(std::uint32_t i);
  std::uint32_t value() const { return v_; }
  std::optional<NonHardenedChildIndex> next() const { return try_from_u32(v_ + 1); }
  friend auto operator<=>(NonHardenedChildIndex, NonHardenedChildIndex) = default;

 private:
  explicit NonHardenedChildIndex(std::uint32_t v) : v_(v) {}
  std::uint32_t v_;
};
inline NonHardenedChildIndex non_hardened_child_index_from_u32(std::uint32_t i) {
  return NonHardenedChildIndex::from_u32(i);
}

// 11 bytes, an 88-bit little-endian integer.
struct DiversifierIndex {
  std::array<std::uint8_t, 11> bytes{};
  // Adds one with carry; false (unchanged) at 2^88 - 1.
  [[nodiscard]] bool increment();
  friend auto operator<=>(const DiversifierIndex&, const DiversifierIndex&) = default;
};
DiversifierIndex diversifier_index_from_u32(std::uint32_t v);
inline DiversifierIndex diversifier_index_from(NonHardenedChildIndex i) { return diversifier_index_from_u32(i.value()); }
// The child index when bytes 4..11 are zero and the value is below 2^31.
std::optional<NonHardenedChildIndex> diversifier_index_to_child_index(const DiversifierIndex& d);

// BLAKE2b-512 personalised "Dravo_ExpandSeed" over key, domain byte and the parts in order.
std::array<std::uint8_t, 64> prf_expand(std::span<const std::uint8_t, 32> key, std::uint8_t domain,
                                        std::initializer_list<std::span<const std::uint8_t>> parts = {});

// 32 bytes naming a seed.
struct SeedFingerprint {
  std::array<std::uint8_t, 32> bytes{};
  // Bech32m under "drp32seedfp".
  std::string to_string() const;
  friend bool operator==(const SeedFingerprint&, const SeedFingerprint&) = default;
};
// None for seeds shorter than 32 or longer than 252 bytes.
std::optional<SeedFingerprint> seed_fingerprint_from_seed(std::span<const std::uint8_t> seed);

struct SeedFingerprintDecodeError {
  enum class Kind : std::uint8_t { NotBech32m, NotSeedFingerprint } kind = Kind::NotBech32m;
  std::string message() const;
};
// Bech32m only; the HRP "drp32seedfp" compared ignoring ASCII case; exactly 32 bytes.
[[nodiscard]] platform::Result<SeedFingerprint, SeedFingerprintDecodeError> decode_seed_fingerprint(
    std::string_view text);

}  // namespace drp32
