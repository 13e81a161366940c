// Bernstein-Yang safegcd inversion by divsteps on signed 62-bit limbs. The variable-time form
// (safegcd_invert) is for public values; ct_invert_limbs runs a fixed 590 half-delta divsteps.
// e starts at R^2 mod m instead of 1, so a stored (Montgomery) input gives the stored inverse.
#include "modinv62.hpp"

#include "platform/panic.hpp"

namespace marso_curves::modinv62 {

using i128 = __int128;

Signed62 from_limbs(const Limbs& w) noexcept {
  return {{static_cast<std::int64_t>(w[0] & kM62),
           static_cast<std::int64_t>(((w[0] >> 62) | (w[1] << 2)) & kM62),
           static_cast<std::int64_t>(((w[1] >> 60) | (w[2] << 4)) & kM62),
           static_cast<std::int64_t>(((w[2] >> 58) | (w[3] << 6)) & kM62),
           static_cast<std::int64_t>(w[3] >> 56)}};
}

Limbs to_limbs(const Signed62& s) noexcept {
  const auto* v = reinterpret_cast<const std::uint64_t*>(s.v);
  return {v[0] | (v[1] << 62), (v[1] >> 2) | (v[2] << 60), (v[2] >> 4) | (v[3] << 58),
          (v[3] >> 6) | (v[4] << 56)};
}

// Variable time: skips runs of zero bits of g, cancels 4 or 6 bits per odd step.
std::int64_t divsteps_62(std::int64_t eta, std::uint64_t f0, std::uint64_t g0,
                                 TransitionMatrix& t) noexcept {
  std::uint64_t u = 1, v = 0, q = 0, r = 1, f = f0, g = g0, m, w;
  int i = 62, limit, zeros;
  for (;;) {
    zeros = __builtin_ctzll(g | (~0ULL << i));
    g >>= zeros;
    u <<= zeros;
    v <<= zeros;
    eta -= zeros;
    i -= zeros;
    if (i == 0) break;
    if (eta < 0) {
      std::uint64_t tmp;
      eta = -eta;
      tmp = f;
      f = g;
      g = 0 - tmp;
      tmp = u;
      u = q;
      q = 0 - tmp;
      tmp = v;
      v = r;
      r = 0 - tmp;
      limit = (static_cast<int>(eta) + 1) > i ? i : (static_cast<int>(eta) + 1);
      m = (~0ULL >> (64 - limit)) & 63U;
      w = (f * g * (f * f - 2)) & m;
    } else {
      limit = (static_cast<int>(eta) + 1) > i ? i : (static_cast<int>(eta) + 1);
      m = (~0ULL >> (64 - limit)) & 15U;
      w = f + (((f + 1) & 4) << 1);
      w = ((0 - w) * g) & m;
    }
    g += f * w;
    q += u * w;
    r += v * w;
  }
  t = {static_cast<std::int64_t>(u), static_cast<std::int64_t>(v), static_cast<std::int64_t>(q),
       static_cast<std::int64_t>(r)};
  return eta;
}

void apply_transition_fg(int len, Signed62& f, Signed62& g, const TransitionMatrix& t) noexcept {
  const std::int64_t u = t.u, v = t.v, q = t.q, r = t.r;
  i128 cf = static_cast<i128>(u) * f.v[0] + static_cast<i128>(v) * g.v[0];
  i128 cg = static_cast<i128>(q) * f.v[0] + static_cast<i128>(r) * g.v[0];
  cf >>= 62;
  cg >>= 62;
  for (int i = 1; i < len; ++i) {
    const std::int64_t fi = f.v[i], gi = g.v[i];
    cf += static_cast<i128>(u) * fi + static_cast<i128>(v) * gi;
    cg += static_cast<i128>(q) * fi + static_cast<i128>(r) * gi;
    f.v[i - 1] = static_cast<std::int64_t>(static_cast<std::uint64_t>(cf) & kM62);
    g.v[i - 1] = static_cast<std::int64_t>(static_cast<std::uint64_t>(cg) & kM62);
    cf >>= 62;
    cg >>= 62;
  }
  f.v[len - 1] = static_cast<std::int64_t>(cf);
  g.v[len - 1] = static_cast<std::int64_t>(cg);
}

// Branch-free: (d, e) := t * (d, e) / 2^62 mod m, keeping both in (-2m, m).
void apply_transition_de(Signed62& d, Signed62& e, const TransitionMatrix& t, const ModInfo62& mod) noexcept {
  const std::int64_t u = t.u, v = t.v, q = t.q, r = t.r;
  const std::int64_t sd = d.v[4] >> 63, se = e.v[4] >> 63;
  std::int64_t md = (u & sd) + (v & se);
  std::int64_t me = (q & sd) + (r & se);
  i128 cd = static_cast<i128>(u) * d.v[0] + static_cast<i128>(v) * e.v[0];
  i128 ce = static_cast<i128>(q) * d.v[0] + static_cast<i128>(r) * e.v[0];
  md -= static_cast<std::int64_t>((mod.modulus_inv62 * static_cast<std::uint64_t>(cd) + static_cast<std::uint64_t>(md)) & kM62);
  me -= static_cast<std::int64_t>((mod.modulus_inv62 * static_cast<std::uint64_t>(ce) + static_cast<std::uint64_t>(me)) & kM62);
  cd += static_cast<i128>(mod.modulus.v[0]) * md;
  ce += static_cast<i128>(mod.modulus.v[0]) * me;
  cd >>= 62;
  ce >>= 62;
  for (int i = 1; i < 5; ++i) {
    cd += static_cast<i128>(u) * d.v[i] + static_cast<i128>(v) * e.v[i];
    ce += static_cast<i128>(q) * d.v[i] + static_cast<i128>(r) * e.v[i];
    if (i != 3) {  // limb 3 of both moduli is zero
      cd += static_cast<i128>(mod.modulus.v[i]) * md;
      ce += static_cast<i128>(mod.modulus.v[i]) * me;
    }
    d.v[i - 1] = static_cast<std::int64_t>(static_cast<std::uint64_t>(cd) & kM62);
    e.v[i - 1] = static_cast<std::int64_t>(static_cast<std::uint64_t>(ce) & kM62);
    cd >>= 62;
    ce >>= 62;
  }
  d.v[4] = static_cast<std::int64_t>(cd);
  e.v[4] = static_cast<std::int64_t>(ce);
}

void normalize_signed62(Signed62& d, std::int64_t f_top, const ModInfo62& mod) noexcept {
  const std::int64_t sf = f_top >> 63;
  std::int64_t c = d.v[4] >> 63;
  for (int i = 0; i < 5; ++i) d.v[i] += mod.modulus.v[i] & c;
  for (int i = 0; i < 5; ++i) d.v[i] = (d.v[i] ^ sf) - sf;
  auto propagate = [&d] {
    for (int i = 0; i < 4; ++i) {
      d.v[i + 1] += d.v[i] >> 62;
      d.v[i] &= static_cast<std::int64_t>(kM62);
    }
  };
  propagate();
  c = d.v[4] >> 63;
  for (int i = 0; i < 5; ++i) d.v[i] += mod.modulus.v[i] & c;
  propagate();
}

std::optional<Limbs> safegcd_invert(const Limbs& a, const ModInfo62& mod) noexcept {
  if ((a[0] | a[1] | a[2] | a[3]) == 0) return std::nullopt;
  Signed62 f = mod.modulus, g = from_limbs(a), d{{0, 0, 0, 0, 0}}, e = mod.r2;
  std::int64_t eta = -1;
  int len = 5;
  for (int batch = 1;; ++batch) {
    TransitionMatrix t;
    eta = divsteps_62(eta, static_cast<std::uint64_t>(f.v[0]), static_cast<std::uint64_t>(g.v[0]), t);
    apply_transition_fg(len, f, g, t);
    std::int64_t gz = 0;
    for (int i = 0; i < len; ++i) gz |= g.v[i];
    if (gz == 0) {
      Signed62 e_unused = e;
      apply_transition_de(d, e_unused, t, mod);
      break;
    }
    apply_transition_de(d, e, t, mod);
    if (len >= 2) {
      const std::int64_t fn = f.v[len - 1], gn = g.v[len - 1];
      if (((fn ^ (fn >> 63)) | (gn ^ (gn >> 63))) == 0) {
        f.v[len - 2] = static_cast<std::int64_t>(static_cast<std::uint64_t>(f.v[len - 2]) |
                                                 (static_cast<std::uint64_t>(fn) << 62));
        g.v[len - 2] = static_cast<std::int64_t>(static_cast<std::uint64_t>(g.v[len - 2]) |
                                                 (static_cast<std::uint64_t>(gn) << 62));
        --len;
      }
    }
    if (batch == 12) ::platform::panic("safegcd inversion exceeded its 744-divstep bound");
  }
  normalize_signed62(d, f.v[len - 1], mod);
  return to_limbs(d);
}

std::int64_t hddivsteps_59(std::int64_t a, std::uint64_t f0, std::uint64_t g0, TransitionMatrix& t) noexcept {
  // Invariant after j steps: 2^j f = u f0 + v g0 and 2^j g = q f0 + r g0 (low bits of f, g only).
  std::uint64_t f = f0, g = g0, u = 1, v = 0, q = 0, r = 1, aa = static_cast<std::uint64_t>(a);
  for (int i = 0; i < 59; ++i) {
    const std::uint64_t odd = 0 - (g & 1);
    const std::uint64_t pos = ~static_cast<std::uint64_t>(static_cast<std::int64_t>(aa - 1) >> 63);
    const std::uint64_t swap = ct_barrier_u64(odd & pos);
    const std::uint64_t x = (f ^ swap) - swap, y = (u ^ swap) - swap, z = (v ^ swap) - swap;
    const std::uint64_t ng = g + (x & odd), nq = q + (y & odd), nr = r + (z & odd);
    f ^= swap & (f ^ g);
    u ^= swap & (u ^ q);
    v ^= swap & (v ^ r);
    g = ng >> 1;
    q = nq;
    r = nr;
    u <<= 1;
    v <<= 1;
    aa = ((aa ^ swap) - swap) + 2;
  }
  t = {static_cast<std::int64_t>(u), static_cast<std::int64_t>(v), static_cast<std::int64_t>(q),
       static_cast<std::int64_t>(r)};
  return static_cast<std::int64_t>(aa);
}

Limbs ct_invert_limbs(const Limbs& a, const ModInfo62& mod) noexcept {
  Signed62 f = mod.modulus, g = from_limbs(a), d{{0, 0, 0, 0, 0}}, e = mod.r2;
  std::int64_t hd = 1;
  for (int batch = 0; batch < 10; ++batch) {
    TransitionMatrix t;
    hd = hddivsteps_59(hd, static_cast<std::uint64_t>(f.v[0]), static_cast<std::uint64_t>(g.v[0]), t);
    // Scale the 2^59 matrix to the 2^62 that the limb updates divide by.
    t = {t.u * 8, t.v * 8, t.q * 8, t.r * 8};
    apply_transition_fg(5, f, g, t);
    apply_transition_de(d, e, t, mod);
  }
  normalize_signed62(d, f.v[4], mod);
  return to_limbs(d);
}

const ModInfo62& fp_modinfo() noexcept {
  static constexpr ModInfo62 kInfo{{{detail::fp_modinv62_m[0], detail::fp_modinv62_m[1], detail::fp_modinv62_m[2],
                                     detail::fp_modinv62_m[3], detail::fp_modinv62_m[4]}},
                                   detail::fp_modinv62_minv,
                                   {{detail::fp_modinv62_r2[0], detail::fp_modinv62_r2[1], detail::fp_modinv62_r2[2],
                                     detail::fp_modinv62_r2[3], detail::fp_modinv62_r2[4]}}};
  return kInfo;
}
const ModInfo62& fq_modinfo() noexcept {
  static constexpr ModInfo62 kInfo{{{detail::fq_modinv62_m[0], detail::fq_modinv62_m[1], detail::fq_modinv62_m[2],
                                     detail::fq_modinv62_m[3], detail::fq_modinv62_m[4]}},
                                   detail::fq_modinv62_minv,
                                   {{detail::fq_modinv62_r2[0], detail::fq_modinv62_r2[1], detail::fq_modinv62_r2[2],
                                     detail::fq_modinv62_r2[3], detail::fq_modinv62_r2[4]}}};
  return kInfo;
}

template <class P>
static const ModInfo62& modinfo_for() noexcept {
  if constexpr (std::is_same_v<P, FpParams>) return fp_modinfo();
  else return fq_modinfo();
}

}  // namespace marso_curves::modinv62

namespace marso_curves {

template <class P>
std::optional<Field<P>> Field<P>::invert_vartime() const noexcept {
  auto r = modinv62::safegcd_invert(l, modinv62::modinfo_for<P>());
  if (!r) return std::nullopt;
  return Field<P>::from_mont(*r);
}

template <class P>
CtOption<Field<P>> Field<P>::invert() const noexcept {
  return {Field<P>::from_mont(modinv62::ct_invert_limbs(l, modinv62::modinfo_for<P>())), !is_zero()};
}

template std::optional<Fp> Fp::invert_vartime() const noexcept;
template std::optional<Fq> Fq::invert_vartime() const noexcept;
template CtOption<Fp> Fp::invert() const noexcept;
template CtOption<Fq> Fq::invert() const noexcept;

}  // namespace marso_curves
