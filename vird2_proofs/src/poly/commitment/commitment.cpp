#include "vird2_proofs/commitment.hpp"

#include "marso_curves/hashtocurve.hpp"
#include "marso_curves/msm.hpp"
#include "stored_lagrange_generators.hpp"

namespace vird2_proofs {

namespace {

void normalize_pass(std::vector<SornaAffine>& out, const std::vector<SornaPoint>& proj) {
  parallel_chunk_apply(out, [&proj](std::span<SornaAffine> chunk, std::uint64_t start) {
    marso_curves::sorna_batch_normalize(std::span<const SornaPoint>(proj).subspan(start, chunk.size()), chunk);
  });
}

SornaPoint commit_against(std::span<const SornaAffine> gens, const SornaAffine& blinding, std::span<const Fp> scalars,
                          const Fp& blind) {
  // A polynomial of the domain has exactly n entries: the multi-scalar multiplication's length check
  // refuses any other count rather than committing to a prefix of the generators.
  std::vector<Fp> s(scalars.begin(), scalars.end());
  std::vector<SornaAffine> b(gens.begin(), gens.end());
  s.push_back(blind);
  b.push_back(blinding);
  return parallel_multiexp(s, b);
}

// One chunk of the commitment generators: position i holds the hash-to-curve image of the byte 0x00
// followed by start + i as four little-endian bytes. Each chunk makes its own hasher.
void derive_generator_chunk(std::span<SornaPoint> chunk, std::uint64_t start) {
  const auto hasher = marso_curves::sorna_hash_to_curve(kParamsDomain);
  for (std::size_t o = 0; o < chunk.size(); ++o) {
    const auto i = static_cast<std::uint32_t>(start + o);
    const std::uint8_t msg[5] = {0x00, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8),
                                 static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 24)};
    chunk[o] = hasher(std::span<const std::uint8_t>(msg, 5));
  }
}

// The inverse transform over the points followed by the scaling by s = 1/n, in one: every level but the
// last as radix2_fft runs them, then the last level's butterflies give s L + (s w) R and s L - (s w) R.
// That is two point multiplications a pair where the last level's one and the scaling's two were three
// (a multiplication costs about 20 us, and k = 11 has 1,024 pairs); the points are the same.
void inverse_transform_scaled(std::vector<SornaPoint>& P, const Fp& alpha, const Fp& s, std::uint32_t k) {
  const std::size_t n = P.size();
  assert_eq(n, std::size_t{1} << k, "vird2_proofs/src/arithmetic");
  if (k == 0) {
    P[0] = FftOps<SornaPoint>::scale(P[0], s);
    return;
  }
  const std::span<SornaPoint> a(P);
  fft_bit_reverse(a, k);
  const std::vector<Fp> tw = fft_twiddle_table(alpha, n);
  const std::size_t half = n / 2;
  if (half >= 2) {
    detail::in_pool([&] {
      pool_join([&] { fft_recursive_butterflies(a.first(half), half, 2, tw); },
                [&] { fft_recursive_butterflies(a.subspan(half), half, 2, tw); });
    });
  }
  parallel_chunk_apply(a.first(half), [&a, &tw, &s, half](std::span<SornaPoint> chunk, std::uint64_t start) {
    for (std::size_t o = 0; o < chunk.size(); ++o) {
      const std::size_t i = static_cast<std::size_t>(start) + o;
      const SornaPoint l = FftOps<SornaPoint>::scale(a[i], s);
      const SornaPoint r = FftOps<SornaPoint>::scale(a[i + half], s * tw[i]);
      a[i + half] = l - r;
      a[i] = l + r;
    }
  });
}

}  // namespace

