#pragma once
// Notes of both action pools: a value sent to an address, with its rho and 32-byte random seed; the
// seed and rho give psi, the commitment trapdoor rcm (bound to every field in version 2) and the
// ephemeral secret esk. The commitment is the Corvantile NoteCommit; cmx is its x-coordinate.
#include <array>
#include <cstdint>
#include <optional>

#include "tesmara/address.hpp"
#include "tesmara/note_types.hpp"
#include "tesmara/primitives.hpp"
#include "tesmara/value.hpp"

namespace tesmara {

// Domain bytes of prf_expand used by the action pools.
namespace prf_domain {
inline constexpr std::uint8_t kEsk = 0x04;
inline constexpr std::uint8_t kRcmV1 = 0x05;
inline constexpr std::uint8_t kAsk = 0x06;
inline constexpr std::uint8_t kNk = 0x07;
inline constexpr std::uint8_t kRivk = 0x08;
inline constexpr std::uint8_t kPsi = 0x09;
inline constexpr std::uint8_t kRcmV2 = 0x0B;
inline constexpr std::uint8_t kDkOvk = 0x82;
inline constexpr std::uint8_t kRivkInternal = 0x83;
}  // namespace prf_domain

enum class NoteVersion : std::uint8_t { V1 = 0, V2 = 1 };

// The nullifier of the note spent in the same action.
struct Rho {
  Fp inner{};
  static Rho from_nullifier(const Nullifier& nf) noexcept { return Rho{nf.inner}; }
  [[nodiscard]] static CtOption<Rho> from_bytes(const Bytes32& b) noexcept {
    const CtOption<Fp> x = Fp::from_bytes(b);
    return {Rho{x.value}, x.present};
  }
  Bytes32 to_bytes() const noexcept { return inner.to_bytes(); }
  friend bool operator==(const Rho& a, const Rho& b) noexcept { return a.inner == b.inner; }
};

// 32 random bytes; secret (they give esk and rcm), wiped on release.
class RandomSeed {
 public:
  RandomSeed() = default;
  RandomSeed(const RandomSeed&) = default;
  RandomSeed& operator=(const RandomSeed&) = default;
  ~RandomSeed();
  // Unchecked: use tesmara_rseed_from_bytes to refuse a seed whose esk is zero.
  static RandomSeed from_bytes_unchecked(const Bytes32& b) noexcept {
    RandomSeed s;
    s.bytes_ = b;
    return s;
  }
  const Bytes32& as_bytes() const noexcept { return bytes_; }
  friend bool operator==(const RandomSeed&, const RandomSeed&) = default;

 private:
  Bytes32 bytes_{};
};

struct Note {
  TesmaraAddress recipient;
  NoteValue value;
  Rho rho;
  RandomSeed rseed;
  NoteVersion version = NoteVersion::V2;
};

// psi = to_base(prf_expand(rseed, 0x09, rho)).
Fp tesmara_note_psi(const RandomSeed& rseed, const Rho& rho);
// esk = to_scalar(prf_expand(rseed, 0x04, rho)); none when zero. Independent of the note version.
[[nodiscard]] CtOption<Fq> tesmara_rseed_esk(const RandomSeed& rseed, const Rho& rho);
// rcm by version: V1 from (rseed, rho) only, V2 bound to g_d, pk_d, value, rho and psi.
Fq tesmara_note_rcm(const Note& note);
// esk of the note; zero is a broken invariant (the constructors refuse such seeds).
Fq tesmara_note_esk(const Note& note);
// The note commitment point, or none in the exceptional case of the Corvantile commitment.
[[nodiscard]] CtOption<MoraviPoint> tesmara_note_commitment_checked(const Note& note);
// Whether a note's rho may be seen: it is the nullifier of the action's spent note, public in a transaction
// read from the chain, but a note being built is the wallet's own business until it is sent.
enum class RhoIs { Secret, Public };
// The same with the recipient's diversified base already hashed: `g_d` must be note.recipient.g_d(). With a
// public rho the commitment's hash reads the generators of rho's words by index (the same point).
[[nodiscard]] CtOption<MoraviPoint> tesmara_note_commitment_checked(const Note& note, const MoraviPoint& g_d,
                                                                    RhoIs rho = RhoIs::Secret);
// The same where the note came through a validating constructor: none is a broken invariant.
MoraviPoint tesmara_note_commitment(const Note& note);
ExtractedNoteCommitment tesmara_note_cmx(const Note& note);

// The nullifier base K: hash to curve of "K" under "dravo:Tesmara", built once.
const MoraviPoint& tesmara_nullifier_base();
// nf = x([Poseidon(nk, rho) + psi] K + cm).
Nullifier tesmara_derive_nullifier(const Fp& nk, const Rho& rho, const Fp& psi, const MoraviPoint& cm);
Nullifier tesmara_note_nullifier_with_nk(const Note& note, const Fp& nk);
// The same with the note's commitment point already at hand (a trial decryption formed it): `cm` must be
// tesmara_note_commitment(note).
Nullifier tesmara_note_nullifier_with_nk(const Note& note, const Fp& nk, const MoraviPoint& cm);

// The constructors that rebuild notes from decrypted, transmitted or stored fields.
[[nodiscard]] std::optional<RandomSeed> tesmara_rseed_from_bytes(const Bytes32& b, const Rho& rho);
[[nodiscard]] std::optional<Note> tesmara_note_from_parts(const TesmaraAddress& recipient, NoteValue value,
                                                          const Rho& rho, const RandomSeed& rseed,
                                                          NoteVersion version);

}  // namespace tesmara
