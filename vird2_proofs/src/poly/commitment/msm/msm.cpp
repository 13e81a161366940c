/*
 * Accumulates a multi-scalar multiplication term by term and decides at the end whether it sums to
 * the identity. Arbitrary points are merged in a map keyed by their x coordinate, while the
 * generators, the blinding base and the value base are represented by scalars that stay absent
 * until first used. Adding and scaling work on stored scalars; the multiplication itself waits for
 * evaluate, which is callable on an rvalue and so ends the accumulator's use.
 */
#include "vird2_proofs/msm.hpp"

#include "marso_curves/msm.hpp"

namespace vird2_proofs {

namespace {
void set_or_add(std::optional<Fp>& slot, const Fp& s) {
  if (slot) {
    *slot += s;
  } else {
    slot = s;
  }
}
void check_generator_count(const CommitmentParams& params, std::size_t len) {
  assert_eq(len, static_cast<std::size_t>(params.n), "vird2_proofs/src/poly/commitment/msm");
}
}  // namespace

void Msm::merge_term(const TermKey& key, const Fp& scalar, const Fq& y) {
  auto [it, fresh] = terms_.try_emplace(key, PointTerm{scalar, y});
  if (fresh) return;
  PointTerm& t = it->second;
  // Two curve points with the same x have equal or opposite y, so one entry serves both: the
  // stored y stays and the new scalar is added or subtracted. Holding 5·P and merging 2·(-P)
  // leaves 3·P.
  if (t.y.ct_eq(y).to_bool_vartime()) {
    t.scalar += scalar;
  } else if (t.y.ct_eq(-y).to_bool_vartime()) {
    t.scalar -= scalar;
  } else {
    platform::panic("assertion failed: *our_y == -y");
  }
}

void Msm::add_term(const Fp& scalar, const SornaAffine& point) {
  const auto coords = marso_curves::point_affine_coordinates(point);
  // The identity has no affine coordinates and contributes nothing whatever its scalar, so it is
  // dropped.
  if (!coords.present.to_bool_vartime()) return;
  const auto& [x, y] = coords.value;
  merge_term(TermKey{x, x.to_bytes()}, scalar, y);
}

void Msm::add_msm(const Msm& other) {
  for (const auto& [key, term] : other.terms_) merge_term(key, term.scalar, term.y);
  if (other.generators_) {
    // The loop below indexes the other vector by this one's length, so the sizes must agree first.
    check_generator_count(*params_, other.generators_->size());
    if (!generators_) {
      generators_ = *other.generators_;
    } else {
      for (std::size_t i = 0; i < generators_->size(); ++i) (*generators_)[i] += (*other.generators_)[i];
    }
  }
  if (other.blinding_) set_or_add(blinding_, *other.blinding_);
  if (other.inner_product_) set_or_add(inner_product_, *other.inner_product_);
}

void Msm::add_generator_scalars(std::vector<Fp> scalars) {
  check_generator_count(*params_, scalars.size());
  if (!generators_) {
    generators_ = std::move(scalars);
    return;
  }
  for (std::size_t i = 0; i < scalars.size(); ++i) (*generators_)[i] += scalars[i];
}

void Msm::scale(const Fp& factor) {
  if (generators_)
    for (Fp& s : *generators_) s *= factor;
  for (auto& [key, term] : terms_) term.scalar *= factor;
  if (blinding_) *blinding_ *= factor;
  if (inner_product_) *inner_product_ *= factor;
}

bool Msm::evaluate() && {
  const std::size_t count = terms_.size() + (blinding_ ? 1 : 0) + (inner_product_ ? 1 : 0) +
                            (generators_ ? static_cast<std::size_t>(params_->n) : 0);
  std::vector<Fp> scalars;
  std::vector<SornaAffine> bases;
  scalars.reserve(count);
  bases.reserve(count);
  for (const auto& [key, term] : terms_) {
    // The map keeps x in the key and y in the term, so the point is rebuilt here before use.
    const auto p = marso_curves::sorna_affine_from_coordinates(key.x, term.y);
    if (!p.present.to_bool_vartime()) platform::panic("a stored term is a curve point");
    scalars.push_back(term.scalar);
    bases.push_back(p.value);
  }
  if (blinding_) {
    scalars.push_back(*blinding_);
    bases.push_back(params_->blinding_generator);
  }
  if (inner_product_) {
    scalars.push_back(*inner_product_);
    bases.push_back(params_->value_generator);
  }
  if (generators_) {
    check_generator_count(*params_, params_->generators.size());
    scalars.insert(scalars.end(), generators_->begin(), generators_->end());
    bases.insert(bases.end(), params_->generators.begin(), params_->generators.end());
  }
  assert_eq(scalars.size(), count, "vird2_proofs/src/poly/commitment/msm");
  assert_eq(scalars.size(), bases.size(), "vird2_proofs/src/poly/commitment/msm");
  // An empty sum is the identity, so an accumulator without terms passes.
  if (scalars.empty()) return true;
  // When sorna_msm yields no result, the same sum is computed by parallel_multiexp.
  if (auto sum = marso_curves::sorna_msm(scalars, bases)) return sum->is_identity_vartime();
  return parallel_multiexp(scalars, bases).is_identity_vartime();
}

}  // namespace vird2_proofs
