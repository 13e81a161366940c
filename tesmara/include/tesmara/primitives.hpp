#pragma once
// The small set of pure functions every Tesmara and Harvenel key, address, note and digest is built
// from: canonical encodings of Moravi field elements and points, the two wide reductions, the
// diversify hash, the incoming-viewing-key commitment, x-coordinate extraction and the personalised
// BLAKE2b-256 state of the digests. The Harvenel pool has no domain string of its own.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvantile/domains.hpp"
#include "marso_curves/ct.hpp"
#include "marso_curves/curves.hpp"
#include "marso_curves/fields.hpp"
#include "platform/blake2.hpp"

namespace tesmara {

using marso_curves::Bytes32;
using marso_curves::Bytes64;
using marso_curves::Choice;
using marso_curves::CtOption;
using marso_curves::Fp;
using marso_curves::Fq;
using marso_curves::MoraviAffine;
using marso_curves::MoraviPoint;

// Domain strings: the family's namespace prefix, a colon and the pool suffix.
inline constexpr std::string_view kNamespacePrefix = corvantile::kNamespacePrefix;
inline constexpr std::string_view kDiversifyHashDomain = "dravo:Tesmara-gd";
inline constexpr std::string_view kValueCommitDomain = "dravo:Tesmara-cv";
inline constexpr std::string_view kNullifierBaseDomain = "dravo:Tesmara";
inline constexpr std::string_view kNoteCommitDomain = corvantile::kNoteCommitPersonalization;
inline constexpr std::string_view kCommitIvkDomain = corvantile::kCommitIvkPersonalization;
inline constexpr std::string_view kMerkleCrhDomain = corvantile::kMerkleCrhPersonalization;

// ---- Encodings ----
[[nodiscard]] inline CtOption<Fp> tesmara_base_from_bytes(const Bytes32& b) noexcept { return Fp::from_bytes(b); }
inline Bytes32 tesmara_base_to_bytes(const Fp& x) noexcept { return x.to_bytes(); }
[[nodiscard]] inline CtOption<Fq> tesmara_scalar_from_bytes(const Bytes32& b) noexcept { return Fq::from_bytes(b); }
inline Bytes32 tesmara_scalar_to_bytes(const Fq& s) noexcept { return s.to_bytes(); }
// None when not canonical or zero (an ephemeral secret read back from a decrypted output).
[[nodiscard]] CtOption<Fq> tesmara_nonzero_scalar_from_bytes(const Bytes32& b) noexcept;

// Affine form in constant time (constant-time inversion); the identity gives (0, 0).
MoraviAffine tesmara_point_to_affine(const MoraviPoint& p) noexcept;
// 32-byte encoding, constant time: for points that may be secret (shared secrets, keys).
Bytes32 tesmara_point_to_bytes(const MoraviPoint& p) noexcept;
// The encodings of two such points with one constant-time inversion.
std::array<Bytes32, 2> tesmara_point_pair_to_bytes(const MoraviPoint& a, const MoraviPoint& b) noexcept;
// The same encoding of a point already in affine form (a batch-normalised shared secret).
Bytes32 tesmara_affine_to_bytes(const MoraviAffine& a) noexcept;
// The same encoding with the variable-time inversion, for public points (bundle fields).
Bytes32 tesmara_point_to_bytes_vartime(const MoraviPoint& p) noexcept;
// Encodings of many public points with one shared inversion.
std::vector<Bytes32> tesmara_points_to_bytes_vartime(std::span<const MoraviPoint> points);
// Strict decoding (canonical x, a curve point or the identity).
[[nodiscard]] inline CtOption<MoraviPoint> tesmara_point_from_bytes(const Bytes32& b) noexcept {
  return marso_curves::moravi_point_from_bytes(b);
}

// 64 bytes as a 512-bit little-endian integer, reduced modulo q, resp. p.
inline Fq tesmara_to_scalar(const Bytes64& b) noexcept { return Fq::from_uniform_bytes(b); }
inline Fp tesmara_to_base(const Bytes64& b) noexcept { return Fp::from_uniform_bytes(b); }
inline Fq tesmara_scalar_add(const Fq& a, const Fq& b) noexcept { return a + b; }

// The x-coordinate, zero for the identity; constant time.
Fp extract_p(const MoraviPoint& p) noexcept;

// An Fp value taken as the scalar with the same integer (always canonical, since p < q).
Fq tesmara_base_as_scalar(const Fp& x) noexcept;

// ---- Hashes ----
// g_d: hash to curve of the diversifier, or of the empty message when that is the identity. No table read or
// branch depends on d: a received note's diversifier tells which of the wallet's addresses was paid.
MoraviPoint tesmara_diversify_hash(std::span<const std::uint8_t, 11> d);
// The same point, faster, with table reads indexed by digits of d: only for a d that is public, an address
// being derived (the address shows d and g_d).
MoraviPoint tesmara_diversify_hash_public(std::span<const std::uint8_t, 11> d);

// Short Corvantile commitment of (x(ak), nk) with trapdoor rivk; none for the exceptional case and
// for zero. Constant time in all three inputs. ak_bytes must decode (it comes from a full viewing
// key); otherwise a panic, the only branch on ak.
[[nodiscard]] CtOption<Fp> tesmara_commit_ivk(const Bytes32& ak_bytes, const Fp& nk, const Fq& rivk);
// The same from x(ak) of a key already known to be valid.
[[nodiscard]] CtOption<Fp> tesmara_commit_ivk(const Fp& ak_x, const Fp& nk, const Fq& rivk) noexcept;

// BLAKE2b with a 32-byte digest and the 16-byte personalisation, no key, no salt.
platform::Blake2b blake2b256_with_personal(std::string_view personal16);

}  // namespace tesmara
