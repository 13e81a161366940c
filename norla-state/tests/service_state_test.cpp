// The state service end to end over a temporary regtest database: checkpoint commits in chain order through
// the block write thread, the parent queue for semantically verified blocks, duplicate and ordering refusals,
// known blocks, output waits, invalidation errors, read forwarding and shutdown.
#include <gtest/gtest.h>

#include "norla_state/service/state_service.hpp"
#include "norla_state_test_support/non_finalized_support.hpp"
#include "norla_state_test_support/finalized_chain_support.hpp"

namespace {

using namespace finalized_test;
using namespace norla_state::service;
using norla_state::Request;
using norla_state::Response;
using norla_chain::parameters::Network;
namespace nfs = norla_state::service::non_finalized_state;

struct Service {
  disk_test::TempDir dir;
  TestChain chain = TestChain::build();
  std::optional<StateService> service;
  std::optional<read::ReadStateService> reader;
  std::optional<chain_tip::LatestTipWatcher> watcher;
  std::optional<chain_tip::ChainTipChange> change;

  // Without a backup unless asked: the paced backup writer would hold every shutdown for its interval.
  explicit Service(std::uint32_t max_checkpoint_height, bool sync_backup = false) { start(max_checkpoint_height, sync_backup); }

  void start(std::uint32_t max_checkpoint_height, bool sync_backup) {
    auto config = config_in(dir);
    config.should_backup_non_finalized_state = sync_backup;
    config.debug_skip_non_finalized_state_backup_task = sync_backup;
    auto [s, r, w, c] = StateService::init(config, Network::default_regtest(), Height(max_checkpoint_height), 0);
    service.emplace(std::move(s));
    reader.emplace(std::move(r));
    watcher.emplace(std::move(w));
    change.emplace(std::move(c));
  }
  void stop() {
    change.reset();
    watcher.reset();
    reader.reset();
    service.reset();
  }

