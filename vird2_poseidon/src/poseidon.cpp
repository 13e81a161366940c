/*
 * Runs the Poseidon permutation in two forms that give the same result, and wraps the fast one as
 * a sponge step. The fast form uses the folded constants and sparse rows of the derived tables, so
 * a partial round costs a few multiplications instead of a full matrix product. The reference form
 * follows the plain round definition.
 */
#include "vird2_poseidon/poseidon.hpp"

namespace vird2_poseidon {
namespace {

inline void add_row(PoseidonState& s, const PoseidonState& rc) noexcept {
  s[0] += rc[0];
  s[1] += rc[1];
  s[2] += rc[2];
}

inline void full_sbox(PoseidonState& s) noexcept {
  s[0] = poseidon_sbox(s[0]);
  s[1] = poseidon_sbox(s[1]);
  s[2] = poseidon_sbox(s[2]);
}

}  // namespace

void poseidon_mds_multiply(PoseidonState& s, const Matrix3& m) noexcept {
  // Every output element reads all three inputs, so the old state is copied before it is
  // overwritten.
  const PoseidonState in = s;
  for (std::size_t i = 0; i < 3; ++i) s[i] = m[i][0] * in[0] + m[i][1] * in[1] + m[i][2] * in[2];
}

void poseidon_permute(PoseidonState& s) noexcept {
  const PoseidonTables& t = poseidon_tables();
  for (std::size_t r = 0; r < 3; ++r) {
    add_row(s, t.first_full[r]);
    full_sbox(s);
    poseidon_mds_multiply(s, t.mds);
  }
  add_row(s, t.first_full[3]);
  full_sbox(s);
  // The fourth full round takes pre_partial in place of the MDS matrix, because it also holds the
  // dense factor moved out of the partial rounds.
  poseidon_mds_multiply(s, t.pre_partial);
  for (const PartialRow& row : t.partial) {
    const Fp x = poseidon_sbox(s[0] + row.c);
    // Uses s[1] and s[2] from before this round, so it must be computed ahead of the two updates
    // below.
    const Fp s0 = row.m00 * x + row.h1 * s[1] + row.h2 * s[2];
    s[1] += row.g1 * x;
    s[2] += row.g2 * x;
    s[0] = s0;
  }
  for (std::size_t r = 0; r < 4; ++r) {
    add_row(s, t.last_full[r]);
    full_sbox(s);
    poseidon_mds_multiply(s, t.mds);
  }
}

void poseidon_permute_reference(PoseidonState& s) noexcept {
  const PoseidonTables& t = poseidon_tables();
  for (std::size_t r = 0; r < kRounds; ++r) {
    add_row(s, t.round_constants[r]);
    // Rounds 0 to 3 and those from 60 on are full; rounds 4 to 59 put only element 0 through the
    // S-box.
    if (r < 4 || r >= 60)
      full_sbox(s);
    else
      s[0] = poseidon_sbox(s[0]);
    poseidon_mds_multiply(s, t.mds);
  }
}

SpongeBuffer poseidon_sponge(PoseidonState& s, const std::optional<SpongeBuffer>& input) {
  if (input) {
    // Both rate slots must be filled, so padding is the caller's job. With no input at all, the
    // state is just permuted again.
    if (!input->slot[0] || !input->slot[1]) ::platform::panic("poseidon_sponge is called with a padded input");
    s[0] += *input->slot[0];
    s[1] += *input->slot[1];
  }
  poseidon_permute(s);
  SpongeBuffer out;
  out.slot[0] = s[0];
  out.slot[1] = s[1];
  return out;
}

}  // namespace vird2_poseidon
