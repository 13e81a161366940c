#pragma once
// Corvantile messages inside circuits: pieces (one witnessed field element holding 1 to 25 words),
// pieces summed from range-constrained sub-pieces, messages of pieces, and the hash and commitment
// domains over them. Misuse by the calling circuit (a piece too long, sub-pieces that do not add up
// to whole words, a message too long, a domain of another chip) stops the program.
#include <span>
#include <utility>
#include <vector>

#include "vird2_gadgets/corvantile/chip.hpp"
#include "vird2_gadgets/ecc.hpp"

namespace vird2_gadgets::corvantile {

// Witnesses v as "witness message piece" in witness_pieces (one region, one cell).
[[nodiscard]] PlonkResult<MessagePiece> from_field_elem(const CorvantileChip& chip, Layouter& layouter,
                                                        const Value<Fp>& v, std::size_t num_words);

// sum_i v_i * 2^(b_0 + .. + b_(i-1)) as one piece of (sum b_i) / 10 words; 1 to 4 sub-pieces, every
// one but the first starting below bit 64. The widths are taken on trust.
[[nodiscard]] PlonkResult<MessagePiece> from_subpieces(const CorvantileChip& chip, Layouter& layouter,
                                                       std::span<const RangeConstrained> subpieces);

// Panics when the pieces hold 253 words or more.
CorvantileMessage from_pieces(const CorvantileChip& chip, std::vector<MessagePiece> pieces);

// The Corvantile hash domains of the Tesmara circuits.
enum class CircuitHashDomain : std::uint8_t { NoteCommit = 0, CommitIvk = 1, MerkleCrh = 2 };
// The domain's Q point: the native hash's Q of the same domain string, checked on the curve.
MoraviAffine hash_domain_q(CircuitHashDomain d);

// The commitment domains: each hashes in the hash domain of the same index and blinds with the
// full-width fixed base whose index is the domain's with the lowest bit flipped.
enum class TesmaraCommitDomains : std::uint8_t { NoteCommit = 0, CommitIvk = 1 };

struct CorvantileHashDomain {
  CorvantileChip chip;
  ecc::EccChip ecc_chip;
  MoraviAffine q;

  static CorvantileHashDomain make(const CorvantileChip& chip, const ecc::EccChip& ecc_chip, CircuitHashDomain d) {
    return {chip, ecc_chip, hash_domain_q(d)};
  }

  // The point as one of the elliptic-curve chip's, and the running sums of every piece.
  [[nodiscard]] PlonkResult<std::pair<ecc::GadgetNonIdPoint, std::vector<RunningSum>>> hash_to_point(
      Layouter& layouter, const CorvantileMessage& message) const;
};

struct CorvantileCommitDomain {
  CorvantileHashDomain m;
  ecc::FixedBase r;  // full-width blinding base

  // hash_to_point(message) + [r]R; the blinding multiplication is laid out first.
  [[nodiscard]] PlonkResult<std::pair<ecc::GadgetPoint, std::vector<RunningSum>>> commit(
      Layouter& layouter, const CorvantileMessage& message, const ecc::GadgetScalarFixed& r) const;
  // The x-coordinate of commit, evaluated.
  [[nodiscard]] PlonkResult<std::pair<AssignedCell<Fp>, std::vector<RunningSum>>> short_commit(
      Layouter& layouter, const CorvantileMessage& message, const ecc::GadgetScalarFixed& r) const;
};

// The commitment domain of the given value: its hash domain's Q and its blinding base R.
CorvantileCommitDomain commit_domain_new(const CorvantileChip& chip, const ecc::EccChip& ecc_chip, TesmaraCommitDomains d);

// Stops with both chips' text forms unless the two chips are equal.
void assert_same_corvantile_chip(const CorvantileChip& left, const CorvantileChip& right);

}  // namespace vird2_gadgets::corvantile
