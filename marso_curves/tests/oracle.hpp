/*
 * Wraps GMP integers in a value type and adds the field helpers built on it, so that tests can
 * recompute field and scalar results by an independent route. Field elements enter through their
 * canonical limbs and return through from_z, which reduces them first.
 */
#pragma once
// Test-only big-integer oracle (GMP) and helpers shared by the suites.
#include <gmp.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>

#include "marso_curves/fields.hpp"

namespace marso_test {

using marso_curves::Limbs;

class Z {
 public:
  Z() { mpz_init(v_); }
  Z(const char* hex) { mpz_init_set_str(v_, hex, 16); }  // NOLINT
  Z(const Limbs& l) {  // NOLINT
    mpz_init(v_);
    mpz_import(v_, 4, -1, 8, 0, 0, l.data());
  }
  static Z from_u64(std::uint64_t x) {
    Z z;
    mpz_set_ui(z.v_, x);
    return z;
  }
  Z(const Z& o) { mpz_init_set(v_, o.v_); }
  Z& operator=(const Z& o) {
    mpz_set(v_, o.v_);
    return *this;
  }
  ~Z() { mpz_clear(v_); }
  mpz_t& raw() { return v_; }
  const mpz_t& raw() const { return v_; }

  // Reduces modulo 2^256 first, because mpz_export writes as many words as the value needs and
  // would run past the four limbs. The floor remainder turns -1 into 2^256 - 1. For zero no word
  // is written, so l must start zeroed.
  Limbs limbs() const {
    Limbs l{};
    size_t n = 0;
    Z t = *this;
    mpz_fdiv_r_2exp(t.v_, t.v_, 256);
    mpz_export(l.data(), &n, -1, 8, 0, 0, t.v_);
    return l;
  }
  friend Z operator+(const Z& a, const Z& b) { Z r; mpz_add(r.v_, a.v_, b.v_); return r; }
  friend Z operator-(const Z& a, const Z& b) { Z r; mpz_sub(r.v_, a.v_, b.v_); return r; }
  friend Z operator*(const Z& a, const Z& b) { Z r; mpz_mul(r.v_, a.v_, b.v_); return r; }
  // mpz_mod never returns a negative result: -1 % 7 is 6.
  friend Z operator%(const Z& a, const Z& m) { Z r; mpz_mod(r.v_, a.v_, m.v_); return r; }
  friend bool operator==(const Z& a, const Z& b) { return mpz_cmp(a.v_, b.v_) == 0; }
  friend bool operator<(const Z& a, const Z& b) { return mpz_cmp(a.v_, b.v_) < 0; }
  Z powm(const Z& e, const Z& m) const { Z r; mpz_powm(r.v_, v_, e.v_, m.v_); return r; }
  Z invert(const Z& m) const { Z r; mpz_invert(r.v_, v_, m.v_); return r; }
  int legendre(const Z& m) const { return mpz_legendre(v_, m.v_); }
  std::string hex() const {
    char* s = mpz_get_str(nullptr, 16, v_);
    std::string r(s);
    // GMP allocated the string; free matches its default allocator.
    free(s);
    return r;
  }

 private:
  mpz_t v_;
};

template <class F>
Z modulus() {
  return Z(F::kModulus);
}
template <class F>
Z canon(const F& a) {
  return Z(a.to_canonical());
}
template <class F>
F from_z(const Z& z) {
  return F::from_limbs((z % modulus<F>()).limbs());
}

// The fixed seed makes runs repeatable, but the state is shared, so values depend on which draws
// came before.
inline std::mt19937_64& rng() {
  static std::mt19937_64 r(0x6d6172736f);
  return r;
}
template <class F>
F random_field() {
  marso_curves::Bytes64 b;
  for (auto& x : b) x = static_cast<std::uint8_t>(rng()());
  return F::from_uniform_bytes(b);
}

// Values next to the edges of the representation, for both fields.
template <class F>
std::vector<Z> boundary_values() {
  Z m = modulus<F>();
  Z one = Z::from_u64(1), two = Z::from_u64(2);
  std::vector<Z> v{Z::from_u64(0), one, two, m - one, m - two, Z("4000000000000000000000000000000000000000000000000000000000000000"),
                   Z("ffffffffffffffff"), Z("10000000000000000"), Z("ffffffffffffffffffffffffffffffff"),
                   Z("3fffffffffffffffffffffffffffffff992c350be41914ad34786d38fffffffd")};
  // Brings the fixed patterns into the range 0 to m - 1.
  for (auto& z : v) z = z % m;
  return v;
}

}  // namespace marso_test
