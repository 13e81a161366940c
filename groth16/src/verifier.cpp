/*
 * Verifies Groth16 proofs singly against a prepared key, or many together against a verifying key.
 * The single check compares a product of three pairings with the stored alpha-beta value. The
 * batch check scales each proof by a coefficient, sums the parts that pair with the same key
 * point, and needs just one final exponentiation. Chunks of proofs are folded in parallel into
 * accumulators, which are then merged.
 */
#include "groth16/verifier.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>

#include <cerrno>

#include "karvel/multicore.hpp"
#include "platform/panic.hpp"
#include "platform/random.hpp"

namespace groth16 {

using namespace bls12_381;

std::string_view to_message(ProofVerificationError e) {
  return e == ProofVerificationError::InvalidVerifyingKey ? "malformed verifying key" : "proof verification failed";
}
std::string_view debug_name(ProofVerificationError e) {
  return e == ProofVerificationError::InvalidVerifyingKey ? "InvalidVerifyingKey" : "InvalidProof";
}

VerifyResult verify_groth16_proof(const Groth16PreparedKey& key, const Groth16Proof& proof,
                                  std::span<const Scalar> inputs) {
  // ic[0] is the constant term, so a key has one more point than there are inputs. Passing this
  // test also means ic[0] exists.
  if (inputs.size() + 1 != key.ic.size()) return platform::err(ProofVerificationError::InvalidVerifyingKey);
  std::vector<ProjectiveG1> ics;
  ics.reserve(inputs.size());
  for (std::size_t i = 1; i < key.ic.size(); ++i) ics.push_back(g1_from_affine(key.ic[i]));
  ProjectiveG1 t = g1_multi_scalar_mul(ics, inputs);
  ProjectiveG1 s = g1_add(g1_from_affine(key.ic[0]), t);
  PreparedG2 b = prepare_g2(proof.b);
  // s is built from public inputs and key points only: a variable-time inversion is enough.
  AffineG1 s_aff = g1_identity();
  // When z is zero the sum is the point at infinity and has no inverse, so s_aff keeps the
  // identity set above.
  if (auto zi = fp_invert_vartime(s.z)) s_aff = AffineG1{s.x * *zi, s.y * *zi, Choice::from_bit(0)};
  MillerTerm terms[] = {{&proof.a, &b}, {&s_aff, &key.neg_gamma}, {&proof.c, &key.neg_delta}};
  Gt g = final_exponentiation_vartime(multi_miller_loop(terms));  // public values
  if (gt_ct_eq(g, key.alpha_beta).to_bool_vartime()) return platform::Unit{};
  return platform::err(ProofVerificationError::InvalidProof);
}

// ---- width-4 NAF ----
namespace {
// Gives digits from the lowest up, each zero or odd between -7 and 7. Removing a digit leaves a
// multiple of 16, so three zeros follow it before the next nonzero one. For 13 the low four bits
// give -3, the rest becomes 16, and the digits are -3, 0, 0, 0, 1.
std::vector<std::int8_t> wnaf4(const Scalar& s) {
  auto c = scalar_montgomery_reduce(s);
  std::uint64_t w[5] = {c[0], c[1], c[2], c[3], 0};
  std::vector<std::int8_t> d;
  while ((w[0] | w[1] | w[2] | w[3] | w[4]) != 0) {
    int v = 0;
    if (w[0] & 1) {
      v = static_cast<int>(w[0] & 15);
      if (v >= 8) v -= 16;
      std::uint64_t carry = 0;
      if (v > 0) {
        w[0] = detail::sbb(w[0], static_cast<std::uint64_t>(v), carry);
        for (int k = 1; k < 5; ++k) w[k] = detail::sbb(w[k], 0, carry);
      } else {
        w[0] = detail::adc(w[0], static_cast<std::uint64_t>(-v), carry);
        for (int k = 1; k < 5; ++k) w[k] = detail::adc(w[k], 0, carry);
      }
    }
    d.push_back(static_cast<std::int8_t>(v));
    for (int k = 0; k < 4; ++k) w[k] = (w[k] >> 1) | (w[k + 1] << 63);
    w[4] >>= 1;
  }
  return d;
}
}  // namespace

// Computes the sum of scalar times base with one run of doublings shared by all terms. Each table
// holds P, 3P, 5P and 7P, so digit 5 picks entry 2. Surplus bases or scalars are ignored, and the
// running time depends on the scalars.
ProjectiveG1 g1_wnaf_multiexp(std::span<const ProjectiveG1> bases, std::span<const Scalar> scalars) {
  std::size_t n = std::min(bases.size(), scalars.size());
  std::vector<std::array<ProjectiveG1, 4>> tables(n);
  std::vector<std::vector<std::int8_t>> digits(n);
  std::size_t L = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ProjectiveG1 p2 = g1_double(bases[i]);
    tables[i][0] = bases[i];
    for (int k = 1; k < 4; ++k) tables[i][k] = g1_add(tables[i][k - 1], p2);
    digits[i] = wnaf4(scalars[i]);
    L = std::max(L, digits[i].size());
  }
  ProjectiveG1 acc{};
  for (std::size_t t = L; t-- > 0;) {
    acc = g1_double(acc);
    for (std::size_t i = 0; i < n; ++i) {
      int d = t < digits[i].size() ? digits[i][t] : 0;
      if (d > 0) acc = g1_add(acc, tables[i][(d - 1) / 2]);
      if (d < 0) acc = g1_add(acc, g1_neg(tables[i][(-d - 1) / 2]));
    }
  }
  return acc;
}

