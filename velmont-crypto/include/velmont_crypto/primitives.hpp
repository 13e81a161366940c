#pragma once
// The keyed hashes and curve operations every Velmont key, address, nullifier and note-encryption key is
// built from. All are pure functions; the only random draw is velmont_note_esk's fallback.
//
// Scalar multiplications here are constant time in the scalar: a prepared scalar is a regular signed-digit
// recoding (every digit odd, one table addition per four bits), so ivk and esk never steer a branch or a
// table index. The published window-4 NAF form is available for inspection as velmont_wnaf4_digits_vartime.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "dravo_protocol/prf_expand.hpp"
#include "reddsa/random.hpp"
#include "ternak/point.hpp"
#include "ternak/scalar.hpp"
#include "velmont_crypto/group_hash.hpp"

namespace velmont_crypto {

using ternak::ExtendedPoint;
using ternak::NielsPoint;
using ternak::SubgroupPoint;
using ternak::TernakScalar;

// Domain bytes of prf_expand: the byte that follows the key. No other value is used by this library.
namespace prf_domain {
inline constexpr std::uint8_t kAsk = 0x00;
inline constexpr std::uint8_t kNsk = 0x01;
inline constexpr std::uint8_t kOvk = 0x02;
inline constexpr std::uint8_t kRcm = 0x04;
inline constexpr std::uint8_t kEsk = 0x05;
inline constexpr std::uint8_t kMasterDk = 0x10;
inline constexpr std::uint8_t kChild = 0x11;
inline constexpr std::uint8_t kChildAskTweak = 0x13;
inline constexpr std::uint8_t kChildNskTweak = 0x14;
inline constexpr std::uint8_t kChildOvk = 0x15;
inline constexpr std::uint8_t kChildDk = 0x16;
inline constexpr std::uint8_t kInternalNskTweak = 0x17;
inline constexpr std::uint8_t kInternalDkOvk = 0x18;
}  // namespace prf_domain

// BLAKE2b-512 under "Dravo_ExpandSeed" over key || t (and further strings), shared with the action pool.
using dravo_protocol::prf_expand;
using dravo_protocol::prf_expand_ext;

// 64 bytes as a 512-bit little-endian integer modulo r.
TernakScalar to_scalar(std::span<const std::uint8_t, 64> wide);

// BLAKE2s-256 under "Dravoivk" over ak || nk with the top five bits cleared: a scalar below 2^251, which
// may be zero (callers reject zero).
TernakScalar velmont_crh_ivk(std::span<const std::uint8_t, 32> ak_bytes, std::span<const std::uint8_t, 32> nk_bytes);

// The nullifier: BLAKE2s-256 under "Dravo_nf" over the encodings of nk and rho.
std::array<std::uint8_t, 32> velmont_prf_nf(const SubgroupPoint& nk, const SubgroupPoint& rho);

// The outgoing cipher key: BLAKE2b-256 under "Dravo_Derive_ock" over ovk || cv || cmu || epk.
std::array<std::uint8_t, 32> velmont_prf_ock(std::span<const std::uint8_t, 32> ovk,
                                             std::span<const std::uint8_t, 32> cv_bytes,
                                             std::span<const std::uint8_t, 32> cmu,
                                             std::span<const std::uint8_t, 32> epk);
std::array<std::uint8_t, 32> velmont_prf_ock(std::span<const std::uint8_t, 32> ovk, const ExtendedPoint& cv,
                                             std::span<const std::uint8_t, 32> cmu,
                                             std::span<const std::uint8_t, 32> epk);

// The note-ciphertext key: BLAKE2b-256 under "Dravo_VelmontKDF" over the shared secret's encoding and the
// ephemeral key's bytes as received.
std::array<std::uint8_t, 32> velmont_kdf(const ExtendedPoint& shared_secret, std::span<const std::uint8_t, 32> epk);
// The same from a shared secret already in affine form (batches normalise theirs together).
std::array<std::uint8_t, 32> velmont_kdf_affine(const ternak::TernakAffinePoint& shared_secret,
                                                std::span<const std::uint8_t, 32> epk);

// A scalar in regular signed-digit forms: digits[i] odd in [-15, 15], the value being sum digits[i] 16^i
// minus one when `even` (the recodings work on s + 1 for even s), for the fixed-base tables; and wide[i]
// odd in [-31, 31] with sum wide[i] 2^(position i), for variable bases, whose tables are made per point and
// so pay for their size once per point while each window saved is saved per multiplication. The wide
// digits step by 4 bits twice, then by 5 (wide_window): 248 doublings where 5-bit steps alone take 250.
// Secret: wiped on release.
struct PreparedScalar {
  static constexpr std::size_t kDigits = 64;
  static constexpr std::size_t kWideDigits = 51;
  // Bits between wide digit i and digit i + 1.
  static constexpr unsigned wide_window(std::size_t i) { return i < 2 ? 4 : 5; }
  std::array<std::int8_t, kDigits> digits{};
  std::array<std::int8_t, kWideDigits> wide{};
  std::uint8_t even = 0;
  PreparedScalar() = default;
  PreparedScalar(const PreparedScalar&) = default;
  PreparedScalar& operator=(const PreparedScalar&) = default;
  ~PreparedScalar();
};

// The table of odd multiples P, 3P, ..., 31P of a base.
struct PreparedBase {
  std::array<NielsPoint, 16> odd;
  NielsPoint base_neg;  // -P, for the correction of an even scalar
};

// The same table in affine Niels form (z = 1): each addition with it saves a product. Tables of many bases
// are normalised together, with one inversion for all.
struct PreparedAffineBase {
  std::array<ternak::AffineNielsPoint, 16> odd;
  ternak::AffineNielsPoint base_neg;
};

// Affine tables of P and of [2^83] P and [2^168] P: a product adds each wide digit from the table of the
// part of the scalar it lies in (bits 0-82, 83-167, 168 up; its position less the part's first bit), the
// three parts walked together from the top, so it takes 80 doublings instead of 248 for the 168 doublings
// that make the other two bases. For bases multiplied by several scalars.
struct PreparedSplitAffineBase {
  static constexpr std::size_t kParts = 3;
  // The first wide digit of each part above the lowest, and its bit position.
  static constexpr std::array<std::size_t, kParts - 1> kSplitDigits = {17, 34};
  static constexpr std::array<unsigned, kParts - 1> kSplitBits = {83, 168};
  // Per part, the odd multiples B, 3B, ..., 31B of its base B.
  std::array<std::array<ternak::AffineNielsPoint, 16>, kParts> parts;
  ternak::AffineNielsPoint base_neg;
};

PreparedScalar velmont_prepare_scalar(const TernakScalar& s);
inline PreparedScalar velmont_prepare_ivk(const TernakScalar& ivk) { return velmont_prepare_scalar(ivk); }
PreparedBase velmont_prepare_base(const ExtendedPoint& p);

// The multiples j 16^i P (j odd in 1..=15, i in 0..=63) of a fixed base, in affine Niels form: a
// multiplication by it needs no doublings. About 48 KiB; built once per base.
struct PreparedFixedBase {
  std::vector<std::array<ternak::AffineNielsPoint, 8>> windows;
  ternak::AffineNielsPoint base_neg;
};
PreparedFixedBase velmont_prepare_fixed_base(const ExtendedPoint& p);
// [s] P for the table's base; constant time in s (64 additions, whole-window scans).
ExtendedPoint velmont_mul_fixed(const PreparedScalar& s, const PreparedFixedBase& t);

// [s] P from prepared forms; constant time in s (51 windows, whole-table scans).
ExtendedPoint velmont_mul_prepared(const PreparedScalar& s, const PreparedBase& p);
std::vector<PreparedAffineBase> velmont_prepare_affine_bases(std::span<const ExtendedPoint> points);
ExtendedPoint velmont_mul_prepared(const PreparedScalar& s, const PreparedAffineBase& p);
// Split tables of many bases, normalised together with one inversion.
std::vector<PreparedSplitAffineBase> velmont_prepare_split_affine_bases(std::span<const ExtendedPoint> points);
// [s] P, the same point as from P's other tables; constant time in s (51 additions, whole-table scans).
ExtendedPoint velmont_mul_prepared(const PreparedScalar& s, const PreparedSplitAffineBase& p);
// [s] P for a point that is used once.
ExtendedPoint velmont_mul(const ExtendedPoint& p, const TernakScalar& s);

// The window-4 non-adjacent form, least significant digit first (256 to 259 digits, each odd in [-7, 7]
// or zero, three zeros after every non-zero digit). Branches on the scalar: for public scalars only.
std::vector<std::int8_t> velmont_wnaf4_digits_vartime(const TernakScalar& s);

// [esk] g_d, no cofactor multiplication.
ExtendedPoint velmont_ka_derive_public(const TernakScalar& esk, const ExtendedPoint& g_d);
// [8] ([sk] P).
ExtendedPoint velmont_ka_agree(const TernakScalar& sk, const ExtendedPoint& p);
ExtendedPoint velmont_ka_agree_prepared(const PreparedScalar& sk, const PreparedBase& p);

// A note's random seed: tag 0 holds the commitment trapdoor rcm itself; tag 1 (introduced by DRP 212)
// holds 32 random bytes from which rcm and the ephemeral secret are derived. Secret: wiped on release.
struct Rseed {
  enum class Kind : std::uint8_t { BeforeDrp212 = 0, AfterDrp212 = 1 };
  Kind kind = Kind::AfterDrp212;
  TernakScalar rcm = TernakScalar::zero();   // BeforeDrp212
  std::array<std::uint8_t, 32> seed{};       // AfterDrp212

