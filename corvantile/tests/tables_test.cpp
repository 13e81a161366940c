#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <random>
#include <thread>

#include "corvantile/tables.hpp"
#include "marso_curves/ctmul.hpp"
#include "platform/panic.hpp"
#include "test_support.hpp"
#include "once.hpp"
#include "publish.hpp"

namespace corvantile {
namespace {

using test_support::expect_panic;
using test_support::random_words;
using test_support::same_point;

FlaggedFp x_of(const FlaggedPoint& p) {
  if (!p.present) return {Fp::zero(), 0};
  return {marso_curves::moravi_point_to_affine(p.point).x, 1};
}

MoraviPoint stored_q_point(TableDomain d) { return moravi_point_from_affine(stored_q(d)); }

TEST(CorvantileTables, ShapeAndPublicationFromTwoThreads) {
  std::array<const CorvantileTables*, 2> seen{};
  std::barrier sync(2);
  std::thread a([&] {
    sync.arrive_and_wait();
    seen[0] = &corvantile_tables();
  });
  std::thread b([&] {
    sync.arrive_and_wait();
    seen[1] = &corvantile_tables();
  });
  a.join();
  b.join();
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0], &corvantile_tables());
  EXPECT_GE(corvantile_table_builds(), 1u);
  const CorvantileTables& t = *seen[0];
  ASSERT_EQ(t.weighted_s.size(), kTableRows);
  // Every entry of every row, through the checked and unchecked reads: row 0 is S, each next row doubles.
  for (std::size_t j = 0; j < kWordCount; ++j) {
    ASSERT_TRUE((t.weighted_s(0, j).x == s_table()[j].x) && (t.weighted_s(0, j).y == s_table()[j].y)) << j;
    for (std::size_t r = 1; r < kTableRows; ++r)
      ASSERT_TRUE(same_point(moravi_point_from_affine(t.weighted_s.at(r, j)),
                             marso_curves::moravi_point_double(moravi_point_from_affine(t.weighted_s(r - 1, j)))))
          << r << " " << j;
  }
  EXPECT_THROW((void)t.weighted_s.at(0, kWordCount), std::out_of_range);
  expect_panic([&] { (void)t.weighted_s.at(kTableRows, 0); }, "index out of bounds: the len is 53 but the index is 53");
  ASSERT_EQ(t.weighted_q.size(), 3u);
  for (const auto& row : t.weighted_q) ASSERT_EQ(row.size(), kMaxTableWords);
  // Spot checks of the weights: 2^t S(j) and 2^(k+1) Q_d.
  const MoraviPoint s7 = moravi_point_from_affine(s_table()[7]);
  EXPECT_TRUE(same_point(moravi_point_from_affine(t.weighted_s(52, 7)),
                         marso_curves::moravi_point_mul(s7, Fq::from_u64(1ULL << 52))));
  EXPECT_TRUE(same_point(moravi_point_from_affine(t.weighted_q[1][0]), marso_curves::moravi_point_double(stored_q_point(1))));
}

// Two racing builders: one value published, the loser's copy freed.
TEST(CorvantileTables, WeightedQRowsFromDomainStrings) {
  // The built-in strings take their stored Q: the rows are the published tables' rows.
  const auto rows = build_weighted_q(kTableDomainStrings);
  ASSERT_EQ(rows.size(), 3u);
  const CorvantileTables& t = corvantile_tables();
  for (std::size_t d = 0; d < 3; ++d)
    for (std::size_t k : {std::size_t{0}, std::size_t{51}}) {
      EXPECT_TRUE((rows[d][k].x == t.weighted_q[d][k].x)) << d << " " << k;
      EXPECT_TRUE((rows[d][k].y == t.weighted_q[d][k].y)) << d << " " << k;
    }
  // Any other string (here one differing from a built-in one in its last byte) hashes to a fresh Q.
  const std::array<std::string_view, 1> other = {"dravo:Tesmara-MerkleCRI"};
  const auto mine = build_weighted_q(other);
  ASSERT_EQ(mine.size(), 1u);
  ASSERT_EQ(mine[0].size(), kMaxTableWords);
  const MoraviPoint q = moravi_hash_to_curve(kQPrefix)(other[0]);
  EXPECT_TRUE(same_point(moravi_point_from_affine(mine[0][0]), marso_curves::moravi_point_double(q)));
  EXPECT_FALSE(same_point(moravi_point_from_affine(mine[0][0]), moravi_point_from_affine(t.weighted_q[0][0])));
}

