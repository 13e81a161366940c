// Many messages of one length under one table domain: below 11 messages each is walked alone in
// XYZZ coordinates with one inversion for the batch at the end; from 11 on they advance together
// as affine points with one shared inversion per word position.
#include "corvantile/tables.hpp"

#include <algorithm>

#include "platform/panic.hpp"

namespace corvantile {
namespace {

constexpr std::size_t kLockstepFrom = 11;

struct AffineAccumulator {
  bool present;
  Fp x, y;
};

struct PendingAddition {
  bool active;
  Fp tx, ty, d, prefix;
};

struct XyzzAccumulator {
  bool present;
  Fp x, y, zz, zzz;
};

inline bool eq(const Fp& a, const Fp& b) noexcept { return a.ct_eq(b).to_bool_vartime(); }

Fp invert_or_panic(const Fp& v, const char* what) {
  auto inv = v.invert_vartime();
  if (!inv) ::platform::panic(what);
  return *inv;
}

struct Batch {
  const CorvantileTables& t;
  std::span<const std::uint16_t> words;
  std::size_t a;
  std::size_t count;
  const std::vector<Coords>* first_word;
  MoraviAffine w;

  std::uint16_t word(std::size_t msg, std::size_t pos) const { return words[msg * a + pos]; }
  bool covered(std::size_t msg) const { return first_word && word(msg, 0) < first_word->size(); }
};

// One word position for every present message (or, for the position-0 catch-up, only for those
// whose first word the first-word table does not cover).
void lockstep_step(const Batch& b, std::size_t i, bool only_uncovered, std::vector<AffineAccumulator>& acc,
                   std::vector<PendingAddition>& pend) {
  const std::size_t summand_row = b.a - 1 - i;
  const std::size_t check_row = b.a - i;
  Fp prod = Fp::one();
  for (std::size_t j = 0; j < b.count; ++j) {
    PendingAddition& p = pend[j];
    p.active = false;
    AffineAccumulator& B = acc[j];
    if (!B.present || (only_uncovered && b.covered(j))) continue;
    const std::uint16_t m = b.word(j, i);
    const Coords& T = b.t.weighted_s.at(summand_row, m);
    const Coords& C = b.t.weighted_s.at(check_row, m);
    Fp d;
    if (eq(B.x, C.x)) {
      B.present = false;
      continue;
    }
    if (eq(B.x, T.x)) {
      if (!eq(B.y, T.y)) {
        B.present = false;
        continue;
      }
      d = B.y.dbl();
    } else {
      d = T.x - B.x;
    }
    p = {true, T.x, T.y, d, prod};
    prod *= d;
  }
  Fp inv = invert_or_panic(prod, "product of nonzero denominators");
  const Fp three = Fp::from_u64(3);
  for (std::size_t j = b.count; j-- > 0;) {
    const PendingAddition& p = pend[j];
    if (!p.active) continue;
    AffineAccumulator& B = acc[j];
    const Fp inv_j = inv * p.prefix;
    inv *= p.d;
    const Fp num = eq(B.x, p.tx) ? three * B.x.square() : p.ty - B.y;
    const Fp lambda = num * inv_j;
    const Fp x3 = lambda.square() - B.x - p.tx;
    const Fp y3 = lambda * (B.x - x3) - B.y;
    B.x = x3;
    B.y = y3;
  }
}

// With a first-word table: one present accumulator per message from its first word, the table's entry
// when the word is below the table's entry count, else W (and then the batch's uncovered flag is raised).
std::vector<AffineAccumulator> first_step_accumulators(const Batch& b, bool& uncovered) {
  std::vector<AffineAccumulator> acc(b.count);
  uncovered = false;
  for (std::size_t j = 0; j < b.count; ++j) {
    if (b.covered(j)) {
      const Coords& e = (*b.first_word)[b.word(j, 0)];
      acc[j] = {true, e.x, e.y};
    } else {
      acc[j] = {true, b.w.x, b.w.y};
      uncovered = true;
    }
  }
  return acc;
}

std::vector<FlaggedFp> accumulators_to_x(const std::vector<AffineAccumulator>& acc) {
  std::vector<FlaggedFp> out(acc.size());
  for (std::size_t j = 0; j < acc.size(); ++j)
    out[j] = acc[j].present ? FlaggedFp{acc[j].x, 1} : FlaggedFp{Fp::zero(), 0};
  return out;
}

std::vector<FlaggedFp> lockstep_path(const Batch& b) {
  bool uncovered = false;
  std::size_t start = 0;
  std::vector<AffineAccumulator> acc;
  if (b.first_word) {
    acc = first_step_accumulators(b, uncovered);
    start = 1;
  } else {
    acc.assign(b.count, AffineAccumulator{true, b.w.x, b.w.y});
  }
  std::vector<PendingAddition> pend(b.count);
  if (uncovered) lockstep_step(b, 0, true, acc, pend);
  for (std::size_t i = start; i < b.a; ++i) lockstep_step(b, i, false, acc, pend);
  return accumulators_to_x(acc);
}

// Message j's XYZZ accumulator after its words below `end` (the small-batch walk); not present once a step
// meets an exceptional case.
XyzzAccumulator xyzz_walk(const Batch& b, std::size_t j, std::size_t end) {
  std::size_t pos = 0;
  Coords start = b.w;
  if (b.covered(j)) {
    start = (*b.first_word)[b.word(j, 0)];
    pos = 1;
  }
  XyzzAccumulator A{true, start.x, start.y, Fp::one(), Fp::one()};
  // The walk's entries are fixed by the words alone: asking for all of them first lets their reads from
  // memory overlap instead of each step waiting for its own.
  for (std::size_t i = pos; i < end; ++i) {
    const std::uint16_t m = b.word(j, i);
    if (m >= kWordCount) break;
    __builtin_prefetch(&b.t.weighted_s(b.a - 1 - i, m));
    __builtin_prefetch(&b.t.weighted_s(b.a - i, m));
  }
  for (std::size_t i = pos; i < end; ++i) {
    const std::uint16_t m = b.word(j, i);
    const Coords& T = b.t.weighted_s.at(b.a - 1 - i, m);
    const Coords& C = b.t.weighted_s.at(b.a - i, m);
    if (eq(A.x, C.x * A.zz)) {
      A.present = false;
      break;
    }
    const Fp p = T.x * A.zz - A.x;
    if (p.is_zero().to_bool_vartime()) {  // B = -T, or the doubling B = T: redone singly below
      A.present = false;
      break;
    }
    const Fp r = T.y * A.zzz - A.y;
    const Fp pp = p.square();
    const Fp ppp = p * pp;
    const Fp v = A.x * pp;
    const Fp x3 = r.square() - ppp - v.dbl();
    const Fp y3 = r * (v - x3) - A.y * ppp;
    A.x = x3;
    A.y = y3;
    A.zz *= pp;
    A.zzz *= ppp;
  }
  return A;
}

// One XYZZ accumulator per message, in message order.
std::vector<XyzzAccumulator> xyzz_accumulate(const Batch& b) {
  std::vector<XyzzAccumulator> acc;
  acc.reserve(b.count);
  for (std::size_t j = 0; j < b.count; ++j) acc.push_back(xyzz_walk(b, j, b.a));
  return acc;
}

// The x-coordinate of one message's hash by the single walk (for a message whose batch walk met an
// exceptional case).
FlaggedFp single_walk_x(const CorvantileTables& t, TableDomain d, std::span<const std::uint16_t> msg) {
  const FlaggedPoint p = hash_to_point_with_tables(t, d, msg);
  const MoraviPoint pt = point_conditional_select(MoraviPoint{}, p.point, Choice::from_bit(p.present));
  return {marso_curves::moravi_point_to_affine(pt).x, p.present};
}

std::vector<Fp> collect_present_zz(const std::vector<XyzzAccumulator>& acc) {
  std::vector<Fp> zz;
  for (const auto& A : acc)
    if (A.present) zz.push_back(A.zz);
  return zz;
}

// prefix[k] = z_0 * ... * z_(k-1) (prefix[0] = 1); returns the product of all.
Fp prefix_products(const std::vector<Fp>& z, std::vector<Fp>& prefix) {
  prefix.resize(z.size());
  Fp prod = Fp::one();
  for (std::size_t k = 0; k < z.size(); ++k) {
    prefix[k] = prod;
    prod *= z[k];
  }
  return prod;
}

std::vector<FlaggedFp> small_batch_path(const Batch& b, TableDomain d) {
  const std::vector<XyzzAccumulator> acc = xyzz_accumulate(b);
  std::vector<Fp> zz = collect_present_zz(acc);
  std::vector<Fp> prefix;
  Fp inv = invert_or_panic(prefix_products(zz, prefix), "product of nonzero zzs");
  for (std::size_t k = zz.size(); k-- > 0;) {
    const Fp zk = zz[k];
    zz[k] = inv * prefix[k];
    inv *= zk;
  }
  std::vector<FlaggedFp> out(b.count);
  std::size_t next = 0;
  for (std::size_t j = 0; j < b.count; ++j) {
    if (acc[j].present) {
      if (next >= zz.size()) ::platform::panic("one inverse per accumulator");
      out[j] = {acc[j].x * zz[next++], 1};
      continue;
    }
    out[j] = single_walk_x(b.t, d, b.words.subspan(j * b.a, b.a));
  }
  return out;
}

}  // namespace

std::optional<FixedTail> build_fixed_tail(const CorvantileTables& t, std::span<const std::uint16_t> tail, std::size_t a) {
  if (a - 1 >= kMaxTableWords || tail.empty() || tail.size() >= a) return std::nullopt;
  const std::size_t from = a - tail.size();
  for (const std::uint16_t m : tail)
    if (m >= kWordCount) return std::nullopt;
  // Before word i the walk holds A + S_i, S_i the addends of the fixed words below i: the step meets an
  // exceptional case when A + S_i = +-T_i or +-2T_i, so A must avoid the x-coordinates of those points less S_i.
  std::vector<MoraviPoint> avoid;
  avoid.reserve(4 * tail.size());
  MoraviPoint sum{};
  for (std::size_t i = from; i < a; ++i) {
    const std::uint16_t m = tail[i - from];
    const MoraviPoint addend = moravi_point_from_affine(t.weighted_s(a - 1 - i, m));
    const MoraviPoint doubled = moravi_point_from_affine(t.weighted_s(a - i, m));
    for (const MoraviPoint& target : {addend, -addend, doubled, -doubled}) {
      const MoraviPoint c = marso_curves::moravi_point_sub(target, sum);
      if (!c.is_identity_vartime()) avoid.push_back(c);  // the walk's accumulator is never the identity
    }
    sum = marso_curves::moravi_point_add(sum, addend);
  }
  if (sum.is_identity_vartime()) return std::nullopt;
  std::vector<MoraviAffine> affine(avoid.size());
  marso_curves::batch_normalize_vartime<marso_curves::MoraviCurve>(avoid, affine);
  FixedTail out{a, from, std::vector<std::uint16_t>(tail.begin(), tail.end()), marso_curves::moravi_point_to_affine(sum), {}};
  out.avoid.reserve(affine.size());
  for (const MoraviAffine& p : affine) out.avoid.push_back(p.x.l[0]);
  std::sort(out.avoid.begin(), out.avoid.end());
  return out;
}

FlaggedFp hash_with_fixed_tail(const CorvantileTables& t, TableDomain d, std::span<const std::uint16_t> words,
                               const std::vector<Coords>* first_word, const FixedTail& tail) {
  const std::size_t a = tail.a;
  if (words.size() != a || !std::equal(tail.words.begin(), tail.words.end(), words.begin() + static_cast<std::ptrdiff_t>(tail.from)))
    ::platform::panic("the message ends with the fixed words");
  if (d >= t.weighted_q.size())
    ::platform::panic("index out of bounds: the len is 3 but the index is " + std::to_string(d));
  const MoraviAffine w = t.weighted_q[d].at(a - 1);
  if (w.is_identity_vartime()) ::platform::panic("a weighted generator is not the identity");
  const Batch b{t, words, a, 1, first_word, w};
  const XyzzAccumulator A = xyzz_walk(b, 0, tail.from);
  if (!A.present) return single_walk_x(t, d, words);
  // One inversion for 1/ZZ, 1/ZZZ and 1/(x_S ZZ - X) (x_S - x_A times ZZ): A's affine form, then A + S.
  const Fp den = tail.sum.x * A.zz - A.x;
  if (den.is_zero().to_bool_vartime()) return single_walk_x(t, d, words);  // A = +-S
  const Fp zz_zzz = A.zz * A.zzz;
  const Fp inv = invert_or_panic(zz_zzz * den, "product of nonzero zzs");
  const Fp inv_den = inv * zz_zzz;
  const Fp inv_zz_zzz = inv * den;
  const Fp xa = A.x * (inv_zz_zzz * A.zzz);
  if (std::binary_search(tail.avoid.begin(), tail.avoid.end(), xa.l[0])) return single_walk_x(t, d, words);
  const Fp ya = A.y * (inv_zz_zzz * A.zz);
  const Fp lambda = (tail.sum.y - ya) * (A.zz * inv_den);
  return {lambda.square() - xa - tail.sum.x, 1};
}

FlaggedFp hash_with_fixed_tail(TableDomain d, std::span<const std::uint16_t> words, const FixedTail& tail) {
  if (d >= kStandardLength.size())
    ::platform::panic("index out of bounds: the len is 3 but the index is " + std::to_string(d));
  const std::vector<Coords>* fw = nullptr;
  if (tail.a == kStandardLength[d]) {
    const auto& cell = init_first_word_table(d, tail.a);
    if (cell) fw = &*cell;
  }
  return hash_with_fixed_tail(corvantile_tables(), d, words, fw, tail);
}

std::vector<FlaggedFp> batch_hash_with_tables(const CorvantileTables& t, TableDomain d,
                                              std::span<const std::uint16_t> words, std::size_t a,
                                              const std::vector<Coords>* first_word) {
  if (a - 1 >= kMaxTableWords) ::platform::panic("the tables cover the length");
  if (words.size() % a != 0) ::platform::panic("whole messages only");
  if (d >= t.weighted_q.size())
    ::platform::panic("index out of bounds: the len is 3 but the index is " + std::to_string(d));
  const MoraviAffine w = t.weighted_q[d].at(a - 1);
  if (w.is_identity_vartime()) ::platform::panic("a weighted generator is not the identity");
  const Batch b{t, words, a, words.size() / a, first_word, w};
  if (b.count == 0) return {};
  return b.count < kLockstepFrom ? small_batch_path(b, d) : lockstep_path(b);
}

std::vector<FlaggedFp> batch_hash_with_tables(TableDomain d, std::span<const std::uint16_t> words, std::size_t a) {
  if (a - 1 >= kMaxTableWords) ::platform::panic("the tables cover the length");
  if (words.size() % a != 0) ::platform::panic("whole messages only");
  const CorvantileTables& t = corvantile_tables();
  if (d >= kStandardLength.size())
    ::platform::panic("index out of bounds: the len is 3 but the index is " + std::to_string(d));
  const std::vector<Coords>* fw = nullptr;
  if (a == kStandardLength[d]) {
    const auto& cell = init_first_word_table(d, a);
    if (cell) fw = &*cell;
  }
  return batch_hash_with_tables(t, d, words, a, fw);
}

}  // namespace corvantile
