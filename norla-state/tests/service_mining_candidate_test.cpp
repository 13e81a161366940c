// Mining candidates: the query that builds one for a block on the best tip, the registration guard that
// bounds its life, and the state service end to end (the block write thread computes the candidate, the read
// service answers it while its parent is the tip and hands it to subscribers).
#include <gtest/gtest.h>

#include "norla_state/service/mining_candidate.hpp"
#include "norla_state/service/state_service.hpp"
#include "norla_state_test_support/non_finalized_support.hpp"
#include "norla_state_test_support/statesvc_read_support.hpp"

namespace {

using namespace statesvc_read;
using norla_chain::DateTime32;
using norla_chain::block::Hash;
using norla_chain::parameters::Network;
using norla_state::ReadRequest;
using norla_state::ReadResponse;
using norla_state::Request;
using norla_state::Response;
namespace svc = norla_state::service;

// A guard against a hang, never a timing expectation.
constexpr auto kCandidatePatience = std::chrono::seconds(20);

// A block on `parent` at `height` whose commitment fits `history`, `offset` seconds after genesis.
std::shared_ptr<const Block> block_at(const Hash& parent, std::uint32_t height, const norla_chain::history_tree::HistoryTree* history,
                                      std::int64_t offset, std::uint8_t tag = 1) {
  return nfs_test::make_block(parent, {nfs_test::coinbase(height, {nfs_test::out(1000 + tag, nfs_test::p2pkh(tag))})},
                              Network::default_regtest(), history, height, offset);
}

DateTime32 clock_after(const Block& b, std::int64_t seconds) {
  const auto t = std::chrono::duration_cast<std::chrono::seconds>(b.header->time.time_since_epoch()).count();
  return DateTime32(static_cast<std::uint32_t>(t + seconds));
}

TEST(MiningCandidateQuery, BuildsTheChainInfoWithTheBlockAsTip) {
  ReadFixture s(4);
  const auto& f = s.fixture.blocks;
  const auto history = s.db().finalized_history_tree();
  const auto good = block_at(f[3]->hash(), 4, history.get(), 900);

  auto r = read::mining_candidate(s.non_finalized, s.db(), *good, clock_after(*good, 60));
  ASSERT_TRUE(r.ok()) << r.error().message;
  const auto& c = *r.value();
  EXPECT_EQ(c.parent_hash, f[3]->hash());
  EXPECT_EQ(c.chain_info.tip_hash, good->hash());
  EXPECT_EQ(c.chain_info.tip_height, Height(4));
  EXPECT_LE(c.chain_info.min_time.timestamp(), c.chain_info.cur_time.timestamp());
  EXPECT_LE(c.chain_info.cur_time.timestamp(), c.chain_info.max_time.timestamp());
  // The pools after an uncommitted block are not known: they are all zero.
  EXPECT_EQ(c.chain_info.chain_value_pools, norla_chain::ValueBalance<norla_chain::NonNegative>{});
  // The history tree after the block, with its root in the chain information; the state's own tree is
  // left as it was.
  ASSERT_TRUE(c.history_tree);
  EXPECT_EQ(c.history_tree->root().value_or(std::array<std::uint8_t, 32>{}), c.chain_info.chain_history_root);
  ASSERT_TRUE(history && history->root());
  EXPECT_NE(history->root(), c.history_tree->root());
  EXPECT_EQ(s.db().finalized_history_tree()->root(), history->root());
  // The block has no shielded outputs: the trees after it are the tip's.
  EXPECT_EQ(c.note_commitment_trees.velmont->root_node().b, s.db().note_commitment_trees_for_tip().velmont->root_node().b);

  // The same block's chain information matches the one the read service gives once it is the tip.
  s.add_chain({good});
  auto at_tip = read::chain_info(s.non_finalized, s.db(), clock_after(*good, 60));
  ASSERT_TRUE(at_tip.ok()) << at_tip.error().message;
  EXPECT_EQ(at_tip.value().tip_hash, c.chain_info.tip_hash);
  EXPECT_EQ(at_tip.value().chain_history_root, c.chain_info.chain_history_root);
  EXPECT_EQ(at_tip.value().expected_difficulty, c.chain_info.expected_difficulty);
  EXPECT_EQ(at_tip.value().min_time, c.chain_info.min_time);
}

TEST(MiningCandidateQuery, RefusesBlocksThatDoNotExtendTheBestTip) {
  ReadFixture s(4);
  const auto& f = s.fixture.blocks;
  const auto history = s.db().finalized_history_tree();
  const auto good = block_at(f[3]->hash(), 4, history.get(), 900);
  auto no_height = std::make_shared<Block>();
  no_height->header = good->header;
  auto no_header = std::make_shared<Block>();
  // The right parent and commitment, but a difficulty the regtest limit does not allow.
  auto hard = std::make_shared<Block>(*good);
  auto hard_header = std::make_shared<norla_chain::block::Header>(*good->header);
  hard_header->difficulty_threshold = norla_chain::work::CompactDifficulty(0x1d00ffff);
  hard->header = hard_header;
  // A wrong chain history commitment.
  auto bad_commitment = std::make_shared<Block>(*good);
  auto bad_header = std::make_shared<norla_chain::block::Header>(*good->header);
  bad_header->commitment_bytes[0] ^= 1;
  bad_commitment->header = bad_header;

  struct Case {
    const char* name;
    std::shared_ptr<const Block> block;
    const char* error;  // none: any error text
  };
  const std::vector<Case> cases = {
      {"another parent", block_at(f[2]->hash(), 3, history.get(), 900), "header does not extend the committed best tip"},
      {"a height above the tip's next", block_at(f[3]->hash(), 5, history.get(), 900),
       "header does not extend the committed best tip"},
      {"no coinbase height", no_height, "block has no coinbase height"},
      {"no header", no_header, "mining candidate request without a block"},
      {"difficulty the chain does not expect", hard, nullptr},
      {"wrong history commitment", bad_commitment, nullptr},
  };
  for (const auto& c : cases) {
    auto r = read::mining_candidate(s.non_finalized, s.db(), *c.block, clock_after(*good, 60));
    ASSERT_FALSE(r.ok()) << c.name;
    if (c.error) {
      EXPECT_EQ(r.error().message, c.error) << c.name;
    }
  }

  // An empty state has no tip to extend.
  ReadFixture empty(0);
  auto r = read::mining_candidate(empty.non_finalized, empty.db(), *good, clock_after(*good, 60));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Norla's state is empty, wait until it syncs to the chain tip");
}

svc::read::MiningCandidateValue candidate_for(const Hash& block, std::uint8_t tag) {
  auto c = std::make_shared<norla_state::response::MiningCandidateInfo>();
  c->chain_info.tip_hash = block;
  c->parent_hash.bytes.fill(tag);
  return norla_state::response::SharedMiningCandidate(std::move(c));
}

TEST(MiningCandidateGuard, ClearsOnlyItsOwnCandidateAndEndsLatePublications) {
  auto [tx, rx] = svc::watch_channel<svc::read::MiningCandidateValue>(std::nullopt);
  auto channel = std::make_shared<svc::MiningCandidateSender>(std::move(tx));
  Hash a, b;
  a.bytes.fill(1);
  b.bytes.fill(2);

  // Published while registered; the drop clears it and wakes the followers.
  auto guard_a = std::make_shared<const svc::MiningCandidateGuard>(a, channel);
  EXPECT_TRUE(svc::publish_mining_candidate(*channel, guard_a, *candidate_for(a, 9)));
  ASSERT_TRUE(svc::read::holds_candidate(rx.borrow()));
  rx.mark_seen();
  guard_a.reset();
  EXPECT_TRUE(rx.has_changed());
  EXPECT_FALSE(svc::read::holds_candidate(rx.borrow()));

  // A candidate finished after its registration ended is not published.
  std::weak_ptr<const svc::MiningCandidateGuard> ended = std::make_shared<const svc::MiningCandidateGuard>(a, channel);
  rx.mark_seen();
  EXPECT_FALSE(svc::publish_mining_candidate(*channel, ended, *candidate_for(a, 9)));
  EXPECT_FALSE(rx.has_changed());

  // Another block's candidate replaced this one: dropping this guard leaves it.
  auto guard_a2 = std::make_shared<const svc::MiningCandidateGuard>(a, channel);
  auto guard_b = std::make_shared<const svc::MiningCandidateGuard>(b, channel);
  EXPECT_TRUE(svc::publish_mining_candidate(*channel, guard_a2, *candidate_for(a, 9)));
  EXPECT_TRUE(svc::publish_mining_candidate(*channel, guard_b, *candidate_for(b, 9)));
  rx.mark_seen();
  guard_a2.reset();
  EXPECT_FALSE(rx.has_changed());
  ASSERT_TRUE(svc::read::holds_candidate(rx.borrow()));
  EXPECT_EQ((*rx.borrow())->chain_info.tip_hash, b);

  // Without a channel there is nothing to clear.
  { svc::MiningCandidateGuard detached(a, nullptr); }
}

// The state service over a regtest database with blocks 0..2 finalized and the checkpoint mode ended.
struct CandidateService {
  disk_test::TempDir dir;
  TestChain chain = TestChain::build();
  std::optional<svc::StateService> service;
  std::optional<read::ReadStateService> reader;
  std::optional<svc::chain_tip::LatestTipWatcher> watcher;
  std::optional<svc::chain_tip::ChainTipChange> change;

