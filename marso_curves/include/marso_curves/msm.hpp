#pragma once
// Batch normalisation and the Sorna multi-scalar multiplications (GLV Straus for short inputs,
// GLV bucket method with batch-affine buckets for long ones, behind one entry that may decline),
// plus the variable-base GLV multiplications of single points. All of it is variable time except
// batch_normalize (constant time); use it on public data only.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "marso_curves/curves.hpp"
#include "marso_curves/glv.hpp"

namespace marso_curves {

// out[k] = affine form of in[k] with one inversion; lengths must match (else a panic).
template <class C>
void batch_normalize(std::span<const JacobianPoint<C>> in, std::span<AffinePoint<C>> out);
template <class C>
void batch_normalize_vartime(std::span<const JacobianPoint<C>> in, std::span<AffinePoint<C>> out);
inline void sorna_batch_normalize(std::span<const SornaPoint> in, std::span<SornaAffine> out) {
  batch_normalize<SornaCurve>(in, out);
}
inline void sorna_batch_normalize_vartime(std::span<const SornaPoint> in, std::span<SornaAffine> out) {
  batch_normalize_vartime<SornaCurve>(in, out);
}

// Another name for the variable-time normalisation.
inline void marso_bucket_msm(std::span<const SornaPoint> in, std::span<SornaAffine> out) {
  batch_normalize_vartime<SornaCurve>(in, out);
}

// P, 3P, 5P, 7P and their endomorphism images, affine.
template <class C>
struct GlvTable {
  std::array<AffinePoint<C>, 4> odd;
  std::array<AffinePoint<C>, 4> endo;
};
using SornaGlvTable = GlvTable<SornaCurve>;
using MoraviGlvTable = GlvTable<MoraviCurve>;

template <class C>
std::vector<GlvTable<C>> glv_tables_build(std::span<const JacobianPoint<C>> points);
template <class C>
std::vector<GlvTable<C>> glv_tables_split(std::span<const AffinePoint<C>> affine);
template <class C>
JacobianPoint<C> straus_accumulate(std::span<const GlvTable<C>> tables, std::span<const GlvWnaf> records);

SornaPoint straus_msm(std::span<const Fp> scalars, std::span<const SornaAffine> bases);
SornaPoint straus_msm_chunked(std::span<const Fp> scalars, std::span<const SornaAffine> bases, std::uint64_t parts);
SornaPoint straus_part(std::span<const Fp> scalars, std::span<const SornaAffine> bases, std::uint64_t parts,
                       std::uint64_t index);
SornaPoint straus_fold_parts(std::span<const Fp> scalars, std::span<const SornaAffine> bases, std::uint64_t parts,
                             std::uint64_t begin, std::uint64_t end);
inline SornaPoint sorna_straus_accumulate(std::span<const SornaGlvTable> t, std::span<const GlvWnaf> r) {
  return straus_accumulate<SornaCurve>(t, r);
}
inline MoraviPoint moravi_straus_accumulate(std::span<const MoraviGlvTable> t, std::span<const GlvWnaf> r) {
  return straus_accumulate<MoraviCurve>(t, r);
}
MoraviPoint moravi_glv_mul(const MoraviGlvTable& table, const Fq& k);

// Variable-base multiplications for public scalars (GLV, width-4 NAF).
MoraviPoint moravi_point_mul_vartime(const MoraviPoint& p, const Fq& k);
SornaPoint sorna_point_mul_vartime(const SornaPoint& p, const Fp& k);

// ---- Bucket method ----
struct BucketBase {
  Fq x, endo_x, y;
  std::uint8_t is_identity;
};
std::optional<std::vector<GlvScalar>> glv_decompose_all(std::span<const Fp> scalars);
std::vector<BucketBase> bucket_bases_prepare(std::span<const SornaAffine> bases);
std::optional<SornaPoint> sorna_bucket_msm(std::span<const GlvScalar> decs, std::span<const BucketBase> bases,
                                           std::uint64_t w, std::uint64_t threads);
// Retained bytes of this thread's cached scratch (0 when none is cached); for tests.
std::uint64_t bucket_scratch_cached_bytes();

// ---- Entry ----
struct MsmPlan {
  enum class Kind { Straus, StrausChunked, Bucket, Decline } kind;
  std::uint64_t param = 0;  // parts for StrausChunked, width for Bucket
  friend bool operator==(const MsmPlan&, const MsmPlan&) = default;
};
struct MsmCostWeights {
  std::uint64_t per_point, per_bucket, per_doubling;
};
inline constexpr MsmCostWeights kFullWidthWeights{7, 5, 5};
inline constexpr MsmCostWeights kGlvWeights{5, 10, 5};

std::optional<std::uint64_t> msm_cost(std::uint64_t points, std::uint64_t bits, std::uint64_t c,
                                      std::uint64_t threads, const MsmCostWeights& w);
std::uint64_t msm_start_width(std::uint64_t n);
MsmPlan msm_choose_method(std::uint64_t n, std::uint64_t threads);
// Sum of k_i * P_i, or absent when the library declines (the caller then computes it itself).
std::optional<SornaPoint> sorna_msm(std::span<const Fp> scalars, std::span<const SornaAffine> bases);
// Threads of the data-parallel pool as seen from the calling context.
std::uint64_t msm_pool_threads();

}  // namespace marso_curves
