#pragma once
// The random pieces of padding actions for both pools: valid random spending keys, uniform base
// elements, dummy paths and rhos, and new notes whose seed gives a non-zero esk and a commitment.
// Every draw comes from the caller's random source, in the order given here; nothing fails: a
// rejected draw is drawn again.
#include <optional>

#include "reddsa/random.hpp"
#include "tesmara/keys.hpp"
#include "tesmara/note.hpp"
#include "tesmara/spend.hpp"
#include "tesmara/tree.hpp"

namespace tesmara {

using RandomSource = reddsa::RandomSource;

std::uint32_t tesmara_random_u32(RandomSource& rng);
// Eight 64-bit words, the first least significant, reduced modulo p.
Fp tesmara_base_random(RandomSource& rng);
// x from tesmara_base_random, a 32-bit word w, y a square root of x^3 + 5 (else a new x), negated
// unless its parity is bit 0 of w. Never the identity.
MoraviPoint moravi_point_random(RandomSource& rng);

SpendingKey tesmara_spending_key_random(RandomSource& rng);
// A random 32-bit position, then 32 random siblings, leaf level first.
MerklePath tesmara_merkle_path_dummy(RandomSource& rng);
// The x-coordinate of a random point.
Rho tesmara_rho_dummy(RandomSource& rng);
Note tesmara_note_new(const TesmaraAddress& recipient, NoteValue value, const Rho& rho, NoteVersion version,
                      RandomSource& rng);
// The same draws, keeping the commitment that the validity test computed (the builder needs cmx).
struct CommittedNote {
  Note note;
  MoraviPoint commitment;
};
CommittedNote tesmara_note_new_committed(const TesmaraAddress& recipient, NoteValue value, const Rho& rho,
                                         NoteVersion version, RandomSource& rng);

// A dummy spend: a fresh key, its external address at index 0, a zero-value note (with the given rho
// or a dummy one), then a dummy path; the key is kept as the spend's dummy key.
SpendInfo tesmara_dummy_spend(RandomSource& rng, const std::optional<Rho>& rho, NoteVersion version);
// The recipient of a dummy output: the external address at index 0 of a fresh key (wiped at once).
TesmaraAddress tesmara_dummy_output_recipient(RandomSource& rng);
// The zero-value spend paired with one of the builder's outputs when cross-address transfers are
// disabled: a note to that output's recipient, a dummy path, the caller's key and scope.
SpendInfo tesmara_zero_value_spend(const TesmaraAddress& recipient, const FullViewingKey& fvk, TesmaraKeyScope scope,
                                   NoteVersion version, RandomSource& rng);

}  // namespace tesmara