namespace {

// The derivation: the generators by hash to curve, and the Lagrange-basis generators by the inverse transform
// over them unless `lagrange` is given (the stored ones of that size).
CommitmentParams derive_params(std::uint32_t k, std::span<const generated::StoredAffine> lagrange) {
  BRELM_ASSERT(k < 32, "k < 32");
  const std::uint64_t n = std::uint64_t{1} << k;
  std::vector<SornaPoint> P(n, SornaPoint{});
  parallel_chunk_apply(P, &derive_generator_chunk);
  CommitmentParams params;
  params.k = k;
  params.n = n;
  params.generators.assign(n, SornaAffine{});
  normalize_pass(params.generators, P);

  if (lagrange.empty()) {
    Fp alpha = marso_curves::fp_consts::kRootOfUnityInv;
    for (std::uint32_t i = k; i < 32; ++i) alpha = alpha.square();
    const Fp s = marso_curves::fp_consts::kTwoInv.pow_u64_vartime(k);
    inverse_transform_scaled(P, alpha, s, k);
    params.lagrange_generators.assign(n, SornaAffine{});
    normalize_pass(params.lagrange_generators, P);
  } else {
    BRELM_ASSERT(lagrange.size() == n, "one stored Lagrange-basis generator per generator");
    params.lagrange_generators.reserve(n);
    for (const auto& g : lagrange)
      params.lagrange_generators.push_back(SornaAffine{marso_curves::Fq::from_mont(g.x), marso_curves::Fq::from_mont(g.y)});
  }
  P = {};

  const auto hasher = marso_curves::sorna_hash_to_curve(kParamsDomain);
  const std::uint8_t one[1] = {0x01}, two[1] = {0x02};
  params.blinding_generator = marso_curves::sorna_point_to_affine(hasher(std::span<const std::uint8_t>(one, 1)));
  params.value_generator = marso_curves::sorna_point_to_affine(hasher(std::span<const std::uint8_t>(two, 1)));
  return params;
}

}  // namespace

CommitmentParams derive_commitment_params(std::uint32_t k) { return derive_params(k, {}); }

CommitmentParams new_commitment_params(std::uint32_t k) {
  if (k == generated::kStoredLagrangeK) return derive_params(k, generated::kLagrangeGenerators);
  return derive_params(k, {});
}

const CommitmentParams& deposit_right_params() {
  static const CommitmentParams params = new_commitment_params(12);
  return params;
}

SornaPoint params_commit(const CommitmentParams& params, std::span<const Fp> coeffs, const Fp& blind) {
  return commit_against(params.generators, params.blinding_generator, coeffs, blind);
}

SornaPoint params_commit_lagrange(const CommitmentParams& params, std::span<const Fp> values, const Fp& blind) {
  return commit_against(params.lagrange_generators, params.blinding_generator, values, blind);
}

SornaPoint public_multiexp(std::span<const Fp> scalars, std::span<const SornaAffine> bases) {
  if (auto p = marso_curves::sorna_msm(scalars, bases)) return *p;
  return parallel_multiexp(scalars, bases);
}

SornaPoint params_commit_lagrange_public(const CommitmentParams& params, std::span<const Fp> values, const Fp& blind) {
  // The same length check as the generic commitment.
  assert_eq(values.size(), params.lagrange_generators.size(), "vird2_proofs/src/poly/commitment");
  std::vector<Fp> s(values.begin(), values.end());
  std::vector<SornaAffine> b(params.lagrange_generators.begin(), params.lagrange_generators.end());
  s.push_back(blind);
  b.push_back(params.blinding_generator);
  return public_multiexp(s, b);
}

SornaPoint params_commit_instance(const CommitmentParams& params, std::span<const Fp> instance) {
  BRELM_ASSERT(instance.size() <= params.n, "instance.len() <= self.n as usize");
  std::vector<Fp> s(instance.begin(), instance.end());
  std::vector<SornaAffine> b(params.lagrange_generators.begin(),
                             params.lagrange_generators.begin() + static_cast<std::ptrdiff_t>(instance.size()));
  s.push_back(Fp::one());
  b.push_back(params.blinding_generator);
  if (auto p = marso_curves::sorna_msm(s, b)) return *p;
  return parallel_multiexp(s, b);
}

std::vector<SornaPoint> commit_instance_columns(const CommitmentParams& params,
                                                std::span<const std::vector<Fp>> columns) {
  std::vector<SornaPoint> out;
  out.reserve(columns.size());
  for (const auto& c : columns) out.push_back(params_commit_instance(params, c));
  return out;
}

std::vector<SornaAffine> commit_instance_columns_affine(const CommitmentParams& params,
                                                        std::span<const std::vector<Fp>> columns) {
  std::vector<SornaAffine> out;
  out.reserve(columns.size());
  for (const auto& c : columns) out.push_back(marso_curves::sorna_point_to_affine(params_commit_instance(params, c)));
  return out;
}

}  // namespace vird2_proofs
