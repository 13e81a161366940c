// The transparent gap window: where the gap starts for sets of used indexes, the window's end, and the
// reservation of addresses inside it with ReachedGapLimit when it runs out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>

#include "../accounts/store_fixture.hpp"
#include "dravo_client_sqlite/wallet/addresses/handout.hpp"
#include "wallet/transparent/gap_limits.hpp"

namespace dravo_client_sqlite::testing {
namespace gap_window_test {

// The greatest non-hardened child index, 2^31 - 1. One step further sets bit 31, which marks a
// hardened index, so no window or gap start may pass this value.
constexpr std::uint32_t kTop = 0x7FFFFFFF;

// An account row without addresses, and synthetic address rows at chosen indexes.
class GapFixture : public AccountStoreFixture {
 public:
  // The account row is inserted directly instead of through `add_derived`, which would fill the
  // address table as well. The tests can therefore count on the only address rows being those they
  // place with `row_at`.
  GapFixture() {
    const TestKeys keys = derive_keys(network(), test_seed(40), 0);
    account_id = insert_account(conn(), derived_row(keys, 0, 1));
  }
  // Text that is unique for a scope and child pair, such as "t0-5" for scope 0 and child 5. It
  // does not decode as an address, so these rows suit only queries that work by index and do not
  // parse the address.
  static std::string label(std::int64_t scope, std::uint32_t child) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "t%lld-%u", static_cast<long long>(scope), child);
    return buf;
  }
  // Inserts one address row and returns its id for `receive_at`. The same label fills both the
  // address and the cached receiver, and the diversifier index is derived from the child index so
  // that the two agree. No exposure height is set.
  std::int64_t row_at(std::int64_t scope, std::uint32_t child) {
    const auto index = drp32::diversifier_index_from_u32(child);
    auto id = conn().query_value<std::int64_t>(
        "INSERT INTO addresses (account_id, key_scope, diversifier_index_be, address, transparent_child_index, "
        "cached_transparent_receiver_address, receiver_flags) VALUES (:a, :s, :d, :t, :i, :t, 1) RETURNING id",
        {{":a", account_id},
         {":s", scope},
         {":d", wallet::diversifier_index_be(index)},
         {":t", label(scope, child)},
         {":i", child}});
    // The streamed text is evaluated only when the expectation fails, so `error()` is not called
    // on a good result. After a failure the method returns 0 and the test goes on with an id that
    // names no inserted row.
    EXPECT_TRUE(id.ok()) << id.error().text();
    return id.ok() ? *id : 0;
  }
  std::int64_t account_id = 0;
};

