/*
 * Runs the block checks separately: proof of work, Merkle root, coinbase position, miner fees and
 * shielded action limits, plus the mapping of state errors and the timing of phases. Cases about
 * transactions wrap fixture data in shared pointers and build a block around them, usually with a
 * matching root so that one chosen defect decides the error. Difficulty cases copy the genesis
 * header, change its threshold and pass the hash separately, which avoids mining. Heights select
 * the rules on the synthetic network, so the height given to a fixture and the one given to a
 * check have to be picked together.
 */
#include <gtest/gtest.h>

#include "checks_fixture.hpp"
#include "norla_chain/block/genesis.hpp"
#include "norla_chain/block/merkle.hpp"
#include "norla_chain/work/network_limit.hpp"
#include "norla_consensus/checks/block.hpp"
#include "norla_consensus/checks/shielded_limits.hpp"
#include "norla_state/service/commit_error.hpp"
#include "platform/metrics.hpp"

namespace norla_consensus::checks {
namespace {

using namespace testing;
using BK = BlockError::Kind;
using norla_chain::block::Header;

// Sharing lets one transaction stand twice in a list, which is how the duplicate cases are made,
// and lets the coinbase test compare results by address.
std::shared_ptr<const tx::Transaction> share(tx::TransactionData d) {
  return std::make_shared<const tx::Transaction>(tx::Transaction::from_data(std::move(d)));
}

// A block at `height` of the early network whose header commits to its transactions.
Block block_of(std::vector<std::shared_ptr<const tx::Transaction>> txs, bool fix_root = true) {
  auto h = std::make_shared<Header>();
  h->difficulty_threshold = norla_chain::work::CompactDifficulty(0x1f07ffff);
  // The root has to be taken before txs is moved into the block. Passing false leaves the header's
  // default root, which serves both as a wrong root and as a way to build an empty block without
  // computing a root over nothing.
  if (fix_root) h->merkle_root = norla_chain::block::merkle_root(txs);
  return Block{h, std::move(txs)};
}

// Keeps the order of the block's transactions, so entry i is the hash of transaction i.
std::vector<tx::Hash> hashes_of(const Block& b) {
  std::vector<tx::Hash> out;
  for (const auto& t : b.transactions) out.push_back(t->hash());
  return out;
}

TEST(ChecksBlock, ProductionGenesisPassesProofOfWork) {
  const auto genesis = norla_chain::block::brelm_genesis_block();
  const p::Network n = p::Network::brelm();
  const auto hash = genesis->hash();
  EXPECT_TRUE(check_difficulty(*genesis->header, n, Height(0), hash).ok());
  EXPECT_TRUE(check_equihash_solution(*genesis->header).ok());
  Header tampered = *genesis->header;
  // Flipping one nonce bit changes the input the Equihash solution was found for while the
  // solution itself stays the same, so the pair no longer matches.
  tampered.nonce[0] ^= 1;
  EXPECT_FALSE(check_equihash_solution(tampered).ok());
  EXPECT_TRUE(check_merkle_root(n, *genesis, hashes_of(*genesis)).ok());
}

TEST(ChecksBlock, DifficultyTable) {
  const p::Network n = p::Network::brelm();
  const auto genesis = norla_chain::block::brelm_genesis_block();
  struct Case {
    std::uint32_t compact;
    std::optional<BK> expected;
  };
  // The top byte of a compact value is a length in bytes and the rest a signed mantissa.
  // 0x03000001 expands to 1 * 256^(3-3) = 1, which practically no hash can meet, while 0x2100ffff
  // expands to 0xffff * 256^30, just under 2^256.
  const Case cases[] = {
      {genesis->header->difficulty_threshold.bits(), std::nullopt},
      {0x00000000, BK::InvalidDifficulty},  // zero
      {0x04923456, BK::InvalidDifficulty},  // negative (sign bit)
      {0x2100ffff, BK::TargetDifficultyLimit},  // far above any limit
      {0x03000001, BK::DifficultyFilter},   // a valid but tiny threshold the hash does not meet
  };
  for (const auto& c : cases) {
    Header h = *genesis->header;
    h.difficulty_threshold = norla_chain::work::CompactDifficulty(c.compact);
    // The original genesis hash is passed although h has changed, so the threshold is the only
    // thing that varies between the cases.
    const auto r = check_difficulty(h, n, Height(0), genesis->hash());
    if (!c.expected) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on an ok result.
      EXPECT_TRUE(r.ok()) << std::hex << c.compact << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r.ok()) << std::hex << c.compact;
      EXPECT_EQ(r.error().kind, *c.expected) << std::hex << c.compact;
    }
  }
  // The threshold check alone accepts what only the hash filter refuses (a proposal's path).
  Header h = *genesis->header;
  h.difficulty_threshold = norla_chain::work::CompactDifficulty(0x03000001);
  EXPECT_TRUE(check_difficulty_threshold(h, n, Height(0), genesis->hash()).ok());
}

