#pragma once
// Poseidon over the Moravi base field: width 3, x^5 S-box, 8 full and 56 partial rounds, a duplex
// sponge of rate 2 and capacity 1, and the fixed-length hashes of 2, 3 and 4 elements.
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "marso_curves/fields.hpp"
#include "platform/panic.hpp"

namespace vird2_poseidon {

using marso_curves::Fp;

inline constexpr std::size_t kWidth = 3;
inline constexpr std::size_t kRate = 2;
inline constexpr std::size_t kFullRounds = 8;
inline constexpr std::size_t kPartialRounds = 56;
inline constexpr std::size_t kRounds = kFullRounds + kPartialRounds;

using PoseidonState = std::array<Fp, kWidth>;
using Matrix3 = std::array<std::array<Fp, kWidth>, kWidth>;

// One partial round of the sparse evaluation: s0 <- m00*t + h1*s1 + h2*s2, s1 += g1*t, s2 += g2*t
// with t = (s0 + c)^5.
struct PartialRow {
  Fp h1, h2, g1, g2, c, m00;
};

// The read-only constant block: the evaluation rows first, then the plain constants that the
// in-circuit chip is configured with.
struct PoseidonTables {
  std::array<PartialRow, kPartialRounds> partial;
  std::array<PoseidonState, 4> first_full;  // rounds 0..3
  std::array<PoseidonState, 4> last_full;   // rounds 60..63 (row 60 carries the folded constants)
  Matrix3 mds;
  Matrix3 pre_partial;
  std::array<PoseidonState, kRounds> round_constants;
  Matrix3 mds_again;
  Matrix3 mds_inv;
};

// Built once from the Grain stream on first use, then shared read-only by every thread.
const PoseidonTables& poseidon_tables();

// Plain round constants and the MDS matrix, drawn from the Grain LFSR (the generator itself, for
// checking the stored block).
struct GrainConstants {
  std::array<PoseidonState, kRounds> round_constants;
  Matrix3 mds;
};
GrainConstants grain_constants();
// Derives the sparse evaluation rows, the pre-partial matrix and the folded round-60 row.
PoseidonTables derive_tables(const GrainConstants& g);

inline Fp poseidon_sbox(const Fp& x) noexcept { return x.square().square() * x; }
void poseidon_mds_multiply(PoseidonState& s, const Matrix3& m) noexcept;

void poseidon_permute(PoseidonState& s) noexcept;
// The permutation exactly as defined (dense M every round); reference for the evaluated form.
void poseidon_permute_reference(PoseidonState& s) noexcept;

// Two slots; absorbing: inputs waiting for the next permutation, squeezing: outputs not yet taken.
struct SpongeBuffer {
  std::array<std::optional<Fp>, kRate> slot{};
};

// Adds a full absorbing buffer (if any) to the rate, permutes, returns the squeezing buffer (s0, s1).
SpongeBuffer poseidon_sponge(PoseidonState& s, const std::optional<SpongeBuffer>& input);

// Sponge for messages of length L; the capacity element is L * 2^64.
template <std::size_t L>
class PoseidonHasher {
 public:
  PoseidonHasher() noexcept : state_{Fp::zero(), Fp::zero(), Fp::from_u128(0, L)} {}

  void absorb(const Fp& x) {
    if (squeezing_) ::platform::panic("absorb after finish");
    for (auto& s : buf_.slot)
      if (!s) {
        s = x;
        return;
      }
    (void)poseidon_sponge(state_, buf_);
    buf_ = SpongeBuffer{};
    buf_.slot[0] = x;
  }
  void finish() {
    buf_ = poseidon_sponge(state_, buf_);
    squeezing_ = true;
  }
  Fp squeeze() {
    for (;;) {
      for (auto& s : buf_.slot)
        if (s) {
          Fp v = *s;
          s.reset();
          return v;
        }
      buf_ = poseidon_sponge(state_, std::nullopt);
    }
  }

 private:
  PoseidonState state_;
  SpongeBuffer buf_{};
  bool squeezing_ = false;
};

template <std::size_t L>
Fp poseidon_hash(const std::array<Fp, L>& message) {
  static_assert(L >= 1);
  PoseidonHasher<L> h;
  for (const Fp& x : message) h.absorb(x);
  for (std::size_t n = L; n % kRate != 0; ++n) h.absorb(Fp::zero());
  h.finish();
  return h.squeeze();
}

inline Fp poseidon_hash(const Fp& a, const Fp& b) { return poseidon_hash<2>({a, b}); }
inline Fp poseidon_hash(const Fp& a, const Fp& b, const Fp& c) { return poseidon_hash<3>({a, b, c}); }
inline Fp poseidon_hash(const Fp& a, const Fp& b, const Fp& c, const Fp& d) {
  return poseidon_hash<4>({a, b, c, d});
}

struct PoseidonConstants {
  std::vector<PoseidonState> round_constants;  // 64 rows
  Matrix3 mds;
  Matrix3 mds_inv;
};
PoseidonConstants poseidon_constants();

}  // namespace vird2_poseidon