  static Rseed before_drp212(const TernakScalar& rcm) { return Rseed{Kind::BeforeDrp212, rcm, {}}; }
  static Rseed after_drp212(const std::array<std::uint8_t, 32>& seed) {
    return Rseed{Kind::AfterDrp212, TernakScalar::zero(), seed};
  }
  Rseed() = default;
  Rseed(Kind k, const TernakScalar& r, const std::array<std::uint8_t, 32>& s) : kind(k), rcm(r), seed(s) {}
  Rseed(const Rseed&) = default;
  Rseed& operator=(const Rseed&) = default;
  ~Rseed();
  friend bool operator==(const Rseed& a, const Rseed& b) {
    return a.kind == b.kind && a.rcm == b.rcm && a.seed == b.seed;
  }
};

// to_scalar(prf_expand(seed, 0x05)) for a tag-1 seed; none for tag 0.
std::optional<TernakScalar> velmont_rseed_derive_esk(const Rseed& rseed);
// to_scalar(prf_expand(seed, 0x04)) for tag 1; the stored rcm for tag 0.
TernakScalar velmont_rseed_rcm(const Rseed& rseed);
// Fills `out` from the operating system's random source; a failing source panics.
void velmont_os_random(std::span<std::uint8_t> out);

// The one random interface of key, bundle and proof randomness: the wallet passes the operating system's
// source, and a seeded source reproduces a build exactly.
using RandomSource = reddsa::RandomSource;
inline RandomSource& velmont_os_rng() { return reddsa::os_random(); }

// Uniform draws: 64 bytes reduced modulo the order.
TernakScalar velmont_random_scalar(RandomSource& rng);
ternak::TernakBase velmont_random_base(RandomSource& rng);

// The ephemeral secret of a new note: derived from a tag-1 seed, otherwise 64 fresh random bytes reduced.
TernakScalar velmont_note_esk(const Rseed& rseed, RandomSource& rng = velmont_os_rng());

}  // namespace velmont_crypto
