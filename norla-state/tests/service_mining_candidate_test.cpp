// Mining candidates: the query that builds one for a block on the best tip, the publisher that shows the
// block write thread's answer for a bounded time, and the state service end to end (the request starts a
// check and one publisher, the read service answers the candidate while its parent is the tip and hands it
// to subscribers). Publication times run on a manual clock.
#include <gtest/gtest.h>

#include <thread>

#include "norla_state/service/mining_candidate.hpp"
#include "norla_state/service/state_service.hpp"
#include "norla_state_test_support/non_finalized_support.hpp"
#include "norla_state_test_support/statesvc_read_support.hpp"
#include "platform/clock.hpp"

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

using Answer = read::MiningCandidateAnswer;

// One publisher on a channel of its own, run on a thread of the test, with the ends it waits on.
struct PublisherRun {
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  svc::SharedMiningCandidateSender channel = std::make_shared<svc::MiningCandidateSender>(read::MiningCandidateValue());
  read::MiningCandidateListener listener{channel->subscribe()};
  std::optional<svc::OneshotSender<Answer>> answer;
  std::optional<svc::MiningCandidateGuard> guard;
  Hash parent;
  std::thread publisher;

  PublisherRun() {
    parent.bytes.fill(7);
    auto [answer_tx, answer_rx] = svc::oneshot<Answer>();
    auto [guard_tx, guard_rx] = svc::watch_channel<std::monostate>(std::monostate{});
    answer.emplace(std::move(answer_tx));
    guard.emplace(std::move(guard_tx));
    publisher = std::thread([this, answer_rx = std::move(answer_rx), guard_rx = std::move(guard_rx)]() mutable {
      svc::mining_candidate_publisher(std::move(answer_rx), channel, parent, std::move(guard_rx), *clock);
    });
  }
  ~PublisherRun() {
    answer.reset();
    guard.reset();
    if (publisher.joinable()) publisher.join();
  }
  // The publisher's deadline: the clock has not moved since the publication.
  platform::Clock::time_point deadline() const { return clock->now() + svc::MINING_CANDIDATE_PUBLISH_TIME; }
  void answer_with_candidate() {
    auto c = std::make_shared<norla_state::response::MiningCandidateInfo>();
    c->parent_hash = parent;
    c->chain_info.tip_hash.bytes.fill(8);
    (void)answer->send_or_return(Answer{Answer::Kind::OnChainTip, std::move(c)});
  }
};

TEST(MiningCandidatePublisher, PublishesNothingWithoutAResultOrARequester) {
  struct Case {
    const char* name;
    std::function<void(PublisherRun&)> act;
  };
  const std::vector<Case> cases = {
      {"an answer without a result", [](PublisherRun& r) { (void)r.answer->send_or_return(Answer{}); }},
      {"the check dropped unanswered", [](PublisherRun& r) { r.answer.reset(); }},
      {"the guard dropped before the answer",
       [](PublisherRun& r) {
         r.guard.reset();
         r.answer_with_candidate();
       }},
  };
  for (const auto& c : cases) {
    PublisherRun r;
    c.act(r);
    r.publisher.join();
    EXPECT_FALSE(r.listener.has_changed()) << c.name;
    EXPECT_FALSE(r.channel->borrow()) << c.name;
  }
}

TEST(MiningCandidatePublisher, ShowsTheAnswerForOneSecondAtMost) {
  PublisherRun r;
  r.answer_with_candidate();
  auto seen = r.listener.wait_for_candidate_for(kCandidatePatience);
  ASSERT_TRUE(seen && seen->ok());
  const auto value = r.channel->borrow();
  ASSERT_TRUE(value);
  EXPECT_EQ(value->first, r.parent);
  EXPECT_EQ(value->second.kind, Answer::Kind::OnChainTip);

  const auto deadline = r.deadline();
  ASSERT_TRUE(r.clock->wait_for_waiter(deadline));
  r.clock->advance(svc::MINING_CANDIDATE_PUBLISH_TIME - std::chrono::milliseconds(1));
  ASSERT_TRUE(r.clock->wait_for_waiter(deadline));  // looked at the moved clock and waits on
  EXPECT_TRUE(read::holds_candidate(r.channel->borrow()));
  r.clock->advance(std::chrono::milliseconds(1));
  r.publisher.join();
  EXPECT_TRUE(r.listener.has_changed());
  EXPECT_FALSE(r.channel->borrow());
}

TEST(MiningCandidatePublisher, DroppingTheGuardEmptiesTheChannelAtOnce) {
  PublisherRun r;
  r.answer_with_candidate();
  auto seen = r.listener.wait_for_candidate_for(kCandidatePatience);
  ASSERT_TRUE(seen && seen->ok());
  ASSERT_TRUE(r.clock->wait_for_waiter(r.deadline()));
  r.guard.reset();
  r.publisher.join();  // without any move of the clock
  EXPECT_TRUE(r.listener.has_changed());
  EXPECT_FALSE(r.channel->borrow());
}

// The state service over a regtest database with blocks 0..2 finalized through the checkpoint mode, which
// the first block above them ends. Publication times run on `clock`.
struct CandidateService {
  disk_test::TempDir dir;
  TestChain chain = TestChain::build();
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::optional<svc::StateService> service;
  std::optional<read::ReadStateService> reader;
  std::optional<svc::chain_tip::LatestTipWatcher> watcher;
  std::optional<svc::chain_tip::ChainTipChange> change;

