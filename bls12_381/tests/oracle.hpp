/*
 * Wraps GMP integers in an owning value type, so that tests can recompute field results with plain
 * integer arithmetic. Limb arrays go in and out least significant word first, and the modular
 * helpers return values in [0, m) for a positive m.
 */
#pragma once
// Big-integer oracle (GMP) for the field tests.
#include <gmp.h>

#include <cstdint>
#include <random>
#include <string>

namespace oracle {

struct Z {
  mpz_t v;
  Z() { mpz_init(v); }
  explicit Z(const char* hex) { mpz_init_set_str(v, hex, 16); }
  Z(const Z& o) { mpz_init_set(v, o.v); }
  Z& operator=(const Z& o) {
    mpz_set(v, o.v);
    return *this;
  }
  ~Z() { mpz_clear(v); }
  template <std::size_t N>
  static Z from_limbs(const std::uint64_t (&l)[N]) {
    Z z;
    mpz_import(z.v, N, -1, 8, 0, 0, l);
    return z;
  }
  template <std::size_t N>
  void to_limbs(std::uint64_t (&l)[N]) const {
    // mpz_export writes no words above the highest nonzero one, and none for zero, so the rest
    // must be cleared first. The value must fit in N limbs.
    for (auto& x : l) x = 0;
    mpz_export(l, nullptr, -1, 8, 0, 0, v);
  }
  std::string hex() const {
    char* s = mpz_get_str(nullptr, 16, v);
    std::string r(s);
    free(s);
    return r;
  }
  bool operator==(const Z& o) const { return mpz_cmp(v, o.v) == 0; }
};

inline Z mulmod(const Z& a, const Z& b, const Z& m) {
  Z r;
  mpz_mul(r.v, a.v, b.v);
  mpz_mod(r.v, r.v, m.v);
  return r;
}
inline Z addmod(const Z& a, const Z& b, const Z& m) {
  Z r;
  mpz_add(r.v, a.v, b.v);
  mpz_mod(r.v, r.v, m.v);
  return r;
}
inline Z submod(const Z& a, const Z& b, const Z& m) {
  Z r;
  mpz_sub(r.v, a.v, b.v);
  // mpz_mod never returns a negative value, so 0 - 1 gives m - 1.
  mpz_mod(r.v, r.v, m.v);
  return r;
}
inline Z powmod(const Z& a, const Z& e, const Z& m) {
  Z r;
  mpz_powm(r.v, a.v, e.v, m.v);
  return r;
}
inline Z random_below(std::mt19937_64& rng, const Z& m) {
  Z r;
  std::uint64_t l[8];
  for (auto& x : l) x = rng();
  mpz_import(r.v, 8, -1, 8, 0, 0, l);
  mpz_mod(r.v, r.v, m.v);
  return r;
}

}  // namespace oracle
