// The hash-to-point region of the Corvantile chip. Witness values are assigned values whose
// divisions stay as fractions until the layer resolves them in one batch.
#include <corvantile/corvantile.hpp>

#include <array>
#include <span>
#include <string>

#include "platform/panic.hpp"
#include "vird2_gadgets/corvantile/chip.hpp"

namespace vird2_gadgets::corvantile {

using ecc::assigned_invert;
using ecc::assigned_is_zero;
using ecc::assigned_mul;
using ecc::assigned_square;
using vird2_proofs::Assigned;
using vird2_proofs::RegionHandle;


// This is also the number of rows the words occupy in the region, since each word takes one row.
std::size_t CorvantileMessage::num_words() const noexcept {
  std::size_t n = 0;
  for (const MessagePiece& p : pieces) n += p.num_words;
  return n;
}

// The first bit is the least significant: with only entries 0 and 3 set the word is 1 + 8 = 9.
std::uint16_t bits_to_word(const std::array<bool, kWordBits>& bits) noexcept {
  std::uint16_t w = 0;
  for (std::size_t b = 0; b < kWordBits; ++b) w = static_cast<std::uint16_t>(w | (static_cast<unsigned>(bits[b]) << b));
  return w;
}

// Splits the canonical integer into ten-bit words, lowest first, ignoring bits above num_words *
// 10. For 1025 and two words the result is 1, 1.
std::vector<std::uint16_t> piece_words(const Fp& v, std::size_t num_words) {
  // Without this bound the loop would read past the 256 bits of the four limbs; 26 words would
  // need 260.
  BRELM_ASSERT(num_words * kWordBits <= 256, "a piece holds at most 25 words");
  const marso_curves::Limbs l = v.to_canonical();
  std::vector<std::uint16_t> words(num_words);
  for (std::size_t i = 0; i < num_words; ++i) {
    std::array<bool, kWordBits> chunk{};
    for (std::size_t b = 0; b < kWordBits; ++b) {
      const std::size_t bit = i * kWordBits + b;
      // Bits are picked one at a time because a word can straddle two limbs: word 6 covers bits 60
      // to 69.
      chunk[b] = ((l[bit / 64] >> (bit % 64)) & 1u) != 0;
    }
    words[i] = bits_to_word(chunk);
  }
  return words;
}

// Returns one table point per word, in order. Words from piece_words have ten bits and stay in
// range, so the panic can only meet words from another source.
std::vector<MoraviAffine> generator_of_word(std::span<const std::uint16_t> words) {
  const auto table = ::corvantile::s_table();
  std::vector<MoraviAffine> out;
  out.reserve(words.size());
  for (std::uint16_t w : words) {
    if (w >= kTableRows)
      platform::panic("index out of bounds: the len is 1024 but the index is " + std::to_string(w));
    out.push_back(table[w]);
  }
  return out;
}

// Fails only on a coordinate that is known to be zero. Unknown values pass, so a run without
// witnesses still lays out the region.
PlonkStatus check_final_point(const Value<Assigned>& x, const Value<Assigned>& y) {
  const bool bad_x = x.is_known() && assigned_is_zero(x.get());
  const bool bad_y = y.is_known() && assigned_is_zero(y.get());
  if (bad_x || bad_y) return platform::err(vird2_proofs::PlonkError::of(vird2_proofs::PlonkError::Kind::Synthesis));
  return {};
}

namespace {

using AValue = Value<Assigned>;

// The result is unknown as soon as either factor is, so the formulas below need no separate case
// for missing witnesses.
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

// The witness of one word row.
struct WordWitness {
  AValue x_p, lambda_1, lambda_2, x_a_next;
};

// Every witness value of the hash, computed once before the region opens: a planner may run the
// region body twice, and the body then only assigns.
struct HashWitness {
  std::vector<std::vector<Value<Fp>>> zs;  // per piece, z_1 .. z_(n-1)
  std::vector<WordWitness> words;           // every word of the message, in order
  AValue y_final;
};

// The inverse is computed on first use and kept, so each running-sum step costs a multiplication
// and no inversion.
const Fp& inv_two_pow_10() {
  static const Fp v = Fp::from_u64(kTableRows).invert().unwrap();
  return v;
}

// Follows the accumulator (x_a, y_a) from Q through all words of all pieces without resetting it
// between pieces. Only the running sums start afresh for each piece. The words of all pieces land
// in one flat list, which hash_to_point later walks by offset.
HashWitness compute_witness(const MoraviAffine& q, const CorvantileMessage& message) {
  HashWitness w;
  w.zs.resize(message.pieces.size());
  w.words.reserve(message.num_words());
  AValue x_a = Value<Assigned>::known(Assigned::trivial(q.x));
  AValue y_a = Value<Assigned>::known(Assigned::trivial(q.y));
  const Value<Fp> inv = Value<Fp>::known(inv_two_pow_10());
  for (std::size_t p = 0; p < message.pieces.size(); ++p) {
    const MessagePiece& piece = message.pieces[p];
    const std::size_t n = piece.num_words;
    // Words and their generators, derived once for the whole piece.
    std::vector<Value<Fp>> words(n);
    std::vector<Value<MoraviAffine>> gens(n);
    // An unknown piece leaves words and gens unset, but the loops below still add one entry per
    // word, so the region keeps the same shape.
    if (piece.cell.value.is_known()) {
      const auto ws = piece_words(piece.cell.value.get(), n);
      const auto gs = generator_of_word(ws);
      for (std::size_t j = 0; j < n; ++j) {
        words[j] = Value<Fp>::known(Fp::from_u64(ws[j]));
        gens[j] = Value<MoraviAffine>::known(gs[j]);
      }
    }
    // Running sum: z_0 is the piece itself; z_n (zero) is left out.
    Value<Fp> z = piece.cell.value;
    w.zs[p].reserve(n > 0 ? n - 1 : 0);
    for (std::size_t j = 1; j < n; ++j) {
      // Removing the low word makes the rest divisible by 1024, so the field inverse gives the
      // exact quotient. A three-word piece 5 + 7 * 2^10 + 2 * 2^20 yields z_1 = 7 + 2 * 1024 =
      // 2055 and z_2 = 2.
      z = (z - words[j - 1]) * inv;
      w.zs[p].push_back(z);
    }
    for (std::size_t j = 0; j < n; ++j) {
      WordWitness ww;
      ww.x_p = gens[j].map([](const MoraviAffine& g) { return Assigned::trivial(g.x); });
      const AValue y_p = gens[j].map([](const MoraviAffine& g) { return Assigned::trivial(g.y); });
      // Slope of the line through A and P, giving x_r of R = A + P. lambda_2 is the slope through
      // A and R, obtained from 2 * y_a / (x_a - x_r) - lambda_1 so that R's y is never computed.
      // These are the relations the Corvantile gate enforces.
      ww.lambda_1 = amul(y_a - y_p, ainv(x_a - ww.x_p));
      const AValue x_r = asquare(ww.lambda_1) - x_a - ww.x_p;
      ww.lambda_2 = amul(adouble(y_a), ainv(x_a - x_r)) - ww.lambda_1;
      ww.x_a_next = asquare(ww.lambda_2) - x_a - x_r;
      // y_a must be updated before x_a, because the formula needs the old x_a as well as the new
      // one.
      y_a = amul(ww.lambda_2, x_a - ww.x_a_next) - y_a;
      x_a = ww.x_a_next;
      w.words.push_back(std::move(ww));
    }
  }
  w.y_final = y_a;
  return w;
}

// x_a is the accumulator cell on the row after the piece, handed on to the next piece; zs holds
// z_0 to z_(n-1), so an index into it is the number of words removed.
struct PieceResult {
  AssignedCell<Assigned> x_a;
  RunningSum zs;
};

// Assigns one piece on rows s to s + n - 1, plus x_a on row s + n. The words pointer must already
// point at this piece's first entry, and n must be at least one, or s + n - 1 would name a row
// before the piece.
PlonkResult<PieceResult> hash_piece(const CorvantileConfig& c, RegionHandle& region, std::size_t s,
                                    const MessagePiece& piece, const std::vector<Value<Fp>>& zs_values,
                                    const WordWitness* words, AssignedCell<Assigned> x_a, bool final_piece) {
  const std::size_t n = piece.num_words;
  for (std::size_t j = 0; j < n; ++j) BRELM_TRY_VOID(region.enable_selector(c.q_corvantile1, s + j));
  for (std::size_t j = 0; j + 1 < n; ++j) {
    BRELM_TRY(q, region.put_fixed("q_s2 = 1", c.q_corvantile2, s + j, [] { return Value<Fp>::known(Fp::one()); }));
    (void)q;
  }
  {
    // The 2 makes the y check take the final y from the next row. The 0 ends the running sum while
    // the accumulator carries on into the next piece.
    const Fp last = final_piece ? Fp::from_u64(2) : Fp::zero();
    BRELM_TRY(q, region.put_fixed(final_piece ? "q_s2 for final piece" : "q_s2 between pieces", c.q_corvantile2,
                                 s + n - 1, [&] { return Value<Fp>::known(last); }));
    (void)q;
  }
  RunningSum zs;
  zs.reserve(n);
  {
    // z_0 is copied from the piece's own cell, which binds the hashed words to the value the
    // caller holds.
    BRELM_TRY(z0, piece.cell.copy_into_advice("z_0 (copy of message piece)", region, c.bits, s));
    zs.push_back(std::move(z0));
  }
  for (std::size_t j = 1; j < n; ++j) {
    const Value<Fp>& z = zs_values[j - 1];
    BRELM_TRY(cell, region.put_advice([j] { return "z_" + std::to_string(j); }, c.bits, s + j, [&] { return z; }));
    zs.push_back(std::move(cell));
  }
  const DoubleAndAdd& d = c.double_and_add;
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t r = s + j;
    const WordWitness& ww = words[j];
    BRELM_TRY(xp_cell, region.put_advice("x_p", d.x_p, r, [&] { return ww.x_p; }));
    (void)xp_cell;
    BRELM_TRY(l1_cell, region.put_advice("lambda_1", d.lambda_1, r, [&] { return ww.lambda_1; }));
    (void)l1_cell;
    BRELM_TRY(l2_cell, region.put_advice("lambda_2", d.lambda_2, r, [&] { return ww.lambda_2; }));
    (void)l2_cell;
    // Written one row down, since x_a on row r was already set by the previous word or by the
    // starting point.
    BRELM_TRY(xa_cell, region.put_advice("x_a", d.x_a, r + 1, [&] { return ww.x_a_next; }));
    x_a = std::move(xa_cell);
  }
  return PieceResult{std::move(x_a), std::move(zs)};
}

}  // namespace

