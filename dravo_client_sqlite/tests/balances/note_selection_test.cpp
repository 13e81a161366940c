// Spendable-note selection over real wallet files: the running-sum prefix, the dust floor, locks and
// their ordering, spends that still count, the anchor and scan state, exclusions, the whole-balance
// listing modes and the count above a filter threshold.
#include <gtest/gtest.h>

#include <algorithm>

#include "store_fixture.hpp"
#include "dravo_client_sqlite/wallet/common/note_selection.hpp"

namespace dravo_client_sqlite::testing {
namespace note_selection_test {

using wallet::NoteLockContext;
using wallet::NoteRowRef;
using wallet::SelectedNoteRow;

// The target height less the 3 of kPolicy is 98, the height at which the fixture places its
// checkpoints.
constexpr std::uint32_t kTarget = 101;
// Trusted notes need 3 confirmations and others 10. A note mined at 95 therefore passes as change
// and fails as an ordinary receipt in the eligibility table.
const wallet::ConfirmationsPolicy kPolicy{3, 10, false};

// A wallet in which a plain note from add() meets each condition for spending: mined at 80, lying
// in a scanned shard, below an anchor at 98. Tests then spoil one condition at a time, so an empty
// result points to that condition.
struct SelectionFixture : StoreFixture {
  std::int64_t acct = account(1);
  std::int64_t rx = tx(1, {.mined = 80});
  explicit SelectionFixture(bool anchor = true) {
    // Only shard 0 gets a row in each pool, which is why the tests use position 70000 for a note
    // whose shard has no scan state.
    for (auto pool : wallet::kShieldedPools) shard(pool, 0, std::nullopt);
    scan_range(1, 1000, 10);
    // Without these checkpoints a selection has no anchor; NoAnchorGivesNothing passes false to
    // get that state.
    if (anchor) {
      checkpoint(ShieldedPool::Velmont, 98);
      checkpoint(ShieldedPool::Tesmara, 98);
    }
  }
  // Account and value are overwritten whatever the caller put in the fields, while a given
  // transaction is kept and rx fills in for a missing one. The returned row id is what note_spend
  // and the exclusion lists take.
  std::int64_t add(std::int64_t value, ShieldedPool pool = ShieldedPool::Velmont, NoteFields s = {}) {
    s.tx = s.tx ? s.tx : rx;
    s.account = acct;
    s.value = value;
    return note(pool, s);
  }
  // Runs the selection for account 1 under kPolicy. The target's type picks the form: MinimumValue
  // walks a running sum, WholeBalance lists the notes.
  StoreResult<std::vector<SelectedNoteRow>> select(wallet::SpendTarget target,
                                                   ShieldedPool pool = ShieldedPool::Velmont,
                                                   std::vector<NoteRowRef> exclude = {},
                                                   std::optional<NoteLockContext> locks = std::nullopt,
                                                   std::uint32_t target_height = kTarget) {
    return wallet::select_spendable_notes_for_account(conn(), network(), uuid(1), target, target_height, kPolicy,
                                                      exclude, pool, locks);
  }
};

// Values of the result, ascending (the running-sum form has no fixed order).
std::vector<std::uint64_t> values(const StoreResult<std::vector<SelectedNoteRow>>& r) {
  // A failed query is recorded as a test failure before the empty list goes back, so a case that
  // expects no notes cannot pass on an error.
  if (!r) {
    ADD_FAILURE() << r.error().text();
    return {};
  }
  std::vector<std::uint64_t> v;
  for (const auto& n : *r) v.push_back(n.value);
  // Sorting hides the order of the rows, so tests about ordering read the result directly instead
  // of calling this.
  std::sort(v.begin(), v.end());
  return v;
}

TEST(NoteSelection, RunningSumPrefixInEveryPool) {
  struct Case {
    std::uint64_t target;
    std::vector<std::uint64_t> expected;
  };
  // The running sums are 5000, 12000 and 21000, and a note is taken while the sum before it falls
  // short of the target. So 12000 stops at the second note and 12001 needs the third. Target 0
  // still yields the first note, and a target beyond the total yields everything without an error.
  const Case cases[] = {
      {0, {5000}},
      {5000, {5000}},
      {11000, {5000, 7000}},
      {12000, {5000, 7000}},
      {12001, {5000, 7000, 9000}},
      {1'000'000, {5000, 7000, 9000}},
  };
  for (auto pool : wallet::kShieldedPools) {
    // One wallet per pool serves all the targets, since selecting changes nothing.
    SelectionFixture f;
    f.add(5000, pool, {.position = 1});
    f.add(7000, pool, {.position = 2});
    f.add(9000, pool, {.position = 3});
    for (const auto& c : cases)
      EXPECT_EQ(values(f.select(wallet::MinimumValue{c.target}, pool)), c.expected)
          << shielded_pool_name(pool) << " target " << c.target;
  }
}

// The walk follows tree positions, not row ids, and stops at the note that reaches the target.
TEST(NoteSelection, RunningSumFollowsTreePositions) {
  // Row order is 5000, 7000, 9000, 500,000, but position order is 9000, 7000, 5000, 500,000, so
  // the two walks give different prefixes.
  SelectionFixture f;
  f.add(5000, ShieldedPool::Velmont, {.position = 30});
  f.add(7000, ShieldedPool::Velmont, {.position = 20});
  f.add(9000, ShieldedPool::Velmont, {.position = 10});
  f.add(500'000, ShieldedPool::Velmont, {.position = 40});
  // The note at position 10 meets the target alone. A walk by row id would have returned 5000 and
  // 7000.
  EXPECT_EQ(values(f.select(wallet::MinimumValue{9000})), (std::vector<std::uint64_t>{9000}));
  EXPECT_EQ(values(f.select(wallet::MinimumValue{10000})), (std::vector<std::uint64_t>{7000, 9000}));
  // The first three notes sum to 21000, one short, so the fourth joins. The large note would cover
  // the target alone, yet it gets no preference over the notes before it.
  EXPECT_EQ(values(f.select(wallet::MinimumValue{21001})), (std::vector<std::uint64_t>{5000, 7000, 9000, 500'000}));
}

// A shielding note carries the latest mined height of the account's own transparent outputs its
// transaction spent (another account's output does not count); other notes carry none.
TEST(NoteSelection, ShieldingInputHeightInBothForms) {
  SelectionFixture f;
  const auto other = f.account(2);
  const auto own_addr = f.address(f.acct, 1);
  const auto other_addr = f.address(other, 2);
  const auto shielding = f.tx(5, {.mined = 80});
  // The account's own inputs were mined at 60 and 70 and the other account's at 75. The answer 70
  // shows both that the maximum is taken and that the foreign input is left out, since otherwise
  // 75 would win.
  f.utxo_spend(f.utxo({.tx = f.tx(2, {.mined = 60}), .address = own_addr, .value = 5000}), shielding);
  f.utxo_spend(f.utxo({.tx = f.tx(3, {.mined = 70}), .address = own_addr, .value = 5000}), shielding);
  f.utxo_spend(f.utxo({.tx = f.tx(4, {.mined = 75}), .address = other_addr, .value = 5000}), shielding);
  const auto shielded = f.add(9000, ShieldedPool::Velmont, {.tx = shielding});
  const auto plain = f.add(8000);
  // The minimum value lies far above the 17,000 available, so the running-sum form returns both
  // notes, as the whole-balance form does.
  for (const wallet::SpendTarget target : {wallet::SpendTarget{wallet::MinimumValue{1'000'000}},
                                           wallet::SpendTarget{wallet::WholeBalance{}}}) {
    auto r = f.select(target);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->size(), 2u);
    for (const auto& n : *r) {
      // Rows are told apart by id because the running-sum form promises no order.
      if (n.id == shielded) {
        EXPECT_EQ(n.max_shielding_input_height, 70u);
      } else {
        EXPECT_EQ(n.id, plain);
        EXPECT_EQ(n.max_shielding_input_height, std::nullopt);
      }
    }
  }
}

TEST(NoteSelection, RowCarriesWhatCompletionNeeds) {
  SelectionFixture f;
  // The row must bring back what was stored with the note, here scope 1 and position 42, together
  // with the txid and height of its transaction and the ufvk of its account.
  const auto id = f.add(5000, ShieldedPool::Tesmara, {.scope = 1, .position = 42});
  auto r = f.select(wallet::MinimumValue{1}, ShieldedPool::Tesmara);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->size(), 1u);
  const auto& n = r->front();
  EXPECT_EQ(n.id, id);
  EXPECT_EQ(n.pool, ShieldedPool::Tesmara);
  EXPECT_EQ(n.txid, f.txid(1));
  EXPECT_EQ(n.commitment_tree_position, 42u);
  EXPECT_EQ(n.ufvk, "ufvk-1");
  EXPECT_EQ(n.recipient_key_scope, 1);
  EXPECT_EQ(n.mined_height, 80u);
  // For the byte fields only the lengths are checked: 32 for rho and 11 for the diversifier.
  EXPECT_EQ(n.rho.size(), 32u);
  EXPECT_EQ(n.note_version, 2);
  EXPECT_EQ(n.diversifier.size(), 11u);
}

// Both checkpointed pools' newest checkpoint at `height`, the anchor of every selection.
void anchor_at(SelectionFixture& f, std::uint32_t height) {
  // The fixture's checkpoints at 98 must go first. Left in place they would still be the newest,
  // and an anchor of 95 would never take effect.
  f.exec("DELETE FROM velmont_tree_checkpoints");
  f.exec("DELETE FROM tesmara_tree_checkpoints");
  f.checkpoint(ShieldedPool::Velmont, height);
  f.checkpoint(ShieldedPool::Tesmara, height);
}

// Every row in every pool; the fixture's anchor is 98 and the target height 101.
TEST(NoteSelection, EligibilityTable) {
  using P = ShieldedPool;
  // Each setup fills a fresh wallet for the pool under test. The selection asks for 1,000,000,
  // more than any case holds, so the expected list is everything eligible and not a prefix cut
  // short by the target.
  struct Case {
    const char* name;
    std::function<void(SelectionFixture&, P)> setup;
    std::vector<std::uint64_t> expected;
  };
  // The spend cases turn on one comparison: an unmined spender lets go of the note once its expiry
  // is below the target height. With a target of 101, expiries of 90 and 100 release it, 101 does
  // not, and an expiry of 0 means the spender never lapses.
  const Case cases[] = {
      {"1000 dribs is never selected, 1001 is",
       [](SelectionFixture& f, P p) {
         // The two values sit on either side of the dust floor, which shuts out 1000 itself.
         f.add(1000, p);
         f.add(1001, p);
       },
       {1001}},
      {"spend by an expired unmined tx releases the note",
       [](SelectionFixture& f, P p) { f.note_spend(p, f.add(5000, p), f.tx(2, {.expiry = 90, .observed = 80})); },
       {5000}},
      {"spend by an unmined tx expiring one below the target releases the note",
       [](SelectionFixture& f, P p) { f.note_spend(p, f.add(5000, p), f.tx(2, {.expiry = kTarget - 1, .observed = 80})); },
       {5000}},
      {"spend by an unmined tx expiring at the target height keeps the note spent",
       [](SelectionFixture& f, P p) { f.note_spend(p, f.add(5000, p), f.tx(2, {.expiry = kTarget, .observed = 80})); },
       {}},
      {"spend that never expires keeps the note spent",
       [](SelectionFixture& f, P p) { f.note_spend(p, f.add(5000, p), f.tx(2, {.expiry = 0, .observed = 80})); },
       {}},
      {"spend by a mined tx",
       [](SelectionFixture& f, P p) { f.note_spend(p, f.add(5000, p), f.tx(2, {.mined = 90})); }, {}},
      // Anchored at 95, below the trusted depth: change mined at 95 or 96 is deep enough, the anchor decides.
      {"change mined at the anchor height",
       [](SelectionFixture& f, P p) {
         // Depth alone would pass here, since 101 - 95 = 6 and a trusted note needs 3.
         anchor_at(f, 95);
         f.add(5000, p, {.tx = f.tx(2, {.mined = 95}), .change = true, .scope = 1});
       },
       {5000}},
      {"change mined one above the anchor",
       [](SelectionFixture& f, P p) {
         // Differs from the case before by one block. The depth is still 5, enough for change, so
         // only the anchor at 95 can turn this note away.
         anchor_at(f, 95);
         f.add(5000, p, {.tx = f.tx(2, {.mined = 96}), .change = true, .scope = 1});
       },
       {}},
      {"note mined above the anchor", [](SelectionFixture& f, P p) { f.add(5000, p, {.tx = f.tx(2, {.mined = 99})}); }, {}},
      {"note in a shard without a scan-state row",
       [](SelectionFixture& f, P p) { f.add(5000, p, {.position = 70000}); }, {}},
      {"stabilized note without a scan-state row",
       [](SelectionFixture& f, P p) { f.add(5000, p, {.position = 70000, .stabilized = true}); },
       {5000}},
      {"note too young for untrusted", [](SelectionFixture& f, P p) { f.add(5000, p, {.tx = f.tx(2, {.mined = 95})}); }, {}},
      {"young change is deep enough under trusted",
       [](SelectionFixture& f, P p) { f.add(5000, p, {.tx = f.tx(2, {.mined = 95}), .change = true, .scope = 1}); },
       {5000}},
      {"no nullifier yet", [](SelectionFixture& f, P p) { f.add(5000, p, {.with_nf = false}); }, {}},
      {"no key scope", [](SelectionFixture& f, P p) { f.add(5000, p, {.scope = std::nullopt}); }, {}},
      {"view-only account",
       [](SelectionFixture& f, P p) {
         // The note and its scan state stay as they were; the account's missing ufvk alone makes
         // the note unselectable.
         f.add(5000, p);
         f.exec("UPDATE accounts SET ufvk = NULL");
       },
       {}},
      {"shard still being scanned at the tip",
       [](SelectionFixture& f, P p) {
         f.add(5000, p);
         // Changes the whole scanned range from priority 10 to 30, so the note's shard no longer
         // counts as scanned although its shard row is still there.
         f.exec("UPDATE scan_queue SET priority = 30");
       },
       {}},
  };
  for (auto pool : wallet::kShieldedPools)
    for (const auto& c : cases) {
      // Setups delete checkpoints and rewrite the scan queue or the accounts, so sharing a wallet
      // would let one case decide the next.
      SelectionFixture f;
      c.setup(f, pool);
      EXPECT_EQ(values(f.select(wallet::MinimumValue{1'000'000}, pool)), c.expected)
          << shielded_pool_name(pool) << ": " << c.name;
    }
}

TEST(NoteSelection, NoAnchorGivesNothing) {
  // The note itself is sound; what is lacking is any checkpoint to anchor it to.
  SelectionFixture f(false);
  f.add(5000);
  auto r = f.select(wallet::MinimumValue{1});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  // AllOrFail gives an empty success here too. Having no anchor is settled before the question of
  // ineligible notes, so the note in the wallet does not turn into an error.
  auto w = f.select(wallet::WholeBalance{wallet::WholeBalanceMode::AllOrFail});
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->empty());
}

TEST(NoteSelection, LocksFiltersAndOrdering) {
  SelectionFixture f;
  wallet::LockOwner x{};
  x.fill(0x11);
  wallet::LockOwner y{};
  y.fill(0x22);
  f.add(5000, ShieldedPool::Velmont, {.position = 1});
  // Expiry 500 is well past the target height of 101, so the two locks held by x are live.
  f.add(6000, ShieldedPool::Velmont, {.position = 2, .lock_expiry = 500, .lock_owner = x});
  f.add(7000, ShieldedPool::Velmont, {.position = 3, .lock_expiry = 500, .lock_owner = x});
  // A lock that lapsed before the target height.
  f.add(8000, ShieldedPool::Velmont, {.position = 4, .lock_expiry = kTarget - 1, .lock_owner = y});
  const auto all = std::vector<std::uint64_t>{5000, 6000, 7000, 8000};
  EXPECT_EQ(values(f.select(wallet::MinimumValue{1'000'000})), all) << "no context: locks ignored";
  // An empty context applies the lock filter with no owner to override. The live locks of x drop
  // out, and the 8000 note stays because its lock ran out at 100.
  EXPECT_EQ(values(f.select(wallet::MinimumValue{1'000'000}, ShieldedPool::Velmont, {}, NoteLockContext{})),
            (std::vector<std::uint64_t>{5000, 8000}));
  // Naming y brings nothing more, since the lock of y has lapsed already and the locks of x belong
  // to an owner not listed.
  NoteLockContext others{NoteLockContext::Ordering::UnlockedFirst, {y}};
  EXPECT_EQ(values(f.select(wallet::MinimumValue{1'000'000}, ShieldedPool::Velmont, {}, others)),
            (std::vector<std::uint64_t>{5000, 8000}));
  // With x overridable, every note passes the filter, and the ordering only decides which ones
  // come first when the target is small.
  NoteLockContext locked_first{NoteLockContext::Ordering::LockedFirst, {x}};
  EXPECT_EQ(values(f.select(wallet::MinimumValue{1'000'000}, ShieldedPool::Velmont, {}, locked_first)), all);
  // X's notes come first in the running total.
  EXPECT_EQ(values(f.select(wallet::MinimumValue{6000}, ShieldedPool::Velmont, {}, locked_first)),
            (std::vector<std::uint64_t>{6000}));
  // The walk is now 6000, 7000, 5000, 8000, so one unit above 6000 draws in the second note of x
  // before any unlocked note.
  EXPECT_EQ(values(f.select(wallet::MinimumValue{6001}, ShieldedPool::Velmont, {}, locked_first)),
            (std::vector<std::uint64_t>{6000, 7000}));
  // The unlocked tier is walked first by position: 5000 falls short and 8000, whose lapsed lock
  // counts as none, takes the sum to 13000. The 6000 note would match the target exactly but
  // stands in the later tier.
  NoteLockContext unlocked_first{NoteLockContext::Ordering::UnlockedFirst, {x}};
  EXPECT_EQ(values(f.select(wallet::MinimumValue{6000}, ShieldedPool::Velmont, {}, unlocked_first)),
            (std::vector<std::uint64_t>{5000, 8000}));
}

TEST(NoteSelection, ExclusionsKeepTheirPool) {
  SelectionFixture f;
  const auto a = f.add(5000);
  f.add(6000);
  const auto t = f.add(7000, ShieldedPool::Tesmara);
  // Row ids mean something only together with their pool. The id of the 5000 note is paired with
  // the wrong pool here, so it must not remove that note from Velmont.
  const std::vector<NoteRowRef> other_pool = {{a, ShieldedPool::Tesmara}, {t, ShieldedPool::Tesmara}};
  EXPECT_EQ(values(f.select(wallet::MinimumValue{1'000'000}, ShieldedPool::Velmont, other_pool)),
            (std::vector<std::uint64_t>{5000, 6000}));
  const std::vector<NoteRowRef> own_pool = {{a, ShieldedPool::Velmont}};
  EXPECT_EQ(values(f.select(wallet::MinimumValue{1'000'000}, ShieldedPool::Velmont, own_pool)),
            (std::vector<std::uint64_t>{6000}));
  // The exclusion has to hold in the whole-balance listing as well as in the running-sum walk.
  EXPECT_EQ(values(f.select(wallet::WholeBalance{}, ShieldedPool::Velmont, own_pool)),
            (std::vector<std::uint64_t>{6000}));
}

TEST(NoteSelection, SingleNotesCoveringTheTarget) {
  SelectionFixture f;
  f.add(9000, ShieldedPool::Velmont, {.position = 3});
  f.add(5000, ShieldedPool::Velmont, {.position = 1});
  f.add(7000, ShieldedPool::Velmont, {.position = 2});
  // The true flag asks for notes that each cover 6000 alone, so 5000 is out even though it could
  // be added to another. 98 is the anchor height, passed directly because this call bypasses the
  // fixture's select().
  auto r = wallet::select_notes_for_target(f.conn(), f.network(), f.uuid(1), 6000, true, kTarget, 98, kPolicy, {},
                                           ShieldedPool::Velmont, std::nullopt);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->size(), 2u);
  // Read by index, as values() would sort the rows and hide their order. The notes were inserted
  // as 9000 then 7000, so row order would show the reverse.
  EXPECT_EQ((*r)[0].value, 7000u);  // by tree position
  EXPECT_EQ((*r)[1].value, 9000u);
}

TEST(NoteSelection, SingleNotesByLockTierAndLockedCounts) {
  SelectionFixture f;
  wallet::LockOwner x{};
  x.fill(0x44);
  f.add(9000, ShieldedPool::Velmont, {.position = 1});
  f.add(8000, ShieldedPool::Velmont, {.position = 2, .lock_expiry = 400, .lock_owner = x});
  f.add(7000, ShieldedPool::Velmont, {.position = 3});
  // Lets x be overridden in both runs and changes the ordering alone. The values keep the order
  // the query returned.
  auto single = [&](NoteLockContext::Ordering ordering) {
    auto r = wallet::select_notes_for_target(f.conn(), f.network(), f.uuid(1), 6000, true, kTarget, 98, kPolicy, {},
                                             ShieldedPool::Velmont, NoteLockContext{ordering, {x}});
    std::vector<std::uint64_t> v;
    if (!r) {
      ADD_FAILURE() << r.error().text();
      return v;
    }
    for (const auto& n : *r) v.push_back(n.value);
    return v;
  };
  // Lock tier ranks above tree position: 8000 leads as the locked note, then 9000 and 7000 follow
  // by positions 1 and 3.
  EXPECT_EQ(single(NoteLockContext::Ordering::LockedFirst), (std::vector<std::uint64_t>{8000, 9000, 7000}));
  EXPECT_EQ(single(NoteLockContext::Ordering::UnlockedFirst), (std::vector<std::uint64_t>{9000, 7000, 8000}));
  // The count honours the lock filter: X's note is left out unless X may be overridden.
  auto count = [&](std::optional<NoteLockContext> locks) {
    auto r = wallet::count_and_sum_notes_above_threshold(f.conn(), f.network(), ShieldedPool::Velmont, kTarget,
                                                         f.uuid(1), wallet::NoteFilter::min_value(0), {}, locks);
    // An error or an absent count turns into an empty result, which cannot equal any of the
    // non-zero counts expected below.
    return r && *r ? **r : wallet::NoteCountAndSum{};
  };
  // Without a context locks are ignored and the sum is 9000 + 8000 + 7000 = 24,000; an empty
  // context takes off the locked 8000.
  EXPECT_EQ(count(std::nullopt), (wallet::NoteCountAndSum{3, 24000}));
  EXPECT_EQ(count(NoteLockContext{}), (wallet::NoteCountAndSum{2, 16000}));
  EXPECT_EQ(count(NoteLockContext{NoteLockContext::Ordering::UnlockedFirst, {x}}), (wallet::NoteCountAndSum{3, 24000}));
  // Row 1 is the 9000 note, the first inserted in this wallet, so excluding it leaves 8000 + 7000
  // = 15,000.
  auto excluded = wallet::count_and_sum_notes_above_threshold(f.conn(), f.network(), ShieldedPool::Velmont, kTarget,
                                                              f.uuid(1), wallet::NoteFilter::min_value(0),
                                                              std::vector<NoteRowRef>{{1, ShieldedPool::Velmont}},
                                                              std::nullopt);
  ASSERT_TRUE(excluded && *excluded);
  EXPECT_EQ(**excluded, (wallet::NoteCountAndSum{2, 15000}));
}

TEST(NoteSelection, UnknownExpirySpendCountsForTheDefaultDelta) {
  // First observed at 100 with no expiry height: with every upgrade at height 1 the delta is 120, so the
  // spend counts up to target height 220.
  SelectionFixture f;
  EXPECT_EQ(wallet::default_expiry_delta_expression(f.network(), "stx.min_observed_height"),
            "(CASE WHEN stx.min_observed_height >= 1 THEN 120 ELSE 20 END)");
  f.checkpoint(ShieldedPool::Velmont, 300);
  f.checkpoint(ShieldedPool::Tesmara, 300);
  // Leaving the expiry out is not the same as .expiry = 0: a zero means the spend never expires,
  // while a missing one is replaced by the observed height plus the default delta.
  f.note_spend(ShieldedPool::Velmont, f.add(5000), f.tx(2, {.observed = 100}));
  EXPECT_EQ(values(f.select(wallet::MinimumValue{1}, ShieldedPool::Velmont, {}, std::nullopt, 220)),
            (std::vector<std::uint64_t>{}));
  EXPECT_EQ(values(f.select(wallet::MinimumValue{1}, ShieldedPool::Velmont, {}, std::nullopt, 221)),
            (std::vector<std::uint64_t>{5000}));
}

TEST(NoteSelection, DefaultExpiryDeltaFollowsTheUpgrades) {
  // With no upgrade set there is nothing to branch on, and the expression shrinks to the bare
  // constant.
  dravo_protocol::WalletNetwork::RegtestHeights none{};
  EXPECT_EQ(wallet::default_expiry_delta_expression(dravo_protocol::WalletNetwork::regtest(none), "t.h"), "20");
  // The branches must run from the highest activation height down, because CASE takes the first
  // match. At height 50 the first branch gives 120; with the order turned round the >= 20 branch
  // would match first and give 40. Velmont and Nu5 are set as well but add no branch.
  dravo_protocol::WalletNetwork::RegtestHeights some{};
  some[static_cast<int>(dravo_protocol::NetworkUpgrade::Velmont)] = 10;
  some[static_cast<int>(dravo_protocol::NetworkUpgrade::Farrund)] = 20;
  some[static_cast<int>(dravo_protocol::NetworkUpgrade::Nu5)] = 30;
  some[static_cast<int>(dravo_protocol::NetworkUpgrade::Nu7)] = 40;
  EXPECT_EQ(wallet::default_expiry_delta_expression(dravo_protocol::WalletNetwork::regtest(some), "t.h"),
            "(CASE WHEN t.h >= 40 THEN 120 WHEN t.h >= 20 THEN 40 ELSE 20 END)");
}

TEST(NoteSelection, LockFragmentsFollowTheContext) {
  using O = NoteLockContext::Ordering;
  // The owners differ in their first byte, so low sorts before high although the table lists high
  // first.
  wallet::LockOwner low{}, high{};
  low[0] = 1;
  high[0] = 9;
  // A row passes when it has no lock, when its lock lapsed before the target height, or when its
  // owner is in the bound array.
  const std::string filter =
      "rn.lock_expiry_height IS NULL OR rn.lock_expiry_height < :target_height OR rn.lock_owner IN "
      "rarray(:overridable_owners)";
  // Tier 1 marks a live lock. The >= here is the exact complement of the < in the filter, so a
  // lock expiring at the target height still counts as live in both.
  const std::string tier =
      "(CASE WHEN rn.lock_expiry_height IS NOT NULL AND rn.lock_expiry_height >= :target_height THEN 1 ELSE 0 END)";
  struct Case {
    const char* name;
    std::optional<NoteLockContext> locks;
    std::string filter, tier, direction;
    std::size_t owners;
  };
  // Without a context the filter is the constant 1, which lets every row through. A context
  // without an ordering filters but ranks all rows alike. The direction does the rest: ASC puts
  // tier 0, the unlocked rows, first and DESC puts the live locks first.
  const Case cases[] = {
      {"no context", std::nullopt, "1", "0", "ASC", 0},
      {"no ordering", NoteLockContext{O::None, {}}, filter, "0", "ASC", 0},
      {"unlocked first", NoteLockContext{O::UnlockedFirst, {high, low}}, filter, tier, "ASC", 2},
      {"locked first", NoteLockContext{O::LockedFirst, {high}}, filter, tier, "DESC", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wallet::note_lock_filter(c.locks, "rn"), c.filter);
    const auto t = wallet::note_lock_tier(c.locks, "rn");
    EXPECT_EQ(t.expression, c.tier);
    EXPECT_EQ(t.direction, c.direction);
    const auto owners = wallet::overridable_owner_values(c.locks);
    // The array must be there even when it holds no owners, and the checks below dereference it.
    ASSERT_TRUE(owners.values);
    ASSERT_EQ(owners.values->size(), c.owners);
    // Bound in sorted order.
    if (c.owners == 2) {
      EXPECT_EQ((*owners.values)[0], std::vector<std::uint8_t>(low.begin(), low.end()));
      EXPECT_EQ((*owners.values)[1], std::vector<std::uint8_t>(high.begin(), high.end()));
    }
  }
}

TEST(NoteSelection, WholeBalanceModes) {
  struct Case {
    const char* name;
    wallet::NoteSpendabilityMode mode;
    std::string outcome;
    std::vector<std::uint64_t> expected;
  };
  // The same three notes meet each mode. One is young, one has no scan state, and the modes differ
  // only in whether such notes are dropped, kept or turned into an error.
  const Case cases[] = {
      {"spendable only drops the young and the unscanned", wallet::NoteSpendabilityMode::SpendableOnly, "ok", {5000}},
      {"include all keeps every unspent note", wallet::NoteSpendabilityMode::IncludeAll, "ok", {5000, 6000, 7000}},
      {"fail if ineligible", wallet::NoteSpendabilityMode::FailIfIneligible,
       "Query found notes that are considered ineligible in its context", {}},
  };
  for (const auto& c : cases) {
    SelectionFixture f;
    f.add(5000);
    f.add(6000, ShieldedPool::Velmont, {.tx = f.tx(2, {.mined = 95})});  // too young
    f.add(7000, ShieldedPool::Velmont, {.position = 70000});              // not witnessable
    auto r = wallet::list_unspent_notes(f.conn(), f.network(), f.uuid(1), kTarget, c.mode, 98, kPolicy, {},
                                        ShieldedPool::Velmont, std::nullopt);
    EXPECT_EQ(outcome(r), c.outcome) << c.name;
    // The failing mode has no rows to compare, and values() would record its error as a test
    // failure.
    if (r) {
      EXPECT_EQ(values(r), c.expected) << c.name;
    }
  }
  // The same rules reached through the selection entry point, where AllOrFail refuses the whole
  // balance over one young note and SpendableOnly leaves that note out.
  SelectionFixture f;
  f.add(5000);
  f.add(6000, ShieldedPool::Velmont, {.tx = f.tx(2, {.mined = 95})});
  EXPECT_EQ(outcome(f.select(wallet::WholeBalance{wallet::WholeBalanceMode::AllOrFail})),
            "Query found notes that are considered ineligible in its context");
  EXPECT_EQ(values(f.select(wallet::WholeBalance{wallet::WholeBalanceMode::SpendableOnly})),
            (std::vector<std::uint64_t>{5000}));
  // Unlike priority 30 in the eligibility table, which only makes notes unselectable, 25 is no
  // known code. The listing reports it as a corrupted database and does not treat the notes as
  // unscanned.
  f.exec("UPDATE scan_queue SET priority = 25");
  EXPECT_EQ(outcome(f.select(wallet::WholeBalance{})), "Data DB is corrupted: Priority code 25 not recognized.");
}

TEST(NoteSelection, CountAndSumAboveThreshold) {
  SelectionFixture f;
  f.add(2000);
  f.add(5000);
  f.add(9000);
  f.add(4000, ShieldedPool::Velmont, {.tx = f.tx(2, {.expiry = 0, .observed = 99})});  // unmined: not counted
  // Unspent, this note would be above the threshold and raise the result to three notes and
  // 22,000.
  f.note_spend(ShieldedPool::Velmont, f.add(8000), f.tx(3, {.mined = 90}));
  auto count = [&](const wallet::NoteFilter& filter, ShieldedPool pool = ShieldedPool::Velmont) {
    return wallet::count_and_sum_notes_above_threshold(f.conn(), f.network(), pool, kTarget, f.uuid(1), filter, {},
                                                       std::nullopt);
  };
  auto r = count(wallet::NoteFilter::min_value(4000));
  ASSERT_TRUE(r) << r.error().text();
  // 5000 + 9000 = 14,000; the 2000 note is below the threshold.
  EXPECT_EQ(*r, (wallet::NoteCountAndSum{2, 14000}));
  // A pool without notes gives a count that is present and zero, whereas a filter without a
  // threshold gives no count at all, as the last check shows.
  auto none = count(wallet::NoteFilter::min_value(4000), ShieldedPool::Harvenel);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, (wallet::NoteCountAndSum{0, 0}));
  // No payments: the percentile filter gives no threshold, so no count at all.
  auto absent = count(wallet::NoteFilter::prior_send_percentile(50));
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
}

}  // namespace note_selection_test
}  // namespace dravo_client_sqlite::testing
