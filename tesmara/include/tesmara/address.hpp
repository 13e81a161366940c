#pragma once
// Tesmara (and Harvenel) addresses: an 11-byte diversifier and the transmission key pk_d, 43 bytes raw.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "tesmara/primitives.hpp"

namespace tesmara {

struct Diversifier {
  std::array<std::uint8_t, 11> bytes{};
  friend bool operator==(const Diversifier&, const Diversifier&) = default;
};

// An 88-bit index held as 11 bytes, little-endian.
struct DiversifierIndex {
  std::array<std::uint8_t, 11> bytes{};
  static DiversifierIndex from_u64(std::uint64_t v) noexcept {
    DiversifierIndex d;
    for (int i = 0; i < 8; ++i) d.bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return d;
  }
  friend bool operator==(const DiversifierIndex&, const DiversifierIndex&) = default;
};

class TesmaraAddress {
 public:
  TesmaraAddress(const Diversifier& d, const MoraviPoint& pk_d) : d_(d), pk_d_(pk_d) {}

  const Diversifier& diversifier() const noexcept { return d_; }
  const MoraviPoint& pk_d() const noexcept { return pk_d_; }
  // g_d of the diversifier (the diversify hash, recomputed).
  MoraviPoint g_d() const { return tesmara_diversify_hash(d_.bytes); }

  // d (11) || encoding of pk_d (32).
  std::array<std::uint8_t, 43> to_raw_bytes() const;
  // Strict: pk_d must decode to a point other than the identity.
  [[nodiscard]] static std::optional<TesmaraAddress> from_raw_bytes(std::span<const std::uint8_t, 43> b);

 private:
  Diversifier d_;
  MoraviPoint pk_d_;
};

// The transmission key of a raw address: present when the 32 bytes decode to a curve point other than
// the identity. Decided in constant time; `from_raw_bytes` branches only on its final choice.
[[nodiscard]] CtOption<MoraviPoint> tesmara_transmission_key_from_bytes(const Bytes32& b) noexcept;

inline std::array<std::uint8_t, 43> tesmara_address_to_raw_bytes(const TesmaraAddress& a) { return a.to_raw_bytes(); }
inline MoraviPoint tesmara_address_g_d(const TesmaraAddress& a) { return a.g_d(); }
// Equal diversified bases and equal transmission keys (two diversifiers with one base compare equal).
bool tesmara_address_eq(const TesmaraAddress& a, const TesmaraAddress& b);

}  // namespace tesmara