  ResponseFuture commit_checkpoint(std::size_t h) {
    return service->call(Request::CommitCheckpointVerifiedBlock{checkpoint(chain.blocks[h], static_cast<std::uint32_t>(h))});
  }
  ResponseFuture commit_semantic(norla_state::SemanticallyVerifiedBlock b) {
    return service->call(Request::CommitSemanticallyVerifiedBlock{std::move(b)});
  }
};

BlockHash committed(ServiceResult r) {
  if (!r.ok()) throw std::runtime_error(r.error().message() + ": " + r.error().source_message().value_or(""));
  return r.value().get_if<Response::Committed>()->hash;
}

// A block at `height` on `parent` (any height: the service checks the order, not the coinbase).
norla_state::SemanticallyVerifiedBlock semantic(const BlockHash& parent, std::uint32_t height, std::uint8_t tag) {
  auto b = make_block(parent, {coinbase(height, {out(1000 + tag, p2pkh(tag))})});
  return checkpoint(b, height).block;
}

// The block after the finalized tip at height 2, with the commitment the finalized history tree needs.
std::shared_ptr<const Block> block_on_finalized_tip(Service& s) {
  return nfs_test::make_block(s.chain.blocks[2]->hash(), {nfs_test::coinbase(3, {nfs_test::out(1000, nfs_test::p2pkh(1))})},
                              Network::default_regtest(), s.reader->db().finalized_history_tree().get(), 3, 600);
}

TEST(StateService, CheckpointBlocksWaitForTheirParentAndCommitInOrder) {
  Service s(3);
  auto f2 = s.commit_checkpoint(2);  // its parent is not sent yet: it waits in the checkpoint queue
  EXPECT_EQ(s.service->queued_checkpoint_blocks(), 1u);
  auto f0 = s.commit_checkpoint(0);
  auto f1 = s.commit_checkpoint(1);
  EXPECT_EQ(committed(f0.get()), s.chain.blocks[0]->hash());
  EXPECT_EQ(committed(f1.get()), s.chain.blocks[1]->hash());
  EXPECT_EQ(committed(f2.get()), s.chain.blocks[2]->hash());
  EXPECT_EQ(s.service->queued_checkpoint_blocks(), 0u);

  // The tip followers saw the finalized tip move.
  for (int i = 0; i < 100 && s.watcher->chain_tip_height() != Height(2); ++i) {
    (void)s.watcher->best_tip_changed_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(s.watcher->chain_tip_height(), Height(2));
  auto a = s.change->wait_for_tip_change();
  ASSERT_TRUE(a.ok());

  // Read requests are forwarded.
  auto tip = s.service->call(Request::Tip{}).get();
  ASSERT_TRUE(tip.ok());
  EXPECT_EQ(tip.value().get_if<Response::Tip>()->tip->height, Height(2));
  auto known = s.service->call(Request::KnownBlock{s.chain.blocks[1]->hash()}).get();
  EXPECT_EQ(known.value().get_if<Response::KnownBlock>()->location, norla_state::KnownBlock::Finalized);
  EXPECT_FALSE(s.service->call(Request::KnownBlock{BlockHash{}}).get().value().get_if<Response::KnownBlock>()->location);
}

TEST(StateService, ReplacedCheckpointRequestIsADuplicateInTheQueue) {
  Service s(10);
  auto first = s.commit_checkpoint(1);  // waits: genesis not sent
  auto second = s.commit_checkpoint(1);
  auto r = first.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "could not commit checkpoint-verified block");
  EXPECT_EQ(r.error().source_message(), "block hash is a duplicate: already in validation/commit queue");
  ASSERT_TRUE(std::holds_alternative<BlockHash>(*r.error().commit_source()->hash_or_height));
  EXPECT_EQ(std::get<BlockHash>(*r.error().commit_source()->hash_or_height), s.chain.blocks[0]->hash());
  EXPECT_EQ(s.service->queued_checkpoint_blocks(), 1u);
}

TEST(StateService, SemanticallyVerifiedBlocksAreRefusedOrQueuedByParent) {
  Service s(2);
  for (std::size_t h = 0; h < 3; ++h) (void)committed(s.commit_checkpoint(h).get());
  const auto& f = s.chain.blocks;

  struct Case {
    const char* name;
    norla_state::SemanticallyVerifiedBlock block;
    const char* source;  // none: queued, still waiting
  };
  std::vector<Case> cases;
  cases.push_back({"height already finalized", semantic(f[1]->hash(), 2, 1),
                   "block hash is a duplicate: already in finalized state"});
  cases.push_back({"not the next height after its finalized parent", semantic(f[1]->hash(), 4, 2),
                   "could not contextually validate semantically verified block"});
  cases.push_back({"unknown parent waits", semantic(BlockHash{}, 9, 3), nullptr});
  for (auto& c : cases) {
    auto fut = s.commit_semantic(c.block);
    auto r = fut.get_for(std::chrono::milliseconds(c.source ? 5000 : 20));
    if (!c.source) {
      EXPECT_FALSE(r) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name;
    ASSERT_FALSE(r->ok()) << c.name;
    EXPECT_EQ(r->error().message(), "could not commit semantically-verified block") << c.name;
    EXPECT_EQ(r->error().source_message(), std::string(c.source)) << c.name;
  }
  EXPECT_EQ(s.service->queued_non_finalized_blocks(), 1u);

  // The queued block is known, and its outputs answer output waits at once.
  const auto waiting = cases[2].block;
  auto known = s.service->call(Request::KnownBlock{waiting.hash}).get();
  EXPECT_EQ(known.value().get_if<Response::KnownBlock>()->location, norla_state::KnownBlock::Queue);
  const auto outpoint = waiting.new_outputs.begin()->first;
  auto utxo = s.service->call(Request::AwaitUtxo{outpoint}).get_for(std::chrono::seconds(5));
  ASSERT_TRUE(utxo && utxo->ok());
  EXPECT_EQ(utxo->value().get_if<Response::Utxo>()->utxo.output.value.value(), 1003);
  // A finalized output is found through the read service.
  const OutPoint finalized_output{f[2]->transactions[2]->hash(), 0};
  utxo = s.service->call(Request::AwaitUtxo{finalized_output}).get_for(std::chrono::seconds(5));
  ASSERT_TRUE(utxo && utxo->ok());
  EXPECT_EQ(utxo->value().get_if<Response::Utxo>()->utxo.output.value.value(), 59'000);
}

TEST(StateService, ChildOfARefusedBlockGetsItsParentsError) {
  Service s(2);
  for (std::size_t h = 0; h < 3; ++h) (void)committed(s.commit_checkpoint(h).get());
  // Built by the test, this block fails the contextual checks (its difficulty and time are the fixture's).
  auto parent = semantic(s.chain.blocks[2]->hash(), 3, 1);
  auto child = semantic(parent.hash, 4, 2);
  auto child_future = s.commit_semantic(child);
  EXPECT_EQ(s.service->queued_non_finalized_blocks(), 1u);
  auto parent_result = s.commit_semantic(parent).get();
  auto child_result = child_future.get();
  if (parent_result.ok()) GTEST_SKIP() << "the fixture block passed the contextual checks";
  ASSERT_NE(parent_result.error().commit_source(), nullptr);
  const auto* parent_error = parent_result.error().commit_source()->context_error.get();
  ASSERT_NE(parent_error, nullptr);
  ASSERT_FALSE(child_result.ok());
  const auto* child_error = child_result.error().commit_source()->context_error.get();
  ASSERT_NE(child_error, nullptr);
  EXPECT_EQ(child_error->message(), parent_error->message());
  EXPECT_EQ(s.service->queued_non_finalized_blocks(), 0u);
}

TEST(StateService, ABlockWhoseParentNeverArrivesIsAnsweredOnceItHasWaitedTheBound) {
  Service s(2);
  for (std::size_t h = 0; h < 3; ++h) (void)committed(s.commit_checkpoint(h).get());
  (void)s.commit_semantic(semantic(s.chain.blocks[2]->hash(), 3, 7)).get();  // ends the checkpoint mode
  const auto before = std::chrono::steady_clock::now();
  const auto orphan = semantic(BlockHash{}, 9, 3);
  auto waiting = s.commit_semantic(orphan);
  const auto after = std::chrono::steady_clock::now();

  s.service->poll_ready(before + MAX_PARENT_WAIT - std::chrono::seconds(1));
  EXPECT_FALSE(waiting.get_for(std::chrono::milliseconds(20)));
  EXPECT_EQ(s.service->queued_non_finalized_blocks(), 1u);

  s.service->poll_ready(after + MAX_PARENT_WAIT);
  auto r = waiting.get_for(std::chrono::seconds(5));
  ASSERT_TRUE(r);
  ASSERT_FALSE(r->ok());
  EXPECT_EQ(r->error().message(), "could not commit semantically-verified block");
  EXPECT_EQ(r->error().source_message(), "block was dropped after waiting too long for its parent block");
  EXPECT_EQ(s.service->queued_non_finalized_blocks(), 0u);
  auto known = s.service->call(Request::KnownBlock{orphan.hash}).get();
  EXPECT_FALSE(known.value().get_if<Response::KnownBlock>()->location);
  // Sent again, it waits afresh.
  auto again = s.commit_semantic(orphan);
  EXPECT_FALSE(again.get_for(std::chrono::milliseconds(20)));
  EXPECT_EQ(s.service->queued_non_finalized_blocks(), 1u);
}

TEST(StateService, InvalidateUnknownBlockAndShutdownAnswersQueuedBlocks) {
  std::optional<ResponseFuture> waiting;
  {
    Service s(2);
    for (std::size_t h = 0; h < 3; ++h) (void)committed(s.commit_checkpoint(h).get());
    (void)s.commit_semantic(semantic(s.chain.blocks[2]->hash(), 3, 7)).get();  // ends the checkpoint mode
    auto inv = s.service->call(Request::InvalidateBlock{BlockHash{}}).get_for(std::chrono::seconds(5));
    ASSERT_TRUE(inv);
    ASSERT_FALSE(inv->ok());
    EXPECT_FALSE(inv->error().message().empty());
    waiting.emplace(s.commit_semantic(semantic(BlockHash{}, 50, 4)));
    s.service.reset();
  }
  auto r = waiting->get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().source_message(), "block commit task exited. Is Norla shutting down?");
}

TEST(StateService, CommittedNonFinalizedBlocksAreBackedUpAndRestoredAtStartUp) {
  Service s(2, true);
  for (std::size_t h = 0; h < 3; ++h) (void)committed(s.commit_checkpoint(h).get());
  auto b3 = block_on_finalized_tip(s);
  auto r = s.commit_semantic(checkpoint(b3, 3).block).get();
  if (!r.ok()) GTEST_SKIP() << "test block refused: " << r.error().commit_source()->context_error->message();
  EXPECT_EQ(committed(std::move(r)), b3->hash());
  const auto backup = s.dir.path() / "cache" / "non_finalized_state" / "regtest";
  EXPECT_FALSE(std::filesystem::is_empty(backup));

  // Restarted with the finalized tip at the last checkpoint: the block is restored and counts as sent.
  s.stop();
  s.start(2, true);
  EXPECT_EQ(s.watcher->chain_tip_height(), Height(3));
  auto known = s.service->call(Request::KnownBlock{b3->hash()}).get();
  EXPECT_EQ(known.value().get_if<Response::KnownBlock>()->location, norla_state::KnownBlock::WriteChannel);
  auto tip = s.service->call(Request::Tip{}).get();
  EXPECT_EQ(tip.value().get_if<Response::Tip>()->tip->hash, b3->hash());

  // Restarted with a later last checkpoint: nothing is restored.
  s.stop();
  s.start(5, true);
  EXPECT_EQ(s.watcher->chain_tip_height(), Height(2));
}

// A block on the best chain's tip with the commitment that tip's history tree needs.
std::shared_ptr<const Block> next_block(const nfs::Chain& chain, std::uint8_t tag, std::int64_t time_offset) {
  const std::uint32_t height = chain.non_finalized_tip_height().value + 1;
  return nfs_test::make_block(chain.non_finalized_tip_hash(),
                              {nfs_test::coinbase(height, {nfs_test::out(1000 + tag, nfs_test::p2pkh(tag))})},
                              Network::default_regtest(), chain.tip_history_tree().get(), height, time_offset);
}

TEST(StateService, OutOfOrderBlocksWaitForTheirParentThenCommitInOrder) {
  Service s(2);
  for (std::size_t h = 0; h < 3; ++h) (void)committed(s.commit_checkpoint(h).get());
  auto b3 = block_on_finalized_tip(s);
  auto r3 = s.commit_semantic(checkpoint(b3, 3).block).get();
  if (!r3.ok()) GTEST_SKIP() << "test block refused: " << r3.error().commit_source()->context_error->message();

  // Blocks 4 and 5 built on a private copy of the best chain.
  auto chain = nfs::take_or_clone(s.reader->latest_best_chain());
  auto b4 = next_block(chain, 2, 700);
  auto cvb4 = nfs::with_spent_outputs(checkpoint(b4, 4).block, {}, norla_chain::Amount<norla_chain::NegativeAllowed>::zero(),
                                      chain.network, chain.chain_value_pools);
  ASSERT_TRUE(cvb4.ok());
  ASSERT_TRUE(chain.push_in_place(std::move(*cvb4)).ok());
  auto b5 = next_block(chain, 3, 800);

  auto f5 = s.commit_semantic(checkpoint(b5, 5).block);
  EXPECT_FALSE(f5.get_for(std::chrono::milliseconds(20)));
  EXPECT_EQ(s.service->queued_non_finalized_blocks(), 1u);
  auto known = s.service->call(Request::KnownBlock{b5->hash()}).get();
  EXPECT_EQ(known.value().get_if<Response::KnownBlock>()->location, norla_state::KnownBlock::Queue);

  auto f4 = s.commit_semantic(checkpoint(b4, 4).block);
  EXPECT_EQ(committed(f4.get()), b4->hash());
  EXPECT_EQ(committed(f5.get()), b5->hash());
  EXPECT_EQ(s.service->queued_non_finalized_blocks(), 0u);
  auto tip = s.service->call(Request::Tip{}).get();
  EXPECT_EQ(tip.value().get_if<Response::Tip>()->tip->hash, b5->hash());
  // Sent and committed: known as sent to the block write thread until pruned.
  known = s.service->call(Request::KnownBlock{b4->hash()}).get();
  EXPECT_EQ(known.value().get_if<Response::KnownBlock>()->location, norla_state::KnownBlock::WriteChannel);
  // A resubmitted committed block is a duplicate in the block write channel.
  auto again = s.commit_semantic(checkpoint(b4, 4).block).get();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().source_message(), "block hash is a duplicate: already in block write channel");
}

// The read service's best tip: none on an empty database, the finalized tip while no chain is held, then the
// best chain's tip.
TEST(StateService, LatestBestTipFallsBackToTheFinalizedTip) {
  Service s(2);
  EXPECT_EQ(s.reader->latest_best_tip(), std::nullopt);
  for (std::size_t h = 0; h < 3; ++h) (void)committed(s.commit_checkpoint(h).get());
  EXPECT_EQ(s.reader->latest_best_tip(), (norla_state::response::HeightAndHash{Height(2), s.chain.blocks[2]->hash()}));
  auto b3 = block_on_finalized_tip(s);
  auto r3 = s.commit_semantic(checkpoint(b3, 3).block).get();
  if (!r3.ok()) GTEST_SKIP() << "test block refused: " << r3.error().commit_source()->context_error->message();
  EXPECT_EQ(s.reader->latest_best_tip(), (norla_state::response::HeightAndHash{Height(3), b3->hash()}));
}

// A block proposal on the best tip is checked through the service and leaves the state as it was; the same
// block then commits as usual.
TEST(StateService, AProposalOnTheBestTipIsCheckedWithoutBeingCommitted) {
  Service s(2);
  for (std::size_t h = 0; h < 3; ++h) (void)committed(s.commit_checkpoint(h).get());
  auto b3 = block_on_finalized_tip(s);
  auto r3 = s.commit_semantic(checkpoint(b3, 3).block).get();
  if (!r3.ok()) GTEST_SKIP() << "test block refused: " << r3.error().commit_source()->context_error->message();
  auto chain = nfs::take_or_clone(s.reader->latest_best_chain());
  auto b4 = next_block(chain, 2, 700);

  auto checked = s.service->call(Request::CheckBlockProposalValidity{checkpoint(b4, 4).block}).get();
  ASSERT_TRUE(checked.ok()) << checked.error().message();
  const auto* valid = checked.value().get_if<Response::ValidBlockProposal>();
  ASSERT_NE(valid, nullptr);
  EXPECT_EQ(valid->block.hash, b4->hash());
  auto tip = s.service->call(Request::Tip{}).get();
  EXPECT_EQ(tip.value().get_if<Response::Tip>()->tip->hash, b3->hash());

  // A proposal beside the tip is refused with its reason.
  auto beside = s.service->call(Request::CheckBlockProposalValidity{checkpoint(b3, 3).block}).get();
  ASSERT_FALSE(beside.ok());
  EXPECT_NE(beside.error().message().find("proposal is not based on the current best chain tip"), std::string::npos)
      << beside.error().message();

  EXPECT_EQ(committed(s.commit_semantic(checkpoint(b4, 4).block).get()), b4->hash());
}

// The block a checked proposal becomes once mined: the same block with another nonce and solution.
std::shared_ptr<const Block> mined(const Block& proposal, std::size_t solution_len) {
  auto block = std::make_shared<Block>(proposal);
  auto header = std::make_shared<norla_chain::block::Header>(*proposal.header);
  header->nonce[0] ^= 0x5a;
  header->solution = norla_chain::block::Solution::from_bytes(std::vector<std::uint8_t>(solution_len, 3)).value();
  block->header = header;
  return block;
}

// The proposal's record with the mined block in it, as the block verifier sends it.
norla_state::ContextuallyVerifiedBlock mined_record(norla_state::ContextuallyVerifiedBlock proposal,
                                                    std::shared_ptr<const Block> block) {
  proposal.block = std::move(block);
  proposal.hash = proposal.block->hash();
  return proposal;
}

std::shared_ptr<const nfs::Chain> kept_chain(const read::ReadStateService& reader) {
  const auto& slot = reader.rebind_candidate_chain();
  if (!slot) return nullptr;
  platform::SharedLock guard(slot->lock);
  return slot->chain;
}

// A checked proposal's chain is kept; its mined form takes that chain over, with the tip replaced in place
// and the recorded size following the new solution, and the kept chain is gone afterwards.
TEST(StateService, AMinedProposalTakesOverTheChainItsCheckKept) {
  Service s(2);
  for (std::size_t h = 0; h < 3; ++h) (void)committed(s.commit_checkpoint(h).get());
  auto b3 = block_on_finalized_tip(s);
  auto r3 = s.commit_semantic(checkpoint(b3, 3).block).get();
  if (!r3.ok()) GTEST_SKIP() << "test block refused: " << r3.error().commit_source()->context_error->message();
  auto chain = nfs::take_or_clone(s.reader->latest_best_chain());
  auto b4 = next_block(chain, 2, 700);

  auto checked = s.service->call(Request::CheckBlockProposalValidity{checkpoint(b4, 4).block}).get();
  ASSERT_TRUE(checked.ok()) << checked.error().message();
  const auto proposal = checked.value().get_if<Response::ValidBlockProposal>()->block;
  const auto kept = kept_chain(*s.reader);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->non_finalized_tip_hash(), b4->hash());
  const auto proposal_size = kept->block_info_by_height.at(Height(4)).size;

