/*
 * Hashes short messages to a point by table lookup: the accumulator starts at 2^n Q and each word
 * adds one precomputed multiple of its generator, so hashing needs no doubling. The S multiples
 * are shared by all domains, the Q multiples are kept per domain, and both are built on first use
 * and published through a global slot. First-word tables, also built lazily, are derived from
 * them. Both paths test for the exceptional cases that make a hash absent.
 */
#include "corvantile/tables.hpp"

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>

#include "marso_curves/msm.hpp"
#include "platform/panic.hpp"
#include "publish.hpp"

namespace corvantile {
namespace {

using marso_curves::MoraviCurve;

void batch_to_affine(std::span<const MoraviPoint> in, std::span<MoraviAffine> out) {
  marso_curves::batch_normalize_vartime<MoraviCurve>(in, out);
}

[[noreturn]] void index_panic(std::size_t len, std::size_t idx) {
  ::platform::panic("index out of bounds: the len is " + std::to_string(len) + " but the index is " +
                    std::to_string(idx));
}

// Element j is base + points[j], a mixed addition each.
std::vector<MoraviPoint> add_base_to_each(const MoraviPoint& base, std::span<const MoraviAffine> points) {
  std::vector<MoraviPoint> out(points.size());
  for (std::size_t j = 0; j < points.size(); ++j) out[j] = marso_curves::moravi_point_add_mixed(base, points[j]);
  return out;
}

std::atomic<std::size_t> g_builds{0};
std::atomic<const CorvantileTables*> g_tables{nullptr};
// One slot per domain. Null means not built yet; a pointer to an empty optional means built, with
// some first word hitting an exceptional case.
std::array<std::atomic<const std::optional<std::vector<Coords>>*>, 3> g_first_word_table{};

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

WeightedS::WeightedS(std::size_t rows) : rows_(rows) {
  static_assert(sizeof(Coords) == 64 && alignof(Coords) <= 64, "an entry fills one cache line");
  const std::size_t bytes = rows * kWordCount * sizeof(Coords);
  // Rounded up so that aligned_alloc gets a multiple of the alignment. A row takes 1024 * 64 bytes
  // = 64 KiB, so 32 rows fill one huge page and 33 take two.
  const std::size_t whole = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* p = whole == 0 ? nullptr : std::aligned_alloc(kHugePage, whole);
  if (whole != 0 && p == nullptr) throw std::bad_alloc();
  // Advice only: without huge pages the table works the same, with a page-table entry per 4 KiB.
  if (p != nullptr) (void)::madvise(p, whole, MADV_HUGEPAGE);
  data_.reset(static_cast<Coords*>(p));
  for (std::size_t i = 0; i < rows * kWordCount; ++i) ::new (static_cast<void*>(data_.get() + i)) Coords{};
}

void WeightedS::Free::operator()(Coords* p) const noexcept { std::free(p); }

void WeightedS::out_of_range(std::size_t t, std::size_t j) const {
  if (t >= rows_) index_panic(rows_, t);
  throw std::out_of_range("vector::_M_range_check: __n (which is " + std::to_string(j) +
                          ") >= this->size() (which is " + std::to_string(kWordCount) + ")");
}

namespace {

// Row r holds 2^r S(w). Row 0 is S as stored; the points in j are then doubled in place once per
// row and normalised together, so rows must be filled in ascending order.
WeightedS build_weighted_s() {
  const auto s = s_table();
  std::vector<MoraviPoint> j(kWordCount);
  for (std::size_t i = 0; i < kWordCount; ++i) j[i] = moravi_point_from_affine(s[i]);
  std::vector<MoraviAffine> buf(kWordCount);
  WeightedS rows(kTableRows);
  for (std::size_t w = 0; w < kWordCount; ++w) rows(0, w) = s[w];
  for (std::size_t row = 1; row < kTableRows; ++row) {
    for (MoraviPoint& p : j) p = marso_curves::moravi_point_double(p);
    batch_to_affine(j, buf);
    for (std::size_t w = 0; w < kWordCount; ++w) {
      if (buf[w].is_identity_vartime()) ::platform::panic("a weighted generator is not the identity");
      rows(row, w) = buf[w];
    }
  }
  return rows;
}

// 2Q, 4Q, ..., 2^52 Q in affine form (an identity would become (0, 0); nothing is tested here).
std::vector<MoraviAffine> weighted_q_row(const MoraviPoint& q) {
  std::vector<MoraviPoint> dbl(kMaxTableWords);
  MoraviPoint acc = q;
  // Doubles before storing, so entry k is 2^(k+1) Q and a message of n words starts from entry n -
  // 1.
  for (MoraviPoint& p : dbl) p = acc = marso_curves::moravi_point_double(acc);
  std::vector<MoraviAffine> row(kMaxTableWords);
  batch_to_affine(dbl, row);
  return row;
}

}  // namespace

std::vector<std::vector<MoraviAffine>> build_weighted_q(std::span<const std::string_view> domains) {
  std::vector<std::vector<MoraviAffine>> rows;
  rows.reserve(domains.size());
  // The stored Q of a built-in domain string, else the hash to curve under the Q prefix.
  for (std::string_view d : domains) rows.push_back(weighted_q_row(new_hash_domain(d).q));
  return rows;
}

CorvantileTables build_corvantile_tables() {
  CorvantileTables t{build_weighted_s(), build_weighted_q(kTableDomainStrings)};
  g_builds.fetch_add(1, std::memory_order_relaxed);
  return t;
}

CorvantileTables build_corvantile_tables(std::span<const MoraviPoint, 3> q) {
  CorvantileTables t{build_weighted_s(), {}};
  t.weighted_q.reserve(q.size());
  for (const MoraviPoint& qd : q) t.weighted_q.push_back(weighted_q_row(qd));
  g_builds.fetch_add(1, std::memory_order_relaxed);
  return t;
}

std::size_t corvantile_table_builds() noexcept { return g_builds.load(std::memory_order_relaxed); }

// Callers that race on the first use may each build; one copy is published and the others are
// freed, so all get the same reference.
const CorvantileTables& corvantile_tables() {
  return detail::publish_once(g_tables, [] { return build_corvantile_tables(); });
}

namespace {
void check_table_length(std::size_t n) {
  if (n == 0) ::platform::panic("the message has no words");
  if (n > kMaxTableWords) ::platform::panic("the message is longer than the tables cover");
}
}  // namespace

FlaggedPoint hash_to_point_with_tables(TableDomain d, std::span<const std::uint16_t> words) {
  // Checked before the tables are fetched, so a bad length panics without starting a build.
  check_table_length(words.size());
  return hash_to_point_with_tables(corvantile_tables(), d, words);
}

// Before word i the accumulator is 2^(row+1) Acc_(i-1), with Acc the step-wise accumulator and row
// = n - i. Adding 2^row S(w) gives 2^row Acc_i, so the last word, at row 0, leaves the plain
// result: 4Q + 2 S(w1) + S(w2) for two words. The test at the first word reads row n of S, so S
// needs one row more than the longest message has words.
FlaggedPoint hash_to_point_with_tables(const CorvantileTables& t, TableDomain d, std::span<const std::uint16_t> words) {
  const std::size_t n = words.size();
  check_table_length(n);
  if (d >= t.weighted_q.size()) index_panic(t.weighted_q.size(), d);
  MoraviPoint acc = moravi_point_from_affine(t.weighted_q[d][n - 1]);
  Choice absent = acc.is_identity();
  for (std::size_t i = 1; i <= n; ++i) {
    const std::size_t w = words[i - 1];
    if (w >= kWordCount) ::platform::panic("word is not a K-bit value");
    const std::size_t row = n - i;
    // x(Acc) = x(2^(row+1) S(w)) without inverting Z: Acc_(i-1) = +-S(w).
    absent = absent | acc.x.ct_eq(t.weighted_s(row + 1, w).x * acc.z.square());
    acc = marso_curves::moravi_point_add_mixed(acc, t.weighted_s(row, w));
    absent = absent | acc.is_identity();  // 2 Acc_(i-1) = -S(w)
  }
  // The loop runs on after an exceptional case and the point is returned as it stands, so with
  // flag 0 it must not be used as a hash.
  return {acc, (!absent).unwrap_u8()};
}

// Entry j is 2^n Q + 2^(n-1) S(j), the accumulator after a first word j in a message of n words.
// One exceptional j empties the whole result, so a table that is present needs no flag per entry.
std::optional<std::vector<Coords>> build_first_word_table(const CorvantileTables& t, TableDomain d, std::size_t n) {
  if (d >= t.weighted_q.size()) index_panic(t.weighted_q.size(), d);
  const std::size_t g = d == 0 ? 32 : kWordCount;
  if (n == 0 || n - 1 >= t.weighted_q[d].size()) index_panic(t.weighted_q[d].size(), n - 1);
  const MoraviAffine base = t.weighted_q[d][n - 1];
  if (base.is_identity_vartime()) ::platform::panic("a weighted generator is not the identity");
  if (n >= t.weighted_s.size()) index_panic(t.weighted_s.size(), n);
  const MoraviPoint bp = moravi_point_from_affine(base);
  std::vector<MoraviAffine> addends(g);
  for (std::size_t j = 0; j < g; ++j) addends[j] = t.weighted_s(n - 1, j);
  const std::vector<MoraviPoint> sums = add_base_to_each(bp, addends);
  std::vector<MoraviAffine> affine(g);
  batch_to_affine(sums, affine);
  std::vector<Coords> out;
  out.reserve(g);
  for (std::size_t j = 0; j < g; ++j) {
    // Both sides carry the factor 2^n, hence row n here against row n - 1 for the addends.
    if (base.x.ct_eq(t.weighted_s(n, j).x).to_bool_vartime()) return std::nullopt;  // Q_d = +-S(j)
    if (affine[j].is_identity_vartime()) return std::nullopt;              // 2 Q_d = -S(j)
    out.push_back(affine[j]);
  }
  return out;
}

// The slot is keyed by d alone: the n of the published build fixes the table, so callers must pass
// the same n for a domain.
const std::optional<std::vector<Coords>>& init_first_word_table(TableDomain d, std::size_t n) {
  if (d >= g_first_word_table.size()) index_panic(g_first_word_table.size(), d);
  return detail::publish_once(g_first_word_table[d], [&] { return build_first_word_table(corvantile_tables(), d, n); });
}

void warm_corvantile_tables() {
  (void)corvantile_tables();
  (void)init_first_word_table(0, kStandardLength[0]);
  (void)init_first_word_table(2, kStandardLength[2]);
}

}  // namespace corvantile
