#pragma once
// Field and point arithmetic of the proving system: FFT, multi-scalar multiplication, Lagrange
// interpolation and inner products.
#include <cstddef>
#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "marso_curves/curves.hpp"
#include "marso_curves/fields.hpp"
#include "vird2_proofs/pool.hpp"

namespace vird2_proofs {

using marso_curves::Fp;
using marso_curves::Fq;
using marso_curves::SornaAffine;
using marso_curves::SornaPoint;

// Equality assertion in the standard two-value form; `where` names the source module.
template <class A, class B>
void assert_eq(const A& left, const B& right, std::string_view where) {
  if (!(left == right)) [[unlikely]] {
    std::ostringstream os;
    os << "assertion `left == right` failed at " << where << "\n  left: " << left << "\n right: " << right;
    platform::panic(os.str());
  }
}

// Element operations of the FFT, for field elements and projective Sorna points (public points only: their
// multiplication is variable time).
template <class G>
struct FftOps;
template <>
struct FftOps<Fp> {
  static Fp scale(const Fp& a, const Fp& s) noexcept { return a * s; }
};
template <>
struct FftOps<SornaPoint> {
  static SornaPoint scale(const SornaPoint& a, const Fp& s) noexcept;
};

std::uint32_t floor_log2(std::size_t num);
std::vector<Fp> fft_twiddle_table(const Fp& omega, std::size_t n);

template <class G>
void fft_bit_reverse(std::span<G> a, std::uint32_t log_n) {
  const std::size_t n = a.size();
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t rk = 0;
    for (std::uint32_t b = 0; b < log_n; ++b) rk |= ((k >> b) & 1u) << (log_n - 1 - b);
    if (k < rk) std::swap(a[k], a[rk]);
  }
}

template <class G>
inline void fft_combine(std::span<G> a, std::size_t half, std::size_t stride, const std::vector<Fp>& tw) {
  G* L = a.data();
  G* R = a.data() + half;
  {
    const G t = R[0];
    R[0] = L[0] - t;
    L[0] = L[0] + t;
  }
  for (std::size_t i = 1; i < half; ++i) {
    const G t = FftOps<G>::scale(R[i], tw[i * stride]);
    R[i] = L[i] - t;
    L[i] = L[i] + t;
  }
}

template <class G>
void fft_serial_levels(std::span<G> a, std::uint32_t log_n, const std::vector<Fp>& tw) {
  const std::size_t n = a.size();
  std::size_t chunk = 2, stride = n / 2;
  for (std::uint32_t level = 0; level < log_n; ++level) {
    for (std::size_t off = 0; off < n; off += chunk) fft_combine(a.subspan(off, chunk), chunk / 2, stride, tw);
    chunk *= 2;
    stride /= 2;
  }
}

// The parallel recursive part on a bit-reversed sequence: every level forks, down to pairs.
template <class G>
void fft_recursive_butterflies(std::span<G> a, std::size_t n, std::size_t stride, const std::vector<Fp>& tw) {
  if (n == 2) {
    const G t = a[1];
    a[1] = a[0] - t;
    a[0] = a[0] + t;
    return;
  }
  const std::size_t half = n / 2;
  pool_join([&] { fft_recursive_butterflies(a.subspan(0, half), half, 2 * stride, tw); },
            [&] { fft_recursive_butterflies(a.subspan(half, half), half, 2 * stride, tw); });
  fft_combine(a, half, stride, tw);
}

// In-place radix-2 transform: coefficients in, values at omega^0 .. omega^(n-1) out.
template <class G>
void radix2_fft(std::span<G> a, const Fp& omega, std::uint32_t log_n) {
  const std::uint32_t log_threads = floor_log2(current_num_threads());
  const std::size_t n = a.size();
  assert_eq(n, std::size_t{1} << log_n, "vird2_proofs/src/arithmetic");
  fft_bit_reverse(a, log_n);
  const std::vector<Fp> tw = fft_twiddle_table(omega, n);
  if (log_n <= log_threads) {
    fft_serial_levels(a, log_n, tw);
  } else {
    detail::in_pool([&] { fft_recursive_butterflies(a, n, 1, tw); });
  }
}
template <class G>
void radix2_fft(std::vector<G>& a, const Fp& omega, std::uint32_t log_n) {
  radix2_fft(std::span<G>(a), omega, log_n);
}

// ---- Multi-scalar multiplication ----

struct SignedDigit {
  std::size_t magnitude;
  bool negative;
  friend bool operator==(const SignedDigit&, const SignedDigit&) = default;
};
// Booth-recoded digit of window i (width c) of a 32-byte little-endian scalar encoding.
SignedDigit signed_window_digit(const marso_curves::Bytes32& e, std::size_t window, std::size_t c);
// Window size for n pairs.
std::size_t multiexp_window_size(std::size_t n);
// Sum of coeffs[j] * bases[j] (windowed signed-digit bucket method, windows in parallel).
SornaPoint parallel_multiexp(std::span<const Fp> coeffs, std::span<const SornaAffine> bases);

// ---- Polynomial helpers ----

// Coefficients (lowest first) of the polynomial of degree < n through (points[j], evals[j]).
// Refuses repeated points: they would silently give a polynomial that does not interpolate.
std::vector<Fp> interpolate_lagrange(std::span<const Fp> points, std::span<const Fp> evals);
Fp inner_product(std::span<const Fp> a, std::span<const Fp> b);
// Horner evaluation of a coefficient vector at x; zero for no coefficients.
Fp evaluate_coeffs_at(std::span<const Fp> coeffs, const Fp& x);

}  // namespace vird2_proofs
