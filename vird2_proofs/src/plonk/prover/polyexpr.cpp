#include "vird2_proofs/polyexpr.hpp"

#include <string>
#include <type_traits>

namespace vird2_proofs {

PolyExpr PolyExpr::leaf(PolyHandle l) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::Leaf;
  n->leaf = l;
  return PolyExpr(std::move(n));
}
PolyExpr PolyExpr::constant(const Fp& c) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::Constant;
  n->scalar = c;
  return PolyExpr(std::move(n));
}
PolyExpr PolyExpr::linear(const Fp& c) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::Linear;
  n->scalar = c;
  return PolyExpr(std::move(n));
}
PolyExpr PolyExpr::sum(PolyExpr a, PolyExpr b) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::Sum;
  n->children = {std::move(a), std::move(b)};
  return PolyExpr(std::move(n));
}
PolyExpr PolyExpr::product(PolyExpr a, PolyExpr b) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::Product;
  n->children = {std::move(a), std::move(b)};
  return PolyExpr(std::move(n));
}
PolyExpr PolyExpr::scaled(PolyExpr a, const Fp& f) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::Scaled;
  n->scalar = f;
  n->children = {std::move(a)};
  return PolyExpr(std::move(n));
}
PolyExpr PolyExpr::diff(PolyExpr a, PolyExpr b) {
  return sum(std::move(a), scaled(std::move(b), marso_curves::fp_consts::kMinusOne));
}
PolyExpr PolyExpr::power_sum(std::vector<PolyExpr> terms, const Fp& base) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::PowerSum;
  n->scalar = base;
  n->children = std::move(terms);
  return PolyExpr(std::move(n));
}

namespace {

constexpr const char* kModule = "vird2_proofs/src/plonk/prover";

// One chunk of rows [start, start + len) of the registry's basis; chunk_index * chunk_size = start.
template <class B>
struct ChunkEval {
  const PolyEvaluator<B>& ctx;
  std::size_t rot_step;  // positions per row rotation
  Fp point_step;         // generator of the basis' points
  std::uint64_t start;
  std::size_t chunk_size, chunk_index, len;
  const EvaluationDomain& domain;

  std::vector<Fp> eval(const PolyExpr& e) const {
    using K = PolyExpr::Kind;
    switch (e.kind()) {
      case K::Constant:
        return std::vector<Fp>(len, e.scalar());
      case K::Linear: {
        std::vector<Fp> out(len);
        Fp x = e.scalar();
        if constexpr (std::is_same_v<B, ExtendedLagrangeCoeff>) x *= domain.coset_gen();
        x *= point_step.pow_u64_vartime(start);
        for (std::size_t i = 0; i < len; ++i) {
          out[i] = x;
          x *= point_step;
        }
        return out;
      }
      case K::Leaf: {
        const PolyHandle& h = e.leaf_value();
        if (h.index >= ctx.polys.size())
          platform::panic("index out of bounds: the len is " + std::to_string(ctx.polys.size()) +
                          " but the index is " + std::to_string(h.index) + " (" + kModule + ")");
        const std::int64_t r = h.rotation;
        const std::size_t amount = rot_step * static_cast<std::size_t>(r < 0 ? -r : r);
        return rotated_chunk(ctx.polys[h.index].values, r < 0, amount, chunk_size, chunk_index);
      }
      case K::Sum: {
        std::vector<Fp> a = eval(e.left());
        const std::vector<Fp> b = eval(e.right());
        const std::size_t m = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < m; ++i) a[i] += b[i];
        return a;
      }
      case K::Product: {
        std::vector<Fp> a = eval(e.left());
        const std::vector<Fp> b = eval(e.right());
        const std::size_t m = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < m; ++i) a[i] *= b[i];
        return a;
      }
      case K::Scaled: {
        std::vector<Fp> a = eval(e.left());
        for (Fp& v : a) v *= e.scalar();
        return a;
      }
      case K::PowerSum:
        break;
    }
    std::vector<Fp> acc(len, Fp::zero());
    for (const PolyExpr& c : e.children()) {
      const std::vector<Fp> v = eval(c);
      const std::size_t m = std::min(acc.size(), v.size());
      for (std::size_t i = 0; i < m; ++i) acc[i] = acc[i] * e.scalar() + v[i];
    }
    return acc;
  }
};

}  // namespace

template <class B>
Polynomial<Fp, B> evaluate_graph(const PolyExpr& e, const PolyEvaluator<B>& ctx, const EvaluationDomain& domain) {
  constexpr bool extended = std::is_same_v<B, ExtendedLagrangeCoeff>;
  if (ctx.polys.empty())
    platform::panic(std::string("index out of bounds: the len is 0 but the index is 0 (") + kModule + ")");
  const std::size_t L = ctx.polys.front().values.size();
  const std::size_t threads = current_num_threads();
  if (L == 0 || threads == 0) platform::panic("chunk size must be non-zero");
  // Four chunks per worker thread, the chunk size rounded up.
  const std::size_t parts = 4 * threads;
  const std::size_t chunk_size = (L + parts - 1) / parts;
  const std::size_t out_len = extended ? domain.extended_len() : static_cast<std::size_t>(domain.n());
  const std::size_t rot_step = extended ? std::size_t{1} << (domain.extended_k() - domain.k()) : 1;
  const Fp point_step = extended ? domain.extended_omega() : domain.omega();
  Polynomial<Fp, B> out{std::vector<Fp>(out_len, Fp::zero())};
  const std::size_t count = (out_len + chunk_size - 1) / chunk_size;
  pool_scope(count, [&](std::size_t q) {
    const std::size_t start = q * chunk_size;
    const std::size_t len = std::min(chunk_size, out_len - start);
    const ChunkEval<B> ev{ctx, rot_step, point_step, start, chunk_size, q, len, domain};
    const std::vector<Fp> v = ev.eval(e);
    if (v.size() != len)
      platform::panic("source slice length (" + std::to_string(v.size()) +
                      ") does not match destination slice length (" + std::to_string(len) + ") (" + kModule + ")");
    std::copy(v.begin(), v.end(), out.values.begin() + static_cast<std::ptrdiff_t>(start));
  });
  return out;
}

template Polynomial<Fp, LagrangeCoeff> evaluate_graph(const PolyExpr&, const PolyEvaluator<LagrangeCoeff>&,
                                                      const EvaluationDomain&);
template Polynomial<Fp, ExtendedLagrangeCoeff> evaluate_graph(const PolyExpr&,
                                                              const PolyEvaluator<ExtendedLagrangeCoeff>&,
                                                              const EvaluationDomain&);

}  // namespace vird2_proofs
