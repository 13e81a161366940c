/*
 * Provides three circuits: a cubic relation, a chain that squares and adds one, and an empty one.
 * Each synthesize allocates variables through closures that supply their values, then ties them
 * together with constraints of the form a * b = c. Values are optional, and a missing one becomes
 * an AssignmentMissing error when a closure is asked for it. The static helpers compute the public
 * result outside the circuit.
 */
#pragma once
// Small circuits for the tests and benchmarks.
#include <optional>

#include "karvel/gadgets/num.hpp"
#include "karvel/r1cs.hpp"

namespace testcircuits {
using karvel::R1csConstraintSystem;
using karvel::LinearCombination;
using karvel::R1csResult;
using karvel::R1csStatus;
using karvel::Scalar;

// Knows x with x^3 + x + 5 = y; y public.
struct Cubic : karvel::R1csCircuit {
  std::optional<Scalar> x;
  explicit Cubic(std::optional<Scalar> v) : x(v) {}
  // For x = 3 this is 27 + 3 + 5 = 35.
  static Scalar output(const Scalar& x) { return x * x * x + x + bls12_381::scalar_from_u64(5); }
  R1csStatus synthesize(R1csConstraintSystem& cs) && override {
    auto need = [](const std::optional<Scalar>& v) -> R1csResult<Scalar> {
      if (!v) return platform::err(karvel::R1csError::of(karvel::R1csError::Kind::AssignmentMissing));
      return *v;
    };
    auto xv = karvel::WitnessNum::allocate(cs, [&]() { return need(x); });
    if (!xv) return platform::err(xv.error());
    auto x2 = xv.value().square(cs);
    if (!x2) return platform::err(x2.error());
    auto x3 = x2.value().mul(cs, xv.value());
    if (!x3) return platform::err(x3.error());
    std::optional<Scalar> yv;
    // This only supplies a value for y. What binds y to x is the constraint at the end.
    if (x) yv = output(*x);
    auto y = cs.alloc_input([] { return std::string("y"); }, [&]() { return need(yv); });
    if (!y) return platform::err(y.error());
    karvel::Variable x3v = x3.value().variable(), x1 = xv.value().variable(), yy = y.value();
    karvel::Variable one = R1csConstraintSystem::one();
    // (x^3 + x + 5) * 1 = y
    cs.enforce([] { return std::string("out"); },
               [&](LinearCombination lc) {
                 // A linear combination holds only variables with coefficients, so the constant 5
                 // is written as 5 times the variable one.
                 return std::move(lc).add(x3v).add(x1).add_scaled(bls12_381::scalar_from_u64(5), one);
               },
               [&](LinearCombination lc) { return std::move(lc).add(one); },
               [&](LinearCombination lc) { return std::move(lc).add(yy); });
    return karvel::ok();
  }
};

// A chain of n squarings with the start public and the end public: about n constraints.
struct SquareChain : karvel::R1csCircuit {
  std::optional<Scalar> start;
  std::size_t n;
  SquareChain(std::optional<Scalar> s, std::size_t len) : start(s), n(len) {}
  // Starting from 2 with n = 3 the values are 5, 26 and 677. The step must match the one in
  // synthesize, or the expected end will not verify.
  static Scalar end(Scalar x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) x = x * x + Scalar::one();
    return x;
  }
  R1csStatus synthesize(R1csConstraintSystem& cs) && override {
    auto need = [](const std::optional<Scalar>& v) -> R1csResult<Scalar> {
      if (!v) return platform::err(karvel::R1csError::of(karvel::R1csError::Kind::AssignmentMissing));
      return *v;
    };
    // The start is allocated before the end, so a verifier must be given the public inputs in that
    // order.
    auto in = cs.alloc_input([] { return std::string("start"); }, [&]() { return need(start); });
    if (!in) return platform::err(in.error());
    karvel::Variable cur = in.value();
    // v is the value of cur throughout; both move forward together at the foot of the loop.
    std::optional<Scalar> v = start;
    karvel::Variable one = R1csConstraintSystem::one();
    for (std::size_t i = 0; i < n; ++i) {
      std::optional<Scalar> next;
      // Without a start value, next stays empty through the whole chain.
      if (v) next = *v * *v + Scalar::one();
      auto nx = cs.alloc([] { return std::string("step"); }, [&]() { return need(next); });
      if (!nx) return platform::err(nx.error());
      karvel::Variable nv = nx.value();
      // cur * cur = next - 1
      cs.enforce([] { return std::string("sq"); }, [&](LinearCombination lc) { return std::move(lc).add(cur); },
                 [&](LinearCombination lc) { return std::move(lc).add(cur); },
                 [&](LinearCombination lc) { return std::move(lc).add(nv).sub(one); });
      cur = nv;
      v = next;
    }
    auto out = cs.alloc_input([] { return std::string("end"); }, [&]() { return need(v); });
    if (!out) return platform::err(out.error());
    karvel::Variable ov = out.value();
    // The end is a separate public variable, so this constraint is needed to make it equal the
    // last link. It brings the total to n + 1, and with n = 0 it states that end equals start.
    cs.enforce([] { return std::string("end"); }, [&](LinearCombination lc) { return std::move(lc).add(cur); },
               [&](LinearCombination lc) { return std::move(lc).add(one); },
               [&](LinearCombination lc) { return std::move(lc).add(ov); });
    return karvel::ok();
  }
};

// No inputs of its own and no constraints.
struct Empty : karvel::R1csCircuit {
  // When proved with prove_groth16, the only variable is the constant one that the prover
  // allocates itself.
  R1csStatus synthesize(R1csConstraintSystem&) && override { return karvel::ok(); }
};

}  // namespace testcircuits