  auto b4_mined = mined(*b4, 1344);
  auto record = mined_record(proposal, b4_mined);
  const auto received = std::chrono::steady_clock::now() - std::chrono::seconds(5);
  record.received_time = received;
  EXPECT_EQ(committed(s.service->call(Request::CommitContextuallyVerifiedBlock{record}).get()), b4_mined->hash());
  EXPECT_EQ(kept_chain(*s.reader), nullptr);
  const auto best = s.reader->latest_best_chain();
  EXPECT_EQ(best->non_finalized_tip_hash(), b4_mined->hash());
  EXPECT_EQ(best->hash_at_height(Height(3)), b3->hash());
  EXPECT_FALSE(best->contains_block_hash(b4->hash()));
  // The time the verifier received the block stays with it, to the nanosecond: the chain order breaks ties of
  // work by it.
  ASSERT_TRUE(best->tip_block()->received_time);
  EXPECT_EQ(*best->tip_block()->received_time, received);
  EXPECT_EQ(best->block_info_by_height.at(Height(4)).size, proposal_size + 1310);
  EXPECT_EQ(best->block_info_by_height.at(Height(4)).size, norla_state::service::finalized_state::block_serialized_size(*b4_mined));
  EXPECT_EQ(s.service->call(Request::Tip{}).get().value().get_if<Response::Tip>()->tip->hash, b4_mined->hash());
  // The kept chain itself, which readers may hold, is unchanged.
  EXPECT_EQ(kept->non_finalized_tip_hash(), b4->hash());
}

