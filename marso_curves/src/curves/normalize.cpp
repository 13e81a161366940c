/*
 * Converts Jacobian points to affine ones with one field inversion per call, using Montgomery's
 * trick. A forward pass multiplies the z values together and parks each running product in
 * out[k].x; once the total is inverted, a backward pass peels off one z at a time to recover its
 * inverse. Points with z = 0 are kept out of the product and come out as (0, 0). Because out is
 * scratch space while in is still being read, the two spans must not overlap.
 */
#include <string>

#include "marso_curves/msm.hpp"
#include "platform/panic.hpp"

namespace marso_curves {

namespace {
void check_lengths(std::size_t a, std::size_t b) {
  if (a != b)
    ::platform::panic("assertion `left == right` failed\n  left: " + std::to_string(a) + "\n right: " + std::to_string(b));
}
}  // namespace

// Constant time in the point values: every element costs the same and choices are masks.
template <class C>
void batch_normalize(std::span<const JacobianPoint<C>> in, std::span<AffinePoint<C>> out) {
  using F = typename C::Base;
  check_lengths(in.size(), out.size());
  const std::size_t n = in.size();
  if (n == 0) return;
  // From 32 points up, even and odd indices form two product chains that do not depend on each
  // other.
  const std::size_t c = n >= 32 ? 2 : 1;
  F acc[2] = {F::one(), F::one()};
  for (std::size_t h = 0; h < c; ++h) acc[h] = F::conditional_select(in[h].z, F::one(), in[h].z.is_zero());
  for (std::size_t k = c; k < n; ++k) {
    const std::size_t j = k % c;
    out[k].x = acc[j];
    acc[j] = F::conditional_select(acc[j] * in[k].z, acc[j], in[k].z.is_zero());
  }
  const F total = c == 1 ? acc[0] : acc[0] * acc[1];
  // The unwrap cannot fail: every zero z was replaced by one, and a product of nonzero field
  // elements is nonzero.
  const F inv = total.invert().unwrap();
  F b[2];
  if (c == 1) {
    b[0] = inv;
  } else {
    // Multiplying by the other chain's product cancels it and leaves the inverse of this chain
    // alone.
    b[0] = inv * acc[1];
    b[1] = inv * acc[0];
  }
  auto finish = [](const JacobianPoint<C>& p, const F& w) {
    const F w2 = w.square();
    const F w3 = w2 * w;
    const std::uint64_t keep = (!p.z.is_zero()).mask();
    AffinePoint<C> r{p.x * w2, p.y * w3};
    for (int i = 0; i < 4; ++i) {
      r.x.l[i] &= keep;
      r.y.l[i] &= keep;
    }
    return r;
  };
  for (std::size_t k = n; k-- > c;) {
    const std::size_t j = k % c;
    // For one chain z0, z1, z2: out[2].x is z0*z1 and b is 1/(z0*z1*z2), so w = 1/z2. Multiplying
    // b by z2 then gives 1/(z0*z1), ready for k = 1. The prefix must be read before out[k] is
    // overwritten.
    const F w = out[k].x * b[j];
    b[j] = F::conditional_select(b[j] * in[k].z, b[j], in[k].z.is_zero());
    out[k] = finish(in[k], w);
  }
  // The chain heads have no stored prefix; what is left in b[h] is already the inverse of their
  // own z.
  for (std::size_t h = 0; h < c; ++h) out[h] = finish(in[h], b[h]);
}

template <class C>
void batch_normalize_vartime(std::span<const JacobianPoint<C>> in, std::span<AffinePoint<C>> out) {
  using F = typename C::Base;
  check_lengths(in.size(), out.size());
  const std::size_t n = in.size();
  if (n == 0) return;
  const std::size_t c = n >= 32 ? 2 : 1;
  auto nz = [](const F& z) { return (z.l[0] | z.l[1] | z.l[2] | z.l[3]) != 0; };
  F acc[2] = {F::one(), F::one()};
  for (std::size_t h = 0; h < c; ++h)
    if (nz(in[h].z)) acc[h] = in[h].z;
  for (std::size_t k = c; k < n; ++k) {
    const std::size_t j = k % c;
    out[k].x = acc[j];
    if (nz(in[k].z)) acc[j] *= in[k].z;
  }
  const F total = c == 1 ? acc[0] : acc[0] * acc[1];
  const auto inv = total.invert_vartime();
  if (!inv) ::platform::panic("called `Option::unwrap()` on a `None` value");
  F b[2];
  if (c == 1) {
    b[0] = *inv;
  } else {
    b[0] = *inv * acc[1];
    b[1] = *inv * acc[0];
  }
  for (std::size_t k = n; k-- > c;) {
    const std::size_t j = k % c;
    // b[j] stays as it is, because the forward pass skipped this z as well.
    if (!nz(in[k].z)) {
      out[k] = {};
      continue;
    }
    const F w = out[k].x * b[j];
    b[j] *= in[k].z;
    const F w2 = w.square();
    out[k] = {in[k].x * w2, in[k].y * (w2 * w)};
  }
  for (std::size_t h = 0; h < c; ++h) {
    if (!nz(in[h].z)) {
      out[h] = {};
      continue;
    }
    const F w2 = b[h].square();
    out[h] = {in[h].x * w2, in[h].y * (w2 * b[h])};
  }
}

template void batch_normalize<SornaCurve>(std::span<const SornaPoint>, std::span<SornaAffine>);
template void batch_normalize<MoraviCurve>(std::span<const MoraviPoint>, std::span<MoraviAffine>);
template void batch_normalize_vartime<SornaCurve>(std::span<const SornaPoint>, std::span<SornaAffine>);
template void batch_normalize_vartime<MoraviCurve>(std::span<const MoraviPoint>, std::span<MoraviAffine>);

}  // namespace marso_curves