TEST(GapWindow, GapStartForUsedIndexes) {
  struct Case {
    const char* name;
    std::set<std::uint32_t> used;
    std::set<std::uint32_t> unmined;  // receipts that do not make an address used
    std::uint32_t gap_limit;
    // Empty means that no non-hardened index is left after the last use, which is a normal result
    // and not an error.
    std::optional<std::uint32_t> start;
  };
  // The gap between neighbouring used indexes a and b holds b - a - 1 free ones. With limit 10,
  // {0, 11} leaves 10 and the gap starts at 1, while {0, 10} leaves 9 and the start moves past the
  // last use to 11. Free indexes before the first use do not count as a gap: {kTop} has a huge run
  // below it and still gives no start, since kTop + 1 would be hardened.
  const std::vector<Case> cases = {
      {"nothing used", {}, {}, 10, 0},
      {"a used run from 0", {0, 1, 2}, {}, 10, 3},
      {"a long enough gap before a later use", {0, 15}, {}, 10, 1},
      {"a short gap is skipped", {0, 5}, {}, 10, 6},
      {"a gap of exactly the limit", {0, 11}, {}, 10, 1},
      {"a gap one short of the limit", {0, 10}, {}, 10, 11},
      {"an unmined receipt does not count", {0}, {1, 2}, 10, 1},
      {"only an unmined receipt", {}, {4}, 10, 0},
      {"the last index used", {kTop}, {}, 10, std::nullopt},
      {"the index below the last used", {kTop - 1}, {}, 10, kTop},
      {"gap limit 1", {0, 2, 3}, {}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, since receipts left from an earlier case would add used indexes
    // to the next one.
    GapFixture f;
    for (auto i : c.used) f.receive_at(f.row_at(0, i), 100);
    for (auto i : c.unmined) f.receive_at(f.row_at(0, i), std::nullopt);
    // Uses in another scope never move this scope's gap.
    f.receive_at(f.row_at(1, 0), 100);
    auto start = wallet::find_gap_start(f.conn(), f.account_id, 0, c.gap_limit);
    ASSERT_TRUE(start.ok()) << start.error().text();
    // Presence is compared first and with an ASSERT, because the value is dereferenced right after
    // and must exist whenever the case expects one.
    ASSERT_EQ(start->has_value(), c.start.has_value());
    if (c.start) {
      EXPECT_EQ((*start)->value(), *c.start);
    }
  }
}

// A mined note of any shielded pool received at an address makes it used, as a transparent output does.
TEST(GapWindow, NotesOfEveryPoolMakeAnAddressUsed) {
  for (const char* table : {"velmont_received_notes", "tesmara_received_notes", "harvenel_received_notes"}) {
    SCOPED_TRACE(table);
    GapFixture f;
    const std::int64_t row = f.row_at(0, 4);
    // The receipt serves only to get a transaction mined at height 100 for the note to refer to.
    // It goes to scope 1 so that it cannot itself make an index of scope 0 used.
    const std::int64_t tx = f.receive_at(f.row_at(1, 0), 100);
    // The three note tables differ in their output column, their extra note fields and the note
    // version, so the statement is put together from pieces. Table and column names cannot be
    // bound as parameters; the ids can, and are.
    const std::string index = std::string(table) == "velmont_received_notes" ? "output_index" : "action_index";
    const std::string extra = std::string(table) == "velmont_received_notes" ? "rcm" : "rho, rseed";
    const std::string values = std::string(table) == "velmont_received_notes" ? "x'01'" : "x'01', x'02'";
    std::string sql = std::string("INSERT INTO ") + table + " (transaction_id, " + index +
                      ", account_id, diversifier, value, " + extra + ", is_change, address_id" +
                      (std::string(table) == "velmont_received_notes" ? "" : ", note_version") +
                      ") VALUES (:tx, 0, :a, x'00', 5000, " + values + ", 0, :row" +
                      (std::string(table) == "velmont_received_notes" ? "" : ", 2") + ")";
    auto written = f.conn().execute(sql, {{":tx", tx}, {":a", f.account_id}, {":row", row}});
    ASSERT_TRUE(written.ok()) << written.error().text();
    auto start = wallet::find_gap_start(f.conn(), f.account_id, 0, 10);
    ASSERT_TRUE(start.ok()) << start.error().text();
    ASSERT_TRUE(start->has_value());
    // Index 4 is the only one in scope 0 and has no transparent output, so the note alone moves
    // the start to 5. If a pool were left out of the query, its round would give 0.
    EXPECT_EQ((*start)->value(), 5u);
  }
}

// The gap start read through the tables against the same window query over `v_address_first_use`, on
// random sets of address rows and receipts: mined and unmined, in two scopes, some credited to another
// account (the view groups the uses by the account they are credited to, not the address row's).
TEST(GapWindow, GapStartAgreesWithTheFirstUseView) {
  // Each run draws new data. The seed goes into the trace so that a failing run can be repeated by
  // fixing it here.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  // Pairs each used index with the next one by LEAD and takes the first that is followed by a long
  // enough gap, or else the last one. For uses at 0, 5 and 20 with limit 10 the gaps are 4 and 14,
  // so the answer is 6.
  const auto oracle = [](sql::Connection& conn, std::int64_t account, std::int64_t scope,
                         std::uint32_t gap_limit) -> std::optional<std::uint32_t> {
    // The last used index has no successor, so its `gap_len` is NULL and the comparison with the
    // limit cannot select it. The `next_child_index IS NULL` branch is what lets the start fall
    // after the last use. Using the alias `gap_len` in WHERE relies on SQLite accepting it there.
    auto v = conn.query_optional<std::uint32_t>(
        "WITH offsets AS (SELECT transparent_child_index, LEAD(transparent_child_index) OVER "
        "(ORDER BY transparent_child_index) AS next_child_index FROM v_address_first_use "
        "WHERE account_id = :a AND key_scope = :s AND transparent_child_index IS NOT NULL "
        "AND first_use_height IS NOT NULL) "
        "SELECT transparent_child_index + 1, next_child_index - transparent_child_index - 1 AS gap_len "
        "FROM offsets WHERE gap_len >= :g OR next_child_index IS NULL ORDER BY transparent_child_index LIMIT 1",
        {{":a", account}, {":s", scope}, {":g", gap_limit}},
        [](const sql::Row& r) { return r.get<std::uint32_t>(0); });
    EXPECT_TRUE(v.ok()) << v.error().text();
    // No row means that nothing in the scope is used, and then the gap starts at 0.
    if (!v.ok() || !*v) return 0;
    // A use at kTop makes the query return 2^31, which still fits the unsigned type but is
    // hardened, so it becomes an empty result.
    return **v <= kTop ? std::optional<std::uint32_t>(**v) : std::nullopt;
  };
  for (int round = 0; round < 40; ++round) {
    GapFixture f;
    // The second account gets no address rows of its own. It gains uses only through outputs that
    // are credited to it further down.
    const TestKeys other_keys = derive_keys(f.network(), test_seed(43), 0);
    const std::int64_t other = insert_account(f.conn(), derived_row(other_keys, 0, 2));
    // A `coin` of 0 comes up one time in four. Up to 12 draws from 41 small indexes give a mix of
    // short and long gaps around the limits tried below.
    std::uniform_int_distribution<std::uint32_t> child(0, 40), count(0, 12), receipts(0, 3), coin(0, 3);
    for (std::int64_t scope : {0, 1}) {
      std::set<std::uint32_t> taken;
      const std::uint32_t rows = count(rng);
      for (std::uint32_t k = 0; k < rows; ++k) {
        // One draw in four lands on kTop, kTop - 1 or kTop - 2, so that the end of the index range
        // is met often and not by rare chance.
        std::uint32_t i = coin(rng) == 0 ? kTop - child(rng) % 3 : child(rng);
        // A repeated index is skipped, so each index gets at most one row per scope. The set is
        // new for each scope, as the same index may occur in both.
        if (!taken.insert(i).second) continue;
        const std::int64_t row = f.row_at(scope, i);
        // Zero receipts leave an address row that exists but is unused, which must not shorten a
        // gap. The mined heights run from 101 to 103.
        for (std::uint32_t r = receipts(rng); r > 0; --r) {
          const std::int64_t tx = f.receive_at(row, coin(rng) == 0 ? std::nullopt : std::optional<std::uint32_t>(100 + r));
          // Only the output's account changes; the address row stays with the first account. A
          // query that took the account from the address row would count this use for the wrong
          // one and disagree with the view.
          if (coin(rng) == 0) {
            ASSERT_TRUE(f.conn()
                            .execute("UPDATE transparent_received_outputs SET account_id = :o WHERE transaction_id = :t",
                                     {{":o", other}, {":t", tx}})
                            .ok());
          }
        }
      }
    }
    // Both accounts are asked, so a moved output has to vanish from one result and appear in the
    // other.
    for (std::int64_t account : {f.account_id, other}) {
      for (std::uint32_t scope : {0u, 1u}) {
        for (std::uint32_t gap_limit : {1u, 3u, 10u}) {
          auto start = wallet::find_gap_start(f.conn(), account, scope, gap_limit);
          ASSERT_TRUE(start.ok()) << start.error().text();
          const auto expected = oracle(f.conn(), account, scope, gap_limit);
          ASSERT_EQ(start->has_value(), expected.has_value()) << "round " << round << " scope " << scope;
          if (expected) {
            EXPECT_EQ((*start)->value(), *expected) << "round " << round << " scope " << scope << " limit " << gap_limit;
          }
        }
      }
    }
  }
}

TEST(GapWindow, UnsupportedScopeFailsBeforeAnyStatement) {
  GapFixture f;
  // The account exists and scopes 0 to 2 are the ones used elsewhere in these tests, so the scope
  // number is the only thing wrong with this call.
  auto start = wallet::find_gap_start(f.conn(), f.account_id, 3, 10);
  ASSERT_FALSE(start.ok());
  EXPECT_EQ(start.error().kind(), WalletStoreError::Kind::AddressGeneration);
  EXPECT_EQ(start.error().text(), "Key scope TransparentKeyScope(3) is not supported for key derivation");
  // Generation must report the same error for the scope as the gap search does, not one of its
  // own.
  auto gen = wallet::generate_gap_addresses(f.conn(), f.network(), TransparentGapLimits{}, f.account_id, 3,
                                            wallet::transparent_bearing_request(), false);
  ASSERT_FALSE(gen.ok());
  EXPECT_EQ(gen.error().text(), "Key scope TransparentKeyScope(3) is not supported for key derivation");
}

TEST(GapWindow, WindowEndsBelowTheHardenedRange) {
  struct Case {
    std::uint32_t start, gap_limit, end;
  };
  // The end is start plus limit, cut off at kTop. From kTop - 4 a limit of 10 would pass the top
  // by 6. In the last case a 32-bit sum would wrap round to 84, so that case fails if the addition
  // is done without guarding against overflow.
  for (const Case& c : {Case{0, 10, 10}, Case{3, 10, 13}, Case{kTop - 4, 10, kTop}, Case{kTop, 10, kTop},
                        Case{0xFFFFFFF0u, 100, kTop}}) {
    EXPECT_EQ(wallet::gap_window_end(c.start, c.gap_limit), c.end) << c.start << "+" << c.gap_limit;
  }
}

TEST(GapWindow, GenerationFillsTheWindowAfterTheLastUse) {
  AccountStoreFixture f;
  // The account starts with external indexes 0 to 9. A use at 4 leaves 5 to 9 in place and
  // requires 10 to 14 as well.
  const wallet::Account a = f.add_derived(41, 10);
  // Using external index 4 moves the window to [5, 15).
  f.receive_at(f.address_row(a.id, 0, 4), 20);
  ASSERT_TRUE(wallet::generate_gap_addresses(f.conn(), f.network(), TransparentGapLimits{}, a.id, 0,
                                             wallet::transparent_bearing_request(), false)
                  .ok());
  // `rows` joins the columns of a row with '|'. Fifteen rows with a greatest index of 14 mean 0 to
  // 14 without holes, provided that no index occurs twice.
  EXPECT_EQ(f.rows("SELECT COUNT(*), MAX(transparent_child_index) FROM addresses WHERE key_scope = 0"),
            std::vector<std::string>{"15|14"});
  // Again: nothing new.
  ASSERT_TRUE(wallet::generate_gap_addresses(f.conn(), f.network(), TransparentGapLimits{}, a.id, 0,
                                             wallet::transparent_bearing_request(), false)
                  .ok());
  EXPECT_EQ(f.rows("SELECT COUNT(*) FROM addresses WHERE key_scope = 0"), std::vector<std::string>{"15"});
  // The internal window follows its own limit of 5.
  f.receive_at(f.address_row(a.id, 1, 0), 20);
  ASSERT_TRUE(wallet::generate_gap_addresses(f.conn(), f.network(), TransparentGapLimits{}, a.id, 1,
                                             wallet::transparent_bearing_request(), false)
                  .ok());
  // A use at 0 moves the internal window to [1, 6). Indexes 0 to 4 were there already, so one row
  // is added and the greatest index is 5.
  EXPECT_EQ(f.rows("SELECT COUNT(*), MAX(transparent_child_index) FROM addresses WHERE key_scope = 1"),
            std::vector<std::string>{"6|5"});
}

TEST(GapWindow, ReservationMarksFreeAddressesOrFailsWithReachedGapLimit) {
  AccountStoreFixture f;
  const wallet::Account a = f.add_derived(42, 10);
  f.queue_range(1, 101, 10);  // chain tip 100
  // The caller passes the gap limit itself: 5 for the internal scope and 10 for the others,
  // matching the windows that the account was created with.
  const auto reserved = [&](std::uint32_t scope, std::uint32_t n) {
    return wallet::reserve_transparent_addresses(f.conn(), f.network(), a.id, scope, scope == 1 ? 5 : 10, n);
  };

  // The default address, exposed at the birthday, is not free.
  auto default_index = f.conn().query_value<std::uint32_t>(
      "SELECT transparent_child_index FROM addresses WHERE key_scope = 0 AND exposed_at_height IS NOT NULL");
  ASSERT_TRUE(default_index.ok());
  // The index of the default address depends on the key, so the expected picks are worked out from
  // it. If it were 1, the three lowest free indexes would be 0, 2 and 3.
  std::vector<std::uint32_t> free;
  for (std::uint32_t i = 0; i < 10 && free.size() < 3; ++i)
    if (i != *default_index) free.push_back(i);

  auto first = reserved(0, 3);
  ASSERT_TRUE(first.ok()) << first.error().text();
  ASSERT_EQ(first->size(), 3u);
  // Built in index order to match the query below. The default keeps its birthday height 11, and
  // the reserved addresses get the chain tip 100.
  std::vector<std::string> expected_rows;
  for (std::uint32_t i = 0; i < 10; ++i) {
    if (i == *default_index) expected_rows.push_back(std::to_string(i) + "|11");
    if (std::find(free.begin(), free.end(), i) != free.end()) expected_rows.push_back(std::to_string(i) + "|100");
  }
  // Reservation hands out the lowest free indexes in ascending order. Nothing has been used, so
  // the gap starts at 0 and the position within the gap equals the child index.
  for (std::size_t k = 0; k < 3; ++k) {
    const auto& info = (*first)[k].second;
    EXPECT_EQ(info.child_index.value(), free[k]);
    EXPECT_EQ(info.scope, wallet::TransparentKeyScope::EXTERNAL);
    EXPECT_EQ(info.exposure, wallet::AddressExposure(wallet::ExposedInGap{100, free[k], 10}));
  }
  EXPECT_EQ(f.rows("SELECT transparent_child_index, exposed_at_height FROM addresses "
                   "WHERE key_scope = 0 AND exposed_at_height IS NOT NULL ORDER BY transparent_child_index"),
            expected_rows);

  struct Failing {
    std::uint32_t scope, n;
    const char* text;
  };
  // Takes four of the five internal addresses and leaves one, so that the request for two below
  // has to fail.
  ASSERT_TRUE(reserved(1, 4).ok());
  // After the default and the three reserved addresses, six external ones are left, so seven are
  // too many. The index in the message is the first one beyond the window, 10 or 5, and not the
  // first one that is free.
  for (const Failing& c : {Failing{0, 7,
                                   "The proposal cannot be constructed until a transaction with outputs to a previously "
                                   "reserved external transparent address has been mined. The address at index 10 could "
                                   "not be safely reserved."},
                           Failing{1, 2,
                                   "The proposal cannot be constructed until a transaction with outputs to a previously "
                                   "reserved transparent change address has been mined. The address at index 5 could not "
                                   "be safely reserved."}}) {
    // The snapshot covers every address row. A request that can be met only in part must leave no
    // address marked, or a failed proposal would use up the window.
    const auto before = f.rows("SELECT id, exposed_at_height FROM addresses ORDER BY id");
    auto r = reserved(c.scope, c.n);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), WalletStoreError::Kind::ReachedGapLimit);
    EXPECT_EQ(r.error().text(), c.text);
    EXPECT_EQ(f.rows("SELECT id, exposed_at_height FROM addresses ORDER BY id"), before);  // nothing marked
  }

  // The rest of the window can still be taken, after which one more fails.
  ASSERT_TRUE(reserved(0, 6).ok());
  auto full = reserved(0, 1);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().kind(), WalletStoreError::Kind::ReachedGapLimit);

  // n = 0 touches nothing, even for a scope that does not exist.
  auto none = wallet::reserve_transparent_addresses(f.conn(), f.network(), a.id, 7, 10, 0);
  // The count is looked at before the scope. The same call with a count of 1 is refused for its
  // scope.
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  auto bad_scope = wallet::reserve_transparent_addresses(f.conn(), f.network(), a.id, 7, 10, 1);
  ASSERT_FALSE(bad_scope.ok());
  EXPECT_EQ(bad_scope.error().kind(), WalletStoreError::Kind::AddressGeneration);
}

TEST(GapWindow, ReservationNeedsAChainTip) {
  // No scan range is queued here, in contrast to the test above, so the wallet has no chain tip to
  // record as the exposure height.
  AccountStoreFixture f;
  const wallet::Account a = f.add_derived(43, 10);
  auto r = wallet::reserve_transparent_addresses(f.conn(), f.network(), a.id, 2, 10, 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "Chain height unknown; please call `update_chain_tip`");
  // The failure must come before any marking, as an address exposed at an unknown height could not
  // be placed against the gap later.
  EXPECT_EQ(f.rows("SELECT COUNT(*) FROM addresses WHERE key_scope = 2 AND exposed_at_height IS NOT NULL"),
            std::vector<std::string>{"0"});
}

}  // namespace gap_window_test
}  // namespace dravo_client_sqlite::testing