// Both comparisons are "not above": a hash equal to its threshold meets it, and a threshold equal to the
// network's limit is allowed; one more refuses each.
TEST(ChecksBlock, DifficultyBoundariesAreInclusive) {
  using norla_chain::work::CompactDifficulty;
  using norla_chain::work::ExpandedDifficulty;
  using norla_chain::work::U256;
  const auto genesis = norla_chain::block::brelm_genesis_block();
  // Builds a hash whose numeric value is exactly v. The check takes the hash as an argument, so
  // the boundary can be hit to the unit without finding a header that hashes to it.
  const auto hash_of = [](const U256& v) { return norla_chain::block::Hash{v.to_le_bytes()}; };
  const U256 one = U256::from_limbs(1, 0, 0, 0);
  // A compact value of 0 means that the case uses the network's own limit, converted to compact
  // form.
  struct Case {
    const char* name;
    p::Network network;
    std::uint32_t compact;
  };
  const Case cases[] = {
      {"mainnet limit", p::Network::mainnet(), 0x1f07ffff},
      {"a threshold below the mainnet limit", p::Network::mainnet(), 0x1d00ffff},
      {"regtest limit", p::Network::default_regtest(), 0},
      {"testnet limit", p::Network::default_testnet(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ExpandedDifficulty limit = norla_chain::work::target_difficulty_limit(c.network);
    const CompactDifficulty compact = c.compact != 0 ? CompactDifficulty(c.compact) : limit.to_compact();
    // Compact form keeps only a few leading digits, so a converted limit may come back lower than
    // it was. The boundary hashes are therefore built from the threshold read back here and not
    // from the limit.
    const auto threshold = compact.to_expanded();
    ASSERT_TRUE(threshold.has_value());
    ASSERT_LE(*threshold, limit);
    Header h = *genesis->header;
    h.difficulty_threshold = compact;

    const auto at = hash_of(threshold->value());
    auto exact = check_difficulty(h, c.network, Height(1), at);
    EXPECT_TRUE(exact.ok()) << exact.error().message();
    EXPECT_TRUE(check_difficulty_threshold(h, c.network, Height(1), at).ok());
    EXPECT_TRUE(check_difficulty(h, c.network, Height(1), hash_of(threshold->value() - one)).ok());

    // One unit above the threshold. The threshold itself is still within the limit, so the error
    // must come from the hash filter and not from the limit rule.
    auto above = check_difficulty(h, c.network, Height(1), hash_of(threshold->value() + one));
    ASSERT_FALSE(above.ok());
    EXPECT_EQ(above.error().kind, BK::DifficultyFilter);
  }

  // Where the limit has an exact compact form, the threshold is the limit itself, and the next compact
  // value above it is refused.
  const p::Network main = p::Network::mainnet();
  const ExpandedDifficulty limit = norla_chain::work::target_difficulty_limit(main);
  ASSERT_EQ(CompactDifficulty(0x1f07ffff).to_expanded(), limit);
  Header over = *genesis->header;
  // One mantissa step up: 0x07ffff * 256^28 is the limit, and 0x080000 * 256^28 = 2^243 is the
  // next value that compact form can express with this length.
  over.difficulty_threshold = CompactDifficulty(0x1f080000);
  auto r = check_difficulty_threshold(over, main, Height(1), genesis->hash());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, BK::TargetDifficultyLimit);
}

TEST(ChecksBlock, MerkleRootAndDuplicates) {
  const p::Network n = early_network();
  auto cb = share(coinbase_data(n, 10));
  auto a = share(spend_data(n, 10));
  {
    Block ok = block_of({cb, a});
    EXPECT_TRUE(check_merkle_root(n, ok, hashes_of(ok)).ok());
  }
  {
    // Wrong root and a duplicate: the root is reported.
    Block both = block_of({cb, a, a}, false);
    auto r = check_merkle_root(n, both, hashes_of(both));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, BK::BadMerkleRoot);
  }
  {
    // The root is computed over all three entries and so matches, which lets the check get as far
    // as looking for duplicates.
    Block dup = block_of({cb, a, a});
    auto r = check_merkle_root(n, dup, hashes_of(dup));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, BK::DuplicateTransaction);
    EXPECT_EQ(r.error().message(), "block contains duplicate transactions");
  }
  {
    auto d = spend_data(n, 10);
    // Height 10 is Nu5, so a Nu6 branch id does not fit. It is changed before block_of computes
    // the root, which leaves the branch id as the only defect.
    d.consensus_branch_id = p::BranchId::Nu6;
    Block wrong = block_of({cb, share(d)});
    auto r = check_merkle_root(n, wrong, hashes_of(wrong));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, BK::WrongTransactionConsensusBranchId);
  }
}

