#pragma once
// Velmont notes: a value sent to a payment address with the seed that blinds its commitment, and the
// three values computed from one: the note commitment, its u-coordinate cmu (the tree leaf) and the
// nullifier that spends it.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>

#include "ternak/point.hpp"
#include "velmont_crypto/address.hpp"
#include "velmont_crypto/primitives.hpp"
#include "velmont_crypto/tree.hpp"
#include "velmont_crypto/value.hpp"

namespace velmont_crypto {

// The u-coordinate of a note commitment: a Ternak base element, 32 bytes little-endian.
struct ExtractedNoteCommitment {
  ternak::TernakBase inner = ternak::TernakBase::zero();
  std::array<std::uint8_t, 32> to_bytes() const { return ternak::ternak_base_to_bytes(inner); }
  Node to_node() const { return Node::from_base(inner); }
  friend bool operator==(const ExtractedNoteCommitment& a, const ExtractedNoteCommitment& b) {
    return a.inner == b.inner;
  }
};

// The canonical encoding of a base element, none otherwise.
[[nodiscard]] std::optional<ExtractedNoteCommitment> velmont_note_commitment_from_bytes(
    std::span<const std::uint8_t, 32> b);
inline std::array<std::uint8_t, 32> velmont_note_commitment_to_bytes(const ExtractedNoteCommitment& cmu) {
  return cmu.to_bytes();
}

struct Nullifier {
  std::array<std::uint8_t, 32> bytes{};
  friend bool operator==(const Nullifier&, const Nullifier&) = default;
  friend auto operator<=>(const Nullifier&, const Nullifier&) = default;
};

class Note {
 public:
  Note(const PaymentAddress& recipient, NoteValue value, const Rseed& rseed)
      : recipient_(recipient), value_(value), rseed_(rseed) {}

  const PaymentAddress& recipient() const { return recipient_; }
  NoteValue value() const { return value_; }
  const Rseed& rseed() const { return rseed_; }
  friend bool operator==(const Note& a, const Note& b) {
    return a.recipient_ == b.recipient_ && a.value_ == b.value_ && a.rseed_ == b.rseed_;
  }

 private:
  PaymentAddress recipient_;
  NoteValue value_;
  Rseed rseed_;
};

// Pedersen hash (note-commitment personalisation) of value (8 bytes LE) || g_d || pk_d, plus
// [rcm] GEN_NOTE_COMMIT_RANDOMNESS. Constant time in rcm.
ternak::SubgroupPoint velmont_note_commitment(const Note& note);
ExtractedNoteCommitment velmont_note_cmu(const Note& note);
// The commitment point's u-coordinate (for callers that already hold the commitment).
ExtractedNoteCommitment velmont_extract_cmu(const ternak::SubgroupPoint& cm);

// PRF_nf(nk, cm + [position] GEN_NULLIFIER_POSITION).
Nullifier velmont_note_nullifier(const Note& note, const ternak::SubgroupPoint& nk, std::uint64_t position);

inline TernakScalar velmont_note_rcm(const Note& note) { return velmont_rseed_rcm(note.rseed()); }
// The ephemeral secret of a new note from its seed (fresh randomness for a seed of the older kind).
inline TernakScalar velmont_note_esk(const Note& note) { return velmont_note_esk(note.rseed()); }

}  // namespace velmont_crypto