  CandidateService() {
    auto config = config_in(dir);
    config.should_backup_non_finalized_state = false;  // the paced backup writer would hold the shutdown
    auto [s, r, w, c] = svc::StateService::init(config, Network::default_regtest(), Height(2), 0, clock);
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
  // The guard the request answers with; null when the candidate was not checked. The request never fails.
  std::shared_ptr<const svc::MiningCandidateGuard> request_candidate(std::shared_ptr<const Block> b) {
    auto r = service->call(Request::MiningCandidate{std::move(b)}).get();
    if (!r.ok()) throw std::runtime_error(r.error().message());
    const auto* m = r.value().get_if<Response::MiningCandidate>();
    if (m == nullptr) throw std::runtime_error("unexpected response variant");
    return m->guard;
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
  // Waits (bounded) for the channel to change and gives whether it is then empty.
  static bool emptied(read::MiningCandidateListener& listener) {
    for (;;) {
      auto st = listener.changed_for(kCandidatePatience);
      if (!st || !st->ok()) return false;
      if (!listener.borrow()) return true;
    }
  }
};

TEST(StateServiceMiningCandidate, ChecksOnlyForReadersAfterTheCheckpointsOneAtATime) {
  CandidateService s;
  const auto& f = s.chain.blocks;
  auto b3 = block_at(f[2]->hash(), 3, s.reader->db().finalized_history_tree().get(), 600);
  {
    // Checkpoint-verified commits are not over yet.
    auto listener = s.subscribe();
    EXPECT_EQ(s.request_candidate(b3), nullptr);
  }
  auto r3 = s.commit(b3, 3);
  if (!r3.ok()) GTEST_SKIP() << "test block refused: " << r3.error().message();
  ASSERT_TRUE(s.tip_is(b3->hash()));
  auto best = s.reader->latest_best_chain();
  auto b4 = block_at(b3->hash(), 4, best->tip_history_tree().get(), 700, 2);
  // Nobody follows the channel.
  EXPECT_EQ(s.request_candidate(b4), nullptr);

  auto listener = s.subscribe();
  // A request without a block or a header is not checked.
  EXPECT_EQ(s.request_candidate(nullptr), nullptr);
  EXPECT_EQ(s.request_candidate(std::make_shared<const Block>()), nullptr);
  EXPECT_FALSE(listener->has_changed());

  auto guard = s.request_candidate(b4);
  ASSERT_NE(guard, nullptr);
  auto seen = listener->wait_for_candidate_for(kCandidatePatience);
  ASSERT_TRUE(seen && seen->ok());
  const auto candidate = **seen;
  EXPECT_EQ(candidate->chain_info.tip_hash, b4->hash());
  EXPECT_EQ(candidate->chain_info.tip_height, Height(4));
  EXPECT_EQ(candidate->parent_hash, b3->hash());
  EXPECT_EQ(s.answered(), candidate);

  // While the publisher runs, further requests are not checked.
  auto b4_other = block_at(b3->hash(), 4, best->tip_history_tree().get(), 710, 3);
  EXPECT_EQ(s.request_candidate(b4_other), nullptr);

  // One second after the publication the channel is empty again, guard or not.
  ASSERT_TRUE(s.clock->wait_for_waiter(s.clock->now() + svc::MINING_CANDIDATE_PUBLISH_TIME));
  s.clock->advance(svc::MINING_CANDIDATE_PUBLISH_TIME);
  EXPECT_TRUE(CandidateService::emptied(*listener));
  EXPECT_EQ(s.answered(), nullptr);
}

TEST(StateServiceMiningCandidate, AnsweredWhileItsParentIsTheTipAndClearedWithTheGuard) {
  CandidateService s;
  const auto& f = s.chain.blocks;
  auto b3 = block_at(f[2]->hash(), 3, s.reader->db().finalized_history_tree().get(), 600);
  auto r3 = s.commit(b3, 3);
  if (!r3.ok()) GTEST_SKIP() << "test block refused: " << r3.error().message();
  ASSERT_TRUE(s.tip_is(b3->hash()));
  EXPECT_EQ(s.answered(), nullptr);

  auto best = s.reader->latest_best_chain();
  auto b4 = block_at(b3->hash(), 4, best->tip_history_tree().get(), 700, 2);
  auto listener = s.subscribe();
  auto guard = s.request_candidate(b4);
  ASSERT_NE(guard, nullptr);
  auto seen = listener->wait_for_candidate_for(kCandidatePatience);
  ASSERT_TRUE(seen && seen->ok());
  EXPECT_EQ(s.answered(), **seen);

  // Committed: the tip is the candidate block itself, so the candidate is stale and answered as none.
  ASSERT_TRUE(s.commit(b4, 4).ok());
  ASSERT_TRUE(s.tip_is(b4->hash()));
  EXPECT_EQ(s.answered(), nullptr);
  // The channel holds it until the requester lets go, without the clock moving.
  EXPECT_TRUE(read::holds_candidate(listener->borrow()));
  guard.reset();
  EXPECT_TRUE(CandidateService::emptied(*listener));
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
  auto guard = s.request_candidate(b4);
  ASSERT_NE(guard, nullptr);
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

}  // namespace