// ---- batch ----
namespace {

// Partial sums over some proofs with coefficients z: gamma[0] adds up z, gamma[i] adds up z times
// input i - 1, and delta adds up z*C. An empty miller stands for a factor of one.
struct BatchAccumulator {
  std::optional<Fp12> miller;
  std::vector<Scalar> gamma;
  ProjectiveG1 delta{};
};

void combine(BatchAccumulator& x, const BatchAccumulator& y) {
  for (std::size_t i = 0; i < std::min(x.gamma.size(), y.gamma.size()); ++i) x.gamma[i] = x.gamma[i] + y.gamma[i];
  x.delta = g1_add(x.delta, y.delta);
  if (x.miller && y.miller)
    x.miller = fp12_mul(*x.miller, *y.miller);
  else if (y.miller)
    x.miller = y.miller;
}

// Draws a 128-bit value, built as hi * 2^64 + lo from little-endian bytes. Zero is drawn again,
// since it would drop its proof from the check.
Scalar random_coefficient() {
  for (;;) {
    const auto b = platform::os_random_array<16>();
    std::uint64_t lo = 0, hi = 0;
    for (int i = 7; i >= 0; --i) {
      lo = (lo << 8) | b[i];
      hi = (hi << 8) | b[8 + i];
    }
    Scalar z = scalar_from_u64(hi);
    for (int i = 0; i < 64; ++i) z = scalar_double(z);
    z = z + scalar_from_u64(lo);
    if (!scalar_is_zero(z).to_bool_vartime()) return z;
  }
}

Fp12 miller_product(std::span<const ProjectiveG1> ps, std::span<const PreparedG2* const> qs) {
  // Sized up front, because the terms keep pointers into it.
  std::vector<AffineG1> aff(ps.size());
  g1_batch_normalize(ps, aff);
  std::vector<MillerTerm> terms;
  for (std::size_t i = 0; i < ps.size(); ++i) terms.push_back({&aff[i], qs[i]});
  return multi_miller_loop(terms).value;
}

void fold_chunk(BatchAccumulator& acc, std::vector<Groth16BatchItem>& items, std::size_t chunk, std::size_t k,
                std::size_t m) {
  std::size_t begin = chunk * k, end = std::min(items.size(), begin + k);
  BatchAccumulator part;
  part.gamma.assign(m, Scalar::zero());
  std::vector<ProjectiveG1> ps, cs;
  std::vector<PreparedG2> lines;
  std::vector<Scalar> zs;
  lines.reserve(end - begin);
  for (std::size_t j = begin; j < end; ++j) {
    // The first proof of the whole batch may take one, since scaling every coefficient by a common
    // nonzero factor does not change the verdict. The others must be unpredictable, or errors in
    // two proofs could be made to cancel.
    Scalar z = (chunk == 0 && j == begin) ? Scalar::one() : random_coefficient();
    const auto& it = items[j];
    ProjectiveG1 a = g1_from_affine(it.proof.a);
    ps.push_back(g1_wnaf_multiexp(std::span(&a, 1), std::span(&z, 1)));
    // B is negated so that a valid batch multiplies out to one together with the alpha, gamma and
    // delta pairings.
    lines.push_back(prepare_g2(g2_affine_neg(it.proof.b)));
    part.gamma[0] = part.gamma[0] + z;
    for (std::size_t i = 1; i < m; ++i) part.gamma[i] = part.gamma[i] + z * it.inputs[i - 1];
    cs.push_back(g1_from_affine(it.proof.c));
    zs.push_back(z);
  }
  part.delta = g1_wnaf_multiexp(cs, zs);
  std::vector<const PreparedG2*> qs;
  // Pointers are taken only after the last push into lines, when its elements no longer move.
  for (auto& l : lines) qs.push_back(&l);
  part.miller = miller_product(ps, qs);
  combine(acc, part);
}

}  // namespace

