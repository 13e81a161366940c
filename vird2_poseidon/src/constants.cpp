// Round constants and MDS matrix from the Grain LFSR, and the sparse evaluation rows derived
// from them.
#include <bitset>

#include "platform/panic.hpp"
#include "vird2_poseidon/poseidon.hpp"

namespace vird2_poseidon {
namespace {

// An 80-bit shift register that yields the constants' bit stream. The constructor fills it with
// the instance's parameters and throws away the first 160 steps; next_255 then assembles integers
// from the bits that bit() lets through. The output depends on every earlier draw, so callers must
// keep their order of calls.
class Grain {
 public:
  Grain() {
    std::size_t pos = 0;
    auto put = [&](std::uint64_t v, int bits) {
      for (int i = bits - 1; i >= 0; --i) r_[pos++] = (v >> i) & 1;
    };
    // The widths 2 + 4 + 12 + 12 + 10 + 10 + 30 add up to 80, so the fields fill r_ exactly; put
    // does no bounds check, so a changed width must be balanced by another.
    put(1, 2);     // prime field
    put(0, 4);     // power S-box
    put(255, 12);  // field size
    put(kWidth, 12);
    put(kFullRounds, 10);
    put(kPartialRounds, 10);
    put((1ULL << 30) - 1, 30);
    for (int i = 0; i < 160; ++i) (void)step();
  }

  // 255 output bits, most significant first.
  marso_curves::Limbs next_255() {
    // The first bit lands in limb 3, bit 62, so the value stays below 2^255 but may still reach
    // the modulus.
    marso_curves::Limbs v{0, 0, 0, 0};
    for (int i = 254; i >= 0; --i)
      if (bit()) v[i / 64] |= 1ULL << (i % 64);
    return v;
  }

 private:
  bool step() {
    const bool b = r_[62] ^ r_[51] ^ r_[38] ^ r_[23] ^ r_[13] ^ r_[0];
    for (int i = 0; i < 79; ++i) r_[i] = r_[i + 1];
    r_[79] = b;
    return b;
  }
  bool bit() {
    // Steps are taken in pairs: the first bit decides whether the second is output. The pair 1,0
    // gives 0, while 0,1 gives nothing and the loop goes on.
    for (;;) {
      const bool x = step();
      const bool y = step();
      if (x) return y;
    }
  }
  std::array<bool, 80> r_{};
};

bool below_modulus(const marso_curves::Limbs& v) {
  const auto& m = Fp::kModulus;
  for (int i = 3; i >= 0; --i)
    if (v[i] != m[i]) return v[i] < m[i];
  return false;
}

Fp inv(const Fp& a) {
  auto r = a.invert_vartime();
  if (!r) ::platform::panic("poseidon constant derivation inverts zero");
  return *r;
}

Matrix3 mul(const Matrix3& a, const Matrix3& b) {
  Matrix3 r{};
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j)
      r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  return r;
}

Matrix3 invert3(const Matrix3& m) {
  Matrix3 adj{};
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) {
      // The cyclic indices carry the cofactor signs, and taking rows from j and columns from i
      // transposes. For i = 0, j = 1 this is m[2][1] * m[0][2] - m[2][2] * m[0][1].
      const std::size_t r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
      adj[i][j] = m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0];
    }
  const Fp det = m[0][0] * adj[0][0] + m[0][1] * adj[1][0] + m[0][2] * adj[2][0];
  const Fp d = inv(det);
  for (auto& row : adj)
    for (auto& e : row) e *= d;
  return adj;
}

}  // namespace

GrainConstants grain_constants() {
  Grain g;
  GrainConstants out{};
  for (auto& row : out.round_constants)
    for (auto& e : row) {
      // Candidates not below the modulus are dropped and redrawn, which keeps the constants free
      // of reduction bias.
      marso_curves::Limbs v = g.next_255();
      while (!below_modulus(v)) v = g.next_255();
      e = Fp::from_limbs(v);
    }
  std::array<Fp, 6> xy;
  for (auto& e : xy) e = Fp::from_limbs(g.next_255());  // reduced modulo p
  // A Cauchy matrix: entry (i, j) is 1 / (x_i + y_j), with the x values in xy[0..2] and the y
  // values in xy[3..5]. A zero sum panics in inv.
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) out.mds[i][j] = inv(xy[i] + xy[3 + j]);
  return out;
}

PoseidonTables derive_tables(const GrainConstants& g) {
  PoseidonTables t{};
  const Matrix3& m = g.mds;
  // Sparse factors, from the last partial round backwards.
  Matrix3 a = m;
  Matrix3 tk{};
  // Each pass splits a into S * T. T holds the lower-right 2x2 block and leaves element 0 alone; S
  // has an identity there, so the row only needs m00, h = e * B^-1 and g.
  for (std::size_t k = kPartialRounds; k-- > 0;) {
    const Fp b00 = a[1][1], b01 = a[1][2], b10 = a[2][1], b11 = a[2][2];
    const Fp det_inv = inv(b00 * b11 - b01 * b10);
    const Fp e1 = a[0][1], e2 = a[0][2];
    PartialRow& row = t.partial[k];
    row.m00 = a[0][0];
    row.h1 = (e1 * b11 - e2 * b10) * det_inv;
    row.h2 = (e2 * b00 - e1 * b01) * det_inv;
    row.g1 = a[1][0];
    row.g2 = a[2][0];
    tk = Matrix3{};
    tk[0][0] = Fp::one();
    tk[1][1] = b00;
    tk[1][2] = b01;
    tk[2][1] = b10;
    tk[2][2] = b11;
    // T does not touch element 0, the only one through the S-box, so it can move ahead of that
    // round and merge with the matrix before it.
    a = mul(tk, m);
  }
  t.pre_partial = a;  // T_0 * M
  // Round constants folded forwards through the partial rounds.
  PoseidonState carry = g.round_constants[4];
  for (std::size_t k = 0; k < kPartialRounds; ++k) {
    // Only element 0 meets the S-box, so its constant stays here. The other two pass through
    // columns 1 and 2 of the matrix and join the next round's constants.
    t.partial[k].c = carry[0];
    PoseidonState next{};
    for (std::size_t i = 0; i < 3; ++i)
      next[i] = m[i][1] * carry[1] + m[i][2] * carry[2] + g.round_constants[5 + k][i];
    carry = next;
  }
  for (std::size_t r = 0; r < 4; ++r) {
    t.first_full[r] = g.round_constants[r];
    t.last_full[r] = g.round_constants[60 + r];
  }
  // Must follow the loop, which stored the plain row 60; carry is that row plus what the partial
  // rounds pushed forwards.
  t.last_full[0] = carry;
  t.mds = m;
  t.round_constants = g.round_constants;
  t.mds_again = m;
  t.mds_inv = invert3(m);
  return t;
}

const PoseidonTables& poseidon_tables() {
  // Derived once, on the first call; initialization of a local static is thread-safe.
  static const PoseidonTables tables = derive_tables(grain_constants());
  return tables;
}

PoseidonConstants poseidon_constants() {
  const PoseidonTables& t = poseidon_tables();
  return {std::vector<PoseidonState>(t.round_constants.begin(), t.round_constants.end()), t.mds_again,
          t.mds_inv};
}

}  // namespace vird2_poseidon
