// The zAVI state read at the tip: balances and output pages of a few owners, Bitcoin lookups, the capped
// ancestor walk and its failure text, and the read service's answers.
#include <gtest/gtest.h>

#include "brelm_zavi/deposit_right.hpp"
#include "norla_state/zavi/state_read.hpp"
#include "tesmara/tree.hpp"
#include "norla_state_test_support/statesvc_read_support.hpp"

namespace {

namespace nz = norla_state::zavi;
using brelm_zavi::Hash32;

// Repeating one byte makes the ids sort by their tag, which the page order below relies on.
Hash32 h32(std::uint8_t tag) {
  Hash32 h{};
  h.fill(tag);
  return h;
}
nz::ZaviOwner owner(std::uint8_t tag) {
  nz::ZaviOwner o{};
  o.fill(tag);
  return o;
}

// Owner 1 holds outputs 0x10 (5) and 0x30 (7), owner 2 holds 0x20 (11), owner 3 holds 0x40 (13); the Bitcoin
// header chain holds `headers` linked entries ending at height 1000.
nz::SharedZaviState sample_state(std::uint32_t headers = 40) {
  auto s = std::make_shared<brelm_zavi::ZaviState>();
  s->first.utxos.insert(h32(0x10), brelm_zavi::ZaviUtxo{5, owner(1)});
  s->first.utxos.insert(h32(0x20), brelm_zavi::ZaviUtxo{11, owner(2)});
  s->first.utxos.insert(h32(0x30), brelm_zavi::ZaviUtxo{7, owner(1)});
  s->first.utxos.insert(h32(0x40), brelm_zavi::ZaviUtxo{13, owner(3)});
  s->first.used_reserve_outpoints.insert(brelm_zavi::BitcoinOutpoint{h32(0xAA), 1}, brelm_zavi::Unit{});
  const std::uint32_t top = 1000;
  // The lowest stored height is the bootstrap height: 40 headers ending at 1000 start at 961.
  s->headers.bootstrap_height = top - headers + 1;
  // Built from the tip downwards, so the first round supplies best_hash. The lowest entry's
  // prev_hash names a header that is not in the map.
  for (std::uint32_t i = 0; i < headers; ++i) {
    const std::uint32_t height = top - i;
    brelm_zavi::BitcoinHeaderEntry e;
    e.point.height = height;
    e.point.hash = h32(0);
    // The hash carries the height in its first two bytes, high byte first, so heights get distinct
    // hashes: 1000 is 0x03E8, giving 0x03 and 0xE8.
    e.point.hash[0] = static_cast<std::uint8_t>(height >> 8);
    e.point.hash[1] = static_cast<std::uint8_t>(height);
    e.point.bits = 0x1d00ffff;
    // The parent's hash differs just in those two bytes. Both are rewritten, because height - 1
    // can borrow from the high byte, as in 0x0300 to 0x02FF.
    e.prev_hash = e.point.hash;
    e.prev_hash[1] = static_cast<std::uint8_t>(height - 1);
    e.prev_hash[0] = static_cast<std::uint8_t>((height - 1) >> 8);
    if (i == 0) s->headers.best_hash = e.point.hash;
    s->headers.headers.insert(e.point.hash, e);
  }
  return s;
}

// Height 77 is unrelated to the Bitcoin height 1000, so a mix-up of the two chains would show.
const nz::ZaviTipRef kTip{77, norla_chain::block::Hash{}};

TEST(ZaviStateRead, BalancesOfAFewOwners) {
  const auto state = sample_state();
  struct Case {
    std::vector<nz::ZaviOwner> owners;
    std::uint64_t units;
  };
  // Owner 1 holds 5 + 7 = 12, owner 2 adds 11 for 23, and owner 3 adds 13 to the 12 for 25. An
  // unknown owner or an empty list gives 0 and is no error.
  for (const auto& c : std::vector<Case>{{{owner(1)}, 12},
                                         {{owner(1), owner(2)}, 23},
                                         {{owner(1), owner(1), owner(3)}, 25},  // a repeated owner counts once
                                         {{owner(9)}, 0},
                                         {{}, 0}})
    EXPECT_EQ(nz::zavi_balance_units(*state, c.owners), c.units) << c.owners.size();

  nz::ZaviStateQuery q;
  // The owners are listed in reverse, yet the outputs below come in id order, with owner 3's
  // output 0x40 left out.
  q.owners = {owner(2), owner(1)};
  auto r = nz::read_zavi_state(state, kTip, q);
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The result shares the caller's state pointer; the state is not copied.
  EXPECT_EQ(r.value().state, state);
  EXPECT_EQ(r.value().tip.height, 77u);
  EXPECT_EQ(r.value().balance_units, 23u);
  EXPECT_EQ(r.value().policy_id, brelm_zavi::btc_policy_id(state->first.policy));
  const std::vector<nz::ZaviOutputEntry> all{{h32(0x10), owner(1), 5}, {h32(0x20), owner(2), 11}, {h32(0x30), owner(1), 7}};
  EXPECT_EQ(r.value().outputs, all);
  EXPECT_FALSE(r.value().next_after);
  EXPECT_FALSE(r.value().bitcoin_outpoint_used);
  EXPECT_TRUE(r.value().bitcoin_ancestors.empty());
}

// Walks three matching outputs in pages of two. The cursor is the id of the last output returned,
// and the next page starts strictly after it, so 0x20 leads to 0x30 without a repeat.
TEST(ZaviStateRead, OutputPagesFollowTheIdOrder) {
  const auto state = sample_state();
  nz::ZaviStateQuery q;
  q.owners = {owner(1), owner(2)};
  q.limit = 2;
  auto first = nz::read_zavi_state(state, kTip, q);
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(first.value().outputs.size(), 2u);
  ASSERT_EQ(first.value().next_after, h32(0x20));
  q.after = first.value().next_after;
  auto second = nz::read_zavi_state(state, kTip, q);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value().outputs, (std::vector<nz::ZaviOutputEntry>{{h32(0x30), owner(1), 7}}));
  EXPECT_FALSE(second.value().next_after);
  // The balance is the owners' whole balance, not the page's.
  EXPECT_EQ(second.value().balance_units, 23u);
  // A page exactly as long as what is left has no next page.
  q.after = std::nullopt;
  q.limit = 3;
  EXPECT_FALSE(nz::read_zavi_state(state, kTip, q).value().next_after);
}

