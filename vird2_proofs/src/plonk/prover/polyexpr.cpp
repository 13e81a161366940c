/*
 * Builds polynomial expressions as trees and evaluates a tree over one evaluation basis in
 * parallel chunks. The factory functions wrap a fresh node around a handle, a scalar or child
 * expressions. evaluate_graph divides the output rows into chunks, evaluate_node_chunk walks the
 * whole tree for one chunk, and the resulting values are copied into that chunk's slice of the
 * output. Intermediate results are not cached, so a subtree used by two parents is computed once
 * for each parent in each chunk.
 */
#include "vird2_proofs/polyexpr.hpp"

#include <string>
#include <type_traits>

namespace vird2_proofs {

PolyExpr PolyExpr::leaf(PolyHandle l) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::LeafNode;
  n->leaf = l;
  return PolyExpr(std::move(n));
}
PolyExpr PolyExpr::constant(const Fp& c) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::ConstantNode;
  n->scalar = c;
  return PolyExpr(std::move(n));
}
// Stands for c times the basis point of the row, so its value changes from row to row, unlike a
// constant.
PolyExpr PolyExpr::linear(const Fp& c) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::LinearNode;
  n->scalar = c;
  return PolyExpr(std::move(n));
}
PolyExpr PolyExpr::sum(PolyExpr a, PolyExpr b) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::SumNode;
  n->children = {std::move(a), std::move(b)};
  return PolyExpr(std::move(n));
}
PolyExpr PolyExpr::product(PolyExpr a, PolyExpr b) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::ProductNode;
  n->children = {std::move(a), std::move(b)};
  return PolyExpr(std::move(n));
}
PolyExpr PolyExpr::scaled(PolyExpr a, const Fp& f) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::ScaledNode;
  n->scalar = f;
  n->children = {std::move(a)};
  return PolyExpr(std::move(n));
}
// Subtraction has no node kind of its own: it becomes a + (-1) * b, which the evaluator handles
// with its sum and scale cases.
PolyExpr PolyExpr::diff(PolyExpr a, PolyExpr b) {
  return sum(std::move(a), scaled(std::move(b), marso_curves::fp_consts::kMinusOne));
}
// The order of the terms matters, because the position decides the power of base a term is
// multiplied by. An empty list evaluates to zero.
PolyExpr PolyExpr::power_sum(std::vector<PolyExpr> terms, const Fp& base) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::PowerSumNode;
  n->scalar = base;
  n->children = std::move(terms);
  return PolyExpr(std::move(n));
}

namespace {

constexpr const char* kModule = "vird2_proofs/src/plonk/prover";

// One chunk of the output: rows [start, start + len) with start = chunk_index * chunk_size, read
// against the registry's polynomials.
template <class B>
struct ChunkContext {
  const EvaluationDomain& domain;
  std::span<const Polynomial<Fp, B>> polys;
  std::size_t length;      // the working length L, that of the registry's first entry
  std::size_t chunk_size;  // C
  std::size_t chunk_index;  // q
  std::size_t len;         // rows of this chunk
  std::size_t rot_step;    // positions per row rotation
  Fp point_step;           // generator of the basis' points

  // The index is widened before the multiplication, so the product is formed in 64 bits as the
  // exponent for point_step.
  std::uint64_t start() const { return static_cast<std::uint64_t>(chunk_index) * chunk_size; }
};

// Recurses to the leaves and returns this chunk's values. Sums and products work on the rows both
// operands have and keep the left operand's length, which evaluate_graph finally compares with the
// length of the chunk.
template <class B>
std::vector<Fp> evaluate_node_chunk(const PolyExpr& e, const ChunkContext<B>& cx) {
  using K = PolyExpr::Kind;
  switch (e.kind()) {
    case K::ConstantNode:
      return std::vector<Fp>(cx.len, e.scalar());
    case K::LinearNode: {
      std::vector<Fp> out(cx.len);
      Fp x = e.scalar();
      // Points of the extended basis lie on a coset, so they carry the coset generator as an extra
      // factor. The plain Lagrange basis has no such shift.
      if constexpr (std::is_same_v<B, ExtendedLagrangeCoeff>) x *= cx.domain.coset_gen();
      // Jumps straight to the chunk's first row, which makes chunks independent of each other:
      // with chunk_size 4, chunk 2 starts at point_step^8.
      x *= cx.point_step.pow_u64_vartime(cx.start());
      for (std::size_t i = 0; i < cx.len; ++i) {
        out[i] = x;
        x *= cx.point_step;
      }
      return out;
    }
    case K::LeafNode: {
      const PolyHandle& h = e.leaf_value();
      if (h.index >= cx.polys.size())
        platform::panic("index out of bounds: the len is " + std::to_string(cx.polys.size()) + " but the index is " +
                        std::to_string(h.index) + " (" + kModule + ")");
      const std::int64_t r = h.rotation;
      // The distance is passed without its sign, and r < 0 carries the direction. With rot_step 4
      // a rotation of -1 becomes 4 positions backwards.
      const std::size_t amount = cx.rot_step * static_cast<std::size_t>(r < 0 ? -r : r);
      return rotated_chunk(cx.polys[h.index].values, r < 0, amount, cx.chunk_size, cx.chunk_index);
    }
    case K::SumNode: {
      std::vector<Fp> a = evaluate_node_chunk(e.left(), cx);
      const std::vector<Fp> b = evaluate_node_chunk(e.right(), cx);
      const std::size_t m = std::min(a.size(), b.size());
      for (std::size_t i = 0; i < m; ++i) a[i] += b[i];
      return a;
    }
    case K::ProductNode: {
      std::vector<Fp> a = evaluate_node_chunk(e.left(), cx);
      const std::vector<Fp> b = evaluate_node_chunk(e.right(), cx);
      const std::size_t m = std::min(a.size(), b.size());
      for (std::size_t i = 0; i < m; ++i) a[i] *= b[i];
      return a;
    }
    case K::ScaledNode: {
      std::vector<Fp> a = evaluate_node_chunk(e.left(), cx);
      for (Fp& v : a) v *= e.scalar();
      return a;
    }
    case K::PowerSumNode:
      break;
  }
  // Horner's rule: the first term ends with the highest power of the base.
  std::vector<Fp> acc(cx.len, Fp::zero());
  // For terms a, b, c and base y the accumulator goes from 0 to a, then a*y + b, then a*y^2 + b*y
  // + c.
  for (const PolyExpr& c : e.children()) {
    const std::vector<Fp> v = evaluate_node_chunk(c, cx);
    const std::size_t m = std::min(acc.size(), v.size());
    for (std::size_t i = 0; i < m; ++i) acc[i] = acc[i] * e.scalar() + v[i];
  }
  return acc;
}

}  // namespace

