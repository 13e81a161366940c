// Note-filter thresholds over real wallet files: the prior-payment buckets, the balance percentage,
// and how Combine and Attempt join their parts.
#include <gtest/gtest.h>

#include "store_fixture.hpp"
#include "dravo_client_sqlite/wallet/notes/filters.hpp"

namespace dravo_client_sqlite::testing {
namespace note_filters_test {

using wallet::NoteFilter;

// A store with two accounts. Payments go out from a1, and thresholds are asked for uuid(1), the
// same account, while a2 serves as another recipient inside the wallet.
struct FilterFixture : StoreFixture {
  std::int64_t a1 = account(1);
  std::int64_t a2 = account(2);
  // Shared by the transaction number and the output index, so each payment gets a transaction of
  // its own. The number is cast to one byte, which leaves room for 156 payments counted from 100.
  int next_output = 0;
  void sent(std::int64_t value, std::optional<std::int64_t> to_account = std::nullopt, bool mined = true) {
    // Reads next_output before the insert below advances it. An unmined payment has no mined
    // height and an expiry of 0.
    const auto t = tx(static_cast<std::uint8_t>(100 + next_output),
                      mined ? TxFields{.mined = 50} : TxFields{.expiry = 0, .observed = 50});
    auto r = conn().execute(
        "INSERT INTO sent_notes (transaction_id, output_pool, output_index, from_account_id, to_address, "
        "to_account_id, value) VALUES (:tx, 2, :idx, :from, 'addr', :to, :value)",
        {{":tx", t}, {":idx", next_output++}, {":from", a1}, {":to", to_account}, {":value", value}});
    if (!r) ADD_FAILURE() << r.error().text();
  }
  // Folds the three outcomes into one string, the error text, "none" for an absent threshold or
  // the number, so a table can compare them all alike.
  std::string threshold(const NoteFilter& filter) {
    auto r = wallet::note_filter_threshold(conn(), network(), uuid(1), filter, 101);
    if (!r) return r.error().text();
    return *r ? std::to_string((*r)->value()) : "none";
  }
};

TEST(NoteFilterThreshold, PriorSendPercentile) {
  {
    FilterFixture f;
    f.sent(500, std::nullopt, false);  // unmined payments do not count
    for (std::uint8_t p : {0, 50, 100}) EXPECT_EQ(f.threshold(NoteFilter::prior_send_percentile(p)), "none");
  }
  {
    FilterFixture f;
    // Stored out of order, so the expected values must come from ranking by value and not from
    // insertion.
    f.sent(30);
    f.sent(10);
    f.sent(20);
    f.sent(99, f.a1);  // to itself: not a payment
    struct Case {
      std::uint8_t p;
      const char* expected;
    };
    // Three payments fill three buckets, and the results fit bucket p * 3 / 100 rounded down, at
    // least 1: 50 gives 1, 67 gives 2, 150 gives 4, which is past the last bucket and so absent.
    for (auto c : {Case{50, "10"}, Case{67, "20"}, Case{100, "30"}, Case{150, "none"}, Case{0, "10"}})
      EXPECT_EQ(f.threshold(NoteFilter::prior_send_percentile(c.p)), c.expected) << int(c.p);
  }
  {
    // Twenty payments 100..2000: ten buckets of two, each bucket's largest value 200, 400, ... 2000.
    FilterFixture f;
    for (int i = 1; i <= 20; ++i) f.sent(100 * i, i % 2 ? std::optional<std::int64_t>(f.a2) : std::nullopt);
    struct Case {
      std::uint8_t p;
      const char* expected;
    };
    // With ten buckets, 19 gives 19 * 10 / 100 = 1 and so 200, and 30 gives bucket 3, whose
    // largest value is 600.
    for (auto c : {Case{50, "1000"}, Case{100, "2000"}, Case{0, "200"}, Case{19, "200"}, Case{30, "600"}})
      EXPECT_EQ(f.threshold(NoteFilter::prior_send_percentile(c.p)), c.expected) << int(c.p);
  }
}

TEST(NoteFilterThreshold, BalancePercentage) {
  FilterFixture f;
  // An account without notes has no threshold at all, which differs from the "0" that zero per
  // cent of a real balance gives further down.
  EXPECT_EQ(f.threshold(NoteFilter::balance_percentage(10)), "none");
  const auto mined = f.tx(1, {.mined = 50});
  f.note(ShieldedPool::Velmont, {.tx = mined, .account = f.a1, .value = 12'000});
  f.note(ShieldedPool::Harvenel, {.tx = mined, .account = f.a1, .value = 345});
  // Neither Tesmara note may count: this one is unmined, the next is spent by a mined transaction.
  f.note(ShieldedPool::Tesmara, {.tx = f.tx(2, {.expiry = 0, .observed = 60}), .account = f.a1, .value = 5000});
  f.note_spend(ShieldedPool::Tesmara,
               f.note(ShieldedPool::Tesmara, {.tx = mined, .account = f.a1, .value = 7000}), f.tx(3, {.mined = 60}));
  f.utxo({.tx = mined, .address = f.address(f.a1, 1), .value = 100'000});  // transparent never counts
  // 12,000 + 345 = 12,345 across two pools, and a tenth of that rounds down to 1234. Counting the
  // unmined 5000 as well would give 1734.
  EXPECT_EQ(f.threshold(NoteFilter::balance_percentage(10)), "1234");
  EXPECT_EQ(f.threshold(NoteFilter::balance_percentage(0)), "0");
  f.note(ShieldedPool::Velmont, {.tx = mined, .account = f.a1, .value = 2'000'000'000'000'000});
  EXPECT_EQ(f.threshold(NoteFilter::balance_percentage(200)), "Balance error: Amount addition resulted in a value outside the valid range.")
      << "the product passes the money cap";
}

TEST(NoteFilterThreshold, CombineAndAttempt) {
  FilterFixture f;
  // Stands for an absent part throughout the table, because this wallet has no payments to rank.
  const auto none = NoteFilter::prior_send_percentile(50);  // no payments: absent
  struct Case {
    const char* name;
    NoteFilter filter;
    const char* expected;
  };
  const Case cases[] = {
      {"min value", NoteFilter::min_value(777), "777"},
      {"combine absent and present", NoteFilter::combine(none, NoteFilter::min_value(500)), "500"},
      {"combine takes the larger", NoteFilter::combine(NoteFilter::min_value(500), NoteFilter::min_value(700)), "700"},
      {"combine of two absent", NoteFilter::combine(none, none), "none"},
      {"attempt falls back", NoteFilter::attempt(none, NoteFilter::min_value(42)), "42"},
      {"attempt keeps a present condition", NoteFilter::attempt(NoteFilter::min_value(9), NoteFilter::min_value(42)), "9"},
      {"attempt whose fallback is absent too", NoteFilter::attempt(none, none), "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.threshold(c.filter), c.expected) << c.name;
  // The text spells out the nested filter with its condition before its fallback, so swapped parts
  // would show here.
  EXPECT_EQ(NoteFilter::attempt(none, NoteFilter::min_value(42)).debug(),
            "Attempt { condition: ExceedsPriorSendPercentile(50), fallback: ExceedsMinValue(Dribs(42)) }");
}

}  // namespace note_filters_test
}  // namespace dravo_client_sqlite::testing