TEST(ZaviStateRead, BitcoinOutpointAndHeaderLookups) {
  const auto state = sample_state();
  struct Case {
    brelm_zavi::BitcoinOutpoint outpoint;
    Hash32 header;
    bool used;
    bool known;
  };
  const Hash32 best = state->headers.best_hash;
  // The second outpoint has the same transaction hash but output index 0, so a match on the hash
  // alone would fail the test.
  for (const auto& c : {Case{{h32(0xAA), 1}, best, true, true}, Case{{h32(0xAA), 0}, h32(0x77), false, false}}) {
    nz::ZaviStateQuery q;
    q.bitcoin_outpoint = c.outpoint;
    q.bitcoin_header_hash = c.header;
    auto r = nz::read_zavi_state(state, kTip, q);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().bitcoin_outpoint_used, c.used);
    EXPECT_EQ(r.value().bitcoin_header_known, c.known);
  }
}

// The smallest of the limit, the cap of 32 and the number of stored headers decides the length: a
// limit of 256 over 40 headers gives 32, and three headers give 3. Running out at the bootstrap
// height is a normal end, not a missing ancestor.
TEST(ZaviStateRead, AncestorWalkIsCappedAtThirtyTwo) {
  struct Case {
    std::uint32_t headers;
    std::uint16_t limit;
    std::size_t expected;
  };
  for (const auto& c : {Case{40, 5, 5}, Case{40, 32, 32}, Case{40, 256, 32}, Case{3, 32, 3}}) {
    nz::ZaviStateQuery q;
    q.bitcoin_ancestors = true;
    q.limit = c.limit;
    auto r = nz::read_zavi_state(sample_state(c.headers), kTip, q);
    ASSERT_TRUE(r.ok()) << r.error().message();
    const auto& a = r.value().bitcoin_ancestors;
    ASSERT_EQ(a.size(), c.expected) << c.limit;
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].height, 1000 - i);
  }
}

TEST(ZaviStateRead, AnUnresolvableAncestorFailsWithItsHeight) {
  auto broken = sample_state();
  auto s = std::make_shared<brelm_zavi::ZaviState>(*broken);
  // Drop the header at Bitcoin height 990: the walk stops there.
  const brelm_zavi::Hash32* gone = nullptr;
  for (const auto& [hash, entry] : s->headers.headers)
    if (entry.point.height == 990) gone = &hash;
  ASSERT_NE(gone, nullptr);
  // The key is copied out first because gone points into the map that erase changes.
  const Hash32 key = *gone;
  ASSERT_TRUE(s->headers.headers.erase(key));
  nz::ZaviStateQuery q;
  q.bitcoin_ancestors = true;
  // 32 entries from 1000 reach down to 969, so the gap at 990 lies within the walk.
  q.limit = 32;
  auto r = nz::read_zavi_state(s, kTip, q);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "990");
  EXPECT_EQ(r.error().debug(), "MissingAncestor { height: 990 }");
  // A query that does not walk the ancestors is not affected.
  q.bitcoin_ancestors = false;
  EXPECT_TRUE(nz::read_zavi_state(s, kTip, q).ok());
  EXPECT_FALSE(nz::read_zavi_state(nullptr, kTip, q).ok());
}

