// Not constant time: public data only.
#include "norla_chain/primitives/field_checks.hpp"

#include <gmp.h>

#include <algorithm>
#include <array>

#include "marso_curves/curves.hpp"
#include "marso_curves/fields.hpp"
#include "tesmara/primitives.hpp"

namespace norla_chain::primitives {

namespace {

// Moduli as four little-endian 64-bit limbs.
constexpr std::array<std::uint64_t, 4> kBlsR = {0xffffffff00000001ULL, 0x53bda402fffe5bfeULL, 0x3339d80809a1d805ULL,
                                                0x73eda753299d7d48ULL};

std::array<std::uint64_t, 4> limbs(Bytes32View b, bool clear_top_bit) {
  std::array<std::uint64_t, 4> l{};
  for (int i = 0; i < 32; ++i) l[i / 8] |= static_cast<std::uint64_t>(b[i]) << (8 * (i % 8));
  if (clear_top_bit) l[3] &= 0x7fffffffffffffffULL;
  return l;
}

bool below(const std::array<std::uint64_t, 4>& v, const std::array<std::uint64_t, 4>& m) {
  for (int i = 3; i >= 0; --i) {
    if (v[i] != m[i]) return v[i] < m[i];
  }
  return false;
}

struct Mpz {
  mpz_t v;
  Mpz() { mpz_init(v); }
  ~Mpz() { mpz_clear(v); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
};

void set_limbs(mpz_t out, const std::array<std::uint64_t, 4>& l) {
  mpz_import(out, 4, -1, sizeof(std::uint64_t), 0, 0, l.data());
}

struct Moduli {
  Mpz r;
  Mpz p;         // the Moravi base field
  Mpz moravi_b;  // the Moravi curve's b in y^2 = x^3 + b
  Moduli() {
    set_limbs(r.v, kBlsR);
    set_limbs(p.v, marso_curves::detail::fp_modulus);
    const auto b = marso_curves::MoraviCurve::b().to_bytes();
    mpz_import(moravi_b.v, 32, -1, 1, 0, 0, b.data());
  }
};

const Moduli& moduli() {
  static const Moduli m;
  return m;
}

::tesmara::Bytes32 copy32(Bytes32View b) {
  ::tesmara::Bytes32 out;
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

}  // namespace

// The Moravi encodings are the Tesmara library's own decoders.
bool is_canonical_moravi_base(Bytes32View b) { return ::tesmara::tesmara_base_from_bytes(copy32(b)).has_value_vartime(); }

bool is_canonical_bls_scalar(Bytes32View b) { return below(limbs(b, false), kBlsR); }

// The decoder's answer without its square root: a canonical x with the sign bit clear and x = 0 is the
// identity; any other canonical x decodes exactly when x^3 + b is a square (zero included), whatever the sign.
bool decode_moravi_point_ok_vartime(Bytes32View b) {
  const bool sign = (b[31] & 0x80) != 0;
  const auto x = limbs(b, true);
  if (!below(x, marso_curves::detail::fp_modulus)) return false;
  if (!sign && x == std::array<std::uint64_t, 4>{}) return true;
  const auto& m = moduli();
  Mpz xv, t;
  set_limbs(xv.v, x);
  mpz_mul(t.v, xv.v, xv.v);
  mpz_mod(t.v, t.v, m.p.v);
  mpz_mul(t.v, t.v, xv.v);
  mpz_add(t.v, t.v, m.moravi_b.v);
  mpz_mod(t.v, t.v, m.p.v);
  return mpz_sgn(t.v) == 0 || mpz_legendre(t.v, m.p.v) == 1;
}

bool decode_ternak_point_ok_vartime(Bytes32View b) {
  const bool sign = (b[31] & 0x80) != 0;
  const auto v = limbs(b, true);
  if (!below(v, kBlsR)) return false;
  // -u^2 + v^2 = 1 + d u^2 v^2 with d = -10240/10241, so u^2 = (v^2 - 1) * 10241 / (10241 - 10240 v^2);
  // its quadratic character is that of (v^2 - 1) * 10241 * (10241 - 10240 v^2).
  const auto& m = moduli();
  Mpz s, num, den, w, vv;
  set_limbs(vv.v, v);
  mpz_mul(s.v, vv.v, vv.v);
  mpz_mod(s.v, s.v, m.r.v);
  mpz_sub_ui(num.v, s.v, 1);
  mpz_mod(num.v, num.v, m.r.v);
  if (mpz_sgn(num.v) == 0) return !sign;  // u = 0: only the encoding without the sign bit
  mpz_mul_ui(den.v, s.v, 10240);
  mpz_ui_sub(den.v, 10241, den.v);
  mpz_mod(den.v, den.v, m.r.v);
  mpz_mul(w.v, num.v, den.v);
  mpz_mul_ui(w.v, w.v, 10241);
  mpz_mod(w.v, w.v, m.r.v);
  return mpz_legendre(w.v, m.r.v) == 1;
}

}  // namespace norla_chain::primitives
