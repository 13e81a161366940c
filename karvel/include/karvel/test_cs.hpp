#pragma once
// A constraint system that keeps every variable value and constraint, so a circuit's synthesis can be
// checked for satisfaction and shape (tests, circuit development). Not for proving.
#include <optional>
#include <string>
#include <vector>

#include "karvel/r1cs.hpp"

namespace karvel {

class TestConstraintSystem final : public R1csConstraintSystem {
 public:
  struct Constraint {
    LinearCombination a, b, c;
  };
  TestConstraintSystem() { inputs_.push_back(Scalar::one()); }

  R1csResult<Variable> alloc(NameFn, ValueFn v) override {
    auto r = v();
    if (!r) return platform::err(r.error());
    aux_.push_back(r.value());
    return Variable::aux(aux_.size() - 1);
  }
  R1csResult<Variable> alloc_input(NameFn, ValueFn v) override {
    auto r = v();
    if (!r) return platform::err(r.error());
    inputs_.push_back(r.value());
    return Variable::input(inputs_.size() - 1);
  }
  void enforce(NameFn, LcFn a, LcFn b, LcFn c) override {
    constraints_.push_back({a(LinearCombination()), b(LinearCombination()), c(LinearCombination())});
  }
  void push_namespace(NameFn) override { ++depth_; }
  void pop_namespace() override { --depth_; }

  Scalar eval(const LinearCombination& lc) const {
    Scalar acc = Scalar::zero();
    for (const auto& t : lc.terms()) {
      const auto& vec = t.var.idx.kind == VariableKind::Input ? inputs_ : aux_;
      acc = acc + vec.at(t.var.idx.index) * t.coeff;
    }
    return acc;
  }
  // Index of the first unsatisfied constraint, if any.
  std::optional<std::size_t> first_unsatisfied() const {
    for (std::size_t i = 0; i < constraints_.size(); ++i) {
      const auto& k = constraints_[i];
      if (!(eval(k.a) * eval(k.b) == eval(k.c))) return i;
    }
    return std::nullopt;
  }
  bool is_satisfied() const { return !first_unsatisfied().has_value(); }
  std::size_t num_constraints() const { return constraints_.size(); }
  std::size_t num_inputs() const { return inputs_.size(); }
  std::size_t num_aux() const { return aux_.size(); }
  const std::vector<Constraint>& constraints() const { return constraints_; }
  const std::vector<Scalar>& inputs() const { return inputs_; }
  std::vector<Scalar>& aux_values() { return aux_; }
  int depth() const { return depth_; }

 private:
  std::vector<Scalar> inputs_, aux_;
  std::vector<Constraint> constraints_;
  int depth_ = 0;
};

// Records the shape of a synthesis as key generation sees it: variables are numbered and constraints
// kept; each value function is called once, as in every system, and its outcome (a blank circuit's
// AssignmentMissing included) is not needed.
class ShapeConstraintSystem final : public R1csConstraintSystem {
 public:
  using Constraint = TestConstraintSystem::Constraint;
  R1csResult<Variable> alloc(NameFn, ValueFn v) override {
    (void)v();
    return Variable::aux(num_aux_++);
  }
  R1csResult<Variable> alloc_input(NameFn, ValueFn v) override {
    (void)v();
    return Variable::input(num_inputs_++);
  }
  void enforce(NameFn, LcFn a, LcFn b, LcFn c) override {
    constraints_.push_back({a(LinearCombination()), b(LinearCombination()), c(LinearCombination())});
  }
  void push_namespace(NameFn) override {}
  void pop_namespace() override {}

  std::size_t num_constraints() const { return constraints_.size(); }
  std::size_t num_inputs() const { return num_inputs_; }
  std::size_t num_aux() const { return num_aux_; }
  const std::vector<Constraint>& constraints() const { return constraints_; }

 private:
  std::size_t num_inputs_ = 1;  // ONE
  std::size_t num_aux_ = 0;
  std::vector<Constraint> constraints_;
};

// Same variables, coefficients and order in both lists of constraints.
inline bool same_constraints(const std::vector<TestConstraintSystem::Constraint>& x,
                             const std::vector<TestConstraintSystem::Constraint>& y) {
  auto same_lc = [](const LinearCombination& a, const LinearCombination& b) {
    if (a.terms().size() != b.terms().size()) return false;
    for (std::size_t i = 0; i < a.terms().size(); ++i)
      if (!(a.terms()[i].var == b.terms()[i].var) || !(a.terms()[i].coeff == b.terms()[i].coeff)) return false;
    return true;
  };
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (!same_lc(x[i].a, y[i].a) || !same_lc(x[i].b, y[i].b) || !same_lc(x[i].c, y[i].c)) return false;
  return true;
}

}  // namespace karvel
