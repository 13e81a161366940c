#include "karvel/domain.hpp"

#include <algorithm>

#include "platform/panic.hpp"

namespace karvel {

using namespace bls12_381;

Scalar pow_u64(const Scalar& x, std::uint64_t e) {
  Scalar r = Scalar::one();
  for (int i = 63; i >= 0; --i) {
    r = scalar_square(r);
    if ((e >> i) & 1) r = r * x;
  }
  return r;
}

namespace {
Scalar must_invert(const Scalar& x) {
  auto r = scalar_invert(x);
  BRELM_ASSERT(r.has_value(), "nonzero domain constant is invertible");
  return r.value;
}
}  // namespace

R1csResult<Radix2Domain> Radix2Domain::from_coefficients(std::vector<Scalar> v) {
  std::size_t n = v.size();
  if (n > (std::size_t{1} << 31)) return platform::err(R1csError::of(R1csError::Kind::PolynomialDegreeTooLarge));
  std::size_t m = 1;
  std::uint32_t exp = 0;
  while (m < n) {
    m <<= 1;
    ++exp;
  }
  Radix2Domain d;
  d.exp_ = exp;
  Scalar omega = Scalar::ROOT_OF_UNITY;
  for (std::uint32_t i = exp; i < 32; ++i) omega = scalar_square(omega);
  d.omega_ = omega;
  v.resize(m, Scalar::zero());
  d.coeffs_ = std::move(v);
  d.omega_inv_ = must_invert(omega);
  d.generator_inv_ = must_invert(Scalar::GENERATOR);
  d.size_inv_ = must_invert(scalar_from_u64(m));
  return d;
}

void Radix2Domain::mul_all(const Worker& w, const Scalar& k) {
  auto& a = coeffs_;
  w.scope(a.size(), [&](Scope& s, std::size_t chunk) {
    for (std::size_t start = 0; start < a.size(); start += chunk) {
      std::size_t end = std::min(a.size(), start + chunk);
      s.spawn([&a, &k, start, end] {
        for (std::size_t i = start; i < end; ++i) a[i] = a[i] * k;
      });
    }
  });
}

void Radix2Domain::scale_by_powers(const Worker& w, const Scalar& g) {
  auto& a = coeffs_;
  w.scope(a.size(), [&](Scope& s, std::size_t chunk) {
    std::size_t j = 0;
    for (std::size_t start = 0; start < a.size(); start += chunk, ++j) {
      std::size_t end = std::min(a.size(), start + chunk);
      s.spawn([&a, g, start, end, j, chunk] {
        Scalar u = pow_u64(g, static_cast<std::uint64_t>(j * chunk));
        for (std::size_t i = start; i < end; ++i) {
          a[i] = a[i] * u;
          u = u * g;
        }
      });
    }
  });
}

void Radix2Domain::scale_by_powers_times(const Worker& w, const Scalar& k, const Scalar& g) {
  auto& a = coeffs_;
  w.scope(a.size(), [&](Scope& s, std::size_t chunk) {
    std::size_t j = 0;
    for (std::size_t start = 0; start < a.size(); start += chunk, ++j) {
      std::size_t end = std::min(a.size(), start + chunk);
      s.spawn([&a, k, g, start, end, j, chunk] {
        Scalar u = k * pow_u64(g, static_cast<std::uint64_t>(j * chunk));
        for (std::size_t i = start; i < end; ++i) {
          a[i] = a[i] * u;
          u = u * g;
        }
      });
    }
  });
}

void Radix2Domain::forward_fft(const Worker& w) { radix2_fft(coeffs_, w, omega_, exp_); }
void Radix2Domain::inverse_fft(const Worker& w) {
  radix2_fft(coeffs_, w, omega_inv_, exp_);
  mul_all(w, size_inv_);
}
void Radix2Domain::coset_forward_fft(const Worker& w) {
  scale_by_powers(w, Scalar::GENERATOR);
  forward_fft(w);
}
void Radix2Domain::coset_inverse_fft(const Worker& w) {
  // inverse_fft then scale_by_powers(generator_inv), the multiplication by size_inv joined to the powers.
  radix2_fft(coeffs_, w, omega_inv_, exp_);
  scale_by_powers_times(w, size_inv_, generator_inv_);
}

Scalar Radix2Domain::vanishing_at(const Scalar& tau) const {
  return pow_u64(tau, coeffs_.size()) - Scalar::one();
}

void Radix2Domain::divide_by_vanishing_on_coset(const Worker& w) {
  Scalar i = must_invert(vanishing_at(Scalar::GENERATOR));
  mul_all(w, i);
}

namespace {
template <class Op>
void pointwise(const Worker& w, std::vector<Scalar>& a, const std::vector<Scalar>& b, Op op) {
  BRELM_ASSERT(a.size() == b.size(), "domains have equal lengths");
  w.scope(a.size(), [&](Scope& s, std::size_t chunk) {
    for (std::size_t start = 0; start < a.size(); start += chunk) {
      std::size_t end = std::min(a.size(), start + chunk);
      s.spawn([&a, &b, start, end, op] {
        for (std::size_t i = start; i < end; ++i) a[i] = op(a[i], b[i]);
      });
    }
  });
}
}  // namespace

void Radix2Domain::pointwise_mul(const Worker& w, const Radix2Domain& other) {
  pointwise(w, coeffs_, other.coeffs_, [](const Scalar& x, const Scalar& y) { return x * y; });
}
void Radix2Domain::pointwise_sub(const Worker& w, const Radix2Domain& other) {
  pointwise(w, coeffs_, other.coeffs_, [](const Scalar& x, const Scalar& y) { return x - y; });
}

void radix2_fft(std::vector<Scalar>& a, const Worker& w, const Scalar& root, std::uint32_t log_n) {
  // Four slices per worker, so that a slow worker holds up a pass by a quarter of its share.
  std::uint32_t t = Worker::threads() == 1 ? 0 : Worker::log_thread_count() + 2;
  if (t == 0 || log_n <= t)
    serial_radix2_fft(a, root, log_n);
  else
    parallel_radix2_fft(a, w, root, log_n, t);
}

namespace {
std::size_t bit_reverse(std::size_t k, std::uint32_t log_n) {
  std::size_t rk = 0;
  for (std::uint32_t b = 0; b < log_n; ++b) rk |= ((k >> b) & 1) << (log_n - 1 - b);
  return rk;
}

// Butterfly stages of half-width 1, 2, ... below `top` over a[0, len), the input already bit-reversed.
void fft_low_stages(Scalar* a, std::size_t len, const Scalar& root, std::uint32_t log_n, std::size_t top) {
  std::size_t n = std::size_t{1} << log_n;
  std::vector<Scalar> tw;
  for (std::size_t m = 1; m < top; m *= 2) {
    Scalar wm = pow_u64(root, n / (2 * m));
    // Twiddles for this stage, shared by every block.
    tw.resize(m);
    Scalar x = Scalar::one();
    for (std::size_t j = 0; j < m; ++j) {
      tw[j] = x;
      x = x * wm;
    }
    for (std::size_t k = 0; k < len; k += 2 * m) {
      for (std::size_t j = 0; j < m; ++j) {
        Scalar y = a[k + j + m] * tw[j];
        a[k + j + m] = a[k + j] - y;
        a[k + j] = a[k + j] + y;
      }
    }
  }
}
}  // namespace

void serial_radix2_fft(std::vector<Scalar>& a, const Scalar& root, std::uint32_t log_n) {
  std::size_t n = a.size();
  BRELM_ASSERT(n == (std::size_t{1} << log_n), "fft length is 2^log_n");
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t rk = bit_reverse(k, log_n);
    if (k < rk) std::swap(a[k], a[rk]);
  }
  fft_low_stages(a.data(), n, root, log_n, n);
}