VerifyResult verify_groth16_batch(Groth16Batch&& batch, const Groth16VerifyingKey& vk) {
  auto items = std::move(batch.items());
  std::size_t m = vk.ic.size();
  // Checked before any folding, because fold_chunk indexes the inputs by the key's length.
  for (const auto& it : items)
    if (it.inputs.size() + 1 != m) return platform::err(Groth16VerifyError::InvalidVerifyingKey);
  std::size_t n = items.size();
  if (n == 0) return platform::Unit{};
  PreparedG2 beta = prepare_g2(vk.beta_g2), gamma = prepare_g2(vk.gamma_g2), delta = prepare_g2(vk.delta_g2);
  std::size_t T = karvel::Worker::threads();
  // Chunk size is the proofs per thread rounded up, at most 8. With 4 threads, 10 proofs give
  // chunks of 3 and so 4 chunks; 100 proofs give chunks of 8 and so 13.
  std::size_t k = std::min<std::size_t>((n + T - 1) / T, 8);
  if (k == 0) k = 1;
  std::size_t chunks = (n + k - 1) / k;
  BatchAccumulator identity;
  // combine adds only up to the shorter gamma, so the identity needs all m zeros; an empty one
  // would lose the sums.
  identity.gamma.assign(m, Scalar::zero());
  BatchAccumulator total;
  karvel::multicore_detail::run_in_pool([&] {
    total = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, chunks), identity,
        [&](const tbb::blocked_range<std::size_t>& r, BatchAccumulator acc) {
          for (std::size_t h = r.begin(); h != r.end(); ++h) fold_chunk(acc, items, h, k, m);
          return acc;
        },
        [](BatchAccumulator x, const BatchAccumulator& y) {
          combine(x, y);
          return x;
        });
  });
  std::vector<ProjectiveG1> ic;
  for (const auto& p : vk.ic) ic.push_back(g1_from_affine(p));
  ProjectiveG1 psi = g1_wnaf_multiexp(ic, total.gamma);
  // Each proof contributes z times alpha paired with beta, so the sum of all z, already in
  // gamma[0], scales alpha once.
  Scalar y = total.gamma[0];
  ProjectiveG1 alpha = g1_from_affine(vk.alpha_g1);
  ProjectiveG1 alpha_y = g1_wnaf_multiexp(std::span(&alpha, 1), std::span(&y, 1));
  ProjectiveG1 ps[] = {total.delta, psi, alpha_y};
  const PreparedG2* qs[] = {&delta, &gamma, &beta};
  Fp12 mp = miller_product(ps, qs);
  Fp12 f = total.miller ? fp12_mul(*total.miller, mp) : mp;
  // The Miller value depends on the verifier's random coefficients: constant-time exponentiation.
  Gt g = final_exponentiation({f});
  if (fp12_ct_eq(g.value, Fp12::one()).to_bool_vartime()) return platform::Unit{};
  return platform::err(Groth16VerifyError::InvalidProof);
}

}  // namespace groth16
