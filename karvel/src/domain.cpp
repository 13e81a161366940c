#include "karvel/domain.hpp"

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
  Scalar omega = kRootOfUnity;
  for (std::uint32_t i = exp; i < 32; ++i) omega = scalar_square(omega);
  d.omega_ = omega;
  v.resize(m, Scalar::zero());
  d.coeffs_ = std::move(v);
  d.omega_inv_ = must_invert(omega);
  d.generator_inv_ = must_invert(kScalarGenerator);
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

void Radix2Domain::forward_fft(const Worker& w) { radix2_fft(coeffs_, w, omega_, exp_); }
void Radix2Domain::inverse_fft(const Worker& w) {
  radix2_fft(coeffs_, w, omega_inv_, exp_);
  mul_all(w, size_inv_);
}
void Radix2Domain::coset_forward_fft(const Worker& w) {
  scale_by_powers(w, kScalarGenerator);
  forward_fft(w);
}
void Radix2Domain::coset_inverse_fft(const Worker& w) {
  inverse_fft(w);
  scale_by_powers(w, generator_inv_);
}

Scalar Radix2Domain::vanishing_at(const Scalar& tau) const {
  return pow_u64(tau, coeffs_.size()) - Scalar::one();
}

void Radix2Domain::divide_by_vanishing_on_coset(const Worker& w) {
  Scalar i = must_invert(vanishing_at(kScalarGenerator));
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
  std::uint32_t t = Worker::log_thread_count();
  if (log_n <= t)
    serial_radix2_fft(a, root, log_n);
  else
    parallel_radix2_fft(a, w, root, log_n, t);
}

void serial_radix2_fft(std::vector<Scalar>& a, const Scalar& root, std::uint32_t log_n) {
  std::size_t n = a.size();
  BRELM_ASSERT(n == (std::size_t{1} << log_n), "fft length is 2^log_n");
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t rk = 0;
    for (std::uint32_t b = 0; b < log_n; ++b) rk |= ((k >> b) & 1) << (log_n - 1 - b);
    if (k < rk) std::swap(a[k], a[rk]);
  }
  std::size_t m = 1;
  for (std::uint32_t step = 0; step < log_n; ++step) {
    Scalar wm = pow_u64(root, n / (2 * m));
    // Twiddles for this stage, shared by every block.
    std::vector<Scalar> tw(m);
    Scalar x = Scalar::one();
    for (std::size_t j = 0; j < m; ++j) {
      tw[j] = x;
      x = x * wm;
    }
    for (std::size_t k = 0; k < n; k += 2 * m) {
      for (std::size_t j = 0; j < m; ++j) {
        Scalar y = a[k + j + m] * tw[j];
        a[k + j + m] = a[k + j] - y;
        a[k + j] = a[k + j] + y;
      }
    }
    m *= 2;
  }
}

void parallel_radix2_fft(std::vector<Scalar>& a, const Worker& w, const Scalar& root, std::uint32_t log_n,
                         std::uint32_t log_threads) {
  std::size_t n = a.size();
  BRELM_ASSERT(n == (std::size_t{1} << log_n), "fft length is 2^log_n");
  std::size_t P = std::size_t{1} << log_threads;
  std::uint32_t log_new_n = log_n - log_threads;
  std::size_t new_n = std::size_t{1} << log_new_n;
  std::vector<std::vector<Scalar>> tmp(P, std::vector<Scalar>(new_n, Scalar::zero()));
  Scalar new_root = pow_u64(root, P);
  w.scope(0, [&](Scope& s, std::size_t) {
    for (std::size_t j = 0; j < P; ++j) {
      s.spawn([&, j] {
        auto& t = tmp[j];
        Scalar wj = pow_u64(root, j);
        Scalar wstep = pow_u64(root, j << log_new_n);
        Scalar e = Scalar::one();
        for (std::size_t i = 0; i < new_n; ++i) {
          for (std::size_t sidx = 0; sidx < P; ++sidx) {
            std::size_t idx = (i + (sidx << log_new_n)) % n;
            t[i] = t[i] + a[idx] * e;
            e = e * wstep;
          }
          e = e * wj;
        }
        serial_radix2_fft(t, new_root, log_new_n);
      });
    }
  });
  w.scope(n, [&](Scope& s, std::size_t chunk) {
    for (std::size_t start = 0; start < n; start += chunk) {
      std::size_t end = std::min(n, start + chunk);
      s.spawn([&, start, end] {
        for (std::size_t p = start; p < end; ++p) a[p] = tmp[p & (P - 1)][p >> log_threads];
      });
    }
  });
}

}  // namespace karvel