TEST(ChecksBlock, MalformedBlocksFailTheRootCheckWithoutACrash) {
  Block empty = block_of({}, false);
  auto r = check_merkle_root(early_network(), empty, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, BK::NoTransactions);
  // A first transaction without a coinbase height: no upgrade to judge branch ids by.
  const p::Network n = early_network();
  // The root matches here, so the missing height is what stops the check and not a bad root.
  Block headless = block_of({share(spend_data(n, 10))});
  auto h = check_merkle_root(n, headless, hashes_of(headless));
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(h.error().kind, BK::MissingHeight);
}

TEST(ChecksBlock, CoinbasePositionTable) {
  const p::Network n = early_network();
  auto cb = share(coinbase_data(n, 10));
  auto a = share(spend_data(n, 10));
  // An all-zero hash with index 0xFFFFFFFF is the null outpoint that marks a coinbase input. Here
  // it is appended to an ordinary spend, giving a transaction that has such an input without being
  // built as a coinbase.
  auto shaped = [&] {
    auto d = spend_data(n, 10);
    d.transparent_bundle->vin.push_back(tx::TxIn{tx::RawOutPoint{tx::Bytes32{}, 0xFFFFFFFF}, {}, 0});
    return share(d);
  }();
  struct Case {
    const char* name;
    std::vector<std::shared_ptr<const tx::Transaction>> txs;
    std::optional<BK> block_kind;
    std::optional<TransactionError::Kind> tx_kind;
  };
  const Case cases[] = {
      {"coinbase then spend", {cb, a}, std::nullopt, std::nullopt},
      {"empty", {}, BK::NoTransactions, std::nullopt},
      {"spend first, coinbase later", {a, cb}, BK::Transaction, TransactionError::Kind::CoinbasePosition},
      {"a later coinbase-shaped input", {cb, a, shaped}, BK::Transaction, TransactionError::Kind::CoinbaseAfterFirst},
  };
  for (const auto& c : cases) {
    const auto r = check_coinbase_position(block_of(c.txs, !c.txs.empty()));
    if (!c.block_kind) {
      ASSERT_TRUE(r.ok()) << c.name;
      // Success hands back the block's first transaction itself, not a copy, hence the comparison
      // of addresses.
      EXPECT_EQ(r.value().get(), cb.get());
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind, *c.block_kind) << c.name;
    // Position errors arrive as a block error of kind Transaction with the precise reason nested
    // inside. An empty block fails at block level, so its case has no nested kind to compare.
    if (c.tx_kind) {
      ASSERT_NE(r.error().transaction, nullptr);
      EXPECT_EQ(r.error().transaction->kind, *c.tx_kind) << c.name;
    }
  }
}

