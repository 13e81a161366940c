/*
 * Decides whether 32 bytes are the canonical encoding of an Ed25519 point in the prime-order
 * subgroup, with the identity refused. The check decodes y and the sign bit, recovers x from the
 * curve equation, then multiplies the point by 8 and by the group order l. Curve holds the derived
 * constants, built once on first use, and Fe ties each GMP integer to an object's lifetime.
 */
#include "brelm_zavi/ed25519.hpp"

#include <gmp.h>

namespace brelm_zavi {
namespace {

// Arithmetic mod p = 2^255 - 19 over GMP integers; only public keys pass through.
struct Fe {
  mpz_t v;
  Fe() { mpz_init(v); }
  explicit Fe(long x) { mpz_init_set_si(v, x); }
  Fe(const Fe& o) { mpz_init_set(v, o.v); }
  Fe& operator=(const Fe& o) {
    mpz_set(v, o.v);
    return *this;
  }
  ~Fe() { mpz_clear(v); }
};

struct Curve {
  Fe p, d, sqrt_m1, l;
  Curve() {
    mpz_ui_pow_ui(p.v, 2, 255);
    mpz_sub_ui(p.v, p.v, 19);
    // d = -121665 / 121666
    Fe num(-121665), den(121666);
    mpz_invert(den.v, den.v, p.v);
    mpz_mul(d.v, num.v, den.v);
    mpz_mod(d.v, d.v, p.v);
    // sqrt(-1) = 2^((p-1)/4)
    Fe e;
    mpz_sub_ui(e.v, p.v, 1);
    mpz_fdiv_q_2exp(e.v, e.v, 2);
    Fe two(2);
    mpz_powm(sqrt_m1.v, two.v, e.v, p.v);
    // l = 2^252 + 27742317777372353535851937790883648493
    mpz_ui_pow_ui(l.v, 2, 252);
    Fe c;
    mpz_set_str(c.v, "27742317777372353535851937790883648493", 10);
    mpz_add(l.v, l.v, c.v);
  }
  // mpz_mod gives a result from 0 to p-1 even for negative input, so reduced values can be
  // compared directly.
  void mod(Fe& a) const { mpz_mod(a.v, a.v, p.v); }
};

const Curve& curve() {
  static const Curve c;
  return c;
}

struct Point {
  Fe x, y;  // affine; the identity is (0, 1)
};

// Since d is not a square mod p, neither denominator is zero for points on the curve. Doubling and
// adding the identity therefore need no special case, and the inversions cannot fail.
Point add(const Point& a, const Point& b) {
  const Curve& c = curve();
  Fe x1x2, y1y2, x1y2, y1x2, dxy, t, num, den;
  mpz_mul(x1x2.v, a.x.v, b.x.v);
  mpz_mul(y1y2.v, a.y.v, b.y.v);
  mpz_mul(x1y2.v, a.x.v, b.y.v);
  mpz_mul(y1x2.v, a.y.v, b.x.v);
  mpz_mul(dxy.v, x1x2.v, y1y2.v);
  mpz_mul(dxy.v, dxy.v, c.d.v);
  c.mod(dxy);
  Point r;
  // x3 = (x1 y2 + y1 x2) / (1 + d x1 x2 y1 y2)
  mpz_add(num.v, x1y2.v, y1x2.v);
  mpz_add_ui(den.v, dxy.v, 1);
  mpz_invert(den.v, den.v, c.p.v);
  mpz_mul(r.x.v, num.v, den.v);
  c.mod(r.x);
  // y3 = (y1 y2 + x1 x2) / (1 - d x1 x2 y1 y2)   (a = -1)
  mpz_add(num.v, y1y2.v, x1x2.v);
  mpz_ui_sub(den.v, 1, dxy.v);
  mpz_mod(den.v, den.v, c.p.v);
  mpz_invert(den.v, den.v, c.p.v);
  mpz_mul(r.y.v, num.v, den.v);
  c.mod(r.y);
  (void)t;
  return r;
}

// Double-and-add from the top bit, starting at the identity. For k = 8 (binary 1000), the first
// step gives P and three doublings give 8P.
Point mul(const Point& p, const Fe& k) {
  Point r;
  mpz_set_ui(r.x.v, 0);
  mpz_set_ui(r.y.v, 1);
  for (long i = static_cast<long>(mpz_sizeinbase(k.v, 2)) - 1; i >= 0; --i) {
    r = add(r, r);
    if (mpz_tstbit(k.v, static_cast<mp_bitcnt_t>(i))) r = add(r, p);
  }
  return r;
}

bool is_identity(const Point& p) { return mpz_cmp_ui(p.x.v, 0) == 0 && mpz_cmp_ui(p.y.v, 1) == 0; }

}  // namespace

bool ed25519_public_key_is_valid_vartime(const std::array<std::uint8_t, 32>& key) {
  const Curve& c = curve();
  std::array<std::uint8_t, 32> be;
  // The key is little-endian with the sign of x in its top bit. Reversing it suits the big-endian
  // import, and the sign must be cleared before y is read.
  for (int i = 0; i < 32; ++i) be[i] = key[31 - i];
  const bool sign = be[0] & 0x80;
  be[0] &= 0x7F;
  Point P;
  mpz_import(P.y.v, 32, 1, 1, 1, 0, be.data());
  if (mpz_cmp(P.y.v, c.p.v) >= 0) return false;  // non-canonical y
  // x^2 = (y^2 - 1) / (d y^2 + 1)
  Fe y2, u, v, x2, e, x, check;
  mpz_mul(y2.v, P.y.v, P.y.v);
  c.mod(y2);
  mpz_sub_ui(u.v, y2.v, 1);
  c.mod(u);
  mpz_mul(v.v, c.d.v, y2.v);
  mpz_add_ui(v.v, v.v, 1);
  c.mod(v);
  // The divisor is never zero, because -1 is a square mod p and d is not.
  mpz_invert(v.v, v.v, c.p.v);
  mpz_mul(x2.v, u.v, v.v);
  c.mod(x2);
  // x = x2^((p+3)/8), fixed up by sqrt(-1)
  mpz_add_ui(e.v, c.p.v, 3);
  mpz_fdiv_q_2exp(e.v, e.v, 3);
  mpz_powm(x.v, x2.v, e.v, c.p.v);
  mpz_mul(check.v, x.v, x.v);
  c.mod(check);
  if (mpz_cmp(check.v, x2.v) != 0) {
    mpz_mul(x.v, x.v, c.sqrt_m1.v);
    c.mod(x);
    mpz_mul(check.v, x.v, x.v);
    c.mod(check);
    if (mpz_cmp(check.v, x2.v) != 0) return false;  // not on the curve
  }
  if (mpz_cmp_ui(x.v, 0) == 0 && sign) return false;  // non-canonical sign of x = 0
  // The roots x and p - x differ in parity since p is odd, so the sign bit selects exactly one.
  if (static_cast<bool>(mpz_tstbit(x.v, 0)) != sign) mpz_sub(x.v, c.p.v, x.v);
  P.x = x;
  Fe eight(8);
  if (is_identity(mul(P, eight))) return false;  // small order
  // A point of order 8l passes the previous test but fails here, because l times it is still a
  // point of order 8.
  return is_identity(mul(P, c.l));                // torsion-free
}

}  // namespace brelm_zavi
