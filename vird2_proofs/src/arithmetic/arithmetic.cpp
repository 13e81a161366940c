/*
 * Multi-scalar multiplication, twiddle tables and small polynomial helpers over Fp, with
 * coefficient lists running from the lowest power up. parallel_multiexp encodes each scalar once,
 * takes a window width from the number of terms, and lets window_bucket_sum sort the bases into
 * buckets by the digits signed_window_digit cuts out. Doublings then give each window sum its
 * weight, in one thread or across the pool.
 */
#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include "marso_curves/arithmetic/fields.hpp"
#include "marso_curves/ctmul.hpp"
#include "marso_curves/msm.hpp"
#include "vird2_proofs/arithmetic.hpp"

namespace vird2_proofs {

namespace {
constexpr std::string_view kModule = "vird2_proofs/src/arithmetic";
}

// Points are transformed only to derive the commitment generators, by roots of unity and 1/n: all public, so
// the variable-time multiplication, several times faster, leaks nothing.
SornaPoint FftOps<SornaPoint>::scale(const SornaPoint& a, const Fp& s) noexcept {
  return marso_curves::sorna_point_mul_vartime(a, s);
}

std::uint32_t floor_log2(std::size_t num) {
  // Without this check zero would give 0, the same answer as 1. For 5, the shift by 3 is the first
  // to leave nothing, so the result is 2.
  BRELM_ASSERT(num > 0, "num > 0");
  std::uint32_t p = 0;
  while ((num >> (p + 1)) != 0) ++p;
  return p;
}

// The powers run from omega^0 to omega^(n/2 - 1); n below 2 gives an empty table.
std::vector<Fp> fft_twiddle_table(const Fp& omega, std::size_t n) {
  std::vector<Fp> tw;
  tw.reserve(n / 2);
  Fp w = Fp::one();
  for (std::size_t i = 0; i < n / 2; ++i) {
    tw.push_back(w);
    w *= omega;
  }
  return tw;
}

// ---- Multi-scalar multiplication ----

SignedDigit signed_window_digit(const marso_curves::Bytes32& e, std::size_t i, std::size_t c) {
  // Recodes window i as a digit of magnitude at most 2^(c-1), which halves the buckets needed.
  // With c = 3 the scalar 6 gives w = 6 in window 0, hence -2; window 1 reads 0 plus a carry of 1,
  // and 8 - 2 = 6.
  const std::size_t start = i * c;
  const std::size_t byte = start / 8;
  std::uint64_t v = 0;
  if (byte < 32) {
    for (std::size_t b = 0; b < 8 && byte + b < 32; ++b) v |= std::uint64_t{e[byte + b]} << (8 * b);
  }
  std::uint64_t carry = 0;
  // The carry is just the top bit of the window below, so a digit needs no other digit computed
  // first. Bit 255 can still carry into a window starting at bit 256.
  if (start > 0 && start - 1 < 256) carry = (e[(start - 1) / 8] >> ((start - 1) % 8)) & 1u;
  const std::uint64_t mask = c >= 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << c) - 1);
  const std::uint64_t w = (v >> (start % 8)) & mask;
  const std::uint64_t s = w + carry;
  const std::uint64_t half = std::uint64_t{1} << (c - 1);
  if (w < half) return {static_cast<std::size_t>(s), false};
  const std::uint64_t m = (std::uint64_t{1} << c) - s;
  // When w is all ones and a carry comes in, m is 0 and the digit is a plain zero.
  return {static_cast<std::size_t>(m), m != 0};
}

std::size_t multiexp_window_size(std::size_t n) {
  if (n < 4) return 1;
  if (n < 32) return 3;
  return static_cast<std::size_t>(std::ceil(std::log(static_cast<double>(n))));
}

namespace {

// state tells which of the two points is valid. The first point is only stored, so a bucket hit
// once costs no addition while filling.
struct Bucket {
  enum class State : std::uint8_t { Empty, Affine, Projective } state = State::Empty;
  SornaAffine affine{};
  SornaPoint proj{};

  void add(const SornaAffine& q) {
    switch (state) {
      case State::Empty:
        affine = q;
        state = State::Affine;
        break;
      case State::Affine:
        proj = marso_curves::sorna_affine_add(affine, q);
        state = State::Projective;
        break;
      case State::Projective:
        proj = marso_curves::sorna_point_add_mixed(proj, q);
        break;
    }
  }
  SornaPoint add_to(const SornaPoint& acc) const {
    switch (state) {
      case State::Empty:
        return acc;
      case State::Affine:
        return marso_curves::sorna_point_add_mixed(acc, affine);
      case State::Projective:
        break;
    }
    return marso_curves::sorna_point_add(acc, proj);
  }
};

SornaPoint window_bucket_sum(std::size_t i, std::size_t c, std::vector<Bucket>& buckets,
                             const std::vector<marso_curves::Bytes32>& enc, std::span<const SornaAffine> bases) {
  for (std::size_t j = 0; j < enc.size(); ++j) {
    const SignedDigit d = signed_window_digit(enc[j], i, c);
    if (d.magnitude == 0) continue;
    buckets.at(d.magnitude - 1).add(d.negative ? -bases[j] : bases[j]);
  }
  // Bucket b holds magnitude b + 1 and stays in running for b + 1 steps, which gives it that
  // weight without multiplying. With Q in bucket 2 and P in bucket 0, acc goes Q, 2Q, 3Q + P.
  SornaPoint running{}, acc{};
  for (std::size_t b = buckets.size(); b-- > 0;) {
    running = buckets[b].add_to(running);
    acc = marso_curves::sorna_point_add(acc, running);
  }
  return acc;
}

}  // namespace

