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

// ---- square roots by table (variable-time memory access) ----
namespace {

constexpr std::uint32_t kSqrtHashMultiplier = 0x60ff5f7bU;

struct SquareRootTables {
  std::uint8_t inv[1024];
  Scalar g0[256], g1[256], g2[256], g3[129];
  std::uint32_t multiplier;
};

// Low 32 bits of the stored (Montgomery) first limb times the multiplier, top 10 bits.
std::size_t sqrt_table_hash(const SquareRootTables& t, const Scalar& x) {
  const std::uint32_t lo = static_cast<std::uint32_t>(x.l[0]);
  const std::size_t h = static_cast<std::uint32_t>(lo * t.multiplier) >> 22;
  BRELM_ASSERT(h < sizeof t.inv, "square-root hash index in range");
  return h;
}

std::unique_ptr<SquareRootTables> sqrt_tables_build(std::uint32_t multiplier) {
  auto t = std::make_unique<SquareRootTables>();
  t->multiplier = multiplier;
  std::vector<Scalar> lists[4];
  Scalar gi = Scalar::ROOT_OF_UNITY;
  for (int i = 0; i < 4; ++i) {
    lists[i].resize(256);
    Scalar cur = Scalar::one();
    for (int j = 0; j < 256; ++j) {
      lists[i][j] = cur;
      cur = scalar_montgomery_mul(cur, gi);
    }
    gi = scalar_montgomery_mul(lists[i][255], gi);
  }
  for (int j = 0; j < 256; ++j) {
    t->g0[j] = lists[0][j];
    t->g1[j] = lists[1][j];
    t->g2[j] = lists[2][j];
  }
  for (int j = 0; j < 129; ++j) t->g3[j] = lists[3][j];
  std::vector<bool> seen(1024, false);
  for (auto& b : t->inv) b = 1;
  for (int j = 0; j < 256; ++j) {
    std::size_t h = sqrt_table_hash(*t, lists[3][j]);
    if (seen[h]) platform::panic("square-root hash collision at " + std::to_string(j));
    seen[h] = true;
    t->inv[h] = static_cast<std::uint8_t>((256 - j) % 256);
  }
  return t;
}

std::atomic<SquareRootTables*> g_tables{nullptr};

const SquareRootTables& sqrt_tables_instance() {
  SquareRootTables* cur = g_tables.load(std::memory_order_acquire);
  if (cur) return *cur;
  auto built = sqrt_tables_build(kSqrtHashMultiplier);
  SquareRootTables* expected = nullptr;
  if (g_tables.compare_exchange_strong(expected, built.get(), std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
    return *built.release();  // installed for the life of the process
  }
  return *expected;  // another thread won; ours is freed
}

Scalar sq_n(Scalar x, int n) {
  for (int i = 0; i < n; ++i) x = scalar_square(x);
  return x;
}

Scalar table_walk(const SquareRootTables& t, const Scalar& uv, const Scalar& v) {
  Scalar x3 = scalar_montgomery_mul(uv, v);
  Scalar x2 = sq_n(x3, 8);
  Scalar x1 = sq_n(x2, 8);
  Scalar x0 = sq_n(x1, 8);
  std::uint32_t t0 = t.inv[sqrt_table_hash(t, x0)];
  std::uint32_t t1 = t.inv[sqrt_table_hash(t, scalar_montgomery_mul(x1, t.g2[t0]))];
  std::uint32_t t2 = t.inv[sqrt_table_hash(t, scalar_montgomery_mul(scalar_montgomery_mul(x2, t.g1[t0]), t.g2[t1]))];
  std::uint32_t t3 = t.inv[sqrt_table_hash(t, scalar_montgomery_mul(
      scalar_montgomery_mul(scalar_montgomery_mul(x3, t.g0[t0]), t.g1[t1]), t.g2[t2]))];
  std::uint64_t T = t0 + 256ULL * t1 + 65536ULL * t2 + (1ULL << 24) * t3;
  std::uint64_t Th = (T + 1) / 2;
  Scalar r = scalar_montgomery_mul(uv, t.g0[Th & 0xff]);
  r = scalar_montgomery_mul(r, t.g1[(Th >> 8) & 0xff]);
  r = scalar_montgomery_mul(r, t.g2[(Th >> 16) & 0xff]);
  BRELM_ASSERT((Th >> 24) < 129, "table index in range");
  r = scalar_montgomery_mul(r, t.g3[Th >> 24]);
  return r;
}

SqrtResult sqrt_by_tables(const SquareRootTables& t, const Scalar& u) {
  Scalar v = scalar_pow_t_minus1_over2(u);
  Scalar uv = scalar_montgomery_mul(u, v);
  Scalar root = table_walk(t, uv, v);
  Scalar s = scalar_square(root);
  Choice is_square = scalar_is_zero(scalar_sub(s, u));
  Choice is_nonsquare = scalar_is_zero(scalar_sub(s, scalar_montgomery_mul(Scalar::ROOT_OF_UNITY, u)));
  if (!(scalar_is_zero(u) | (is_square ^ is_nonsquare)).to_bool_vartime())
    platform::panic("assertion failed: bool::from(u.is_zero() | (is_square ^ is_nonsquare))");
  return {is_square, root};
}

}  // namespace

SqrtResult scalar_sqrt(const Scalar& u) { return sqrt_by_tables(sqrt_tables_instance(), u); }

// With q - 1 = 2^32 t, t = 2m + 1, s = num den^3 and y = s^m, the pair uv = num den y, v = den^2 y has
// uv / v = num / den and uv v = s^t, a 2^32-th root of unity that is an even power of the generator
// exactly when s (so num / den) is a square: the walk's root of uv / v, without den^-1.
SqrtResult scalar_sqrt_ratio(const Scalar& num, const Scalar& den) {
  const SquareRootTables& t = sqrt_tables_instance();
  const Scalar den2 = scalar_square(den);
  const Scalar y = scalar_pow_t_minus1_over2(scalar_montgomery_mul(num, scalar_montgomery_mul(den2, den)));
  Scalar root = table_walk(t, scalar_montgomery_mul(scalar_montgomery_mul(num, den), y), scalar_montgomery_mul(den2, y));
  Scalar s = scalar_montgomery_mul(scalar_square(root), den);
  Choice nonzero = !scalar_is_zero(den);
  Choice is_square = scalar_is_zero(scalar_sub(s, num)) & nonzero;
  Choice is_nonsquare = scalar_is_zero(scalar_sub(s, scalar_montgomery_mul(Scalar::ROOT_OF_UNITY, num)));
  if (!((!nonzero) | scalar_is_zero(num) | (is_square ^ is_nonsquare)).to_bool_vartime())
    platform::panic("square root of a ratio: the root squares to neither the ratio nor its twist");
  return {is_square, root};
}

// Test hooks for the table layout.
namespace detail {
std::size_t sqrt_tables_inv_slots_from_table() {
  const SquareRootTables& t = sqrt_tables_instance();
  // Slots written from the table: count distinct hashes of the 2^8-th roots of unity.
  std::vector<bool> seen(1024, false);
  std::size_t n = 0;
  Scalar x = Scalar::one();
  Scalar step = t.g3[1];
  for (int j = 0; j < 256; ++j) {
    std::size_t h = sqrt_table_hash(t, x);
    if (!seen[h]) ++n;
    seen[h] = true;
    x = scalar_montgomery_mul(x, step);
  }
  return n;
}
const void* sqrt_tables_address() { return &sqrt_tables_instance(); }
}  // namespace detail

}  // namespace bls12_381
