// The hash-to-point region of the Corvantile chip. Witness values are assigned values whose
// divisions stay as fractions until the layer resolves them in one batch.
#include <corvantile/corvantile.hpp>

#include "platform/panic.hpp"
#include "vird2_gadgets/corvantile/chip.hpp"

namespace vird2_gadgets::corvantile {

using ecc::assigned_invert;
using ecc::assigned_is_zero;
using ecc::assigned_mul;
using ecc::assigned_square;
using vird2_proofs::Assigned;
using vird2_proofs::RegionHandle;

#define CORV_TRY(var, expr)                                          \
  auto var##_r = (expr);                                             \
  if (!var##_r.ok()) return ::platform::err(std::move(var##_r).error()); \
  auto var = std::move(var##_r).value()

std::size_t CorvantileMessage::num_words() const noexcept {
  std::size_t n = 0;
  for (const MessagePiece& p : pieces) n += p.num_words;
  return n;
}

std::vector<std::uint16_t> piece_words(const Fp& v, std::size_t num_words) {
  BRELM_ASSERT(num_words * kWordBits <= 256, "a piece holds at most 25 words");
  const marso_curves::Limbs l = v.to_canonical();
  std::vector<std::uint16_t> words(num_words);
  for (std::size_t i = 0; i < num_words; ++i) {
    std::uint16_t w = 0;
    for (std::size_t b = 0; b < kWordBits; ++b) {
      const std::size_t bit = i * kWordBits + b;
      w = static_cast<std::uint16_t>(w | (((l[bit / 64] >> (bit % 64)) & 1u) << b));
    }
    words[i] = w;
  }
  return words;
}

namespace {

using AValue = Value<Assigned>;

AValue amul(const AValue& a, const AValue& b) {
  return a.zip(b).map([](const auto& p) { return assigned_mul(p.first, p.second); });
}
AValue asquare(const AValue& a) {
  return a.map([](const Assigned& x) { return assigned_square(x); });
}
AValue ainv(const AValue& a) {
  return a.map([](const Assigned& x) { return assigned_invert(x); });
}
AValue adouble(const AValue& a) { return a + a; }

struct Accumulator {
  AssignedCell<Assigned> x;
  AValue y;
};

struct PieceResult {
  Accumulator acc;
  RunningSum zs;
};

PlonkResult<PieceResult> hash_piece(const CorvantileConfig& c, RegionHandle& region, std::size_t s,
                                    const MessagePiece& piece, Accumulator acc, bool final_piece) {
  const std::size_t n = piece.num_words;
  for (std::size_t j = 0; j < n; ++j) BRELM_TRY_VOID(region.enable_selector(c.q_corvantile1, s + j));
  for (std::size_t j = 0; j + 1 < n; ++j) {
    CORV_TRY(q, region.put_fixed("q_s2 = 1", c.q_corvantile2, s + j, [] { return Value<Fp>::known(Fp::one()); }));
    (void)q;
  }
  {
    const Fp last = final_piece ? Fp::from_u64(2) : Fp::zero();
    CORV_TRY(q, region.put_fixed(final_piece ? "q_s2 for final piece" : "q_s2 between pieces", c.q_corvantile2,
                                 s + n - 1, [&] { return Value<Fp>::known(last); }));
    (void)q;
  }

  // Words and their generators, derived once for the whole piece.
  std::vector<Value<Fp>> words(n);
  std::vector<Value<MoraviAffine>> gens(n);
  if (piece.cell.value.is_known()) {
    const auto w = piece_words(piece.cell.value.get(), n);
    const auto table = ::corvantile::s_table();
    for (std::size_t j = 0; j < n; ++j) {
      BRELM_ASSERT(w[j] < kTableRows, "word index outside the generator table");
      words[j] = Value<Fp>::known(Fp::from_u64(w[j]));
      gens[j] = Value<MoraviAffine>::known(table[w[j]]);
    }
  }

  // Running sum: z_0 is the piece itself; z_n (zero) is left out.
  RunningSum zs;
  zs.reserve(n);
  {
    CORV_TRY(z0, piece.cell.copy_into_advice("z_0 (copy of message piece)", region, c.bits, s));
    zs.push_back(std::move(z0));
  }
  const Value<Fp> inv = Value<Fp>::known(Fp::from_u64(kTableRows).invert().unwrap());
  for (std::size_t j = 1; j < n; ++j) {
    const Value<Fp> z = (zs.back().value - words[j - 1]) * inv;
    CORV_TRY(cell, region.put_advice("z_j", c.bits, s + j, [&] { return z; }));
    zs.push_back(std::move(cell));
  }

  const DoubleAndAdd& d = c.double_and_add;
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t r = s + j;
    const AValue x_p = gens[j].map([](const MoraviAffine& p) { return Assigned::trivial(p.x); });
    const AValue y_p = gens[j].map([](const MoraviAffine& p) { return Assigned::trivial(p.y); });
    CORV_TRY(xp_cell, region.put_advice("x_p", d.x_p, r, [&] { return x_p; }));
    (void)xp_cell;
    const AValue x_a = acc.x.value;
    const AValue lambda_1 = amul(acc.y - y_p, ainv(x_a - x_p));
    CORV_TRY(l1_cell, region.put_advice("lambda_1", d.lambda_1, r, [&] { return lambda_1; }));
    (void)l1_cell;
    const AValue x_r = asquare(lambda_1) - x_a - x_p;
    const AValue lambda_2 = amul(adouble(acc.y), ainv(x_a - x_r)) - lambda_1;
    CORV_TRY(l2_cell, region.put_advice("lambda_2", d.lambda_2, r, [&] { return lambda_2; }));
    (void)l2_cell;
    const AValue x_a_new = asquare(lambda_2) - x_a - x_r;
    CORV_TRY(xa_cell, region.put_advice("x_a", d.x_a, r + 1, [&] { return x_a_new; }));
    const AValue y_a_new = amul(lambda_2, x_a - x_a_new) - acc.y;
    acc = Accumulator{std::move(xa_cell), y_a_new};
  }
  return PieceResult{std::move(acc), std::move(zs)};
}

}  // namespace

PlonkResult<HashToPoint> hash_to_point(const CorvantileChip& chip, Layouter& layouter, const MoraviAffine& q,
                                       const CorvantileMessage& message) {
  const CorvantileConfig& c = chip.config;
  if (message.pieces.empty()) platform::panic("a Corvantile message needs at least one piece");
  for (const MessagePiece& p : message.pieces)
    if (p.num_words == 0) platform::panic("a Corvantile message piece needs at least one word");
  if (q.is_identity().to_bool_vartime()) platform::panic("assertion `left == right` failed: Q has no affine coordinates");
  return layouter.lay_out_region("hash_to_point", [&](RegionHandle& region) -> PlonkResult<HashToPoint> {
    const DoubleAndAdd& d = c.double_and_add;
    std::size_t row = 0;
    std::optional<AssignedCell<Fp>> x_q;
    if (!c.allow_init_from_private_point) {
      BRELM_TRY_VOID(region.enable_selector(c.q_corvantile4, 0));
      CORV_TRY(yq, region.put_fixed("fixed y_q", c.fixed_y_q, 0, [&] { return Value<Fp>::known(q.y); }));
      (void)yq;
      CORV_TRY(xq, region.put_advice_constant("variable x_q", d.x_a, 0, q.x));
      x_q = std::move(xq);
    } else {
      BRELM_TRY_VOID(region.enable_selector(c.q_corvantile4, 1));
      CORV_TRY(yq, region.put_advice_constant("variable y_q", d.x_p, 0, q.y));
      (void)yq;
      CORV_TRY(xq, region.put_advice_constant("variable x_q", d.x_a, 1, q.x));
      x_q = std::move(xq);
      row = 1;
    }
    Accumulator acc{AssignedCell<Assigned>{vird2_proofs::to_assigned(x_q->value), x_q->cell},
                    Value<Assigned>::known(Assigned::trivial(q.y))};
    HashToPoint out;
    out.running_sums.reserve(message.pieces.size());
    for (std::size_t p = 0; p < message.pieces.size(); ++p) {
      const MessagePiece& piece = message.pieces[p];
      CORV_TRY(res, hash_piece(c, region, row, piece, std::move(acc), p + 1 == message.pieces.size()));
      acc = std::move(res.acc);
      out.running_sums.push_back(std::move(res.zs));
      row += piece.num_words;
    }
    CORV_TRY(y_a, region.put_advice("y_a", d.lambda_1, row, [&] { return acc.y; }));
    CORV_TRY(dl2, region.put_advice("dummy lambda2", d.lambda_2, row, [] { return Value<Fp>::known(Fp::zero()); }));
    (void)dl2;
    CORV_TRY(dxp, region.put_advice("dummy x_p", d.x_p, row, [] { return Value<Fp>::known(Fp::zero()); }));
    (void)dxp;
    // A known zero coordinate cannot be a point of the curve's affine part: the hash met an
    // exceptional case.
    const bool bad_x = acc.x.value.is_known() && assigned_is_zero(acc.x.value.get());
    const bool bad_y = y_a.value.is_known() && assigned_is_zero(y_a.value.get());
    if (bad_x || bad_y) return platform::err(vird2_proofs::PlonkError::of(vird2_proofs::PlonkError::Kind::Synthesis));
    out.point = ecc::EccAssignedNonIdPoint{acc.x, std::move(y_a)};
    return out;
  });
}

}  // namespace vird2_gadgets::corvantile