// The serial transform's work cut into 2^log_parts slices: the bit reversal, then every stage whose blocks fit
// in a slice done slice by slice, then the wider stages two at a time, their butterflies split evenly.
void parallel_radix2_fft(std::vector<Scalar>& a, const Worker& w, const Scalar& root, std::uint32_t log_n,
                         std::uint32_t log_parts) {
  std::size_t n = a.size();
  BRELM_ASSERT(n == (std::size_t{1} << log_n), "fft length is 2^log_n");
  BRELM_ASSERT(log_parts <= log_n, "no more slices than elements");
  std::size_t parts = std::size_t{1} << log_parts;
  std::size_t slice = n >> log_parts;
  // The wider stages read their twiddles from one table of root^i, i < n/2, with a stride; it is filled
  // beside the bit reversal.
  std::size_t half = n / 2;
  std::size_t share = std::max<std::size_t>(1, half >> log_parts);
  std::vector<Scalar> powers(slice == n ? 0 : half);
  // Each pair is swapped by the slice holding its lower index.
  w.scope(0, [&](Scope& s, std::size_t) {
    for (std::size_t p = 0; p < parts; ++p) {
      s.spawn([&a, p, slice, log_n] {
        for (std::size_t k = p * slice; k < (p + 1) * slice; ++k) {
          std::size_t rk = bit_reverse(k, log_n);
          if (k < rk) std::swap(a[k], a[rk]);
        }
      });
    }
    for (std::size_t b0 = 0; b0 < powers.size(); b0 += share) {
      s.spawn([&powers, &root, b0, share] {
        Scalar x = pow_u64(root, b0);
        for (std::size_t i = b0; i < b0 + share; ++i) {
          powers[i] = x;
          x = x * root;
        }
      });
    }
  });
  w.scope(0, [&](Scope& s, std::size_t) {
    for (std::size_t p = 0; p < parts; ++p)
      s.spawn([&a, &root, p, slice, log_n] { fft_low_stages(a.data() + p * slice, slice, root, log_n, slice); });
  });
  std::size_t m = slice;
  // An odd count of wider stages: the first alone. A stage has n/2 butterflies; a share of them lies within
  // one block of 2m.
  if (log_parts % 2 == 1) {
    std::size_t stride = half / m;
    w.scope(0, [&](Scope& s, std::size_t) {
      for (std::size_t b0 = 0; b0 < half; b0 += share) {
        s.spawn([&a, &powers, b0, share, m, stride] {
          std::size_t k = (b0 / m) * 2 * m, j0 = b0 % m;
          for (std::size_t j = j0; j < j0 + share; ++j) {
            Scalar y = a[k + j + m] * powers[j * stride];
            a[k + j + m] = a[k + j] - y;
            a[k + j] = a[k + j] + y;
          }
        });
      }
    });
    m *= 2;
  }
  // Stages m and 2m together: within a block of 4m, the elements j, j + m, j + 2m and j + 3m meet only each
  // other. There are n/4 such groups; a share of them lies within one block.
  std::size_t quarter = n / 4, groups = std::max<std::size_t>(1, quarter >> log_parts);
  for (; m < n; m *= 4) {
    std::size_t stride = half / m;  // stage m's twiddles are powers[j * stride], stage 2m's powers[j * stride / 2]
    w.scope(0, [&](Scope& s, std::size_t) {
      for (std::size_t q0 = 0; q0 < quarter; q0 += groups) {
        s.spawn([&a, &powers, q0, groups, m, stride] {
          std::size_t k = (q0 / m) * 4 * m, j0 = q0 % m;
          for (std::size_t j = j0; j < j0 + groups; ++j) {
            Scalar* x = &a[k + j];
            const Scalar& t1 = powers[j * stride];
            Scalar y0 = x[m] * t1, y1 = x[3 * m] * t1;
            Scalar x0 = x[0] + y0, x1 = x[0] - y0, x2 = x[2 * m] + y1, x3 = x[2 * m] - y1;
            Scalar z0 = x2 * powers[j * stride / 2], z1 = x3 * powers[(j + m) * stride / 2];
            x[0] = x0 + z0;
            x[2 * m] = x0 - z0;
            x[m] = x1 + z1;
            x[3 * m] = x1 - z1;
          }
        });
      }
    });
  }
}

}  // namespace karvel