TEST(CorvantileTables, PublishOnceRaceKeepsOneAndFreesTheOther) {
  struct Counted {
    int id;
    std::atomic<int>* live;
    Counted(int i, std::atomic<int>* l) : id(i), live(l) { ++*live; }
    Counted(Counted&& o) noexcept : id(o.id), live(o.live) { ++*live; }
    ~Counted() { --*live; }
  };
  for (int round = 0; round < 20; ++round) {
    std::atomic<const Counted*> slot{nullptr};
    std::atomic<int> live{0}, builds{0};
    std::barrier sync(2);
    std::array<const Counted*, 2> got{};
    auto racer = [&](int id) {
      sync.arrive_and_wait();
      got[id] = &detail::publish_once(slot, [&] {
        ++builds;
        return Counted(id, &live);
      });
    };
    std::thread a(racer, 0), b(racer, 1);
    a.join();
    b.join();
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(live.load(), 1);  // only the published copy remains
    EXPECT_GE(builds.load(), 1);
    delete slot.load();
  }
}

template <template <class> class Cell>
void check_once_cell() {
  Cell<int> cell;
  int builds = 0;
  auto build = [&] { return ++builds; };
  const int& first = cell.get(build);
  EXPECT_EQ(&cell.get(build), &first);
  EXPECT_EQ(builds, 1);

  // A builder that panics leaves no value and no second build: every later caller panics.
  Cell<int> poisoned;
  expect_panic([&] { (void)poisoned.get([]() -> int { platform::panic("builder failed"); }); }, "builder failed");
  expect_panic([&] { (void)poisoned.get(build); }, "a once-built value is poisoned: its builder panicked");
  expect_panic([&] { (void)poisoned.get(build); }, "a once-built value is poisoned: its builder panicked");
  EXPECT_EQ(builds, 1);

  // Concurrent first callers wait for the one build.
  Cell<int> shared;
  std::atomic<int> shared_builds{0};
  std::barrier sync(4);
  std::array<const int*, 4> got{};
  std::vector<std::thread> threads;
  for (int id = 0; id < 4; ++id)
    threads.emplace_back([&, id] {
      sync.arrive_and_wait();
      got[id] = &shared.get([&] { return ++shared_builds; });
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared_builds.load(), 1);
  for (const int* p : got) EXPECT_EQ(p, got[0]);
}

// The locking cell and the spinning one (the empty roots') keep the same contract.
TEST(CorvantileOnceCell, BuildsOnceAndAPanickingBuilderPoisonsTheCell) {
  check_once_cell<detail::OnceCell>();
  check_once_cell<detail::SpinOnceCell>();
}

TEST(CorvantileTables, TablePathEqualsStepwiseOnRandomMessages) {
  std::mt19937_64 rng(21);
  for (TableDomain d = 0; d < 3; ++d) {
    std::vector<std::size_t> lengths = {1, 2, 51, 52};
    for (int i = 0; i < 6; ++i) lengths.push_back(1 + rng() % 52);
    for (std::size_t n : lengths) {
      auto w = random_words(rng, n);
      if (n == 52) w.back() = 1023;
      const FlaggedPoint tp = hash_to_point_with_tables(d, w);
      const FlaggedPoint sp = hash_to_point_stepwise(stored_q_point(d), w);
      ASSERT_EQ(tp.present, 1) << int(d) << " " << n;
      ASSERT_EQ(sp.present, 1);
      ASSERT_TRUE(same_point(tp.point, sp.point)) << int(d) << " " << n;
    }
  }
}

TEST(CorvantileTables, MisuseOfTheTablePathPanics) {
  const std::vector<std::uint16_t> none;
  expect_panic([&] { (void)hash_to_point_with_tables(0, none); }, "the message has no words");
  const std::vector<std::uint16_t> long_msg(53, 1);
  expect_panic([&] { (void)hash_to_point_with_tables(0, long_msg); }, "the message is longer than the tables cover");
  std::vector<std::uint16_t> bad(5, 1);
  bad[3] = 1024;
  expect_panic([&] { (void)hash_to_point_with_tables(0, bad); }, "word is not a K-bit value");
  expect_panic([&] { (void)hash_to_point_with_tables(3, std::vector<std::uint16_t>(4, 0)); },
               "index out of bounds: the len is 3 but the index is 3");
}

TEST(CorvantileFirstWord, BuiltInDomainsMeetNoExceptionalFirstWord) {
  const auto& t0 = init_first_word_table(0, 52);
  const auto& t2 = init_first_word_table(2, 51);
  ASSERT_TRUE(t0.has_value());
  ASSERT_TRUE(t2.has_value());
  EXPECT_EQ(t0->size(), 32u);
  EXPECT_EQ(t2->size(), 1024u);
  // Every domain-1 first word is clear as well (its cell is never used by the batch path).
  const auto t1 = build_first_word_table(corvantile_tables(), 1, 52);
  ASSERT_TRUE(t1.has_value());
  EXPECT_EQ(t1->size(), 1024u);
  // Entry j = 2^(n-1) (2 Q + S(j)).
  for (std::uint16_t j : {0, 31}) {
    MoraviPoint e = marso_curves::moravi_point_add(marso_curves::moravi_point_double(stored_q_point(0)),
                                                   moravi_point_from_affine(s_table()[j]));
    for (int i = 0; i < 51; ++i) e = marso_curves::moravi_point_double(e);
    EXPECT_TRUE(same_point(moravi_point_from_affine((*t0)[j]), e)) << j;
  }
  // A filled cell is final: the same cell comes back whatever length is asked for later.
  EXPECT_EQ(&init_first_word_table(0, 52), &t0);
  EXPECT_EQ(&init_first_word_table(0, 51), &t0);
  expect_panic([] { (void)init_first_word_table(3, 52); }, "index out of bounds: the len is 3 but the index is 3");
  warm_corvantile_tables();  // cells already filled stay as they are
  EXPECT_EQ(&init_first_word_table(2, 51), &t2);
}

TEST(CorvantileBatch, BothPathsEqualSingleHashes) {
  std::mt19937_64 rng(31);
  struct Case {
    TableDomain d;
    std::size_t a;
  };
  // Domain 0 and 2 at their standard lengths use the first-word tables; domain 1 never does.
  for (const Case c : {Case{0, 52}, Case{2, 51}, Case{1, 52}, Case{0, 17}, Case{2, 1}}) {
    for (std::size_t count : {1, 3, 10, 11, 40}) {
      auto words = random_words(rng, c.a * count);
      if (count > 2) words[c.a * 2] = 1000;  // a first word beyond domain 0's first-word table
      words[0] = 1023;
      const auto out = batch_hash_with_tables(c.d, words, c.a);
      ASSERT_EQ(out.size(), count);
      for (std::size_t j = 0; j < count; ++j) {
        const auto single = x_of(hash_to_point_with_tables(c.d, std::span(words).subspan(j * c.a, c.a)));
        ASSERT_EQ(out[j], single) << int(c.d) << " a=" << c.a << " count=" << count << " j=" << j;
        ASSERT_EQ(out[j], x_of(hash_to_point_stepwise(stored_q_point(c.d), std::span(words).subspan(j * c.a, c.a))));
      }
    }
  }
}

TEST(CorvantileBatch, ShapeChecks) {
  EXPECT_TRUE(batch_hash_with_tables(0, {}, 52).empty());
  expect_panic([] { (void)batch_hash_with_tables(0, {}, 0); }, "the tables cover the length");
  const std::vector<std::uint16_t> w104(104, 3), w103(103, 3);
  expect_panic([&] { (void)batch_hash_with_tables(0, w104, 53); }, "the tables cover the length");
  EXPECT_EQ(batch_hash_with_tables(0, w104, 52).size(), 2u);
  EXPECT_EQ(batch_hash_with_tables(0, std::vector<std::uint16_t>(7, 9), 1).size(), 7u);
  expect_panic([&] { (void)batch_hash_with_tables(0, w103, 52); }, "whole messages only");
  // A word past 10 bits, in the small batch's walk and in the lockstep one, first word or later.
  for (std::size_t count : {1, 12})
    for (std::size_t pos : {0, 30}) {
      std::vector<std::uint16_t> w(52 * count, 3);
      w[52 * (count - 1) + pos] = 1024;
      EXPECT_THROW((void)batch_hash_with_tables(0, w, 52), std::out_of_range) << count << " " << pos;
    }
}

// A domain point chosen so that the walk's accumulator, just before word e, is c times that word's addend
// 2^(a-1-e) S(m_e): c = +-2 and -1 leave the hash without a point, c = 1 doubles. Every path (the small
// batch with and without the first-word table, the lockstep batch, the single walk) against the plain
// algorithm, with the crafted message beside ordinary ones.
TEST(CorvantileBatch, ExceptionalLaterWordsAgreeAcrossAllPaths) {
  const std::size_t a = 52;
  const Fq inv_2n = *Fq::from_u64(1ULL << 52).invert_vartime();
  std::mt19937_64 rng(43);
  struct Case {
    std::size_t e;
    std::int64_t c;
    std::uint8_t present;
  };
  for (const Case k : {Case{30, 2, 0}, Case{30, -2, 0}, Case{30, -1, 0}, Case{30, 1, 1}, Case{51, -2, 0},
                       Case{1, -1, 0}, Case{51, 1, 1}}) {
    auto words = random_words(rng, a);
    words[0] = 7;  // a first word the domain's first-word table covers
    MoraviPoint sum{};
    for (std::size_t l = 0; l < k.e; ++l)
      sum = marso_curves::moravi_point_add(
          sum, marso_curves::moravi_point_mul(moravi_point_from_affine(s_table()[words[l]]), Fq::from_u64(1ULL << (a - 1 - l))));
    const MoraviPoint addend =
        marso_curves::moravi_point_mul(moravi_point_from_affine(s_table()[words[k.e]]), Fq::from_u64(1ULL << (a - 1 - k.e)));
    MoraviPoint target = marso_curves::moravi_point_mul(addend, Fq::from_u64(static_cast<std::uint64_t>(k.c < 0 ? -k.c : k.c)));
    if (k.c < 0) target = -target;
    const MoraviPoint q = marso_curves::moravi_point_mul(marso_curves::moravi_point_sub(target, sum), inv_2n);
    const std::array<MoraviPoint, 3> qs = {q, stored_q_point(1), stored_q_point(2)};
    const CorvantileTables t = build_corvantile_tables(qs);
    const FlaggedPoint plain = hash_to_point_stepwise(q, words);
    ASSERT_EQ(plain.present, k.present) << k.e << " " << k.c;
    const FlaggedPoint single = hash_to_point_with_tables(t, 0, words);
    ASSERT_EQ(x_of(single), x_of(plain)) << k.e << " " << k.c;
    const auto fw = build_first_word_table(t, 0, a);
    ASSERT_TRUE(fw.has_value());
    for (std::size_t count : {1, 4, 12}) {
      std::vector<std::uint16_t> batch;
      for (std::size_t j = 0; j < count; ++j) {
        const auto other = random_words(rng, a);
        batch.insert(batch.end(), j % 2 == 0 ? words.begin() : other.begin(), j % 2 == 0 ? words.end() : other.end());
      }
      for (const std::vector<Coords>* table : {static_cast<const std::vector<Coords>*>(nullptr), &*fw}) {
        const auto out = batch_hash_with_tables(t, 0, batch, a, table);
        ASSERT_EQ(out.size(), count);
        for (std::size_t j = 0; j < count; ++j) {
          const auto msg = std::span<const std::uint16_t>(batch).subspan(j * a, a);
          EXPECT_EQ(out[j], x_of(hash_to_point_stepwise(q, msg)))
              << "e=" << k.e << " c=" << k.c << " count=" << count << " j=" << j << " table=" << (table != nullptr);
        }
      }
    }
  }
}

// A message's fixed last words added at once give what the batch walk gives: on random messages, and on domain
// points crafted so that the accumulator before the tail meets an exceptional case inside it (c times a tail
// word's addend, less the addends before that word) or lands on +-the tail's sum (the last addition doubles or
// reaches the identity).
TEST(CorvantileFixedTail, AgreesWithTheBatchWalk) {
  const std::size_t a = 52;
  const CorvantileTables& pub = corvantile_tables();
  std::mt19937_64 rng(47);
  for (std::size_t from : {1, 2, 27, 51})
    for (int round = 0; round < 8; ++round) {
      const auto words = random_words(rng, a);
      const auto tail = build_fixed_tail(pub, std::span(words).subspan(from), a);
      ASSERT_TRUE(tail.has_value());
      EXPECT_EQ(hash_with_fixed_tail(0, words, *tail), batch_hash_with_tables(0, words, a)[0]) << from;
      EXPECT_EQ(hash_with_fixed_tail(2, words, *tail), batch_hash_with_tables(2, words, a)[0]) << from;
    }
  const Fq inv_2n = *Fq::from_u64(1ULL << 52).invert_vartime();
  const auto addend = [](std::size_t i, std::uint16_t m) {
    return marso_curves::moravi_point_mul(moravi_point_from_affine(s_table()[m]), Fq::from_u64(1ULL << (51 - i)));
  };
  struct Case {
    std::size_t from;
    std::size_t e;  // the tail word met, or a for the tail's sum
    std::int64_t c;
  };
  for (const Case k : {Case{27, 27, 2}, Case{27, 30, -2}, Case{27, 30, -1}, Case{27, 30, 1}, Case{27, 51, 2},
                       Case{5, 40, -1}, Case{27, 52, 1}, Case{27, 52, -1}, Case{51, 52, 1}}) {
    auto words = random_words(rng, a);
    words[0] = 7;
    MoraviPoint before{}, tail_sum{};
    for (std::size_t i = 0; i < k.from; ++i) before = marso_curves::moravi_point_add(before, addend(i, words[i]));
    for (std::size_t i = k.from; i < std::min(k.e, a); ++i)
      tail_sum = marso_curves::moravi_point_add(tail_sum, addend(i, words[i]));
    MoraviPoint target = k.e < a ? addend(k.e, words[k.e]) : tail_sum;
    target = marso_curves::moravi_point_mul(target, Fq::from_u64(static_cast<std::uint64_t>(k.c < 0 ? -k.c : k.c)));
    if (k.c < 0) target = -target;
    if (k.e < a) target = marso_curves::moravi_point_sub(target, tail_sum);
    const MoraviPoint q = marso_curves::moravi_point_mul(marso_curves::moravi_point_sub(target, before), inv_2n);
    const std::array<MoraviPoint, 3> qs = {q, stored_q_point(1), stored_q_point(2)};
    const CorvantileTables t = build_corvantile_tables(qs);
    const auto tail = build_fixed_tail(t, std::span(words).subspan(k.from), a);
    ASSERT_TRUE(tail.has_value());
    const FlaggedFp plain = x_of(hash_to_point_stepwise(q, words));
    const auto fw = build_first_word_table(t, 0, a);
    ASSERT_TRUE(fw.has_value());
    for (const std::vector<Coords>* table : {static_cast<const std::vector<Coords>*>(nullptr), &*fw}) {
      EXPECT_EQ(hash_with_fixed_tail(t, 0, words, table, *tail), plain)
          << "from=" << k.from << " e=" << k.e << " c=" << k.c << " table=" << (table != nullptr);
      EXPECT_EQ(batch_hash_with_tables(t, 0, words, a, table)[0], plain);
    }
  }
  // A tail of no word, of every word, or of words past 10 bits gives none; a message that does not end with
  // the tail's words is refused.
  const auto words = random_words(rng, a);
  EXPECT_FALSE(build_fixed_tail(pub, {}, a).has_value());
  EXPECT_FALSE(build_fixed_tail(pub, words, a).has_value());
  std::vector<std::uint16_t> wide(words.begin() + 27, words.end());
  wide[3] = 1024;
  EXPECT_FALSE(build_fixed_tail(pub, wide, a).has_value());
  const auto tail = build_fixed_tail(pub, std::span(words).subspan(27), a);
  ASSERT_TRUE(tail.has_value());
  auto other = words;
  other[40] ^= 1;
  expect_panic([&] { (void)hash_with_fixed_tail(0, other, *tail); }, "the message ends with the fixed words");
  expect_panic([&] { (void)hash_with_fixed_tail(0, std::span(words).first(51), *tail); },
               "the message ends with the fixed words");
}

// Table sets built from domain points that meet each exceptional case at the first word m.
TEST(CorvantileBatch, ExceptionalFirstWordsAgreeAcrossAllPaths) {
  const std::uint16_t m = 5;
  const MoraviPoint s = moravi_point_from_affine(s_table()[m]);
  const Fq half = *Fq::from_u64(2).invert_vartime();
  const std::array<MoraviPoint, 3> absent_q = {s, -s, marso_curves::moravi_point_mul(-s, half)};
  const std::array<MoraviPoint, 3> doubling_q = {marso_curves::moravi_point_mul(s, half), stored_q_point(1),
                                                 stored_q_point(2)};
  const CorvantileTables absent_t = build_corvantile_tables(absent_q);
  const CorvantileTables doubling_t = build_corvantile_tables(doubling_q);
  std::mt19937_64 rng(41);
  const std::size_t a = 52;
  for (std::size_t count : {4, 12}) {
    auto words = random_words(rng, a * count);
    for (std::size_t j = 0; j < count; j += 2) words[j * a] = m;
    for (std::size_t j = 1; j < count; j += 2)
      if (words[j * a] == m) words[j * a] = m + 1;
    for (TableDomain d = 0; d < 3; ++d) {
      EXPECT_FALSE(build_first_word_table(absent_t, d, a).has_value()) << int(d);
      const auto out = batch_hash_with_tables(absent_t, d, words, a, nullptr);
      for (std::size_t j = 0; j < count; ++j) {
        const auto msg = std::span(words).subspan(j * a, a);
        const auto single = hash_to_point_with_tables(absent_t, d, msg);
        EXPECT_EQ(single.present, j % 2 == 0 ? 0 : 1);
        EXPECT_EQ(hash_to_point_stepwise(absent_q[d], msg).present, single.present);
        EXPECT_EQ(out[j], x_of(single)) << "count=" << count << " d=" << int(d) << " j=" << j;
      }
    }
    // 2Q = S(m): the lockstep path doubles, the small path redoes the message singly; all present.
    const auto fw = build_first_word_table(doubling_t, 0, a);
    ASSERT_TRUE(fw.has_value());
    for (const std::vector<Coords>* table : {static_cast<const std::vector<Coords>*>(nullptr), &*fw}) {
      const auto out = batch_hash_with_tables(doubling_t, 0, words, a, table);
      for (std::size_t j = 0; j < count; ++j) {
        const auto msg = std::span(words).subspan(j * a, a);
        const auto single = hash_to_point_with_tables(doubling_t, 0, msg);
        ASSERT_EQ(single.present, 1);
        ASSERT_TRUE(same_point(single.point, hash_to_point_stepwise(doubling_q[0], msg).point));
        EXPECT_EQ(out[j], x_of(single)) << "count=" << count << " j=" << j;
      }
    }
  }
}

}  // namespace
}  // namespace corvantile
