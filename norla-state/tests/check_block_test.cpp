// Height, time, difficulty and history commitment checks of a block against its recent chain, and the
// difficulty adjustment rule.
#include <gtest/gtest.h>

#include "norla_state_test_support/non_finalized_support.hpp"
#include "norla_chain/work/network_limit.hpp"
#include "norla_chain/work/u256.hpp"
#include "norla_state/service/check/check.hpp"
#include "norla_state/service/read.hpp"

namespace {

using namespace nfs_test;
namespace check = norla_state::service::check;
using check::DateTime;

// Each case breaks at most one rule of a block that would otherwise extend the finalized tip at
// height 1. Nothing is committed to state during the test, so the cases do not affect one another
// and their order is free.
TEST(CheckBlock, RecentChainRulesInOrder) {
  FinalizedFixture f;
  const std::array<std::uint8_t, 32> final_nf{4};
  // The commit comes before block_on reads f.tip_hash(), so good is a child of block 1, and
  // final_nf is already in the finalized state when the last case reveals it again.
  f.commit_next({shielded_spender({final_nf})});
  nfs::NonFinalizedState state(f.network);
  auto good = block_on(f, state, f.tip_hash());
  const auto limit = norla_chain::work::target_difficulty_limit(f.network).to_compact();

  // Blocks and headers are shared as const, so an edit needs a copy of both. The copied block
  // first shares the old header and then gets the edited one, which leaves good unchanged for the
  // other cases.
  auto with_header = [](std::shared_ptr<const Block> b, auto&& edit) {
    auto copy = std::make_shared<Block>(*b);
    auto h = std::make_shared<norla_chain::block::Header>(*b->header);
    edit(*h);
    copy->header = h;
    return std::shared_ptr<const Block>(copy);
  };
  struct Case {
    const char* name;
    SemanticallyVerifiedBlock block;
    std::optional<VK> kind;
  };
  // Claims a height of the caller's choice for the block. good is built for height 2, so claiming
  // 1 puts it level with the finalized tip.
  auto at_height = [](std::shared_ptr<const Block> b, std::uint32_t h) { return semantically_verified(b, h); };
  // For the median case the recent times are those of genesis and block 1. The upper middle of two
  // is the later one, the tip's own time, and a time equal to it is already too early. The
  // difficulty case moves the compact threshold by a single unit, which is enough because the
  // threshold must match exactly.
  const std::vector<Case> cases = {
      {"valid", prepared(good), std::nullopt},
      {"at the finalized height", at_height(good, 1), VK::OrphanedBlock},
      {"unknown parent", prepared(make_block(Hash{{9}}, {coinbase(2, {})}, f.network, nullptr, 2)),
       VK::NotReadyToBeCommitted},
      {"a later time", prepared(block_on(f, state, f.tip_hash(), {}, 100'000, 1, 150)), std::nullopt},
      {"time equal to the median", prepared(with_header(good, [&](auto& h) { h.time = f.blocks.back()->header->time; })),
       VK::TimeTooEarly},
      {"wrong difficulty",
       prepared(with_header(good, [&](auto& h) { h.difficulty_threshold = norla_chain::work::CompactDifficulty(limit.bits() - 1); })),
       VK::InvalidDifficultyThreshold},
      {"nullifier already final", prepared(block_on(f, state, f.tip_hash(), {shielded_spender({final_nf})})),
       VK::DuplicateVelmontNullifier},
  };
  for (const auto& c : cases) {
    auto r = check::block_is_valid_for_recent_chain(c.block, f.db(), state);
    if (!c.kind) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << (r.ok() ? "" : r.error().message());
      continue;
    }
    // ASSERT leaves the test here on an unexpected success, so error() is not read from a result
    // that holds none.
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind, *c.kind) << c.name << ": " << r.error().message();
  }

  // A coinbase height two above the parent.
  std::vector<tx::TransactionData> txs{coinbase(3, {out(1, p2pkh(1))})};
  // The coinbase, make_block and semantically_verified agree on height 3, so the block is
  // consistent in itself and the gap above its parent at height 1 is what fails.
  auto skip = make_block(f.tip_hash(), txs, f.network, f.db().finalized_history_tree().get(), 3, 450);
  auto r = check::block_is_valid_for_recent_chain(semantically_verified(skip, 3), f.db(), state);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, VK::NonSequentialBlock);
  EXPECT_EQ(r.error().message(), "block height Height(3) is not one greater than its parent block's height Height(1)");
}

// The commitment of block 3 is checked against the history tree as it stands after block 2. One
// flipped bit in the header must be enough to refuse the block.
TEST(CheckBlock, HistoryCommitmentMustMatchTheParentTree) {
  ChainBuilder b;
  b.push();
  b.push();
  auto next = b.next_block({coinbase(3, {})});
  // A borrowed pointer into the tree held by the chain. Nothing is pushed to b after this line, so
  // the tree stays that of block 2 for both checks.
  const auto* parent = b.chain.tip_history_tree().get();
  EXPECT_TRUE(check::block_commitment_is_valid_for_chain_history(*next, b.network, parent).ok());
  auto bad = std::make_shared<Block>(*next);
  auto h = std::make_shared<norla_chain::block::Header>(*next->header);
  // XOR changes the byte whatever its value was; assigning a constant could happen to match the
  // real commitment and leave the block valid.
  h->commitment_bytes[31] ^= 0x80;
  bad->header = h;
  auto r = check::block_commitment_is_valid_for_chain_history(*bad, b.network, parent);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, VK::InvalidBlockCommitment);
  // rfind with start position 0 can match only at the front, so a result of 0 means the message
  // starts with this text. The hash values that follow are left unpinned.
  EXPECT_EQ(r.error().message().rfind("block contains an invalid commitment: invalid ", 0), 0u) << r.error().message();
  EXPECT_NE(r.error().message().find("expected"), std::string::npos);
}