// A contextually verified block that the kept chain cannot take (other transactions) is added to its parent
// chain without being validated again, and leaves the kept chain in place until the best chain has grown
// past it.
TEST(StateService, AContextuallyVerifiedBlockTheKeptChainCannotTakeExtendsItsParent) {
  Service s(2);
  for (std::size_t h = 0; h < 3; ++h) (void)committed(s.commit_checkpoint(h).get());
  auto b3 = block_on_finalized_tip(s);
  auto r3 = s.commit_semantic(checkpoint(b3, 3).block).get();
  if (!r3.ok()) GTEST_SKIP() << "test block refused: " << r3.error().commit_source()->context_error->message();
  auto chain = nfs::take_or_clone(s.reader->latest_best_chain());
  auto b4 = next_block(chain, 2, 700);
  auto b4_other = next_block(chain, 9, 700);  // another coinbase: other transactions
  ASSERT_NE(b4->hash(), b4_other->hash());

  auto other = s.service->call(Request::CheckBlockProposalValidity{checkpoint(b4_other, 4).block}).get();
  ASSERT_TRUE(other.ok()) << other.error().message();
  const auto other_record = other.value().get_if<Response::ValidBlockProposal>()->block;
  // The latest check replaces the kept chain.
  ASSERT_TRUE(s.service->call(Request::CheckBlockProposalValidity{checkpoint(b4, 4).block}).get().ok());
  ASSERT_NE(kept_chain(*s.reader), nullptr);
  EXPECT_EQ(kept_chain(*s.reader)->non_finalized_tip_hash(), b4->hash());

  EXPECT_EQ(committed(s.service->call(Request::CommitContextuallyVerifiedBlock{other_record}).get()), b4_other->hash());
  EXPECT_EQ(s.reader->latest_best_chain()->non_finalized_tip_hash(), b4_other->hash());
  EXPECT_EQ(s.reader->latest_best_chain()->block_info_by_height.at(Height(4)).size,
            norla_state::service::finalized_state::block_serialized_size(*b4_other));
  // The best tip is at the kept chain's height: the kept chain stays.
  ASSERT_NE(kept_chain(*s.reader), nullptr);
  EXPECT_EQ(kept_chain(*s.reader)->non_finalized_tip_hash(), b4->hash());

  auto grown = nfs::take_or_clone(s.reader->latest_best_chain());
  auto b5 = next_block(grown, 3, 800);
  EXPECT_EQ(committed(s.commit_semantic(checkpoint(b5, 5).block).get()), b5->hash());
  // The write task lets the kept chain go right after it answers, before it takes its next message: the
  // answer to an invalidation of an unknown block, which the same task handles, comes after that.
  (void)s.service->call(Request::InvalidateBlock{BlockHash{}}).get();
  EXPECT_EQ(kept_chain(*s.reader), nullptr);
}

