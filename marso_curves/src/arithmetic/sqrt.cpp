// Square roots by a fixed exponentiation and a base-256 discrete logarithm in the 2^32 subgroup.
// The field arithmetic is constant time; the table indices depend on the input, except in the _ct forms,
// which read every table entry for each digit and keep the one wanted by a mask.
#include <array>
#include <atomic>
#include <string>

#include "marso_curves/arithmetic/fields.hpp"
#include "platform/panic.hpp"

namespace marso_curves {

namespace {

template <class F>
F root_of_unity() {
  if constexpr (std::is_same_v<F, Fp>) return fp_consts::kRootOfUnity;
  else return fq_consts::kRootOfUnity;
}

// Squarings in place: a temporary copied back after each squaring would put a store-forwarding
// round trip of the limbs into the chain.
template <class F>
F square_n_times_mul(F x, unsigned n, const F& y) noexcept {
  for (unsigned i = 0; i < n; ++i) detail::mont_square<typename F::Params>(x.l, x.l);
  x *= y;
  return x;
}

template <class F>
F square_8_times(F x) noexcept {
  for (int i = 0; i < 8; ++i) detail::mont_square<typename F::Params>(x.l, x.l);
  return x;
}

template <class F>
F dlog_root(const DlogTables<F>& t, const F& s, const F& x0, const F& x1, const F& x2, const F& x3) noexcept {
  const std::uint64_t d0 = t.slot_digit[dlog_slot(t, x0)];
  F v = x1 * t.pow2[d0];
  const std::uint64_t d1 = t.slot_digit[dlog_slot(t, v)];
  v = x2 * t.pow1[d0];
  v = v * t.pow2[d1];
  const std::uint64_t d2 = t.slot_digit[dlog_slot(t, v)];
  v = x3 * t.pow0[d0];
  v = v * t.pow1[d1];
  v = v * t.pow2[d2];
  const std::uint64_t d3 = t.slot_digit[dlog_slot(t, v)];
  const std::uint64_t w = d0 + 256 * d1 + 65536 * d2 + 16777216 * d3 + 1;
  F root = s * t.pow0[(w >> 1) & 255];
  root = root * t.pow1[(w >> 9) & 255];
  root = root * t.pow2[(w >> 17) & 255];
  root = root * t.pow3[w >> 25];
  return root;
}

// t[i] by a scan of the whole table: every entry is loaded, the one wanted kept by a mask built from the index
// with arithmetic only (((k ^ i) - 1) >> 63 is 1 exactly when k = i < 2^63), so neither an address nor a branch
// depends on i.
template <class F, std::size_t N>
F ct_read(const std::array<F, N>& t, std::uint64_t i) noexcept {
  F r = F::zero();
  for (std::size_t k = 0; k < N; ++k) {
    const std::uint64_t m = 0 - (((k ^ i) - 1) >> 63);
    for (int j = 0; j < 4; ++j) r.l[j] |= t[k].l[j] & m;
  }
  return r;
}

template <class F>
std::uint64_t ct_slot_digit(const DlogTables<F>& t, const F& x) noexcept {
  // 16-bit lanes (slots are below 2^10): eight to a vector register.
  const std::uint16_t slot = static_cast<std::uint16_t>(dlog_slot(t, x));
  std::uint16_t r = 0;
  for (std::uint16_t k = 0; k < t.slot_digit.size(); ++k) {
    const std::uint16_t z = static_cast<std::uint16_t>(k ^ slot);
    const std::uint16_t m = static_cast<std::uint16_t>(0u - (static_cast<std::uint16_t>(z - 1u) >> 15));
    r = static_cast<std::uint16_t>(r | (t.slot_digit[k] & m));
  }
  return r;
}

// dlog_root with every table read a scan.
template <class F>
F dlog_root_ct(const DlogTables<F>& t, const F& s, const F& x0, const F& x1, const F& x2, const F& x3) noexcept {
  const std::uint64_t d0 = ct_slot_digit(t, x0);
  F v = x1 * ct_read(t.pow2, d0);
  const std::uint64_t d1 = ct_slot_digit(t, v);
  v = x2 * ct_read(t.pow1, d0);
  v = v * ct_read(t.pow2, d1);
  const std::uint64_t d2 = ct_slot_digit(t, v);
  v = x3 * ct_read(t.pow0, d0);
  v = v * ct_read(t.pow1, d1);
  v = v * ct_read(t.pow2, d2);
  const std::uint64_t d3 = ct_slot_digit(t, v);
  const std::uint64_t w = d0 + 256 * d1 + 65536 * d2 + 16777216 * d3 + 1;
  F root = s * ct_read(t.pow0, (w >> 1) & 255);
  root = root * ct_read(t.pow1, (w >> 9) & 255);
  root = root * ct_read(t.pow2, (w >> 17) & 255);
  root = root * ct_read(t.pow3, w >> 25);
  return root;
}

// The root's own check holds for every input, so its one branch tells nothing; kept out of line so that the
// constant-time check can tell it from a branch on the input.
[[gnu::noinline]] void require_root(Choice holds, const char* what) {
  if (!holds.to_bool_vartime()) ::platform::panic(what);
}

// A process-wide table built on first use; concurrent first callers wait for the builder.
template <class F>
class TableCell {
 public:
  explicit TableCell(std::uint32_t mult) : mult_(mult) {}
  const DlogTables<F>& get() {
    if (state_.load(std::memory_order_acquire) == kBuilt) return *tables_;
    int expected = kEmpty;
    if (state_.compare_exchange_strong(expected, kBuilding, std::memory_order_acq_rel)) {
      // A build that unwinds (a panic, no memory) leaves the cell poisoned for the callers spinning on it.
      PoisonOnUnwind guard{state_};
      tables_ = new DlogTables<F>(dlog_tables_build<F>(mult_));
      guard.built = true;
      state_.store(kBuilt, std::memory_order_release);
      return *tables_;
    }
    for (;;) {
      const int s = state_.load(std::memory_order_acquire);
      if (s == kBuilt) return *tables_;
      if (s == kPoisoned) ::platform::panic("square-root tables poisoned by an earlier failure");
      __builtin_ia32_pause();
    }
  }