// The times are given unsorted on purpose. Sorted, the median is the element at index size / 2:
// index 5 of 1 to 11 is 6, index 2 of 1, 2, 3, 4 is 3, and a single time is its own median.
TEST(CheckBlock, MedianTimeIsTheUpperMiddle) {
  auto t = [](std::int64_t s) { return norla_chain::datetime_from_unix(s); };
  struct Case {
    std::vector<std::int64_t> times;
    std::int64_t median;
  };
  for (const auto& c : std::vector<Case>{{{5, 1, 4, 2, 3, 11, 10, 9, 8, 7, 6}, 6}, {{4, 1, 3, 2}, 3}, {{7}, 7}}) {
    std::vector<DateTime> times;
    for (auto s : c.times) times.push_back(t(s));
    EXPECT_EQ(check::median_time(times), t(c.median));
  }
}

// A context of `count` blocks with one threshold, `spacing` seconds apart, the parent at `parent_time`.
std::vector<check::ContextItem> steady_context(std::size_t count, std::uint32_t bits, std::int64_t spacing,
                                               std::int64_t parent_time = 1'700'000'000) {
  std::vector<check::ContextItem> c;
  // Items run from newest to oldest. Item 0 is the parent at parent_time and item i lies i
  // spacings before it, so with a spacing of 75 item 5 is 375 seconds older than the parent.
  for (std::size_t i = 0; i < count; ++i)
    c.emplace_back(norla_chain::work::CompactDifficulty(bits),
                   norla_chain::datetime_from_unix(parent_time - static_cast<std::int64_t>(i) * spacing));
  return c;
}

