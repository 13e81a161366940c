#include "vird2_proofs/polyexpr.hpp"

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

struct ChunkEval {
  const PolyEvaluator<ExtendedLagrangeCoeff>& ctx;
  const EvaluationDomain& domain;
  std::size_t rot_scale;
  std::uint64_t start;
  std::size_t len;

  std::vector<Fp> eval(const PolyExpr& e) const {
    using K = PolyExpr::Kind;
    switch (e.kind()) {
      case K::Constant:
        return std::vector<Fp>(len, e.scalar());
      case K::Linear: {
        // Extended point i is zeta * omega_ext^i.
        std::vector<Fp> out(len);
        Fp x = e.scalar() * domain.coset_gen() * domain.extended_omega().pow_u64_vartime(start);
        for (std::size_t i = 0; i < len; ++i) {
          out[i] = x;
          x *= domain.extended_omega();
        }
        return out;
      }
      case K::Leaf: {
        const auto& values = ctx.polys.at(e.leaf_value().index).values;
        const std::size_t L = values.size();
        const std::int64_t shift = static_cast<std::int64_t>(rot_scale) * e.leaf_value().rotation;
        const std::size_t off = static_cast<std::size_t>(((shift % static_cast<std::int64_t>(L)) +
                                                          static_cast<std::int64_t>(L)) %
                                                         static_cast<std::int64_t>(L));
        std::vector<Fp> out(len);
        for (std::size_t i = 0; i < len; ++i) out[i] = values[(start + i + off) % L];
        return out;
      }
      case K::Sum: {
        std::vector<Fp> a = eval(e.left());
        const std::vector<Fp> b = eval(e.right());
        for (std::size_t i = 0; i < len; ++i) a[i] += b[i];
        return a;
      }
      case K::Product: {
        std::vector<Fp> a = eval(e.left());
        const std::vector<Fp> b = eval(e.right());
        for (std::size_t i = 0; i < len; ++i) a[i] *= b[i];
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
      for (std::size_t i = 0; i < len; ++i) acc[i] = acc[i] * e.scalar() + v[i];
    }
    return acc;
  }
};

}  // namespace

Polynomial<Fp, ExtendedLagrangeCoeff> evaluate_graph(const PolyExpr& e,
                                                        const PolyEvaluator<ExtendedLagrangeCoeff>& ctx,
                                                        const EvaluationDomain& domain) {
  Polynomial<Fp, ExtendedLagrangeCoeff> out = domain.zero_extended_form();
  const std::size_t rot_scale = std::size_t{1} << (domain.extended_k() - domain.k());
  for (const auto& p : ctx.polys) assert_eq(p.values.size(), out.values.size(), "vird2_proofs/src/plonk/prover");
  parallel_chunk_apply(out.values, [&](std::span<Fp> chunk, std::uint64_t start) {
    const ChunkEval ev{ctx, domain, rot_scale, start, chunk.size()};
    const std::vector<Fp> v = ev.eval(e);
    std::copy(v.begin(), v.end(), chunk.begin());
  });
  return out;
}

}  // namespace vird2_proofs
