// Bernstein-Yang safegcd inversion. The variable-time form (safegcd_invert) is for public values and runs
// on signed 62-bit limbs, e starting at R^2 mod m so that a stored (Montgomery) input gives the stored
// inverse. ct_invert_limbs runs a fixed 590 half-delta divsteps in ten batches of 59 on 64-bit limbs.
#include "modinv62.hpp"

#include "platform/panic.hpp"

namespace marso_curves::modinv62 {

using i128 = __int128;

// Regroups 4x64 bits as 5x62. Limb 1, for example, takes the top 2 bits of w[0] and the low 60 of
// w[1]; the last limb gets the remaining 256 - 248 = 8 bits, so the result is never negative.
Signed62 from_limbs(const Limbs& w) noexcept {
  return {{static_cast<std::int64_t>(w[0] & kM62),
           static_cast<std::int64_t>(((w[0] >> 62) | (w[1] << 2)) & kM62),
           static_cast<std::int64_t>(((w[1] >> 60) | (w[2] << 4)) & kM62),
           static_cast<std::int64_t>(((w[2] >> 58) | (w[3] << 6)) & kM62),
           static_cast<std::int64_t>(w[3] >> 56)}};
}

// Needs a normalized, non-negative value: limbs 0 to 3 below 2^62 and the top limb below 2^8.
// Otherwise the ORed pieces would overlap or lose bits.
Limbs to_limbs(const Signed62& s) noexcept {
  const auto* v = reinterpret_cast<const std::uint64_t*>(s.v);
  return {v[0] | (v[1] << 62), (v[1] >> 2) | (v[2] << 60), (v[2] >> 4) | (v[3] << 58),
          (v[3] >> 6) | (v[4] << 56)};
}

// Variable time: skips runs of zero bits of g, cancels 4 or 6 bits per odd step.
std::int64_t divsteps_62(std::int64_t eta, std::uint64_t f0, std::uint64_t g0,
                                 TransitionMatrix& t) noexcept {
  // Throughout the loop, with s = 62 - i steps done, u*f0 + v*g0 = f * 2^s and q*f0 + r*g0 = g *
  // 2^s modulo 2^64. Unsigned types let these products wrap with defined behaviour.
  std::uint64_t u = 1, v = 0, q = 0, r = 1, f = f0, g = g0, m, w;
  int i = 62, limit, zeros;
  for (;;) {
    // The ones placed from bit i upward cap the count at the steps left and keep the argument
    // nonzero when g is 0, for which ctz is undefined.
    zeros = __builtin_ctzll(g | (~0ULL << i));
    g >>= zeros;
    // Halving g is matched by doubling the f row of the matrix, so the entries stay integers and
    // share one scale.
    u <<= zeros;
    v <<= zeros;
    eta -= zeros;
    i -= zeros;
    if (i == 0) break;
    if (eta < 0) {
      std::uint64_t tmp;
      // Swap step: (f, g) becomes (g, -f) and the matrix rows follow. g is odd here, so f stays
      // odd, which the modular inverses below depend on.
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
      // Bits may be cancelled in one go only until eta would turn negative again (eta + 1 steps)
      // or the batch runs out. Both are at least 1 here, so the shift by 64 - limit is defined.
      limit = (static_cast<int>(eta) + 1) > i ? i : (static_cast<int>(eta) + 1);
      m = (~0ULL >> (64 - limit)) & 63U;
      // For odd f, f * (f*f - 2) is -1/f mod 64, so w is -g/f. With f = 3, g = 5: 105 mod 64 = 41,
      // and 5 + 41*3 = 128 has its low six bits clear.
      w = (f * g * (f * f - 2)) & m;
    } else {
      limit = (static_cast<int>(eta) + 1) > i ? i : (static_cast<int>(eta) + 1);
      m = (~0ULL >> (64 - limit)) & 15U;
      // This w is 1/f mod 16: f = 3 gives 3 + 8 = 11, and 3 * 11 = 33 = 1 mod 16. The next line
      // turns it into -g/f.
      w = f + (((f + 1) & 4) << 1);
      w = ((0 - w) * g) & m;
    }
    // Clears the low bits of g selected by m; the next round's ctz then shifts them out. The g row
    // gets the same multiple of the f row.
    g += f * w;
    q += u * w;
    r += v * w;
  }
  t = {static_cast<std::int64_t>(u), static_cast<std::int64_t>(v), static_cast<std::int64_t>(q),
       static_cast<std::int64_t>(r)};
  return eta;
}

// Replaces (f, g) by t * (f, g) / 2^62 over the len limbs still in use. t must come from
// divsteps_62 run on these same low limbs, or the division is not exact.
void apply_transition_fg(int len, Signed62& f, Signed62& g, const TransitionMatrix& t) noexcept {
  const std::int64_t u = t.u, v = t.v, q = t.q, r = t.r;
  i128 cf = static_cast<i128>(u) * f.v[0] + static_cast<i128>(v) * g.v[0];
  i128 cg = static_cast<i128>(q) * f.v[0] + static_cast<i128>(r) * g.v[0];
  // The low 62 bits are zero by construction of t, so nothing is lost. Each later limb is
  // therefore written one place lower.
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
  // The top limb is not masked, as it carries the sign.
  f.v[len - 1] = static_cast<std::int64_t>(cf);
  g.v[len - 1] = static_cast<std::int64_t>(cg);
}

// Branch-free: (d, e) := t * (d, e) / 2^62 mod m, keeping both in (-2m, m).
void apply_transition_de(Signed62& d, Signed62& e, const TransitionMatrix& t, const ModInfo62& mod) noexcept {
  const std::int64_t u = t.u, v = t.v, q = t.q, r = t.r;
  const std::int64_t sd = d.v[4] >> 63, se = e.v[4] >> 63;
  // Counts one extra m for each negative input, as if d or e had been raised by m before
  // multiplying. This keeps the outputs from drifting out of range.
  std::int64_t md = (u & sd) + (v & se);
  std::int64_t me = (q & sd) + (r & se);
  i128 cd = static_cast<i128>(u) * d.v[0] + static_cast<i128>(v) * e.v[0];
  i128 ce = static_cast<i128>(q) * d.v[0] + static_cast<i128>(r) * e.v[0];
  // Adjusts md so that cd + m * md is 0 mod 2^62, which makes the shift below exact. Adding
  // multiples of m does not change the residue.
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

// Brings d from (-2m, m) into [0, m), negating it if f ended at -1. With m = 7, d = -9 and f = 1,
// the first addition gives -2 and the last one 5.
void normalize_signed62(Signed62& d, std::int64_t f_top, const ModInfo62& mod) noexcept {
  const std::int64_t sf = f_top >> 63;
  std::int64_t c = d.v[4] >> 63;
  for (int i = 0; i < 5; ++i) d.v[i] += mod.modulus.v[i] & c;
  // With sf = -1 this negates each limb; with sf = 0 it changes nothing.
  for (int i = 0; i < 5; ++i) d.v[i] = (d.v[i] ^ sf) - sf;
  auto propagate = [&d] {
    for (int i = 0; i < 4; ++i) {
      d.v[i + 1] += d.v[i] >> 62;
      d.v[i] &= static_cast<std::int64_t>(kM62);
    }
  };
  // The limbwise steps above can leave limbs negative or wider than 62 bits. Carries must be
  // settled before the top limb's sign is read again.
  propagate();
  c = d.v[4] >> 63;
  for (int i = 0; i < 5; ++i) d.v[i] += mod.modulus.v[i] & c;
  propagate();
}

// Holds d*a = f*R^2 and e*a = g*R^2 mod m from start to end, so when g is 0 and f is +-1, d is
// +-R^2/a. A zero input has no inverse and gives nullopt.
std::optional<Limbs> safegcd_invert(const Limbs& a, const ModInfo62& mod) noexcept {
  if ((a[0] | a[1] | a[2] | a[3]) == 0) return std::nullopt;
  Signed62 f = mod.modulus, g = from_limbs(a), d{{0, 0, 0, 0, 0}}, e = mod.r2;
  std::int64_t eta = -1;
  int len = 5;
  for (int batch = 1;; ++batch) {
    TransitionMatrix t;
    // The low limbs suffice, because 62 divsteps depend only on the low 62 bits of f and g.
    eta = divsteps_62(eta, static_cast<std::uint64_t>(f.v[0]), static_cast<std::uint64_t>(g.v[0]), t);
    apply_transition_fg(len, f, g, t);
    std::int64_t gz = 0;
    for (int i = 0; i < len; ++i) gz |= g.v[i];
    // Once g is 0 only d matters, but this batch's matrix still has to be applied to it before
    // leaving the loop.
    if (gz == 0) {
      Signed62 e_unused = e;
      apply_transition_de(d, e_unused, t, mod);
      break;
    }
    apply_transition_de(d, e, t, mod);
    if (len >= 2) {
      const std::int64_t fn = f.v[len - 1], gn = g.v[len - 1];
      // True when both top limbs are 0 or -1, that is, pure sign. The sign is folded into bits 62
      // and 63 of the limb below: x with a top limb of -1 means x - 2^62, which is what the merged
      // signed limb reads as.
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

namespace {
constexpr std::int64_t kOne20 = std::int64_t{1} << 20;

// One stage of packed half-delta divsteps: F and G carry the low bits of f and g and, above them, the
// stage's matrix (see hddivsteps_59). Branch-free; only the step count is fixed per call site.
template <int Steps>
void packed_steps(std::int64_t& a, std::uint64_t& F, std::uint64_t& G) noexcept {
  for (int j = 0; j < Steps; ++j) {
    // odd and pos are all-ones or zero masks. pos is set for a >= 1; a is twice the half-delta and
    // stays odd.
    const std::uint64_t odd = 0 - (G & 1);
    const std::uint64_t pos = ~static_cast<std::uint64_t>((a - 1) >> 63);
    const std::uint64_t swap = ct_barrier_u64(odd & pos);
    // Must be taken before F is overwritten, since a swap needs the old F: f becomes g and g
    // becomes (g - f) / 2. Without a swap, an odd g becomes (g + f) / 2.
    const std::uint64_t x = (F ^ swap) - swap;  // -F on a swap
    F ^= swap & (F ^ G);
    G += x & odd;
    const auto s = static_cast<std::int64_t>(swap);
    // a becomes 2 - a on a swap and a + 2 otherwise: 3 goes to -1 on a swap, or to 5 without one.
    a = ((a ^ s) - s) + 2;
    // G is even here because f is odd. The shift is arithmetic since the packed coefficients are
    // signed.
    G = static_cast<std::uint64_t>(static_cast<std::int64_t>(G) >> 1);
  }
}

// The two coefficients packed above the low bits of a stage's F or G. Shift is 21 after 20 steps, 22 after 19.
template <int Shift>
void unpack(std::uint64_t w, std::int64_t& c_f, std::int64_t& c_g) noexcept {
  // The fields are stored negated, so this rounds -w / 2^Shift to get t = c_f + c_g * 2^21, with
  // c_f in (-2^20, 2^20]. After 20 steps without a swap or addition, F is still its low bits minus
  // 2^41, so t = 2^20, c_f = 2^20 and c_g = 0.
  const std::int64_t t = static_cast<std::int64_t>((std::uint64_t{1} << (Shift - 1)) - w) >> Shift;
  c_f = t - ((t + kOne20 - 1) & ~((std::int64_t{1} << 21) - 1));
  c_g = (t + kOne20 - 1) >> 21;
}
}  // namespace

// Returns the new a and sets t so that t * (f0, g0) is 2^59 times the stepped pair. The caller
// must pass the returned a into the next batch.
std::int64_t hddivsteps_59(std::int64_t a, std::uint64_t f0, std::uint64_t g0, TransitionMatrix& t) noexcept {
  // Three stages of 20, 20 and 19 steps. Each packs 20 low bits of f and g with the stage's matrix, so one
  // addition and one shift per step update both.
  std::uint64_t fi = f0, gi = g0;
  TransitionMatrix m[3];
  for (int stage = 0; stage < 3; ++stage) {
    // Starts from the identity matrix in negated form: minus 1 at bit 41 for the f coefficient,
    // minus 1 at bit 62 for the g coefficient. G's shifts bring its fields down to the position
    // unpack expects.
    std::uint64_t F = (fi & (kOne20 - 1)) - (std::uint64_t{1} << 41);
    std::uint64_t G = (gi & (kOne20 - 1)) - (std::uint64_t{1} << 62);
    TransitionMatrix& s = m[stage];
    if (stage < 2) {
      packed_steps<20>(a, F, G);
      unpack<21>(F, s.u, s.v);
      unpack<21>(G, s.q, s.r);
      const std::uint64_t nf = static_cast<std::uint64_t>(s.u) * fi + static_cast<std::uint64_t>(s.v) * gi;
      const std::uint64_t ng = static_cast<std::uint64_t>(s.q) * fi + static_cast<std::uint64_t>(s.r) * gi;
      // Each shift costs 20 correct high bits: 64 become 44, then 24, still enough for the 20 bits
      // the last stage reads. That stage needs no update, as the caller applies the whole product.
      fi = nf >> 20;
      gi = ng >> 20;
    } else {
      packed_steps<19>(a, F, G);
      unpack<22>(F, s.u, s.v);
      unpack<22>(G, s.q, s.r);
    }
  }
  // M3 * M2 * M1: scaled by 2^20 * 2^20 * 2^19.
  const TransitionMatrix& m1 = m[0];
  const TransitionMatrix& m2 = m[1];
  const TransitionMatrix& m3 = m[2];
  // Later stages multiply from the left; the order matters because matrix products do not commute.
  const TransitionMatrix m21{m2.u * m1.u + m2.v * m1.q, m2.u * m1.v + m2.v * m1.r, m2.q * m1.u + m2.r * m1.q,
                             m2.q * m1.v + m2.r * m1.r};
  t = {m3.u * m21.u + m3.v * m21.q, m3.u * m21.v + m3.v * m21.r, m3.q * m21.u + m3.r * m21.q,
       m3.q * m21.v + m3.r * m21.r};
  return a;
}

namespace {
using u128 = unsigned __int128;

// f and g: four limbs and a sign word, two's complement.
struct Signed320 {
  std::uint64_t w[5];
};

// (u*f + v*g) / 2^59 and (q*f + r*g) / 2^59, both exact.
void update_fg(Signed320& f, Signed320& g, const TransitionMatrix& t) noexcept {
  std::uint64_t nf[6], ng[6];
  i128 cf = 0, cg = 0;
  for (int i = 0; i < 4; ++i) {
    // The four low words are unsigned digits; only w[4], handled after the loop, carries a sign.
    const auto fi = static_cast<i128>(f.w[i]), gi = static_cast<i128>(g.w[i]);
    cf += t.u * fi + t.v * gi;
    cg += t.q * fi + t.r * gi;
    nf[i] = static_cast<std::uint64_t>(cf);
    ng[i] = static_cast<std::uint64_t>(cg);
    cf >>= 64;
    cg >>= 64;
  }
  const auto fs = static_cast<std::int64_t>(f.w[4]), gs = static_cast<std::int64_t>(g.w[4]);
  cf += static_cast<i128>(t.u) * fs + static_cast<i128>(t.v) * gs;
  cg += static_cast<i128>(t.q) * fs + static_cast<i128>(t.r) * gs;
  nf[4] = static_cast<std::uint64_t>(cf);
  ng[4] = static_cast<std::uint64_t>(cg);
  nf[5] = static_cast<std::uint64_t>(cf >> 64);
  ng[5] = static_cast<std::uint64_t>(cg >> 64);
  for (int i = 0; i < 5; ++i) {
    // The low 59 bits are zero, so the shift is exact; the low 5 bits of the next word fill the
    // top of this one. That is why a sixth word is kept.
    f.w[i] = (nf[i] >> 59) | (nf[i + 1] << 5);
    g.w[i] = (ng[i] >> 59) | (ng[i + 1] << 5);
  }
}

// reduce(x*d + y*e) = (t + k*m) / 2^64 with k = 2^61 + N, N = (t*(-m^-1) - 2^61) mod 2^64: the sum is a
// multiple of 2^64 and lies in (m/16, 19m/16), so four limbs hold it and no sign is left.
Limbs reduce_combination(std::int64_t x, std::int64_t y, const Limbs& d, const Limbs& e,
                         const ModInfo64& mod) noexcept {
  std::uint64_t c[5];
  i128 acc = 0;
  for (int i = 0; i < 4; ++i) {
    acc += x * static_cast<i128>(d[i]) + y * static_cast<i128>(e[i]);
    c[i] = static_cast<std::uint64_t>(acc);
    acc >>= 64;
  }
  c[4] = static_cast<std::uint64_t>(acc);  // two's complement: the sum below is taken mod 2^320
  // Chosen so that word 0 of the sum below is zero: n*m cancels both c[0] and the low word of m *
  // 2^61. That added multiple of m outweighs a negative t.
  const std::uint64_t n = c[0] * mod.neg_inv - (std::uint64_t{1} << 61);
  u128 carry = 0;
  Limbs out;
  for (int i = 0; i < 5; ++i) {
    const std::uint64_t mi = i < 4 ? mod.modulus[i] : 0;
    carry += static_cast<u128>(n) * mi + c[i] + mod.modulus_shl61[i];
    if (i > 0) out[i - 1] = static_cast<std::uint64_t>(carry);
    carry >>= 64;
  }
  return out;
}
}  // namespace

// Expects a < m. For a = 0 no special case is needed: g stays 0, d stays a multiple of m, and the
// final subtraction returns 0.
Limbs ct_invert_limbs(const Limbs& a, const ModInfo64& mod) noexcept {
  Signed320 f{{mod.modulus[0], mod.modulus[1], mod.modulus[2], mod.modulus[3], 0}};
  Signed320 g{{a[0], a[1], a[2], a[3], 0}};
  Limbs d{0, 0, 0, 0}, e = mod.e0;
  std::int64_t hd = 1;
  TransitionMatrix t;
  for (int batch = 0; batch < 9; ++batch) {
    hd = hddivsteps_59(hd, f.w[0], g.w[0], t);
    update_fg(f, g, t);
    // Kept apart because e's update still needs the old d.
    const Limbs nd = reduce_combination(t.u, t.v, d, e, mod);
    e = reduce_combination(t.q, t.r, d, e, mod);
    d = nd;
  }
  (void)hddivsteps_59(hd, f.w[0], g.w[0], t);
  // f ends at +1 or -1: the sign of the last step's f is bit 63 of its low word (+-2^59).
  const std::uint64_t low = static_cast<std::uint64_t>(t.u) * f.w[0] + static_cast<std::uint64_t>(t.v) * g.w[0];
  // All ones if f is -1. Negating the first matrix row then negates the result, so d comes out as
  // the inverse itself.
  const auto neg = static_cast<std::int64_t>(ct_barrier_u64(0 - (low >> 63)));
  d = reduce_combination((t.u ^ neg) - neg, (t.v ^ neg) - neg, d, e, mod);
  // d < 2m: one conditional subtraction.
  Limbs s;
  std::uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const u128 diff = static_cast<u128>(d[i]) - mod.modulus[i] - borrow;
    s[i] = static_cast<std::uint64_t>(diff);
    // The 128-bit difference wraps when it goes below zero, which sets bit 64.
    borrow = static_cast<std::uint64_t>(diff >> 64) & 1;
  }
  const std::uint64_t keep = ct_barrier_u64(0 - borrow);  // all ones when d < m
  for (int i = 0; i < 4; ++i) d[i] = (d[i] & keep) | (s[i] & ~keep);
  return d;
}

namespace {
// e0 is 2^562 mod m = R^2 * 2^50 mod m: ten batches take 2^(64 - 59) each off d and e.
constexpr ModInfo64 modinfo64(const Limbs& m, std::uint64_t neg_inv, const Limbs& e0) {
  return {m, neg_inv, e0,
          {m[0] << 61, (m[0] >> 3) | (m[1] << 61), (m[1] >> 3) | (m[2] << 61), (m[2] >> 3) | (m[3] << 61), m[3] >> 3}};
}
constexpr ModInfo64 kFpInfo64 =
    modinfo64(detail::fp_modulus, detail::fp_inv,
              {0x9a5f583ce5084635ULL, 0x4f417e233776c195ULL, 0x74634b1a733f7785ULL, 0x1c51de5ea66f0f25ULL});
constexpr ModInfo64 kFqInfo64 =
    modinfo64(detail::fq_modulus, detail::fq_inv,
              {0xa3efbd8ee5083303ULL, 0xfbadea62cefef7a1ULL, 0xd6418abb493f6cf9ULL, 0x2aa5feb88c401333ULL});
}  // namespace

const ModInfo64& fp_modinfo64() noexcept { return kFpInfo64; }
const ModInfo64& fq_modinfo64() noexcept { return kFqInfo64; }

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

// Any P other than FpParams gets the Fq constants, so a third field would need its own branch here
// and in modinfo64_for.
template <class P>
static const ModInfo62& modinfo_for() noexcept {
  if constexpr (std::is_same_v<P, FpParams>) return fp_modinfo();
  else return fq_modinfo();
}
template <class P>
static const ModInfo64& modinfo64_for() noexcept {
  if constexpr (std::is_same_v<P, FpParams>) return fp_modinfo64();
  else return fq_modinfo64();
}

}  // namespace marso_curves::modinv62

namespace marso_curves {

template <class P>
std::optional<Field<P>> Field<P>::invert_vartime() const noexcept {
  auto r = modinv62::safegcd_invert(l, modinv62::modinfo_for<P>());
  if (!r) return std::nullopt;
  return Field<P>::from_mont(*r);
}

// Runs the same steps for zero as for other values: the limbs come out as 0, and the flag, not the
// value, tells the caller there is no inverse.
template <class P>
CtOption<Field<P>> Field<P>::invert() const noexcept {
  return {Field<P>::from_mont(modinv62::ct_invert_limbs(l, modinv62::modinfo64_for<P>())), !is_zero()};
}

template std::optional<Fp> Fp::invert_vartime() const noexcept;
template std::optional<Fq> Fq::invert_vartime() const noexcept;
template CtOption<Fp> Fp::invert() const noexcept;
template CtOption<Fq> Fq::invert() const noexcept;

}  // namespace marso_curves
