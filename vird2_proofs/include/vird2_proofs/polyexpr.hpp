#pragma once
// Deferred-evaluation expressions over registered polynomials of one basis, evaluated chunk by
// chunk.
#include <memory>
#include <vector>

#include "vird2_proofs/domain.hpp"

namespace vird2_proofs {

class PolyExpr {
 public:
  // In tag order.
  enum class Kind : std::uint8_t { LeafNode, SumNode, ProductNode, ScaledNode, PowerSumNode, LinearNode, ConstantNode };

  static PolyExpr leaf(PolyHandle l);
  static PolyExpr leaf(std::size_t index, Rotation r) { return leaf(PolyHandle{index, r}); }
  static PolyExpr constant(const Fp& c);
  // c times the basis' point itself (omega^i on the rows, zeta * omega_ext^i on the coset).
  static PolyExpr linear(const Fp& c);
  static PolyExpr sum(PolyExpr a, PolyExpr b);
  static PolyExpr product(PolyExpr a, PolyExpr b);
  static PolyExpr scaled(PolyExpr a, const Fp& f);
  static PolyExpr diff(PolyExpr a, PolyExpr b);  // Sum(a, Scaled(b, -1))
  static PolyExpr power_sum(std::vector<PolyExpr> terms, const Fp& base);

  Kind kind() const noexcept { return node_->kind; }
  const PolyHandle& leaf_value() const noexcept { return node_->leaf; }
  const Fp& scalar() const noexcept { return node_->scalar; }
  const PolyExpr& left() const { return node_->children.at(0); }
  const PolyExpr& right() const { return node_->children.at(1); }
  const std::vector<PolyExpr>& children() const noexcept { return node_->children; }

 private:
  struct Node {
    Kind kind = Kind::ConstantNode;
    PolyHandle leaf{};
    Fp scalar{};
    std::vector<PolyExpr> children;
  };
  explicit PolyExpr(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const Node> node_;  // children are shared, never copied
};

// How a length is cut for evaluation: four chunks per worker thread of the caller's pool, the chunk
// size rounded up.
struct ChunkPlan {
  std::size_t chunk_size = 0;
  std::size_t chunk_count = 0;
};
ChunkPlan chunk_plan(std::size_t length);

// Values of the expression at every point of the registry's basis (the n rows or the extended
// coset), in chunks on the pool; the handles must come from this registry.
template <class B>
Polynomial<Fp, B> evaluate_graph(const PolyEvaluator<B>& ctx, const PolyExpr& e, const EvaluationDomain& domain);

}  // namespace vird2_proofs