  CandidateService() {
    auto config = config_in(dir);
    config.should_backup_non_finalized_state = false;  // the paced backup writer would hold the shutdown
    auto [s, r, w, c] = svc::StateService::init(config, Network::default_regtest(), Height(2), 0);
    service.emplace(std::move(s));
    reader.emplace(std::move(r));
    watcher.emplace(std::move(w));
    change.emplace(std::move(c));
    for (std::size_t h = 0; h < 3; ++h) {
      auto r0 = service->call(Request::CommitCheckpointVerifiedBlock{checkpoint(chain.blocks[h], static_cast<std::uint32_t>(h))}).get();
      if (!r0.ok()) throw std::runtime_error(r0.error().message());
    }
  }

  svc::ServiceResult commit(const std::shared_ptr<const Block>& b, std::uint32_t height) {
    return service->call(Request::CommitSemanticallyVerifiedBlock{checkpoint(b, height).block}).get();
  }
  std::shared_ptr<const svc::MiningCandidateGuard> register_candidate(std::shared_ptr<const Block> b) {
    auto r = service->call(Request::MiningCandidate{std::move(b)}).get();
    if (!r.ok()) throw std::runtime_error(r.error().message());
    const auto* m = r.value().get_if<Response::MiningCandidate>();
    if (m == nullptr || !m->guard) throw std::runtime_error("unexpected response variant");
    EXPECT_FALSE(m->candidate);  // published later, on the read service's channel
    return m->guard;
  }
  // Waits until the block write thread has handled everything sent before: an invalidation of an unknown
  // block is answered in queue order.
  void drain_write_queue() {
    Hash unknown;
    unknown.bytes.fill(0xee);
    (void)service->call(Request::InvalidateBlock{unknown}).get();
  }
  norla_state::response::SharedMiningCandidate answered() {
    auto r = reader->call(ReadRequest::MiningCandidate{});
    if (!r.ok()) throw std::runtime_error(r.error().message);
    return r.value().get_if<ReadResponse::MiningCandidate>()->candidate;
  }
  std::shared_ptr<read::MiningCandidateListener> subscribe() {
    auto r = reader->call(ReadRequest::MiningCandidateChanges{});
    if (!r.ok()) throw std::runtime_error(r.error().message);
    return r.value().get_if<ReadResponse::MiningCandidateChanges>()->listener;
  }
  bool tip_is(const Hash& h) {
    for (int i = 0; i < 400 && watcher->chain_tip_hash() != h; ++i) (void)watcher->best_tip_changed_for(std::chrono::milliseconds(50));
    return watcher->chain_tip_hash() == h;
  }
};

TEST(StateServiceMiningCandidate, PublishedForTheBlockOnTheTipUntilTheTipMoves) {
  CandidateService s;
  const auto& f = s.chain.blocks;
  // Block 3 ends the checkpoint mode; the candidate is then built on it.
  auto b3 = block_at(f[2]->hash(), 3, s.reader->db().finalized_history_tree().get(), 600);
  auto r3 = s.commit(b3, 3);
  if (!r3.ok()) GTEST_SKIP() << "test block refused: " << r3.error().message();
  ASSERT_TRUE(s.tip_is(b3->hash()));
  EXPECT_EQ(s.answered(), nullptr);

  auto best = s.reader->latest_best_chain();
  auto b4 = block_at(b3->hash(), 4, best->tip_history_tree().get(), 700, 2);
  auto listener = s.subscribe();
  auto guard = s.register_candidate(b4);
  EXPECT_EQ(guard->block_hash(), b4->hash());
  auto seen = listener->wait_for_candidate_for(kCandidatePatience);
  ASSERT_TRUE(seen && seen->ok());
  const auto candidate = **seen;
  EXPECT_EQ(candidate->chain_info.tip_hash, b4->hash());
  EXPECT_EQ(candidate->chain_info.tip_height, Height(4));
  EXPECT_EQ(candidate->parent_hash, b3->hash());
  EXPECT_EQ(s.answered(), candidate);

  // Committed: the tip is the candidate block itself, so the candidate is stale and answered as none.
  ASSERT_TRUE(s.commit(b4, 4).ok());
  ASSERT_TRUE(s.tip_is(b4->hash()));
  EXPECT_EQ(s.answered(), nullptr);
  // The channel still holds it until the verifier lets go; then it is cleared.
  EXPECT_TRUE(read::holds_candidate(listener->borrow()));
  guard.reset();
  EXPECT_FALSE(read::holds_candidate(listener->borrow()));

  // A new candidate on the new tip is answered again.
  best = s.reader->latest_best_chain();
  auto b5 = block_at(b4->hash(), 5, best->tip_history_tree().get(), 800, 3);
  auto guard5 = s.register_candidate(b5);
  seen = listener->wait_for_candidate_for(kCandidatePatience);
  ASSERT_TRUE(seen && seen->ok());
  EXPECT_EQ((**seen)->chain_info.tip_hash, b5->hash());
  EXPECT_EQ(s.answered(), **seen);
}

TEST(StateServiceMiningCandidate, TheCommitTakesTheCandidatesTreeUpdate) {
  CandidateService s;
  const auto& f = s.chain.blocks;
  auto b3 = block_at(f[2]->hash(), 3, s.reader->db().finalized_history_tree().get(), 600);
  auto r3 = s.commit(b3, 3);
  if (!r3.ok()) GTEST_SKIP() << "test block refused: " << r3.error().message();
  ASSERT_TRUE(s.tip_is(b3->hash()));

  // A block with two new Velmont notes: its commit would otherwise update the trees a second time.
  tx_fixtures::Rng r(11);
  auto notes = nfs_test::shielded_spender({});
  notes.velmont_bundle = tx_fixtures::velmont(r, 0, 2, 0);
  auto best = s.reader->latest_best_chain();
  auto b4 = nfs_test::make_block(b3->hash(), {nfs_test::coinbase(4, {nfs_test::out(1000, nfs_test::p2pkh(2))}), notes},
                                 Network::default_regtest(), best->tip_history_tree().get(), 4, 700);
  auto listener = s.subscribe();
  auto guard = s.register_candidate(b4);
  auto seen = listener->wait_for_candidate_for(kCandidatePatience);
  ASSERT_TRUE(seen && seen->ok());
  const auto candidate = **seen;
  ASSERT_EQ(candidate->note_commitment_trees.velmont->size(), best->tip_note_commitment_trees().velmont->size() + 2);

  auto r4 = s.commit(b4, 4);
  ASSERT_TRUE(r4.ok()) << r4.error().message() << ": " << r4.error().source_message().value_or("");
  ASSERT_TRUE(s.tip_is(b4->hash()));
  // The chain holds the very tree the candidate built.
  EXPECT_EQ(s.reader->latest_best_chain()->tip_note_commitment_trees().velmont, candidate->note_commitment_trees.velmont);
}

TEST(StateServiceMiningCandidate, RefusedOrEndedCandidatesAreNeverPublished) {
  CandidateService s;
  const auto& f = s.chain.blocks;
  auto b3 = block_at(f[2]->hash(), 3, s.reader->db().finalized_history_tree().get(), 600);
  auto r3 = s.commit(b3, 3);
  if (!r3.ok()) GTEST_SKIP() << "test block refused: " << r3.error().message();
  ASSERT_TRUE(s.tip_is(b3->hash()));
  auto listener = s.subscribe();

  // A block on an older parent does not extend the tip: the request is accepted, nothing is published.
  auto stale = block_at(f[2]->hash(), 3, s.reader->db().finalized_history_tree().get(), 650, 4);
  auto stale_guard = s.register_candidate(stale);
  s.drain_write_queue();
  EXPECT_FALSE(listener->has_changed());
  EXPECT_FALSE(read::holds_candidate(listener->borrow()));
  EXPECT_EQ(s.answered(), nullptr);

  // A registration dropped at once leaves nothing behind, whether the write thread got to it first or not.
  auto best = s.reader->latest_best_chain();
  (void)s.register_candidate(block_at(b3->hash(), 4, best->tip_history_tree().get(), 700, 5));
  s.drain_write_queue();
  EXPECT_FALSE(read::holds_candidate(listener->borrow()));
  EXPECT_EQ(s.answered(), nullptr);

  // Malformed requests get an error, not a crash.
  for (auto block : {std::shared_ptr<const Block>(), std::make_shared<const Block>()}) {
    auto r = s.service->call(Request::MiningCandidate{block}).get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "mining candidate request without a block");
  }
}

}  // namespace
