// Tip rebinding of a kept proposal chain, and publishing the latest chain after a change.
#include <gtest/gtest.h>

#include "norla_state_test_support/non_finalized_support.hpp"
#include "norla_state/service/non_finalized_state/backup.hpp"
#include "norla_state/service/non_finalized_state/publish.hpp"
#include "norla_state/service/non_finalized_state/rebind.hpp"
#include "platform/thread_annotations.hpp"

namespace {

using namespace nfs_test;
using nfs::Chain;

// The kept chain's tip with another nonce and solution.
ContextuallyVerifiedBlock resolved(const ContextuallyVerifiedBlock& tip, std::size_t solution_len,
                                   const std::function<void(norla_chain::block::Header&)>& edit = {}) {
  // Block and header are copied because `tip` holds them by shared pointer; editing them in place
  // would change the kept chain's own block too.
  auto block = std::make_shared<Block>(*tip.block);
  auto header = std::make_shared<norla_chain::block::Header>(*tip.block->header);
  header->nonce[0] ^= 0x5a;
  header->solution = norla_chain::block::Solution::from_bytes(std::vector<std::uint8_t>(solution_len, 9)).value();
  // The edit runs after the nonce and solution changes, so each case differs from a valid
  // replacement only by what its edit adds.
  if (edit) edit(*header);
  block->header = header;
  ContextuallyVerifiedBlock out = tip;
  out.block = block;
  // The hash covers the header, so it must be taken again. The other fields, such as the
  // transaction hashes, stay those of the old tip.
  out.hash = block->hash();
  return out;
}

TEST(NonFinalizedRebind, OnlyTheProofOfWorkMayDiffer) {
  ChainBuilder b;
  // The kept tip has a 1344-byte solution and the replacements a 36-byte one, so the accepted case
  // also shows that solution length may change.
  b.solution_len = 1344;
  auto b1 = b.push();
  auto b2 = b.push();
  const Chain kept = b.chain;
  // Forking at b1 drops b2, which leaves the kept chain without its tip: the one candidate shape
  // that is accepted.
  const Chain candidate = *kept.fork(b1.hash);
  struct Case {
    const char* name;
    std::function<void(norla_chain::block::Header&)> edit;
    bool ok;
  };
  // An empty edit leaves just the nonce and solution changed and must pass. Each other row changes
  // one more header field and must fail.
  const std::vector<Case> cases = {
      {"nonce and solution only", {}, true},
      {"time", [](auto& h) { h.time += std::chrono::seconds(1); }, false},
      {"version", [](auto& h) { h.version = 5; }, false},
      {"difficulty", [](auto& h) { h.difficulty_threshold = norla_chain::work::CompactDifficulty(0x1d00ffff); }, false},
      {"merkle root", [](auto& h) { h.merkle_root.bytes[0] ^= 1; }, false},
      {"commitment", [](auto& h) { h.commitment_bytes[0] ^= 1; }, false},
      {"previous hash", [](auto& h) { h.previous_block_hash.bytes[0] ^= 1; }, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(nfs::can_rebind_tip(kept, resolved(b2, 36, c.edit), candidate), c.ok) << c.name;
  // The header alone would be accepted here; one surplus transaction hash must be enough to refuse
  // the replacement. The list is copied first because b2 shares it.
  auto extra_tx = resolved(b2, 36);
  auto hashes = *extra_tx.transaction_hashes;
  hashes.push_back(tx::Hash{{1}});
  extra_tx.transaction_hashes = std::make_shared<const std::vector<tx::Hash>>(hashes);
  EXPECT_FALSE(nfs::can_rebind_tip(kept, extra_tx, candidate));
  // The candidate must be the kept chain less its tip.
  EXPECT_FALSE(nfs::can_rebind_tip(kept, resolved(b2, 36), kept));
  // This chain also has one block, like the valid candidate, but a different one, so matching
  // length is not enough.
  ChainBuilder other;
  other.push({}, 1, 7);
  EXPECT_FALSE(nfs::can_rebind_tip(kept, resolved(b2, 36), other.chain));
}

TEST(NonFinalizedRebind, RebindingSwapsTheTipAndItsRecordedSize) {
  ChainBuilder b;
  b.solution_len = 1344;
  b.push();
  auto b2 = b.push();
  Chain kept = b.chain;
  // Both values are read first because rebind_tip changes `kept` in place.
  const auto size_before = kept.block_info_by_height.at(Height(2)).size;
  const auto work_before = kept.partial_cumulative_work.as_u128();
  auto replacement = resolved(b2, 36);
  auto old = nfs::rebind_tip(kept, replacement);
  ASSERT_TRUE(old.ok());
  EXPECT_EQ((*old)->hash, b2.hash);
  EXPECT_FALSE(kept.contains_block_hash(b2.hash));
  EXPECT_EQ(kept.height_of_hash(replacement.hash), Height(2));
  EXPECT_EQ(kept.hash_at_height(Height(2)), replacement.hash);
  // The solution shrinks by 1344 - 36 = 1308 bytes, and its length prefix from 3 bytes to 1, so
  // the block is 1308 + 2 = 1310 bytes smaller.
  EXPECT_EQ(kept.block_info_by_height.at(Height(2)).size, size_before - 1310);
  // Work follows from the difficulty threshold, which a rebind may not change, so the total must
  // stay equal.
  EXPECT_EQ(kept.partial_cumulative_work.as_u128(), work_before);
  // Going back to 1344 bytes adds the same 1310 again, which shows that the recorded size is
  // adjusted in both directions without drift.
  auto back = nfs::rebind_tip(kept, resolved(*kept.tip_block(), 1344));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(kept.block_info_by_height.at(Height(2)).size, size_before);
}

TEST(NonFinalizedRebind, ClearingTheSlotOnlyWhenTheBestChainIsAhead) {
  ChainBuilder b;
  b.push();
  b.push();
  nfs::RebindCandidateSlot slot;
  {
    // The inner scope releases the writer lock before `kept` takes the same lock shared; holding
    // it longer would block the test on itself.
    platform::WriterLock lk(slot.lock);
    slot.chain = std::make_shared<Chain>(b.chain);
  }
  auto kept = [&] {
    platform::SharedLock lk(slot.lock);
    return slot.chain != nullptr;
  };
  // The slot's chain ends at height 2. A best chain at 2 is level with it and keeps it; one at 3
  // is ahead and clears it.
  nfs::clear_rebind_candidate_if_behind(slot, Height(2));
  EXPECT_TRUE(kept());
  nfs::clear_rebind_candidate_if_behind(slot, Height(3));
  EXPECT_FALSE(kept());
  // Clearing an already empty slot must be harmless.
  nfs::clear_rebind_candidate_if_behind(slot, Height(3));
  EXPECT_FALSE(kept());
}

TEST(NonFinalizedPublish, BackupThenStateThenTip) {
  FinalizedFixture f;
  auto channels = norla_state::service::chain_tip::chain_tip_new(std::nullopt, f.network);
  auto& tip_sender = std::get<0>(channels);
  auto& watcher = std::get<1>(channels);
  auto [state_sender, state_receiver] = norla_state::service::watch_channel(nfs::NonFinalizedState(f.network));
  const std::filesystem::path dir = f.dir.path() / "backup";
  std::filesystem::create_directories(dir);

  nfs::NonFinalizedState state(f.network);
  // No chains: the finalized tip is published.
  auto h = nfs::publish_latest_chain(state, f.db(), tip_sender, state_sender, dir);
  // With no chain to publish, the returned height is that of the finalized tip, here 0.
  EXPECT_EQ(h, Height(0));
  EXPECT_EQ(watcher.chain_tip_hash(), f.tip_hash());
  EXPECT_TRUE(state_receiver.has_changed());
  EXPECT_EQ(state_receiver.borrow_and_update().chain_count(), 0u);

  auto b1 = block_on(f, state, f.tip_hash());
  ASSERT_TRUE(commit(state, f, b1).ok());
  h = nfs::publish_latest_chain(state, f.db(), tip_sender, state_sender, dir);
  EXPECT_EQ(h, Height(1));
  EXPECT_EQ(watcher.chain_tip_hash(), b1->hash());
  EXPECT_TRUE(std::filesystem::exists(dir / b1->hash().to_string()));
  // borrow_and_update also marks this state as seen. With a plain read, the has_changed check
  // below would pass even if the last publish sent nothing.
  EXPECT_EQ(state_receiver.borrow_and_update().best_chain()->non_finalized_tip_hash(), b1->hash());

  // Publishing again with the same tip: the state channel changes again.
  nfs::publish_latest_chain(state, f.db(), tip_sender, state_sender, std::nullopt);
  EXPECT_TRUE(state_receiver.has_changed());
  EXPECT_EQ(watcher.chain_tip_hash(), b1->hash());
}

}  // namespace
