/*
 * Implements range-checked child indexes, the 88-bit diversifier counter and the fingerprint that
 * names a seed. Child index constructors either panic or return nothing when out of range, so an
 * index object always holds a valid value. Diversifier indexes are little-endian byte arrays and
 * turn back into child indexes only when they fit. Fingerprints are a personalised BLAKE2b hash,
 * written and read as Bech32m text.
 */
#include "drp32/drp32.hpp"

#include <algorithm>

#include "dravo_protocol/prf_expand.hpp"
#include "platform/bech32.hpp"
#include "platform/blake2.hpp"
#include "platform/secure.hpp"

namespace drp32 {

HardenedChildIndex HardenedChildIndex::from_index(std::uint32_t value) {
  if (value >= (1u << 31)) platform::panic("assertion failed: value < (1 << 31)");
  // The check above leaves bit 31 clear, so setting it loses nothing: 32 becomes 0x80000020.
  return HardenedChildIndex(value | 0x80000000u);
}

NonHardenedChildIndex NonHardenedChildIndex::from_u32(std::uint32_t i) {
  if (i > kMax) platform::panic("assertion failed: i <= Self::MAX.0");
  return NonHardenedChildIndex(i);
}

std::optional<NonHardenedChildIndex> NonHardenedChildIndex::try_from_u32(std::uint32_t i) {
  // next() relies on this check: after kMax it passes 2^31, which still fits the type and is
  // refused here.
  if (i > kMax) return std::nullopt;
  return NonHardenedChildIndex(i);
}

bool DiversifierIndex::increment() {
  // The carry moves on only while a byte wraps to 0: FF FF 00 becomes 00 00 01 and stops at the
  // third byte.
  for (auto& b : bytes)
    if (++b != 0) return true;
  // Wrapped every byte: restore 2^88 - 1 and report exhaustion.
  bytes.fill(0xFF);
  return false;
}

DiversifierIndex diversifier_index_from_u32(std::uint32_t v) {
  DiversifierIndex d;
  for (int i = 0; i < 4; ++i) d.bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return d;
}

std::optional<NonHardenedChildIndex> diversifier_index_to_child_index(const DiversifierIndex& d) {
  // Without this test a larger index would be cut to its low 32 bits and name the wrong child.
  if (!std::all_of(d.bytes.begin() + 4, d.bytes.end(), [](std::uint8_t b) { return b == 0; })) return std::nullopt;
  std::uint32_t v = 0;
  // Widening before the shift keeps the top byte out of the sign bit of int.
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{d.bytes[i]} << (8 * i);
  return NonHardenedChildIndex::try_from_u32(v);
}

std::array<std::uint8_t, 64> prf_expand(std::span<const std::uint8_t, 32> key, std::uint8_t domain,
                                        std::initializer_list<std::span<const std::uint8_t>> parts) {
  return dravo_protocol::prf_expand_ext(key, domain, parts);
}

std::string SeedFingerprint::to_string() const {
  return platform::bech32_encode("drp32seedfp", bytes, platform::Bech32Variant::Bech32m);
}

std::optional<SeedFingerprint> seed_fingerprint_from_seed(std::span<const std::uint8_t> seed) {
  // The upper bound also keeps the length within the single byte hashed below.
  if (seed.size() < 32 || seed.size() > 252) return std::nullopt;
  static constexpr char kPersonal[] = "Dravo_HD_Seed_FP";
  // The length 16 leaves out the terminating zero; BLAKE2b takes exactly 16 personalisation bytes.
  platform::Blake2b h(32, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kPersonal), 16));
  const auto len = static_cast<std::uint8_t>(seed.size());
  h.update(&len, 1);
  h.update(seed);
  SeedFingerprint fp;
  h.finalize(fp.bytes.data());
  return fp;
}

std::string SeedFingerprintDecodeError::message() const {
  return kind == Kind::NotBech32m ? "not a Bech32m string" : "not a seed fingerprint";
}

platform::Result<SeedFingerprint, SeedFingerprintDecodeError> decode_seed_fingerprint(std::string_view text) {
  using K = SeedFingerprintDecodeError::Kind;
  if (text.size() > 1023) return platform::err(SeedFingerprintDecodeError{K::NotBech32m});
  auto d = platform::bech32_decode(text, platform::Bech32Variant::Bech32m);
  if (!d.ok()) return platform::err(SeedFingerprintDecodeError{K::NotBech32m});
  std::string hrp = d.value().hrp;
  for (auto& c : hrp) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  // The size must be checked before the copy below, which writes into a fixed 32-byte array.
  if (hrp != "drp32seedfp" || d.value().data.size() != 32)
    return platform::err(SeedFingerprintDecodeError{K::NotSeedFingerprint});
  SeedFingerprint fp;
  std::copy(d.value().data.begin(), d.value().data.end(), fp.bytes.begin());
  return fp;
}

}  // namespace drp32
