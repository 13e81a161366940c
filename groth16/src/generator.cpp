/*
 * Turns a circuit into Groth16 proving and verifying keys. Synthesis records a sparse column of A,
 * B and C coefficients per variable; those columns are then evaluated at tau through the Lagrange
 * coefficients of an FFT domain. The resulting scalars are combined with alpha, beta, gamma and
 * delta and multiplied onto the two group generators with precomputed tables, in parallel on the
 * worker pool. The order of variables and the density flags fixed during recording decide the
 * layout of the queries.
 */
#include "groth16/generator.hpp"

#include <tbb/parallel_for.h>

#include "karvel/domain.hpp"
#include "karvel/multicore.hpp"
#include "platform/panic.hpp"
#include "platform/secure.hpp"

namespace groth16 {

using namespace bls12_381;
using karvel::LinearCombination;
using karvel::R1csError;
using karvel::Variable;
using karvel::VariableKind;
template <class T>
using R1csResult = karvel::R1csResult<T>;

ToxicWaste ToxicWaste::random() {
  return {scalar_random(), scalar_random(), scalar_random(), scalar_random(), scalar_random()};
}

namespace {

// Records, per variable, the (constraint, coefficient) pairs of A, B and C. Value functions are not
// called: allocation succeeds without a witness.
class KeypairAssembly final : public karvel::R1csConstraintSystem {
 public:
  // A variable that occurs twice in one constraint gets two entries with the same row, which the
  // later evaluation sums. The flags turn true at the first nonzero coefficient and decide whether
  // the variable gets a slot in the A or B query.
  struct Col {
    std::vector<std::pair<std::size_t, Scalar>> a, b, c;
    bool a_dense = false, b_dense = false;
  };
  std::vector<Col> inputs, aux;
  std::size_t constraints = 0;

  // The value function is called once, as in every system, but the key needs no values: a blank circuit
  // answers AssignmentMissing, which is no error while laying out the key.
  R1csResult<Variable> alloc(karvel::NameFn, karvel::ValueFn value_fn) override {
    (void)value_fn();
    aux.emplace_back();
    return Variable::aux(aux.size() - 1);
  }
  R1csResult<Variable> alloc_input(karvel::NameFn, karvel::ValueFn value_fn) override {
    (void)value_fn();
    inputs.emplace_back();
    return Variable::input(inputs.size() - 1);
  }
  void enforce(karvel::NameFn, karvel::LcFn fa, karvel::LcFn fb, karvel::LcFn fc) override {
    record(fa(LinearCombination()), 0);
    record(fb(LinearCombination()), 1);
    record(fc(LinearCombination()), 2);
    // Advanced only after all three combinations are recorded, because record() uses the counter
    // as the row index they share.
    ++constraints;
  }
  void push_namespace(karvel::NameFn) override {}
  void pop_namespace() override {}

 private:
  void record(const LinearCombination& lc, int which) {
    for (const auto& t : lc.terms()) {
      auto& vec = t.var.idx.kind == VariableKind::Input ? inputs : aux;
      BRELM_ASSERT(t.var.idx.index < vec.size(), "constraint names an allocated variable");
      Col& col = vec[t.var.idx.index];
      bool nonzero = !scalar_is_zero(t.coeff).to_bool_vartime();
      // Densities follow the prover's rule: any term with a nonzero coefficient.
      if (which == 0) {
        col.a.push_back({constraints, t.coeff});
        col.a_dense = col.a_dense || nonzero;
      } else if (which == 1) {
        col.b.push_back({constraints, t.coeff});
        col.b_dense = col.b_dense || nonzero;
      } else {
        col.c.push_back({constraints, t.coeff});
      }
    }
  }
};

// Fixed-base windowed multiplication table (8-bit windows). Variable time in the scalar: setup runs
// once on a trusted machine.
template <class Proj, class Affine, class Add, class Dbl, class Norm>
class FixedBase {
 public:
  // Fills the table so that entry w * 256 + k holds k * 256^w * g, 8192 points in all. Normalizing
  // them together at the end allows mul to use the cheaper mixed additions.
  FixedBase(const Affine& g, Add add, Dbl dbl, Norm norm) : add_(add) {
    std::vector<Proj> flat;
    Proj base = Proj{g.x, g.y, decltype(g.x)::one()};
    for (int w = 0; w < 32; ++w) {
      Proj cur{};
      for (int k = 0; k < 256; ++k) {
        flat.push_back(cur);
        cur = add(cur, base);
      }
      // Eight doublings multiply the base by 256, moving it to the next byte's weight.
      for (int k = 0; k < 8; ++k) base = dbl(base);
    }
    table_.resize(flat.size());
    norm(flat, table_);
  }
  template <class AddMixed>
  Proj mul(const Scalar& s, AddMixed add_mixed) const {
    // The bytes are taken as little-endian base-256 digits, so no doublings are needed here. The
    // scalar 515 has digits 3 and 2 and becomes table_[3] + table_[258]; zero digits add nothing
    // and are skipped.
    auto b = scalar_to_bytes(s);
    Proj acc{};
    for (int w = 0; w < 32; ++w)
      if (b[w]) acc = add_mixed(acc, table_[w * 256 + b[w]]);
    return acc;
  }