SornaPoint parallel_multiexp(std::span<const Fp> coeffs, std::span<const SornaAffine> bases) {
  assert_eq(coeffs.size(), bases.size(), kModule);
  const std::size_t n = coeffs.size();
  std::vector<marso_curves::Bytes32> enc;
  enc.reserve(n);
  for (const Fp& s : coeffs) enc.push_back(s.to_bytes());
  const std::size_t c = multiexp_window_size(n);
  // The extra window takes the remaining high bits and the last carry: c = 7 gives 37 windows over
  // 259 bits, c = 4 gives 65, the last holding only the carry.
  const std::size_t windows = n > 0 ? 256 / c + 1 : 1;
  std::vector<std::vector<Bucket>> buckets(windows, std::vector<Bucket>(std::size_t{1} << (c - 1)));
  const std::size_t t = current_num_threads();
  if (t < 2 || n <= t) {
    SornaPoint acc{};
    for (std::size_t i = windows; i-- > 0;) {
      const SornaPoint s = window_bucket_sum(i, c, buckets[i], enc, bases);
      for (std::size_t d = 0; d < c; ++d) acc = acc.dbl();
      acc = marso_curves::sorna_point_add(acc, s);
    }
    return acc;
  }
  SornaPoint total{};
  detail::in_pool([&] {
    total = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, windows), SornaPoint{},
        [&](const tbb::blocked_range<std::size_t>& r, SornaPoint acc) {
          for (std::size_t i = r.end(); i-- > r.begin();) {
            SornaPoint s = window_bucket_sum(i, c, buckets[i], enc, bases);
            // Each window is shifted to its full weight by itself, at the price of more doublings
            // than the serial loop, so partial sums can be joined without regard to position.
            for (std::size_t d = 0; d < c * i; ++d) s = s.dbl();
            acc = marso_curves::sorna_point_add(acc, s);
          }
          return acc;
        },
        [](const SornaPoint& a, const SornaPoint& b) { return marso_curves::sorna_point_add(a, b); });
  });
  return total;
}

// ---- Polynomial helpers ----

std::vector<Fp> interpolate_lagrange(std::span<const Fp> points, std::span<const Fp> evals) {
  assert_eq(points.size(), evals.size(), kModule);
  const std::size_t n = points.size();
  if (n == 1) return {evals[0]};
  std::vector<Fp> denoms;
  denoms.reserve(n * (n - 1));
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t k = 0; k < n; ++k)
      if (k != j) {
        denoms.push_back(points[j] - points[k]);
        // A zero denominator would be skipped by the batch inversion and yield a wrong result.
        BRELM_ASSERT(!denoms.back().is_zero().to_bool_vartime(), "interpolation points must be distinct");
      }
  marso_curves::batch_invert_fields<Fp>(denoms);
  std::vector<Fp> result(n, Fp::zero());
  // Walks denoms in the order they were pushed, j outer and k inner with k = j skipped; both loops
  // must keep the same order.
  std::size_t di = 0;
  for (std::size_t j = 0; j < n; ++j) {
    std::vector<Fp> tmp{Fp::one()};
    std::vector<Fp> scratch;
    for (std::size_t k = 0; k < n; ++k) {
      if (k == j) continue;
      const Fp inv = denoms[di++];
      // Multiplies tmp by (X - points[k]) * inv. For points 1, 2 and values 3, 5 the basis
      // polynomials are 2 - X and -1 + X, and the weighted sum is 1 + 2X.
      const Fp neg = -(inv * points[k]);
      scratch.assign(tmp.size() + 1, Fp::zero());
      for (std::size_t m = 0; m < scratch.size(); ++m) {
        Fp v = Fp::zero();
        if (m < tmp.size()) v = tmp[m] * neg;
        if (m > 0) v += tmp[m - 1] * inv;
        scratch[m] = v;
      }
      std::swap(tmp, scratch);
    }
    assert_eq(tmp.size(), n, kModule);
    // After the last swap scratch holds the previous product, one coefficient shorter.
    assert_eq(scratch.size(), n - 1, kModule);
    for (std::size_t m = 0; m < n; ++m) result[m] += tmp[m] * evals[j];
  }
  return result;
}

Fp inner_product(std::span<const Fp> a, std::span<const Fp> b) {
  assert_eq(a.size(), b.size(), kModule);
  Fp acc = Fp::zero();
  for (std::size_t i = 0; i < a.size(); ++i) acc += a[i] * b[i];
  return acc;
}

Fp evaluate_coeffs_at(std::span<const Fp> coeffs, const Fp& x) {
  Fp acc = Fp::zero();
  // Horner's rule from the top coefficient: 1, 2, 3 at x = 2 gives 3, 8, 17.
  for (std::size_t i = coeffs.size(); i-- > 0;) acc = acc * x + coeffs[i];
  return acc;
}

}  // namespace vird2_proofs