TEST(ZaviStateRead, DepositCatalogueFollowsTheGenesisContext) {
  const auto state = sample_state();
  nz::ZaviStateQuery q;
  nz::ZaviGenesisContext none;
  none.deposit_right_status = 2;
  auto absent = nz::read_zavi_state(state, kTip, q, none);
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent.value().private_deposits);

  nz::ZaviGenesisContext context;
  context.deposit_right_status = 1;
  context.deposit_right_id = h32(9);
  context.activation_height = 5;
  auto summary = nz::read_zavi_state(state, kTip, q, context);
  ASSERT_TRUE(summary.ok());
  ASSERT_TRUE(summary.value().private_deposits);
  EXPECT_EQ(summary.value().private_deposits->policy_id, h32(9));
  EXPECT_TRUE(summary.value().private_deposits->activation_by_deposit);
  EXPECT_TRUE(summary.value().private_deposits->assignments.empty());
  // A catalogue page needs the receiver directory, which this state has not installed.
  q.private_deposits_page = nz::ZaviCataloguePage{};
  // 4 is within the 1 to 32 entries a catalogue page may have, so the expected failure is the
  // missing directory and not the limit.
  q.limit = 4;
  auto page = nz::read_zavi_state(state, kTip, q, context);
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error().message(), brelm_zavi::BtcSpvError::of(brelm_zavi::BtcSpvError::Kind::Inactive).message());
}

TEST(ZaviStateRead, PrivatePoolViewComesFromTheRecord) {
  // A fresh record: both trees empty, nothing held.
  auto fresh = std::make_shared<brelm_zavi::ZaviState>();
  auto empty = nz::read_zavi_state(fresh, kTip, nz::ZaviStateQuery{});
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  ASSERT_TRUE(empty.value().private_pool);
  const nz::ZaviPrivatePoolView& e = *empty.value().private_pool;
  // A record with no pool activity still reports the roots of empty trees, and each of the two
  // trees has its own empty root function.
  EXPECT_EQ(e.tree_root, tesmara::tesmara_empty_root_32().to_bytes());
  EXPECT_EQ(e.deposit_right_root, brelm_zavi::deposit_right_empty_root(brelm_zavi::kDepositRightDepth).to_bytes());
  EXPECT_EQ(e.commitment_count, 0u);
  EXPECT_EQ(e.deposit_right_count, 0u);
  EXPECT_EQ(e.private_units, 0u);

  // Two credited deposits and a pool tree that has taken commitments.
  auto held = std::make_shared<brelm_zavi::ZaviState>(*sample_state());
  Hash32 field{};
  field[0] = 0x0F;
  // The loop credits 1000 and 2000 units under different ids, which gives the 3000 units and two
  // deposit rights expected below.
  for (std::uint8_t i = 1; i <= 2; ++i)
    ASSERT_TRUE(brelm_zavi::credit_private_deposit(held->first, h32(0xE0), h32(i), i, field, 1000u * i).ok());
  // Size and root are set by hand with no tree behind them, so the view has to take both from the
  // record.
  held->first.private_pool_size = 3;
  held->first.private_pool_root = h32(0x5A);
  nz::ZaviStateQuery q;
  q.owners = {owner(1)};
  auto r = nz::read_zavi_state(held, kTip, q);
  ASSERT_TRUE(r.ok()) << r.error().message();
  const nz::ZaviPrivatePoolView expected{h32(0x5A), 3000, 3, brelm_zavi::deposit_right_root(held->first.deposit_rights), 2};
  EXPECT_EQ(r.value().private_pool, expected);
  // Makes sure the credits moved the root; otherwise the match above could not tell a computed
  // root from the empty one.
  EXPECT_NE(expected.deposit_right_root, e.deposit_right_root);
}

// The fixture's service turns down both the state request and the balance request with the same
// text, so neither path may skip the network check.
TEST(ZaviStateRead, TheReadServiceRefusesOffTheProductionNetwork) {
  statesvc_read::ReadFixture s(3);
  nz::ZaviStateQuery q;
  q.owners = {owner(1)};
  auto state = s.ask(norla_state::ReadRequest::ZaviState{q});
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error().message, "bRelm BTC: BTC is only available on bRelm PoW");
  auto balance = s.ask(norla_state::ReadRequest::ZaviAddressBalance{{owner(1)}});
  ASSERT_FALSE(balance.ok());
  EXPECT_EQ(balance.error().message, "bRelm BTC: BTC is only available on bRelm PoW");
}

}  // namespace