TEST(ChecksBlock, MinerFeesAreATransactionSubsidyError) {
  const p::Network n = early_network();
  auto d = coinbase_data(n, 10);
  d.transparent_bundle->vout[0].value = 1002;  // one more than subsidy plus fees
  const auto cb = make(d);
  using A = norla_chain::Amount<norla_chain::NonNegative>;
  auto amount = [](std::int64_t v) { return A::from_i64(v).value(); };
  // The amounts passed add up to 1 + 1000 + 0 = 1001, so an output of 1002 claims one unit too
  // much.
  auto r = check_block_miner_fees(cb, Height(10), amount(1), amount(1000), amount(0), n);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, BK::Transaction);
  EXPECT_EQ(r.error().transaction->kind, TransactionError::Kind::Subsidy);
  EXPECT_EQ(r.error().transaction->message(), "coinbase transaction failed subsidy validation: miner fees are invalid");
  // Claiming less than allowed passes before Nu6 (height 10 is Nu5) and fails from it (height 20).
  auto small = coinbase_data(n, 10);
  small.transparent_bundle->vout[0].value = 900;
  EXPECT_TRUE(check_block_miner_fees(make(small), Height(10), amount(1), amount(1000), amount(0), n).ok());
  // The same claim of 900 against 1001, now at height 20. From Nu6 the total is no longer just an
  // upper bound, so leaving 101 unclaimed is refused too.
  auto small20 = coinbase_data(n, 20);
  small20.transparent_bundle->vout[0].value = 900;
  EXPECT_FALSE(check_block_miner_fees(make(small20), Height(20), amount(1), amount(1000), amount(0), n).ok());
}

// The type held in the boxed error decides the kind: a commit error becomes Commit, while plain
// text falls through to StateService. Only the message of the latter is shown to carry the block
// hash.
TEST(ChecksBlock, StateErrorsMapToCommitOrStateService) {
  const norla_chain::block::Hash h{filled(3)};
  auto commit = verify_block_error_from_state(
      BoxError::from(norla_state::service::CommitSemanticallyVerifiedError{}), h);
  EXPECT_EQ(commit.kind, VerifyBlockError::Kind::Commit);
  EXPECT_EQ(commit.message(), "unable to commit block after semantic verification: could not commit "
                              "semantically-verified block");
  auto other = verify_block_error_from_state(BoxError::text("disk gone"), h);
  EXPECT_EQ(other.kind, VerifyBlockError::Kind::StateService);
  EXPECT_EQ(other.message(), "state service error for block " + h.to_string() + ": disk gone");
}

TEST(ChecksBlock, RecordPhaseCountsAndRestarts) {
  // Placing the start 3 ms in the past gives the recorded duration a known lower bound without
  // sleeping.
  auto start = std::chrono::steady_clock::now() - std::chrono::milliseconds(3);
  const auto before = start;
  // Metrics are shared by the whole process, so the test compares snapshots taken before and after
  // instead of absolute values. The fallback covers a histogram that nothing has recorded to yet.
  const auto phase = [] {
    return platform::metrics::histogram_value("norla.consensus.block.phase.duration_seconds", {{"phase", "state_commit"}})
        .value_or(platform::metrics::HistogramSnapshot{});
  };
  const auto h0 = phase();
  record_phase("state_commit", start);
  const auto h1 = phase();
  EXPECT_EQ(h1.count, h0.count + 1);
  EXPECT_GE(h1.sum - h0.sum, 0.003);
  // record_phase also moves start forward, so back-to-back phases can share one variable; without
  // that, each phase would include the time of those before it.
  EXPECT_GT(start, before);
  // One metric of the histogram kind: no gauge or counter beside it under the derived names.
  EXPECT_FALSE(platform::metrics::gauge_value("norla.consensus.block.phase.duration_seconds_sum", {{"phase", "state_commit"}}));
  EXPECT_FALSE(platform::metrics::counter_value("norla.consensus.block.phase.duration_seconds_count", {{"phase", "state_commit"}}));
}