 private:
  Add add_;
  std::vector<Affine> table_;
};

template <class Proj, class Affine, class Norm, class Fn>
std::shared_ptr<std::vector<Affine>> batch(std::size_t n, Norm norm, Fn f) {
  // Sized up front so that each parallel job writes only its own slot. The function f runs on
  // several threads at once and must not change shared state. Normalization waits until every slot
  // is filled.
  std::vector<Proj> proj(n);
  karvel::multicore_detail::run_in_pool(
      [&] { tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) { proj[i] = f(i); }); });
  auto out = std::make_shared<std::vector<Affine>>(n);
  norm(proj, *out);
  return out;
}

}  // namespace

R1csResult<Groth16Parameters> generate_random_parameters(karvel::R1csCircuit&& circuit) {
  ToxicWaste tw = ToxicWaste::random();
  auto r = generate_parameters(std::move(circuit), tw);
  platform::secure_wipe(&tw, sizeof tw);
  return r;
}

R1csResult<Groth16Parameters> generate_parameters(karvel::R1csCircuit&& circuit, const ToxicWaste& tw) {
  // The constant one has to be allocated before the circuit runs, so that it is input 0 and its
  // point is ic[0]; the verifier treats this input as implicit.
  KeypairAssembly as;
  (void)as.alloc_input([] { return std::string("one"); }, []() -> R1csResult<Scalar> { return Scalar::one(); });
  auto st = std::move(circuit).synthesize(as);
  if (!st) return platform::err(st.error());
  // Adds one row v * 0 = 0 per input, which any value satisfies. It keeps the A polynomials of the
  // inputs linearly independent, and it makes every input dense in A. This must follow synthesis,
  // when the number of inputs is final: 3 circuit constraints and 2 inputs give 5 rows.
  for (std::size_t i = 0; i < as.inputs.size(); ++i) {
    Variable v = Variable::input(i);
    as.enforce([] { return std::string(""); }, [&](LinearCombination lc) { return std::move(lc).add(v); },
               [](LinearCombination lc) { return lc; }, [](LinearCombination lc) { return lc; });
  }
  karvel::Worker worker;
  // Lagrange coefficients at tau: the inverse FFT of the powers of tau.
  auto dom_r = karvel::Radix2Domain::from_coefficients(std::vector<Scalar>(as.constraints, Scalar::zero()));
  if (!dom_r) return platform::err(dom_r.error());
  karvel::Radix2Domain dom = std::move(dom_r).value();
  // Read back from the domain, since its size may be larger than the number of constraints. The
  // extra rows have no entries in any column.
  std::size_t m = dom.coefficients().size();
  {
    Scalar p = Scalar::one();
    for (auto& c : dom.coefficients()) {
      c = p;
      p = p * tw.tau;
    }
  }
  Scalar z_tau = dom.vanishing_at(tw.tau);
  dom.inverse_fft(worker);
  // A reference to the domain's own storage, not a copy: the domain must stay unchanged until the
  // last column has been evaluated.
  const auto& lag = dom.coefficients();

  // Zero has no inverse, so a zero gamma or delta stops here at the assertion.
  auto inv = [](const Scalar& x) {
    auto r = scalar_invert(x);
    BRELM_ASSERT(r.has_value(), "toxic waste is nonzero");
    return r.value;
  };
  Scalar gamma_inv = inv(tw.gamma), delta_inv = inv(tw.delta);

  auto n1 = [](const std::vector<ProjectiveG1>& a, std::vector<AffineG1>& b) { g1_batch_normalize(a, b); };
  auto n2 = [](const std::vector<ProjectiveG2>& a, std::vector<AffineG2>& b) { g2_batch_normalize(a, b); };
  FixedBase<ProjectiveG1, AffineG1, decltype(&g1_add), decltype(&g1_double), decltype(n1)> fb1(
      g1_generator(), &g1_add, &g1_double, n1);
  FixedBase<ProjectiveG2, AffineG2, decltype(&g2_add), decltype(&g2_double), decltype(n2)> fb2(
      g2_generator(), &g2_add, &g2_double, n2);
  auto mul1 = [&](const Scalar& s) { return fb1.mul(s, &g1_add_mixed); };
  auto mul2 = [&](const Scalar& s) { return fb2.mul(s, &g2_add_mixed); };

  // u, v, w of each variable at tau.
  auto eval = [&](const std::vector<std::pair<std::size_t, Scalar>>& col) {
    // Entry k of lag is the k-th Lagrange polynomial at tau, so this sum is the column's
    // interpolating polynomial at tau. An empty column gives zero.
    Scalar acc = Scalar::zero();
    for (const auto& [k, coeff] : col) acc = acc + lag[k] * coeff;
    return acc;
  };
  struct Uvw {
    Scalar u, v, w;
  };
  auto uvw = [&](const KeypairAssembly::Col& c) { return Uvw{eval(c.a), eval(c.b), eval(c.c)}; };

  Groth16Parameters p;
  Groth16VerifyingKey& vk = p.vk;
  vk.alpha_g1 = g1_to_affine(mul1(tw.alpha));
  vk.beta_g1 = g1_to_affine(mul1(tw.beta));
  vk.beta_g2 = g2_to_affine(mul2(tw.beta));
  vk.gamma_g2 = g2_to_affine(mul2(tw.gamma));
  vk.delta_g1 = g1_to_affine(mul1(tw.delta));
  vk.delta_g2 = g2_to_affine(mul2(tw.delta));

  std::vector<Uvw> in_uvw, aux_uvw;
  for (const auto& c : as.inputs) in_uvw.push_back(uvw(c));
  for (const auto& c : as.aux) aux_uvw.push_back(uvw(c));
  // Inputs are scaled by 1/gamma and aux variables by 1/delta. The verification equation pairs the
  // two sums with gamma and delta, which cancels the factors and keeps public and private parts
  // separate.
  auto ic_term = [&](const Uvw& e, const Scalar& k) { return (tw.beta * e.u + tw.alpha * e.v + e.w) * k; };
  auto ic = batch<ProjectiveG1, AffineG1>(in_uvw.size(), n1, [&](std::size_t i) { return mul1(ic_term(in_uvw[i], gamma_inv)); });
  vk.ic = *ic;

  // H query: tau^i Z(tau) / delta for i < m - 1.
  std::vector<Scalar> hs(m > 0 ? m - 1 : 0);
  {
    // The quotient polynomial has degree at most m - 2, since A * B has degree 2m - 2 and Z has
    // degree m. With m = 8 that takes 7 points, for tau^0 to tau^6.
    Scalar p2 = z_tau * delta_inv;
    for (auto& h : hs) {
      h = p2;
      p2 = p2 * tw.tau;
    }
  }
  p.h_query = batch<ProjectiveG1, AffineG1>(hs.size(), n1, [&](std::size_t i) { return mul1(hs[i]); });
  // Unlike the A and B queries, this one has a point for every aux variable, so index i is simply
  // aux i.
  p.l_query = batch<ProjectiveG1, AffineG1>(aux_uvw.size(), n1,
                                            [&](std::size_t i) { return mul1(ic_term(aux_uvw[i], delta_inv)); });
  // A: every input, then the aux variables that occur in A.
  std::vector<Scalar> a_s, b_s;
  // Leaving out sparse variables shifts the positions, so a reader must walk the query with the
  // same densities. With 2 inputs and 3 aux variables of which 0 and 2 are dense, aux 2 sits at
  // index 3.
  for (const auto& e : in_uvw) a_s.push_back(e.u);
  for (std::size_t i = 0; i < as.aux.size(); ++i)
    if (as.aux[i].a_dense) a_s.push_back(aux_uvw[i].u);
  // Inputs are filtered too here, as they need not occur in B. Both B queries are made from this
  // one list, so a position means the same variable in G1 and G2.
  for (std::size_t i = 0; i < as.inputs.size(); ++i)
    if (as.inputs[i].b_dense) b_s.push_back(in_uvw[i].v);
  for (std::size_t i = 0; i < as.aux.size(); ++i)
    if (as.aux[i].b_dense) b_s.push_back(aux_uvw[i].v);
  p.a_query = batch<ProjectiveG1, AffineG1>(a_s.size(), n1, [&](std::size_t i) { return mul1(a_s[i]); });
  p.b_g1_query = batch<ProjectiveG1, AffineG1>(b_s.size(), n1, [&](std::size_t i) { return mul1(b_s[i]); });
  p.b_g2_query = batch<ProjectiveG2, AffineG2>(b_s.size(), n2, [&](std::size_t i) { return mul2(b_s[i]); });
  platform::secure_wipe(hs.data(), hs.size() * sizeof(Scalar));
  platform::secure_wipe(in_uvw.data(), in_uvw.size() * sizeof(Uvw));
  platform::secure_wipe(aux_uvw.data(), aux_uvw.size() * sizeof(Uvw));
  // This is the storage lag refers to, so it can be cleared only after every column has been
  // evaluated.
  platform::secure_wipe(dom.coefficients().data(), m * sizeof(Scalar));
  return p;
}

}  // namespace groth16