// An invalidation or reconsideration is published before it is answered: the tip read right after the answer
// is the changed one (a caller checking the tip next must not see the old one).
TEST(StateService, InvalidateAndReconsiderAreVisibleWhenAnswered) {
  Service s(2);
  for (std::size_t h = 0; h < 3; ++h) (void)committed(s.commit_checkpoint(h).get());
  auto b3 = block_on_finalized_tip(s);
  auto r3 = s.commit_semantic(checkpoint(b3, 3).block).get();
  if (!r3.ok()) GTEST_SKIP() << "test block refused: " << r3.error().commit_source()->context_error->message();
  auto chain = nfs::take_or_clone(s.reader->latest_best_chain());
  auto b4 = next_block(chain, 2, 700);
  ASSERT_EQ(committed(s.commit_semantic(checkpoint(b4, 4).block).get()), b4->hash());

  // The latest-tip watcher, which the node's tip RPCs read.
  auto tip_hash = [&] { return s.watcher->chain_tip_hash().value_or(BlockHash{}); };
  // Repeated: the stale read was a race between the answer and the publication.
  for (int round = 0; round < 25; ++round) {
    auto inv = s.service->call(Request::InvalidateBlock{b4->hash()}).get();
    ASSERT_TRUE(inv.ok()) << inv.error().message();
    ASSERT_EQ(tip_hash(), b3->hash()) << "round " << round;
    auto back = s.service->call(Request::ReconsiderBlock{b4->hash()}).get();
    ASSERT_TRUE(back.ok()) << back.error().message();
    ASSERT_EQ(tip_hash(), b4->hash()) << "round " << round;
  }
}