// A count of zero leaves that pool's bundle absent instead of adding an empty one.
tx::TransactionData with_actions(const p::Network& n, std::size_t tesmara, std::size_t harvenel) {
  auto d = spend_data(n, 60);
  if (tesmara) d.tesmara_bundle = action_bundle(tx::ActionPool::Tesmara, tesmara, both());
  if (harvenel) d.harvenel_bundle = action_bundle(tx::ActionPool::Harvenel, harvenel, both());
  return d;
}

TEST(ChecksShieldedLimits, TransactionCountsAndLimits) {
  const p::Network n = early_network();
  // A bundle counts one more than its actions, so one action in each pool gives 2 and 2, while a
  // transaction without bundles counts zero everywhere.
  EXPECT_EQ(shielded_action_counts(make(with_actions(n, 1, 1))), (ShieldedActionCounts{2, 2, 0, 0}));
  EXPECT_EQ(shielded_action_counts(make(spend_data(n, 60))), ShieldedActionCounts{});
  struct Case {
    ShieldedActionCounts counts;
    std::optional<ShieldedActionLimitViolation> expected;
  };
  // Pool limits are judged before the total: 331 Tesmara actions also exceed the overall 330 but
  // are reported under their own pool. With 200 and 131 each pool is within its limit, and only
  // the sum of 331 fails.
  const Case cases[] = {
      {{330, 0, 0, 0}, std::nullopt},
      {{331, 0, 0, 0}, ShieldedActionLimitViolation{"Tesmara actions", 331, 330}},
      {{0, 331, 0, 0}, ShieldedActionLimitViolation{"Harvenel actions", 331, 330}},
      {{0, 0, 301, 0}, ShieldedActionLimitViolation{"Velmont inputs and outputs", 301, 300}},
      {{0, 0, 0, 2}, ShieldedActionLimitViolation{"Mulvec JoinSplits", 2, 0}},
      {{200, 131, 0, 0}, ShieldedActionLimitViolation{"shielded actions across all pools", 331, 330}},
      {{330, 0, 0, 0}, std::nullopt},
      {{UINT64_MAX - 1, 0, 0, 0}, ShieldedActionLimitViolation{"Tesmara actions", UINT64_MAX - 1, 330}},
      {{100, 100, 100, 0}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(check_shielded_action_limits(c.counts), c.expected);
  // Saturation: sums never wrap below a limit.
  ShieldedActionCounts big{UINT64_MAX, 0, 0, 0};
  // A wrapping sum would end at 4, far below the limit of 330, and an enormous count would pass.
  big += ShieldedActionCounts{5, 0, 0, 0};
  EXPECT_EQ(big.tesmara_actions, UINT64_MAX);
  // 329 actions count 330 and pass; 330 count 331 and fail.
  EXPECT_FALSE(check_shielded_action_limits(shielded_action_counts(make(with_actions(n, 329, 0)))).has_value());
  EXPECT_EQ(check_shielded_action_limits(shielded_action_counts(make(with_actions(n, 330, 0))))->count, 331u);
}

TEST(ChecksShieldedLimits, BlockSumsFromNu7Only) {
  const p::Network n = early_network();
  auto cb = share(coinbase_data(n, 60));
  // Each spend counts 201 and would pass alone. Only the sum over the block, 201 + 201 = 402,
  // breaks the limit, and the coinbase adds nothing to it.
  Block heavy = block_of({cb, share(with_actions(n, 200, 0)), share(with_actions(n, 0, 200))});
  const norla_chain::block::Hash h{filled(4)};
  auto r = check_block_shielded_action_limits(heavy, n, Height(60), h);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, BK::TooManyShieldedActions);
  EXPECT_EQ(std::string_view(r.error().pool), "shielded actions across all pools");
  EXPECT_EQ(r.error().count, 402u);
  EXPECT_EQ(r.error().limit, 330u);
  // The same block passes one height lower although its coinbase still says 60, so the height
  // argument is what switches the rule on.
  EXPECT_TRUE(check_block_shielded_action_limits(heavy, n, Height(59), h).ok());
}

}  // namespace
}  // namespace norla_consensus::checks
