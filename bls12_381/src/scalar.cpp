#include "bls12_381/scalar.hpp"
#include "platform/hex.hpp"

#include <atomic>
#include <cerrno>
#include <memory>
#include <vector>

#include "binary_gcd.hpp"
#include "platform/panic.hpp"
#include "platform/secure.hpp"
#include "platform/random.hpp"

namespace bls12_381 {

Scalar scalar_random() {
  auto buf = platform::os_random_array<64>();
  Scalar s = scalar_from_bytes_wide(std::span<const std::uint8_t, 64>(buf));
  platform::secure_wipe(buf.data(), buf.size());
  return s;
}

// Fixed 4-bit window over a public exponent: the same operations for every base.
Scalar scalar_pow_vartime(const Scalar& a, const std::array<std::uint64_t, 4>& e) {
  Scalar table[16];
  table[0] = Scalar::one();
  for (int i = 1; i < 16; ++i) table[i] = scalar_montgomery_mul(table[i - 1], a);
  Scalar acc = Scalar::one();
  bool started = false;
  for (int i = 255; i >= 3; i -= 4) {
    unsigned nib = static_cast<unsigned>((e[i / 64] >> (i % 64 - 3)) & 0xf);
    if (started)
      for (int k = 0; k < 4; ++k) acc = scalar_square(acc);
    if (nib) {  // public exponent digit
      acc = started ? scalar_montgomery_mul(acc, table[nib]) : table[nib];
      started = true;
    }
  }
  return acc;
}

namespace {
Scalar square_times(Scalar z, int n) {
  for (int i = 0; i < n; ++i) z = scalar_square(z);
  return z;
}
struct ChainStep {
  int squarings;
  int power;  // index into the table of small powers
};
// Small powers a^k used by the chain, in the order they are built.
enum Power { k9, k11, k59, k77, k85, k101, k103, k105, k117, k239, k255, k257, k365, k381, k383, k409, k413,
             kPowers };
// (squarings, multiplier) pairs after a^463, up to a^((t - 1) / 2).
constexpr ChainStep kToTMinus1Over2[] = {
    {9, k365}, {9, k117},  {9, k101}, {9, k103}, {10, k381}, {5, k9},   {14, k409}, {9, k413},
    {9, k257}, {14, k77},  {10, k59}, {15, k85}, {10, k239}, {8, k105}, {17, k383}, {8, k255},
    {6, k11},  {9, k255},  {9, k383}, {8, k255}, {8, k255},  {8, k255}};

// a^((t - 1) / 2) by one fixed addition chain (the same squarings and products for every a), with the
// small powers it multiplies in.
Scalar pow_t_minus1_over2_chain(const Scalar& a, Scalar (&pw)[kPowers]) {
  const Scalar a2 = scalar_square(a), a4 = scalar_square(a2), a8 = scalar_square(a4);
  pw[k9] = a8 * a;
  pw[k11] = pw[k9] * a2;
  const Scalar a16 = scalar_square(a8), a18 = scalar_square(pw[k9]);
  const Scalar a29 = a18 * pw[k11], a58 = scalar_square(a29);
  pw[k59] = a58 * a;
  pw[k77] = pw[k59] * a18;
  pw[k85] = pw[k77] * a8;
  pw[k101] = pw[k85] * a16;
  pw[k103] = pw[k85] * a18;
  pw[k105] = pw[k101] * a4;
  pw[k117] = pw[k59] * a58;
  const Scalar a126 = pw[k117] * pw[k9];
  const Scalar a154 = scalar_square(pw[k77]), a206 = scalar_square(pw[k103]);
  pw[k239] = a154 * pw[k85];
  pw[k255] = a154 * pw[k101];
  pw[k257] = a154 * pw[k103];
  pw[k365] = pw[k239] * a126;
  pw[k381] = pw[k255] * a126;
  pw[k383] = pw[k257] * a126;
  pw[k409] = pw[k255] * a154;
  pw[k413] = pw[k409] * a4;
  Scalar z = pw[k257] * a206;  // a^463
  for (const ChainStep& s : kToTMinus1Over2) z = square_times(z, s.squarings) * pw[s.power];
  return z;
}
}  // namespace

Scalar scalar_pow_t_minus1_over2(const Scalar& a) {
  Scalar pw[kPowers];
  return pow_t_minus1_over2_chain(a, pw);
}

// kScalarGcdBatches batches of 30 binary-GCD steps: 510 >= 2 * 255 - 1. Starting from c = R^2 gives
// R^2 / (x R) = x^-1 R, the Montgomery form of the inverse.
namespace detail {
Scalar scalar_gcd_invert(const Scalar& a, bool adx) {
  Scalar r;
  (void)gcd_invert_on<4, kScalarGcdBatches>(adx, r.l, a.l, Scalar::R2.l, Scalar::MODULUS, Scalar::INV);
  return r;
}
}  // namespace detail

CtOption<Scalar> scalar_invert(const Scalar& a) {
  return {detail::scalar_gcd_invert(a, detail::kHaveMulxAdx), !scalar_is_zero(a)};
}

std::string scalar_debug_fmt(const Scalar& a) {
  const auto b = scalar_to_bytes(a);
  return "0x" + platform::hex_encode_reversed(b);
}
void scalar_debug_fmt(const Scalar& a, std::ostream& sink) { sink << scalar_debug_fmt(a); }

// ---- square roots (constant time) ----
namespace {

Scalar sq_n(Scalar x, int n) {
  for (int i = 0; i < n; ++i) x = scalar_square(x);
  return x;
}

// Powers of g = ROOT_OF_UNITY: row[i][d] = g^(d 16^i) for 4-bit digits d, and the keys of the 2^8-th roots
// of unity g^(m 2^24): the low 32 bits of the first stored (Montgomery) limb, which tell all 256 apart.
struct UnityTables {
  Scalar row[8][16];
  std::uint32_t key[256];
};

const UnityTables& unity_tables() {
  static const UnityTables t = [] {
    UnityTables r;
    Scalar step = Scalar::ROOT_OF_UNITY;
    for (auto& row : r.row) {
      row[0] = Scalar::one();
      for (int d = 1; d < 16; ++d) row[d] = scalar_montgomery_mul(row[d - 1], step);
      step = scalar_montgomery_mul(row[15], step);
    }
    Scalar root = Scalar::one();
    for (auto& k : r.key) {
      k = static_cast<std::uint32_t>(root.l[0]);
      root = scalar_montgomery_mul(root, r.row[6][1]);
    }
    for (int m = 0; m < 256; ++m)
      for (int n = 0; n < m; ++n)
        if (r.key[m] == r.key[n]) platform::panic("square-root hash collision at " + std::to_string(m));
    return r;
  }();
  return t;
}

// row[d] for a secret digit d: every entry is read and masked in, so the memory accesses are the same
// for every d.
Scalar ct_row_entry(const Scalar (&row)[16], std::uint64_t d) {
  d = ct_barrier_u64(d);
  Scalar r = Scalar::zero();
  for (std::uint64_t j = 0; j < 16; ++j) {
    // All ones exactly when j = d (both below 16, so j ^ d - 1 borrows only from zero).
    const std::uint64_t m = ct_barrier_u64(0 - (((j ^ d) - 1) >> 63));
    for (int k = 0; k < 4; ++k) r.l[k] |= row[j].l[k] & m;
  }
  return r;
}

// The byte t with y = g^(-t 2^24), y a 2^8-th root of unity, by comparing y's key with all 256 keys; any
// byte when y is zero.
std::uint64_t ct_unity_byte(const std::uint32_t (&key)[256], const Scalar& y) {
  const auto k = static_cast<std::uint32_t>(ct_barrier_u64(y.l[0]));
  std::uint32_t found = 0;
  for (std::uint32_t m = 0; m < 256; ++m) {
    // Arithmetic masks (all ones exactly when the keys are equal), so that the scan stays branch-free
    // and vectorises.
    const std::uint32_t x = key[m] ^ k;
    found |= (((x | (0U - x)) >> 31) - 1) & m;
  }
  return (256 - found) & 255;
}

// Takes x and b with x^2 = a b and b = a^t (q - 1 = 2^32 t, t odd), so that b is a 2^32-th root of unity
// (zero for a = 0), and gives x g^((T + 1) / 2) for the T with b g^T = 1: a root of a when T is even (a is
// a square), of g a otherwise. T is found a byte at a time, lowest first: with the lower bytes' part T_low
// of T, (b g^T_low)^(2^(24 - 8j)) = g^(-t_j 2^24) gives byte j. Fixed operations, table reads that scan
// whole tables and masked digits: the roots of secret points' coordinates leak nothing through timing or
// memory access.
Scalar root_by_unity_digits(const Scalar& x, const Scalar& b) {
  const UnityTables& tab = unity_tables();
  Scalar bj[4];  // bj[j] = b^(2^(24 - 8j))
  bj[3] = b;
  for (int j = 2; j >= 0; --j) bj[j] = sq_n(bj[j + 1], 8);
  std::uint64_t byte[4];
  std::uint64_t T = 0;
  for (int j = 0; j < 4; ++j) {
    // Byte i's part of T_low, raised to 2^(24 - 8j), is g^(t_i 2^(8 (i - j) + 24)): two row entries.
    Scalar y = bj[j];
    for (int i = 0; i < j; ++i) {
      y = scalar_montgomery_mul(y, ct_row_entry(tab.row[2 * (i - j) + 6], byte[i] & 15));
      y = scalar_montgomery_mul(y, ct_row_entry(tab.row[2 * (i - j) + 7], byte[i] >> 4));
    }
    byte[j] = ct_unity_byte(tab.key, y);
    T |= byte[j] << (8 * j);
  }
  const std::uint64_t half = (T + 1) >> 1;  // at most 2^31: eight 4-bit digits
  Scalar r = x;
  for (int i = 0; i < 8; ++i) r = scalar_montgomery_mul(r, ct_row_entry(tab.row[i], (half >> (4 * i)) & 15));
  return r;
}

// Stops the program when a root squares to neither the value nor its twist, a fault of the field code
// that no input can cause: the roots' one branch, on a condition that holds for every input.
[[gnu::noinline]] void require_root(Choice holds, const char* what) {
  if (!holds.to_bool_vartime()) platform::panic(what);
}

}  // namespace

SqrtResult scalar_sqrt(const Scalar& u) {
  const Scalar w = scalar_pow_t_minus1_over2(u);
  const Scalar x = scalar_montgomery_mul(u, w);
  const Scalar root = root_by_unity_digits(x, scalar_montgomery_mul(x, w));
  const Scalar s = scalar_square(root);
  const Choice is_square = scalar_is_zero(scalar_sub(s, u));
  const Choice is_nonsquare = scalar_is_zero(scalar_sub(s, scalar_montgomery_mul(Scalar::ROOT_OF_UNITY, u)));
  require_root(scalar_is_zero(u) | (is_square ^ is_nonsquare),
               "assertion failed: bool::from(u.is_zero() | (is_square ^ is_nonsquare))");
  return {is_square, root};
}

// With q - 1 = 2^32 t, t = 2m + 1, s = num den^3 and y = s^m, x = num den y and b = x den^2 y = s^t give
// x^2 = (num / den) b: the root of num / den without den^-1.
SqrtResult scalar_sqrt_ratio(const Scalar& num, const Scalar& den) {
  const Scalar den2 = scalar_square(den);
  const Scalar y = scalar_pow_t_minus1_over2(scalar_montgomery_mul(num, scalar_montgomery_mul(den2, den)));
  const Scalar x = scalar_montgomery_mul(scalar_montgomery_mul(num, den), y);
  const Scalar root = root_by_unity_digits(x, scalar_montgomery_mul(x, scalar_montgomery_mul(den2, y)));
  const Scalar s = scalar_montgomery_mul(scalar_square(root), den);
  const Choice nonzero = !scalar_is_zero(den);
  const Choice is_square = scalar_is_zero(scalar_sub(s, num)) & nonzero;
  const Choice is_nonsquare = scalar_is_zero(scalar_sub(s, scalar_montgomery_mul(Scalar::ROOT_OF_UNITY, num)));
  require_root((!nonzero) | scalar_is_zero(num) | (is_square ^ is_nonsquare),
               "square root of a ratio: the root squares to neither the ratio nor its twist");
  return {is_square, root};
}

}  // namespace bls12_381