TEST(CheckBlock, DifficultyAdjustsWithinItsDampedBounds) {
  const auto testnet = Network::default_testnet();
  const Height parent(200'000);
  const std::uint32_t bits = 0x1c0fffff;
  // The spacing is asked for at 200'001, the height of the block being checked, one above the
  // parent.
  const auto spacing = norla_chain::parameters::target_spacing_for_height(testnet, 200'001).count();
  // The candidate comes block_spacing seconds after the parent, the same step as between the
  // context's blocks, so the whole sequence runs at one pace and that pace is the one thing
  // varied.
  auto expected = [&](std::int64_t block_spacing) {
    auto ctx = check::DifficultyAdjustmentContext::from_header_time(
        norla_chain::datetime_from_unix(1'700'000'000 + block_spacing), parent, testnet,
        steady_context(28, bits, block_spacing));
    return check::expected_difficulty_threshold(ctx);
  };
  const auto on_target = expected(spacing);
  const auto slow = expected(spacing * 10);
  const auto slower = expected(spacing * 20);
  const auto fast = expected(1);
  // On target the threshold stays (up to the division's rounding); slow blocks raise it to at most +32%,
  // fast ones lower it to at most -16%.
  EXPECT_EQ(on_target.bits() >> 24, bits >> 24);
  // A larger expanded threshold is an easier target, so slow blocks must raise the value and fast
  // ones lower it.
  EXPECT_GT(slow.to_expanded()->value(), on_target.to_expanded()->value());
  // Ten and twenty times the target spacing give the same bits because both are past the upper
  // bound. Without the clamp the second would be higher.
  EXPECT_EQ(slow.bits(), slower.bits());
  EXPECT_LT(fast.to_expanded()->value(), on_target.to_expanded()->value());
  // The same test for the lower bound: spacings of one and two seconds are both clamped to it.
  EXPECT_EQ(fast.bits(), expected(2).bits());

  // Regtest always expects the limit; so does a window longer than the chain.
  const auto regtest = Network::default_regtest();
  // With the parent at height 5, the six items are heights 5 down to 0, the whole chain. The
  // context's bits differ from the limit, so the result shows that they are not used on Regtest.
  auto r = check::DifficultyAdjustmentContext::from_header_time(norla_chain::datetime_from_unix(1'700'000'100),
                                                                Height(5), regtest, steady_context(6, bits, 150));
  EXPECT_EQ(check::expected_difficulty_threshold(r).bits(), norla_chain::work::target_difficulty_limit(regtest).to_compact().bits());
  auto early = check::DifficultyAdjustmentContext::from_header_time(norla_chain::datetime_from_unix(1'700'000'100),
                                                                    Height(5), testnet, steady_context(6, bits, 150));
  // The mean is the limit; the short, fast context still tightens it to 84% of the window.
  const auto limit = norla_chain::work::target_difficulty_limit(testnet).value();
  // Taken at height 6, the height of the candidate above the parent at 5.
  const auto w = norla_chain::parameters::averaging_window_timespan_for_height(testnet, 6).count();
  // Dividing before multiplying keeps the intermediate value below the limit; the other order
  // could overflow 256 bits and would round differently. The factor is truncated to whole seconds:
  // a timespan of 1000 would give 840.
  const auto tightened = (limit / norla_chain::work::U256(static_cast<std::uint64_t>(w))) *
                         norla_chain::work::U256(static_cast<std::uint64_t>(w * 84 / 100));
  // Both sides are compared in compact form, which drops low bits, so the expected value has to go
  // through the same conversion.
  EXPECT_EQ(check::expected_difficulty_threshold(early).bits(),
            norla_chain::work::ExpandedDifficulty(tightened).to_compact().bits());
}

TEST(CheckBlock, TimeLimitsOnTestNetworks) {
  const auto testnet = Network::default_testnet();
  // The candidate's time is ahead seconds after the parent's 1'700'000'000, and a negative value
  // puts it before the parent.
  auto check_at = [&](std::uint32_t parent, std::int64_t ahead) {
    auto ctx = steady_context(28, 0x1c0fffff, 75);
    auto c = check::DifficultyAdjustmentContext::from_header_time(norla_chain::datetime_from_unix(1'700'000'000 + ahead),
                                                                  Height(parent), testnet, ctx);
    // The threshold is computed from the very context it is then checked against, so difficulty
    // always matches and the time rules alone decide. It has to be taken before c is moved into
    // the check.
    auto expected = check::expected_difficulty_threshold(c);
    return check::check_block_time_and_difficulty(expected, std::move(c));
  };
  // The median of the last 11 is five spacings back: 5400 s past it is the latest allowed time.
  const std::int64_t median_offset = -5 * 75;
  // The median lies 375 seconds before the parent, so the latest allowed time is 5025 seconds
  // after the parent, and 5026 in the next check is too late.
  EXPECT_TRUE(check_at(700'000, median_offset + 5400).ok());
  auto late = check_at(700'000, median_offset + 5401);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().kind, VK::TimeTooLate);
  // Below 653,606 a configured test network has no maximum time.
  EXPECT_TRUE(check_at(653'604, 100'000).ok());
  // The limit goes by the height of the new block, not of its parent: a parent at 653'604 gives
  // block 653'605, still without a maximum, while a parent at 653'605 gives 653'606, the first
  // block that has one.
  EXPECT_FALSE(check_at(653'605, 100'000).ok());
  // A time equal to the median is refused, so the earliest valid time is one second later.
  auto early = check_at(700'000, median_offset);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().kind, VK::TimeTooEarly);
}

}  // namespace

namespace {

TEST(CheckBlock, LegacyChainCheckWalksBackToATransactionNamingItsUpgrade) {
  using nfs_test::Block;
  using BodyError = norla_state::service::finalized_state::BlockBodyError;
  const auto network = nfs_test::Network::default_regtest();
  // A block with nothing but a coinbase, which does not name an upgrade, so the walk goes on past
  // it.
  auto block_with = [&](std::uint32_t height, bool) {
    return nfs_test::make_block(nfs_test::Hash{}, {nfs_test::coinbase(height, {})}, network, nullptr, height);
  };
  // Makes a callable that hands out the listed blocks in order, one per call, and then a null
  // pointer, which the check takes as the end of the ancestors. The position sits behind a
  // shared_ptr, so a non-mutable lambda can advance it and copies of the callable share it.
  auto walk_over = [](std::vector<std::shared_ptr<const Block>> blocks) {
    auto i = std::make_shared<std::size_t>(0);
    return [blocks, i]() -> platform::Result<std::shared_ptr<const Block>, BodyError> {
      if (*i >= blocks.size()) return std::shared_ptr<const Block>();
      return blocks[(*i)++];
    };
  };
  // Nothing names an upgrade within the limit.
  auto none = check::legacy_chain_check(Height(1), walk_over({block_with(30, false), block_with(29, false),
                                                               block_with(28, false)}),
                                        network, 2);
  ASSERT_FALSE(none.ok());
  // The limit of 2 ends the walk although the list holds three blocks. The message gives the
  // number checked and the height the walk started from.
  EXPECT_EQ(none.error().message(), "could not find any transactions in recent blocks: checked 2 blocks back from 30");
  // Running out of ancestors, or reaching blocks below the activation height, is success.
  EXPECT_TRUE(check::legacy_chain_check(Height(1), walk_over({block_with(30, false)}), network, 5).ok());
  // With activation at 29, block 28 ends the walk successfully. The list skips 29 and the blocks
  // name no real parent, so it is the height of each block that counts here, not the links between
  // them.
  EXPECT_TRUE(check::legacy_chain_check(Height(29), walk_over({block_with(30, false), block_with(28, false)}), network, 5).ok());
  // A walk error is passed on.
  auto failing = [] {
    // The error is wrapped in the full Result type so that this lambda returns the same type as
    // the callable from walk_over.
    return platform::Result<std::shared_ptr<const Block>, BodyError>(
        platform::err(BodyError{BodyError::Kind::BlockBodyUnavailable, Height(27)}));
  };
  auto e = check::legacy_chain_check(Height(1), failing, network, 5);
  ASSERT_FALSE(e.ok());
  // Asserted before get_if is dereferenced below, since another kind of error would not hold a
  // Walk.
  ASSERT_TRUE(e.error().is<check::legacy_chain_error::Walk>());
  EXPECT_EQ(e.error().get_if<check::legacy_chain_error::Walk>()->error,
            (BodyError{BodyError::Kind::BlockBodyUnavailable, Height(27)}));
  // The message of the inner error comes through without a prefix.
  EXPECT_EQ(e.error().message(), "block body unavailable at height 27: stored transactions are incomplete");
}

// A block proposal is checked on the best tip in a private copy: the published state keeps its chains.
TEST(CheckBlock, BlockProposalsOnTheBestTipOnly) {
  using RR = norla_state::ReadRequest;
  using RS = norla_state::ReadResponse;
  FinalizedFixture f;
  nfs::NonFinalizedState state(f.network);
  // f and state are captured by reference, so each request sees the state as it stands at the time
  // of the call, including the commit made further down.
  auto ask = [&](const std::shared_ptr<const Block>& b) {
    return norla_state::service::read::handle_read_request(f.db(), state, std::nullopt,
                                                           RR::CheckBlockProposalValidity{prepared(b)});
  };
  auto first = block_on(f, state, f.tip_hash());
  // The streamed part runs only when the assertion fails, so the second request is not made on
  // success.
  ASSERT_TRUE(ask(first).ok()) << ask(first).error().message;
  // The proposal was valid, yet no chain was added for it.
  EXPECT_EQ(state.chain_count(), 0u);

  // From here the best tip is first and no longer the finalized tip, which is what makes stale a
  // block beside the tip.
  ASSERT_TRUE(commit(state, f, first).ok());
  auto second = block_on(f, state, first->hash());
  // Shares its parent with first. That parent is known and final, but it is no longer the best
  // tip.
  auto stale = block_on(f, state, f.tip_hash(), {}, 100'000, 2);
  // Built on the best tip, so it passes the tip rule and reaches the contextual checks, where its
  // time far before the median fails.
  auto bad_time = block_on(f, state, first->hash(), {}, 100'000, 1, -1'000'000);
  struct Case {
    const char* name;
    std::shared_ptr<const Block> block;
    const char* error;  // none: valid
  };
  const std::vector<Case> cases = {
      {"on the best tip", second, nullptr},
      {"beside the best tip", stale,
       "proposal is not based on the current best chain tip: previous block hash must be the best chain tip"},
  };
  for (const auto& c : cases) {
    auto r = ask(c.block);
    if (c.error == nullptr) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message;
      const auto* valid = r.value().get_if<RS::ValidBlockProposal>();
      ASSERT_NE(valid, nullptr) << c.name;
      EXPECT_EQ(valid->block.hash, c.block->hash()) << c.name;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message, c.error) << c.name;
  }
  // A contextual failure comes back with its rule; the chain set is still the one committed block.
  auto r = ask(bad_time);
  ASSERT_FALSE(r.ok());
  ASSERT_TRUE(r.error().context_error);
  EXPECT_EQ(r.error().context_error->kind, VK::TimeTooEarly);
  // Asserted before best_chain() is dereferenced, which needs at least one chain.
  ASSERT_EQ(state.chain_count(), 1u);
  EXPECT_EQ(state.best_chain()->non_finalized_tip_hash(), first->hash());
}

}  // namespace