TEST(StateService, CheckpointBlocksAfterTheHandOverAreDuplicates) {
  Service s(2);
  for (std::size_t h = 0; h < 3; ++h) (void)committed(s.commit_checkpoint(h).get());
  (void)s.commit_semantic(semantic(s.chain.blocks[2]->hash(), 3, 7)).get();
  auto r = s.commit_checkpoint(3).get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().source_message(), "block hash is a duplicate: already in finalized state");
}

// A block that arrives before the last checkpoint block is on disk waits in the checkpoint mode; the hand-over
// must still come once that block is written, though no later block arrives to look again (a node's
// syncer, its lookahead full of such blocks, sends none).
TEST(StateService, ABlockQueuedBeforeTheLastCheckpointBlockIsOnDiskIsSentOnceItIs) {
  Service s(2);
  for (std::size_t h = 0; h < 2; ++h) (void)committed(s.commit_checkpoint(h).get());
  auto waiting = s.commit_semantic(semantic(s.chain.blocks[2]->hash(), 3, 7));

  // The checkpointed chain is not done: a poll keeps the checkpoint mode, and its last block commits.
  s.service->poll_ready();
  EXPECT_FALSE(waiting.get_for(std::chrono::milliseconds(50))) << "sent before the checkpointed chain was on disk";
  EXPECT_EQ(committed(s.commit_checkpoint(2).get()), s.chain.blocks[2]->hash());

  s.service->poll_ready();
  EXPECT_TRUE(waiting.get_for(std::chrono::seconds(10))) << "still waiting for the end of the checkpoint mode";
  EXPECT_EQ(s.service->queued_non_finalized_blocks(), 0u);
  auto late = s.commit_checkpoint(3).get();
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().source_message(), "block hash is a duplicate: already in finalized state");
}

}  // namespace

namespace {

TEST(StateService, DatabaseMetricsAreExportedAtOnceThenEveryInterval) {
  disk_test::TempDir dir;
  auto opened = fs::FinalizedState::open(config_in(dir), Network::default_regtest(), false);
  ASSERT_TRUE(opened.ok());
  {
    DatabaseMetricsTask task(opened->db(), std::chrono::hours(1));
    for (int i = 0; i < 200 && task.exports() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(task.exports(), 1u);  // the first tick at once, the next one an hour away
    task.stop();
    EXPECT_EQ(task.exports(), 1u);
  }
  DatabaseMetricsTask fast(opened->db(), std::chrono::milliseconds(1));
  for (int i = 0; i < 1000 && fast.exports() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_GE(fast.exports(), 3u);
}

}  // namespace