// Returns the final point with the running sums of each piece, which callers use to constrain
// parts of a piece. Empty messages, empty pieces and an identity Q are caller errors and stop the
// program; an exceptional case met while hashing comes back as an error instead.
PlonkResult<HashToPoint> hash_to_point(const CorvantileChip& chip, Layouter& layouter, const MoraviAffine& q,
                                       const CorvantileMessage& message) {
  const CorvantileConfig& c = chip.config;
  if (message.pieces.empty()) platform::panic("a Corvantile message needs at least one piece");
  for (const MessagePiece& p : message.pieces)
    if (p.num_words == 0) platform::panic("a Corvantile message piece needs at least one word");
  if (q.is_identity().to_bool_vartime()) platform::panic("assertion `left == right` failed: Q has no affine coordinates");
  const HashWitness witness = compute_witness(q, message);
  return layouter.lay_out_region("hash_to_point", [&](RegionHandle& region) -> PlonkResult<HashToPoint> {
    const DoubleAndAdd& d = c.double_and_add;
    std::size_t row = 0;
    std::optional<AssignedCell<Fp>> x_q;
    // With a fixed start, y_q, x_q and the first word share row 0. Otherwise y_q needs the x_p
    // cell of row 0, which the first word would also use, so x_q and the words move down to row 1.
    // Both branches bind x_q to a constant.
    if (!c.allow_init_from_private_point) {
      BRELM_TRY_VOID(region.enable_selector(c.q_corvantile4, 0));
      BRELM_TRY(yq, region.put_fixed("fixed y_q", c.fixed_y_q, 0, [&] { return Value<Fp>::known(q.y); }));
      (void)yq;
      BRELM_TRY(xq, region.put_advice_constant("variable x_q", d.x_a, 0, q.x));
      x_q = std::move(xq);
    } else {
      BRELM_TRY_VOID(region.enable_selector(c.q_corvantile4, 1));
      BRELM_TRY(yq, region.put_advice_constant("variable y_q", d.x_p, 0, q.y));
      (void)yq;
      BRELM_TRY(xq, region.put_advice_constant("variable x_q", d.x_a, 1, q.x));
      x_q = std::move(xq);
      row = 1;
    }
    // Same cell under another value type, so that the first piece can take it like any later
    // accumulator.
    AssignedCell<Assigned> x_a{vird2_proofs::to_assigned(x_q->value), x_q->cell};
    HashToPoint out;
    out.running_sums.reserve(message.pieces.size());
    std::size_t word = 0;
    for (std::size_t p = 0; p < message.pieces.size(); ++p) {
      const MessagePiece& piece = message.pieces[p];
      // row and word advance together but differ by one when the start takes its own row, so both
      // are kept. With pieces of 25, 1, 24 and 1 words from row 0, they begin at rows 0, 25, 26
      // and 50, and the closing row is 51.
      BRELM_TRY(res, hash_piece(c, region, row, piece, witness.zs[p], witness.words.data() + word, std::move(x_a),
                               p + 1 == message.pieces.size()));
      x_a = std::move(res.x_a);
      out.running_sums.push_back(std::move(res.zs));
      row += piece.num_words;
      word += piece.num_words;
    }
    // The closing row has no word, so its lambda_1 cell is free to hold y, where the y check
    // expects it because q_s2 is 2 on the row above.
    BRELM_TRY(y_a, region.put_advice("y_a", d.lambda_1, row, [&] { return witness.y_final; }));
    // The gate on the last word row also queries lambda_2 and x_p here. Their term is multiplied
    // by zero, so the value does not matter, but the cells are given a defined one.
    BRELM_TRY(dl2, region.put_advice("dummy lambda2", d.lambda_2, row, [] { return Value<Fp>::known(Fp::zero()); }));
    (void)dl2;
    BRELM_TRY(dxp, region.put_advice("dummy x_p", d.x_p, row, [] { return Value<Fp>::known(Fp::zero()); }));
    (void)dxp;
    // A known zero coordinate cannot be a point of the curve's affine part: the hash met an
    // exceptional case.
    BRELM_TRY_VOID(check_final_point(x_a.value, y_a.value));
    out.point = ecc::EccAssignedNonIdPoint{x_a, std::move(y_a)};
    return out;
  });
}

}  // namespace vird2_gadgets::corvantile
