/*
 * Builds a Groth16 proof by running a circuit once and combining its values with the proving
 * parameters. AssignmentRecorder collects the variable values, the value of each constraint's
 * three sides, and density bits telling which variables the A and B sides use. The prover turns
 * the three value vectors into the coefficients of the quotient polynomial H, then runs eight
 * multi-exponentiations over the query lists. The results are added to the key and randomizer
 * terms to give A, B and C.
 */
#include "groth16/prover.hpp"

#include "karvel/domain.hpp"
#include "platform/panic.hpp"
#include "platform/secure.hpp"

namespace groth16 {

using namespace bls12_381;
using karvel::LinearCombination;
using karvel::Variable;
using karvel::VariableKind;

// The value is computed first, so a failure leaves the recorder unchanged. Both density vectors
// grow with the assignment, which keeps bit i about variable i.
R1csResult<Variable> AssignmentRecorder::alloc(karvel::NameFn, karvel::ValueFn v) {
  auto r = v();
  if (!r) return platform::err(r.error());
  aux_assignment.push_back(r.value());
  karvel::density_push_clear(a_aux_density);
  karvel::density_push_clear(b_aux_density);
  return Variable::aux(aux_assignment.size() - 1);
}

// Only B has a density for inputs. For A the prover uses every input, since it adds a row per
// input that mentions it on the A side.
R1csResult<Variable> AssignmentRecorder::alloc_input(karvel::NameFn, karvel::ValueFn v) {
  auto r = v();
  if (!r) return platform::err(r.error());
  input_assignment.push_back(r.value());
  karvel::density_push_clear(b_input_density);
  return Variable::input(input_assignment.size() - 1);
}

// Sums coefficient times value and marks the variables used. A null density pointer means that
// this side is not tracked. For 3x + 0y with x = 4 the result is 12, and only x is marked.
Scalar evaluate_combination(const LinearCombination& lc, DensityBits* input_density, DensityBits* aux_density,
                            const std::vector<Scalar>& inputs, const std::vector<Scalar>& aux) {
  Scalar acc = Scalar::zero();
  for (const auto& t : lc.terms()) {
    const Scalar& k = t.coeff;
    // This test must come before the density is marked. A set bit claims one base from a packed
    // query, so marking a zero term would shift the bases of the variables after it.
    if ((k.l[0] | k.l[1] | k.l[2] | k.l[3]) == 0) continue;
    Scalar v;
    std::size_t i = t.var.idx.index;
    if (t.var.idx.kind == VariableKind::Input) {
      BRELM_ASSERT(i < inputs.size(), "constraint names an allocated input");
      v = inputs[i];
      if (input_density) karvel::density_set(*input_density, i);
    } else {
      BRELM_ASSERT(i < aux.size(), "constraint names an allocated variable");
      v = aux[i];
      if (aux_density) karvel::density_set(*aux_density, i);
    }
    if (!(k == Scalar::one())) v = v * k;
    acc = acc + v;
  }
  return acc;
}

// The three scratch combinations are lent to the closures, then cleared and taken back, so their
// storage can serve the next constraint. C needs no density because no query is selected by it.
void AssignmentRecorder::enforce(karvel::NameFn, karvel::LcFn fa, karvel::LcFn fb, karvel::LcFn fc) {
  LinearCombination la = fa(std::move(scratch_a_)), lb = fb(std::move(scratch_b_)), lc = fc(std::move(scratch_c_));
  a.push_back(evaluate_combination(la, nullptr, &a_aux_density, input_assignment, aux_assignment));
  b.push_back(evaluate_combination(lb, &b_input_density, &b_aux_density, input_assignment, aux_assignment));
  c.push_back(evaluate_combination(lc, nullptr, nullptr, input_assignment, aux_assignment));
  la.clear();
  lb.clear();
  lc.clear();
  scratch_a_ = std::move(la);
  scratch_b_ = std::move(lb);
  scratch_c_ = std::move(lc);
}

R1csResult<Groth16Proof> prove_groth16(karvel::R1csCircuit&& circuit, const Groth16Parameters& params) {
  Scalar r = scalar_random();
  Scalar s = scalar_random();
  auto out = prove_groth16_with_randomizers(std::move(circuit), params, r, s);
  // The randomizers are wiped only after the proof is held in out. Anyone who learns them can
  // strip the blinding from the proof.
  platform::secure_wipe(&r, sizeof r);
  platform::secure_wipe(&s, sizeof s);
  return out;
}

R1csResult<Groth16Proof> prove_groth16_with_randomizers(karvel::R1csCircuit&& circuit, const Groth16Parameters& params,
                                                        const Scalar& r, const Scalar& s) {
  karvel::Worker worker;
  AssignmentRecorder rec;
  // The key gives the sizes (a domain of h_query + 1 rows, one L base per auxiliary variable), so the
  // records do not grow by copying and the domains pad them in place.
  if (params.h_query) {
    std::size_t rows = params.h_query->size() + 1;
    rec.a.reserve(rows);
    rec.b.reserve(rows);
    rec.c.reserve(rows);
  }
  if (params.l_query) rec.aux_assignment.reserve(params.l_query->size());
  {
    // The constant one must be allocated before the circuit runs, so that it takes input index 0.
    // Its closure cannot fail, so the result is dropped.
    auto one = rec.alloc_input([] { return std::string("one"); }, []() -> R1csResult<Scalar> { return Scalar::one(); });
    (void)one;
  }
  auto st = std::move(circuit).synthesize(rec);
  if (!st) return platform::err(st.error());
  // Adds the row input * 0 = 0 for each public input, the constant included. It holds for any
  // value, yet puts every input on the A side, as the all_terms query over in_exp expects.
  for (std::size_t i = 0; i < rec.input_assignment.size(); ++i) {
    Variable v = Variable::input(i);
    rec.enforce([] { return std::string(""); }, [&](LinearCombination lc) { return std::move(lc).add(v); },
                [](LinearCombination lc) { return lc; }, [](LinearCombination lc) { return lc; });
  }
  Groth16VerifyingKey vk = params.vk;

  auto da = karvel::Radix2Domain::from_coefficients(std::move(rec.a));
  if (!da) return platform::err(da.error());
  auto db = karvel::Radix2Domain::from_coefficients(std::move(rec.b));
  if (!db) return platform::err(db.error());
  auto dc = karvel::Radix2Domain::from_coefficients(std::move(rec.c));
  if (!dc) return platform::err(dc.error());
  karvel::Radix2Domain A = std::move(da).value();
  // Taken now because the assignment is moved away in a task below; it is needed later as an
  // offset into a_query.
  std::size_t n_inputs = rec.input_assignment.size();
  karvel::ExponentVec in_exp, aux_exp;
  ProjectiveG1 g_a, g_c;
  ProjectiveG2 g_b;
  {
    karvel::Radix2Domain B = std::move(db).value();
    karvel::Radix2Domain C = std::move(dc).value();
    // The three transforms side by side: each pass of one fills the workers another's pass leaves idle.
    // The assignment's exponents and the randomizers' terms, which need no transform, are made beside them.
    worker.scope(0, [&](karvel::Scope& sc, std::size_t) {
      // Each vector goes from values on the domain to coefficients, then to values on a coset. On
      // the domain itself the vanishing polynomial is zero and could not be divided by.
      for (karvel::Radix2Domain* d : {&A, &B, &C}) {
        sc.spawn([d, &worker] {
          d->inverse_fft(worker);
          d->coset_forward_fft(worker);
        });
      }
      sc.spawn([&] {
        in_exp = karvel::scalar_to_exponent(worker, std::move(rec.input_assignment));
        aux_exp = karvel::scalar_to_exponent(worker, std::move(rec.aux_assignment));
      });
      sc.spawn([&] {
        // Starts A as alpha + r*delta, B as beta + s*delta and C as rs*delta + s*alpha + r*beta.
        // The query sums are added to these once the batch is done.
        g_a = g1_add_mixed(g1_affine_mul(vk.delta_g1, r), vk.alpha_g1);
        g_b = g2_add_mixed(g2_affine_mul(vk.delta_g2, s), vk.beta_g2);
        Scalar rs = r * s;
        g_c = g1_affine_mul(vk.delta_g1, rs);
        g_c = g1_add(g_c, g1_affine_mul(vk.alpha_g1, s));
        g_c = g1_add(g_c, g1_affine_mul(vk.beta_g1, r));
      });
    });
    A.pointwise_mul(worker, B);
    A.pointwise_sub(worker, C);
  }
  A.divide_by_vanishing_on_coset(worker);
  A.coset_inverse_fft(worker);
  std::vector<Scalar> h = std::move(A).into_coefficients();
  // A*B - C has degree at most 2n - 2, and dividing by the degree n vanishing polynomial leaves at
  // most n - 2. The top coefficient is therefore zero for a satisfied circuit: a domain of 8 keeps
  // 7, the length of h_query.
  h.pop_back();
  auto h_exp = karvel::scalar_to_exponent(worker, std::move(h));

  auto a_aux_density = std::make_shared<const DensityBits>(std::move(rec.a_aux_density));
  auto b_input_density = std::make_shared<const DensityBits>(std::move(rec.b_input_density));
  auto b_aux_density = std::make_shared<const DensityBits>(std::move(rec.b_aux_density));
  std::size_t b_inputs = karvel::density_count(*b_input_density);

  // With delta at infinity the r and s terms would vanish from A and B, leaving them unblinded.
  if (vk.delta_g1.infinity.to_bool_vartime() || vk.delta_g2.infinity.to_bool_vartime())
    return platform::err(R1csError::of(R1csError::Kind::UnexpectedIdentity));

  // All eight as one batch, so that the G2 query and the small ones fill the pool around the long H and L.
  using karvel::DensityQuery;
  // These indices must follow the order of the entries in the batch call below.
  enum : std::size_t { kH, kL, kAIn, kAAux, kB1In, kB1Aux };
  enum : std::size_t { kB2In, kB2Aux };
  // The second member of each source is the offset of its first base. a_query holds all inputs
  // before its auxiliary bases, while the B queries hold only the inputs B uses. With 3 inputs of
  // which B uses 1, the auxiliary bases start at 3 in a_query and at 1 in the B queries.
  auto ms = karvel::multiexp_batch(worker,
                                   {{{params.h_query, 0}, DensityQuery::all_terms(), h_exp},
                                    {{params.l_query, 0}, DensityQuery::all_terms(), aux_exp},
                                    {{params.a_query, 0}, DensityQuery::all_terms(), in_exp},
                                    {{params.a_query, n_inputs}, {a_aux_density}, aux_exp},
                                    {{params.b_g1_query, 0}, {b_input_density}, in_exp},
                                    {{params.b_g1_query, b_inputs}, {b_aux_density}, aux_exp}},
                                   {{{params.b_g2_query, 0}, {b_input_density}, in_exp},
                                    {{params.b_g2_query, b_inputs}, {b_aux_density}, aux_exp}});

  // The order the results are examined in decides which error is reported when several fail.
#define TAKE(dst, res)                               \
  auto& dst##_r = res;                               \
  if (!dst##_r) return platform::err(dst##_r.error()); \
  auto dst = dst##_r.value()

  TAKE(a_in, ms.g1[kAIn]);
  TAKE(a_aux, ms.g1[kAAux]);
  ProjectiveG1 a_sum = g1_add(a_in, a_aux);
  g_a = g1_add(g_a, a_sum);
  // Uses a_sum and not g_a, because C already holds s*alpha and rs*delta. The r*b1 term below
  // leaves out beta and delta for the same reason.
  g_c = g1_add(g_c, g1_mul(a_sum, s));
  TAKE(b1_in, ms.g1[kB1In]);
  TAKE(b1_aux, ms.g1[kB1Aux]);
  ProjectiveG1 b1 = g1_add(b1_in, b1_aux);
  TAKE(b2_in, ms.g2[kB2In]);
  TAKE(b2_aux, ms.g2[kB2Aux]);
  ProjectiveG2 b2 = g2_add(b2_in, b2_aux);
  g_b = g2_add(g_b, b2);
  g_c = g1_add(g_c, g1_mul(b1, r));
  TAKE(hh, ms.g1[kH]);
  g_c = g1_add(g_c, hh);
  TAKE(ll, ms.g1[kL]);
  g_c = g1_add(g_c, ll);
#undef TAKE
  return Groth16Proof{g1_to_affine(g_a), g2_to_affine(g_b), g1_to_affine(g_c)};
}

}  // namespace groth16