// Aims at no more than four chunks per thread, rounding the size up. For length 100 and 8 threads,
// parts is 32, chunk_size is 131 / 32 = 4 and the count is 25. The zero checks guard the divisions
// below, as a zero length would give a zero chunk_size.
ChunkPlan chunk_plan(std::size_t length) {
  const std::size_t threads = current_num_threads();
  if (length == 0 || threads == 0) platform::panic("chunk size must be non-zero");
  const std::size_t parts = 4 * threads;
  const std::size_t chunk_size = (length + parts - 1) / parts;
  return {chunk_size, (length + chunk_size - 1) / chunk_size};
}

template <class B>
Polynomial<Fp, B> evaluate_graph(const PolyEvaluator<B>& ctx, const PolyExpr& e, const EvaluationDomain& domain) {
  constexpr bool extended = std::is_same_v<B, ExtendedLagrangeCoeff>;
  // Must come before front(), which is undefined on an empty vector. Even an expression without
  // leaves therefore needs a registered polynomial, since the chunk size is derived from it.
  if (ctx.polys.empty())
    platform::panic(std::string("index out of bounds: the len is 0 but the index is 0 (") + kModule + ")");
  const std::size_t L = ctx.polys.front().values.size();
  const std::size_t chunk_size = chunk_plan(L).chunk_size;
  const std::size_t out_len = extended ? domain.extended_len() : static_cast<std::size_t>(domain.n());
  // One row step in the small domain spans several positions in the extended one: with k = 3 and
  // extended_k = 5 a rotation by one moves 4 positions.
  const std::size_t rot_step = extended ? std::size_t{1} << (domain.extended_k() - domain.k()) : 1;
  const Fp point_step = extended ? domain.extended_omega() : domain.omega();
  Polynomial<Fp, B> out{std::vector<Fp>(out_len, Fp::zero())};
  // Counted from out_len and not taken from chunk_plan, whose count describes the length of the
  // first registry entry.
  const std::size_t count = (out_len + chunk_size - 1) / chunk_size;
  pool_scope(count, [&](std::size_t q) {
    const std::size_t start = q * chunk_size;
    // The last chunk is shorter when chunk_size does not divide out_len: 10 rows in chunks of 4
    // give lengths 4, 4 and 2.
    const std::size_t len = std::min(chunk_size, out_len - start);
    const ChunkContext<B> cx{domain, ctx.polys, L, chunk_size, q, len, rot_step, point_step};
    const std::vector<Fp> v = evaluate_node_chunk(e, cx);
    if (v.size() != len)
      platform::panic("source slice length (" + std::to_string(v.size()) +
                      ") does not match destination slice length (" + std::to_string(len) + ") (" + kModule + ")");
    // The chunks cover disjoint ranges of a vector that is already full size, so the tasks can
    // write without a lock.
    std::copy(v.begin(), v.end(), out.values.begin() + static_cast<std::ptrdiff_t>(start));
  });
  return out;
}

// The template body lives in this source file, so other translation units link against these two
// instantiations.
template Polynomial<Fp, LagrangeCoeff> evaluate_graph(const PolyEvaluator<LagrangeCoeff>&, const PolyExpr&,
                                                      const EvaluationDomain&);
template Polynomial<Fp, ExtendedLagrangeCoeff> evaluate_graph(const PolyEvaluator<ExtendedLagrangeCoeff>&,
                                                              const PolyExpr&,
                                                              const EvaluationDomain&);

}  // namespace vird2_proofs
