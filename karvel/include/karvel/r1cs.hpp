#pragma once
// Rank-1 constraint systems over the BLS12-381 scalar field: variables, linear combinations, the
// constraint-system interface that circuits and gadgets are written against, and its error type.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bls12_381/scalar.hpp"
#include "karvel/function_ref.hpp"
#include "platform/result.hpp"

namespace karvel {

using bls12_381::Scalar;

enum class VariableKind : std::uint8_t { Input, Aux };

struct VariableIndex {
  VariableKind kind;
  std::uint64_t index;
};

struct Variable {
  VariableIndex idx;
  static Variable input(std::uint64_t i) { return {{VariableKind::Input, i}}; }
  static Variable aux(std::uint64_t i) { return {{VariableKind::Aux, i}}; }
  bool operator==(const Variable& o) const { return idx.kind == o.idx.kind && idx.index == o.idx.index; }
};

struct Term {
  Variable var;
  Scalar coeff;
};

// Ordered list of terms; nothing is ever merged, reordered or dropped.
class LinearCombination {
 public:
  static LinearCombination zero() { return {}; }
  const std::vector<Term>& terms() const { return terms_; }
  bool empty() const { return terms_.empty(); }

  LinearCombination add(Variable v) && { return std::move(*this).add_scaled(Scalar::one(), v); }
  LinearCombination sub(Variable v) && { return std::move(*this).add_scaled(-Scalar::one(), v); }
  LinearCombination add_scaled(const Scalar& c, Variable v) && {
    terms_.push_back({v, c});
    return std::move(*this);
  }
  LinearCombination sub_scaled(const Scalar& c, Variable v) && { return std::move(*this).add_scaled(-c, v); }
  LinearCombination add_lc(const LinearCombination& l) && {
    terms_.insert(terms_.end(), l.terms_.begin(), l.terms_.end());
    return std::move(*this);
  }
  LinearCombination sub_lc(const LinearCombination& l) && {
    for (const auto& t : l.terms_) terms_.push_back({t.var, -t.coeff});
    return std::move(*this);
  }
  // Every term's coefficient multiplied by c (also when c is one).
  LinearCombination add_scaled_lc(const Scalar& c, const LinearCombination& l) && {
    for (const auto& t : l.terms_) terms_.push_back({t.var, t.coeff * c});
    return std::move(*this);
  }
  // In-place forms for loops.
  void push(Variable v, const Scalar& c) { terms_.push_back({v, c}); }
  void append(const LinearCombination& l) { terms_.insert(terms_.end(), l.terms_.begin(), l.terms_.end()); }
  // Empty again, the storage kept for the next combination built in it.
  void clear() { terms_.clear(); }

 private:
  std::vector<Term> terms_;
};

struct IoErrorInfo {
  enum class Kind : std::uint8_t { UnexpectedEof, InvalidData, Other, InvalidInput } kind = Kind::Other;
  std::string message;
};

struct R1csError {
  enum class Kind : std::uint8_t {
    AssignmentMissing,
    DivisionByZero,
    Unsatisfiable,
    PolynomialDegreeTooLarge,
    UnexpectedIdentity,
    IoError,
    UnconstrainedVariable,
  } kind;
  IoErrorInfo io{};

  static R1csError of(Kind k) { return R1csError{k, {}}; }
  static R1csError io_error(IoErrorInfo e) { return R1csError{Kind::IoError, std::move(e)}; }
  // The member name; an IoError adds the inner error's text in parentheses.
  std::string to_string() const;
  bool operator==(const R1csError& o) const { return kind == o.kind && io.message == o.io.message; }
};

template <class T>
using R1csResult = platform::Result<T, R1csError>;
using R1csStatus = platform::Result<platform::Unit, R1csError>;
inline R1csStatus ok() { return platform::Unit{}; }

using NameFn = FnRef<std::string()>;
using ValueFn = FnRef<R1csResult<Scalar>()>;
using LcFn = FnRef<LinearCombination(LinearCombination)>;

class Namespace;

// The interface circuits are written against. Value functions are called exactly once each, before
// anything changes; names may never be called.
class R1csConstraintSystem {
 public:
  virtual ~R1csConstraintSystem() = default;
  static Variable one() { return Variable::input(0); }
  [[nodiscard]] virtual R1csResult<Variable> alloc(NameFn annotation_fn, ValueFn value_fn) = 0;
  [[nodiscard]] virtual R1csResult<Variable> alloc_input(NameFn annotation_fn, ValueFn value_fn) = 0;
  virtual void enforce(NameFn annotation_fn, LcFn a_fn, LcFn b_fn, LcFn c_fn) = 0;
  virtual void push_namespace(NameFn name_fn) = 0;
  virtual void pop_namespace() = 0;
  virtual R1csConstraintSystem& root() { return *this; }
  // Opens a scope on the root; the view closes it when it ends.
  Namespace namespace_(NameFn name_fn);
};

class Namespace final : public R1csConstraintSystem {
 public:
  explicit Namespace(R1csConstraintSystem& root) : root_(&root) {}
  Namespace(Namespace&& o) noexcept : root_(o.root_) { o.root_ = nullptr; }
  Namespace(const Namespace&) = delete;
  Namespace& operator=(const Namespace&) = delete;
  ~Namespace() override {
    if (root_) root_->pop_namespace();
  }
  R1csResult<Variable> alloc(NameFn annotation_fn, ValueFn value_fn) override {
    return root_->alloc(annotation_fn, value_fn);
  }
  R1csResult<Variable> alloc_input(NameFn annotation_fn, ValueFn value_fn) override {
    return root_->alloc_input(annotation_fn, value_fn);
  }
  void enforce(NameFn annotation_fn, LcFn a_fn, LcFn b_fn, LcFn c_fn) override {
    root_->enforce(annotation_fn, a_fn, b_fn, c_fn);
  }
  void push_namespace(NameFn name_fn) override { root_->push_namespace(name_fn); }
  void pop_namespace() override { root_->pop_namespace(); }
  R1csConstraintSystem& root() override { return *root_; }

 private:
  R1csConstraintSystem* root_;
};

inline Namespace R1csConstraintSystem::namespace_(NameFn name_fn) {
  R1csConstraintSystem& r = root();
  r.push_namespace(name_fn);
  return Namespace(r);
}

// Records A * B = C from ready-made combinations.
inline void enforce_lcs(R1csConstraintSystem& cs, LinearCombination a, LinearCombination b, LinearCombination c) {
  cs.enforce([] { return std::string("constraint"); }, [&](LinearCombination) { return std::move(a); },
             [&](LinearCombination) { return std::move(b); }, [&](LinearCombination) { return std::move(c); });
}

// Allocation helpers with a fixed annotation.
inline R1csResult<Variable> alloc_aux(R1csConstraintSystem& cs, ValueFn v) {
  return cs.alloc([] { return std::string("aux"); }, v);
}
inline R1csResult<Variable> alloc_pub(R1csConstraintSystem& cs, ValueFn v) {
  return cs.alloc_input([] { return std::string("input"); }, v);
}

// A circuit synthesizes itself into any constraint system and is consumed by the call: callers hand
// it over with std::move (or a temporary), so a circuit's witness is used for one synthesis only.
class R1csCircuit {
 public:
  virtual ~R1csCircuit() = default;
  [[nodiscard]] virtual R1csStatus synthesize(R1csConstraintSystem& cs) && = 0;
};

}  // namespace karvel