 private:
  static constexpr int kEmpty = 0, kBuilding = 1, kBuilt = 2, kPoisoned = 3;
  struct PoisonOnUnwind {
    std::atomic<int>& state;
    bool built = false;
    ~PoisonOnUnwind() {
      if (!built) state.store(kPoisoned, std::memory_order_release);
    }
  };
  std::atomic<int> state_{kEmpty};
  DlogTables<F>* tables_ = nullptr;  // never freed
  std::uint32_t mult_;
};

}  // namespace

template <class F>
DlogTables<F> dlog_tables_build(std::uint32_t slot_multiplier) {
  DlogTables<F> t;
  t.slot_multiplier = slot_multiplier;
  std::array<F, 256> pow3_full;
  std::array<F, 256>* tables[4] = {&t.pow0, &t.pow1, &t.pow2, &pow3_full};
  F gi = root_of_unity<F>();
  for (auto* tab : tables) {
    F acc = F::one();
    for (int i = 0; i < 256; ++i) {
      (*tab)[i] = acc;
      acc = acc * gi;
    }
    gi = (*tab)[255] * gi;
  }
  t.slot_digit.fill(1);
  std::array<bool, 1024> used{};
  for (int j = 0; j < 256; ++j) {
    const unsigned s = dlog_slot(t, pow3_full[j]);
    if (used[s]) ::platform::panic("square-root hash collision at " + std::to_string(j));
    used[s] = true;
    t.slot_digit[s] = static_cast<std::uint8_t>((256 - j) % 256);
  }
  for (int i = 0; i < 129; ++i) t.pow3[i] = pow3_full[i];
  return t;
}

const DlogTables<Fp>& moravi_base_sqrt_tables() {
  static TableCell<Fp> cell(1421942197u);
  return cell.get();
}
const DlogTables<Fq>& sorna_base_sqrt_tables() {
  static TableCell<Fq> cell(1266670897u);
  return cell.get();
}

// Two squaring chains of independent inputs in lockstep: each squaring waits on the one before it, so the
// second chain's products fill the first one's waits.
template <class F>
void square_n_times_mul_pair(F& x0, F& x1, unsigned n, const F& y0, const F& y1) noexcept {
  for (unsigned i = 0; i < n; ++i) {
    detail::mont_square<typename F::Params>(x0.l, x0.l);
    detail::mont_square<typename F::Params>(x1.l, x1.l);
  }
  x0 *= y0;
  x1 *= y1;
}

// pow_odd_half of two inputs at once, by the same chain.
template <class F>
std::array<F, 2> pow_odd_half_pair(const F& u, const F& w) noexcept {
  std::array<F, 2> p2{u.square(), w.square()}, p3{}, p7{}, p9{}, p11{}, p13{};
  const std::array<F, 2> p1{u, w};
  for (int k = 0; k < 2; ++k) {
    p3[k] = p2[k] * p1[k];
    const F p5 = p3[k] * p2[k];
    p7[k] = p5 * p2[k];
    p9[k] = p7[k] * p2[k];
    p11[k] = p9[k] * p2[k];
    p13[k] = p11[k] * p2[k];
  }
  struct Step {
    unsigned n;
    const std::array<F, 2>* y;
  };
  std::array<F, 2> acc = p1;
  if constexpr (std::is_same_v<F, Fp>) {
    const Step steps[] = {{129, &p1}, {7, &p9}, {7, &p13}, {4, &p3}, {6, &p7}, {3, &p7}, {10, &p9},
                          {5, &p9}, {4, &p9}, {3, &p7}, {4, &p9}, {5, &p3}, {4, &p7}, {4, &p3},
                          {6, &p9}, {5, &p13}, {4, &p3}, {7, &p7}, {3, &p3}};
    for (const auto& s : steps) square_n_times_mul_pair(acc[0], acc[1], s.n, (*s.y)[0], (*s.y)[1]);
    return {acc[0].square(), acc[1].square()};
  } else {
    const Step steps[] = {{129, &p1}, {7, &p9}, {7, &p13}, {4, &p3}, {6, &p7}, {3, &p7}, {10, &p9},
                          {4, &p9}, {5, &p9}, {5, &p9}, {3, &p9}, {4, &p11}, {4, &p11}, {5, &p3},
                          {4, &p1}, {5, &p3}, {4, &p7}, {5, &p11}, {3, &p1}};
    for (const auto& s : steps) square_n_times_mul_pair(acc[0], acc[1], s.n, (*s.y)[0], (*s.y)[1]);
    return {acc[0].square_n(4), acc[1].square_n(4)};
  }
}

template <class F>
F pow_odd_half(const F& u) noexcept {
  const F u2 = u.square();
  const F u3 = u2 * u;
  const F u5 = u3 * u2;
  const F u7 = u5 * u2;
  const F u9 = u7 * u2;
  const F u11 = u9 * u2;
  const F u13 = u11 * u2;
  (void)u5;
  struct Step {
    unsigned n;
    const F* y;
  };
  F acc = u;
  if constexpr (std::is_same_v<F, Fp>) {
    const Step steps[] = {{129, &u}, {7, &u9}, {7, &u13}, {4, &u3}, {6, &u7}, {3, &u7}, {10, &u9},
                          {5, &u9}, {4, &u9}, {3, &u7}, {4, &u9}, {5, &u3}, {4, &u7}, {4, &u3},
                          {6, &u9}, {5, &u13}, {4, &u3}, {7, &u7}, {3, &u3}};
    for (const auto& s : steps) acc = square_n_times_mul(acc, s.n, *s.y);
    return acc.square();
  } else {
    const Step steps[] = {{129, &u}, {7, &u9}, {7, &u13}, {4, &u3}, {6, &u7}, {3, &u7}, {10, &u9},
                          {4, &u9}, {5, &u9}, {5, &u9}, {3, &u9}, {4, &u11}, {4, &u11}, {5, &u3},
                          {4, &u}, {5, &u3}, {4, &u7}, {5, &u11}, {3, &u}};
    for (const auto& s : steps) acc = square_n_times_mul(acc, s.n, *s.y);
    return acc.square_n(4);
  }
}

template <class F>
std::pair<Choice, F> table_sqrt(const DlogTables<F>& t, const F& u) noexcept {
  const F w = pow_odd_half(u);
  const F v = u * w;
  const F x = v * w;
  const F x2 = square_8_times(x);
  const F x1 = square_8_times(x2);
  const F x0 = square_8_times(x1);
  const F r = dlog_root(t, v, x0, x1, x2, x);
  const F r2 = r.square();
  const Choice is_square = (r2 - u).is_zero();
  const Choice is_nonsquare = (r2 - root_of_unity<F>() * u).is_zero();
  if (!(u.is_zero() | (is_square ^ is_nonsquare)).to_bool_vartime())
    ::platform::panic("assertion failed: bool::from(u.is_zero() | (is_square ^ is_nonsquare))");
  return {is_square, r};
}

namespace {
// div^(2^5 - 1) and the input of the exponentiation, (div^31)^2 div num = num div^63.
template <class F>
[[gnu::always_inline]] inline std::pair<F, F> ratio_start(const F& num, const F& div) noexcept {
  F t = div;
  for (unsigned k = 0; k < 5; ++k) t = square_n_times_mul(t, 1u << k, t);
  const F a = t.square() * div;
  return {t, a * num};
}
}  // namespace

// How a root reads its digits' table entries: by index (a public input) or by a scan of every entry, the
// result then flagged and not branched on (a secret one).
enum class DigitReads { kIndexed, kScanned };

// The rest of the ratio's root from c = pow_odd_half(num div^63).
template <DigitReads kReads, class F>
std::pair<Choice, F> sqrt_ratio_from(const DlogTables<F>& tab, const F& num, const F& div, const F& t, F c) noexcept {
  c = c * t;
  const F v = c * div;
  const F s = c * num;
  const F x = s * v;
  const F x2 = square_8_times(x);
  const F x1 = square_8_times(x2);
  const F x0 = square_8_times(x1);
  const F r = [&] {
    if constexpr (kReads == DigitReads::kScanned) return dlog_root_ct(tab, s, x0, x1, x2, x);
    else return dlog_root(tab, s, x0, x1, x2, x);
  }();
  const F q = r.square() * div;
  const Choice is_square = (q - num).is_zero();
  const Choice is_nonsquare = (q - root_of_unity<F>() * num).is_zero();
  require_root(num.is_zero() | div.is_zero() | (is_square ^ is_nonsquare),
               "assertion failed: bool::from(num.is_zero() | div.is_zero() | (is_square ^ is_nonsquare))");
  return {is_square, r};
}

template <DigitReads kReads, class F>
std::array<std::pair<Choice, F>, 2> sqrt_ratio_pair(const DlogTables<F>& tab, const F& num0, const F& div0,
                                                    const F& num1, const F& div1) noexcept {
  F t0 = div0, t1 = div1;
  for (unsigned k = 0; k < 5; ++k) square_n_times_mul_pair(t0, t1, 1u << k, F(t0), F(t1));
  const F b0 = t0.square() * div0 * num0, b1 = t1.square() * div1 * num1;
  const std::array<F, 2> c = pow_odd_half_pair(b0, b1);
  return {sqrt_ratio_from<kReads>(tab, num0, div0, t0, c[0]), sqrt_ratio_from<kReads>(tab, num1, div1, t1, c[1])};
}

template <class F>
std::pair<Choice, F> table_sqrt_ratio(const DlogTables<F>& tab, const F& num, const F& div) noexcept {
  const auto [t, b] = ratio_start(num, div);
  return sqrt_ratio_from<DigitReads::kIndexed>(tab, num, div, t, pow_odd_half(b));
}

template <class F>
std::array<std::pair<Choice, F>, 2> table_sqrt_ratio_pair(const DlogTables<F>& tab, const F& num0, const F& div0,
                                                          const F& num1, const F& div1) noexcept {
  return sqrt_ratio_pair<DigitReads::kIndexed>(tab, num0, div0, num1, div1);
}

template <class F>
std::pair<Choice, F> table_sqrt_ratio_ct(const DlogTables<F>& tab, const F& num, const F& div) noexcept {
  const auto [t, b] = ratio_start(num, div);
  return sqrt_ratio_from<DigitReads::kScanned>(tab, num, div, t, pow_odd_half(b));
}

template <class F>
std::array<std::pair<Choice, F>, 2> table_sqrt_ratio_pair_ct(const DlogTables<F>& tab, const F& num0, const F& div0,
                                                             const F& num1, const F& div1) noexcept {
  return sqrt_ratio_pair<DigitReads::kScanned>(tab, num0, div0, num1, div1);
}

template <class P>
CtOption<Field<P>> Field<P>::sqrt() const noexcept
  requires std::is_same_v<P, FpParams>
{
  auto [ok, r] = table_sqrt(moravi_base_sqrt_tables(), *this);
  return {r, ok};
}

template DlogTables<Fp> dlog_tables_build<Fp>(std::uint32_t);
template DlogTables<Fq> dlog_tables_build<Fq>(std::uint32_t);
template std::pair<Choice, Fp> table_sqrt(const DlogTables<Fp>&, const Fp&) noexcept;
template std::pair<Choice, Fq> table_sqrt(const DlogTables<Fq>&, const Fq&) noexcept;
template std::pair<Choice, Fp> table_sqrt_ratio(const DlogTables<Fp>&, const Fp&, const Fp&) noexcept;
template std::pair<Choice, Fq> table_sqrt_ratio(const DlogTables<Fq>&, const Fq&, const Fq&) noexcept;
template std::array<std::pair<Choice, Fp>, 2> table_sqrt_ratio_pair(const DlogTables<Fp>&, const Fp&, const Fp&,
                                                                    const Fp&, const Fp&) noexcept;
template std::array<std::pair<Choice, Fq>, 2> table_sqrt_ratio_pair(const DlogTables<Fq>&, const Fq&, const Fq&,
                                                                    const Fq&, const Fq&) noexcept;
template std::pair<Choice, Fp> table_sqrt_ratio_ct(const DlogTables<Fp>&, const Fp&, const Fp&) noexcept;
template std::pair<Choice, Fq> table_sqrt_ratio_ct(const DlogTables<Fq>&, const Fq&, const Fq&) noexcept;
template std::array<std::pair<Choice, Fp>, 2> table_sqrt_ratio_pair_ct(const DlogTables<Fp>&, const Fp&, const Fp&,
                                                                       const Fp&, const Fp&) noexcept;
template std::array<std::pair<Choice, Fq>, 2> table_sqrt_ratio_pair_ct(const DlogTables<Fq>&, const Fq&, const Fq&,
                                                                       const Fq&, const Fq&) noexcept;
template Fp pow_odd_half(const Fp&) noexcept;
template Fq pow_odd_half(const Fq&) noexcept;
template CtOption<Fp> Fp::sqrt() const noexcept;

}  // namespace marso_curves
