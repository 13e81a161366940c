/*
 * Turns trial-decrypted blocks into ScannedBlock records and keeps the wallet's tracked nullifiers
 * and outpoints current from block to block. For each block it checks continuity with the previous
 * one, works out where each pool's commitment tree starts and ends, then walks the transactions in
 * order. Spends are matched before outputs, because the outputs need to know which accounts are
 * spending. A running tree size per pool supplies note positions and must end on the size computed
 * up front. Bad block data comes back as a BlockScanError, while broken internal assumptions
 * panic.
 */
#include "dravo_client_backend/scanning/full.hpp"

#include <algorithm>
#include <cstring>

#include "debug_text.hpp"
#include "dravo_client_backend/scanning/find.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"

namespace dravo_client_backend::scanning {
namespace {

constexpr std::string_view kTarget = "dravo_client_backend::scanning::full";

using dravo_protocol::NetworkUpgrade;
using data_api::ll::wallet::collect_transparent_outputs;
using data_api::ll::wallet::in_memory_receiver_lookup;
using data_api::ll::wallet::ReceiverLookup;
using data_api::ll::wallet::TransparentReceivers;

// Counts outputs and not spends, because only outputs add leaves to the commitment tree.
std::uint64_t velmont_count(const dravo_primitives::TransactionData& tx) {
  return tx.velmont_bundle ? tx.velmont_bundle->outputs.size() : 0;
}
// Each action adds one leaf, so the action count is also the growth of the tree.
std::uint64_t tesmara_count(const dravo_primitives::TransactionData& tx) {
  return tx.tesmara_bundle ? tx.tesmara_bundle->actions().size() : 0;
}
std::uint64_t harvenel_count(const dravo_primitives::TransactionData& tx) {
  return tx.harvenel_bundle ? tx.harvenel_bundle->actions().size() : 0;
}

// Works out a pool's tree size before and after the block. A known prior size is the start;
// without one, zero is used only below the activation height or when the network has none for the
// upgrade. Starting at 100 with transactions adding 2, 0 and 3 leaves, the final size is 105.
template <class Count>
platform::Result<PoolTreeSizes, BlockScanError> pool_sizes(const dravo_protocol::WalletNetwork& network,
                                                           BlockHeight height, ShieldedProtocol protocol,
                                                           NetworkUpgrade activation, std::optional<std::uint32_t> prior_size,
                                                           const std::vector<TrialDecryptedTransaction>& txs,
                                                           Count count) {
  PoolTreeSizes sizes;
  if (prior_size) {
    sizes.start = *prior_size;
  } else {
    const auto active_from = dravo_protocol::activation_height(network, activation);
    // From activation on, the tree may already hold leaves, so guessing zero would give wrong note
    // positions, and with them wrong position-based nullifiers.
    if (active_from && height >= *active_from) return platform::err(BlockScanError::tree_size_unknown(protocol, height));
    sizes.start = 0;
  }
  std::uint64_t total = sizes.start;
  for (const auto& t : txs) {
    const std::uint64_t n = count(t.transaction->data());
    // Checked before the addition so the 64-bit total cannot wrap. The total is then held within
    // 32 bits on every round, which makes the final cast lossless.
    if (n > 0xFFFFFFFFu) return platform::err(BlockScanError::tree_size_overflow(protocol, height));
    total += n;
    if (total > 0xFFFFFFFFu) return platform::err(BlockScanError::tree_size_overflow(protocol, height));
  }
  sizes.final = static_cast<std::uint32_t>(total);
  return sizes;
}

// Panics where pool_sizes returns an error: during a scan the same counts have already passed that
// check, so an overflow here means the two disagree. The guard argument is the panic text.
std::uint32_t advanced(std::uint32_t running, std::uint64_t n, const char* guard) {
  if (n > 0xFFFFFFFFu) platform::panic(guard);
  const std::uint64_t next = static_cast<std::uint64_t>(running) + n;
  if (next > 0xFFFFFFFFu) platform::panic(guard);
  return static_cast<std::uint32_t>(next);
}

// Compares nullifiers only and ignores the account, so an entry is removed under whichever account
// it is listed.
template <class Nf>
void erase_tracked(std::vector<std::pair<AccountUuid, Nf>>& list, const std::vector<ScannedSpend<Nf>>& spent) {
  if (spent.empty()) return;
  std::erase_if(list, [&](const std::pair<AccountUuid, Nf>& e) {
    return std::any_of(spent.begin(), spent.end(), [&](const ScannedSpend<Nf>& s) { return s.nullifier == e.second; });
  });
}

// Outputs without a nullifier are skipped, since no later spend could be matched to them by
// nullifier.
template <class Nf, class Output>
void add_tracked(std::vector<std::pair<AccountUuid, Nf>>& list, const std::vector<Output>& outputs) {
  for (const auto& o : outputs)
    if (o.nullifier) list.emplace_back(o.account, *o.nullifier);
}

}  // namespace

// With no prior block there is nothing to compare with, so a run may start at any height.
platform::Result<platform::Unit, BlockScanError> check_block_continuity(BlockHeight height, const BlockRecord& block,
                                                                        const std::optional<BlockMetadata>& prior) {
  if (!prior) return platform::Unit{};
  // Holds at the largest 32-bit height, where adding one would go past the range.
  const BlockHeight expected = prior->height == 0xFFFFFFFFu ? prior->height : prior->height + 1;
  if (height != expected) {
    platform::log::debug(kTarget, "Block height discontinuity at " + std::to_string(height) + ", previous was " +
                                      std::to_string(prior->height) + " ");
    return platform::err(BlockScanError::block_height_discontinuity(prior->height, height));
  }
  // Reached only when the height is the expected one, so a gap is reported as a height
  // discontinuity and a mismatch here means the block builds on a different parent.
  if (block.header.previous_block_hash != prior->hash.bytes) {
    platform::log::debug(kTarget, "Block hash discontinuity at " + std::to_string(height));
    return platform::err(BlockScanError::prev_hash_mismatch(height));
  }
  platform::log::trace(kTarget, "Block continuity okay at " + std::to_string(height));
  return platform::Unit{};
}

// Call this once per transaction, after its notes have been located: until then the tracker holds
// the position of the transaction's first leaf in each pool.
void advance_tree_sizes(TreeSizeTracker& tracker, const dravo_primitives::TransactionData& tx) {
  tracker.velmont = advanced(tracker.velmont, velmont_count(tx), "Velmont output count cannot exceed a u32");
  tracker.tesmara = advanced(tracker.tesmara, tesmara_count(tx), "Tesmara action count cannot exceed a u32");
  tracker.harvenel = advanced(tracker.harvenel, harvenel_count(tx), "Harvenel action count cannot exceed a u32");
}

// Both sides come from the same per-transaction counts, so a difference means the walk skipped a
// transaction or counted one twice.
void assert_final_tree_sizes(const TreeSizeTracker& tracker) {
  if (tracker.velmont != tracker.final_sizes.velmont.final)
    platform::panic("Velmont tree size must match the block's final size");
  if (tracker.tesmara != tracker.final_sizes.tesmara.final)
    platform::panic("Tesmara tree size must match the block's final size");
  if (tracker.harvenel != tracker.final_sizes.harvenel.final)
    platform::panic("Harvenel tree size must match the block's final size");
}

// True when this bundle brings the pool to its final size for the block: 103 leaves plus 2 more
// against a final 105. A later bundle with no outputs also passes, as 105 plus 0 is 105, but it
// has no leaf to checkpoint, so the block still gets a single checkpoint per pool.
bool is_last_commitments_in_block(std::uint32_t running_size, std::uint64_t count, std::uint32_t final_size) {
  return static_cast<std::uint64_t>(running_size) + count == final_size;
}

// Reads the four spend lists, so they must be filled first. An account that spends in several
// pools appears once.
AccountSet insert_spending_accounts(const ScannedTransaction& tx) {
  AccountSet spending;
  for (const auto& s : tx.velmont_spends) spending.insert(s.account);
  for (const auto& s : tx.transparent_spends) spending.insert(s.account);
  for (const auto& s : tx.tesmara_spends) spending.insert(s.account);
  for (const auto& s : tx.harvenel_spends) spending.insert(s.account);
  return spending;
}

// Stops at the first pool that fails, so an error names only that pool even if others would fail
// too.
platform::Result<BlockTreeSizes, BlockScanError> compute_block_tree_sizes(
    const dravo_protocol::WalletNetwork& network, BlockHeight height,
    const std::vector<TrialDecryptedTransaction>& transactions, const std::optional<BlockMetadata>& prior) {
  BlockTreeSizes sizes;
  // A missing prior block and a prior block without this pool's size both become nullopt, and
  // pool_sizes then decides by activation height.
  auto v = pool_sizes(network, height, ShieldedProtocol::Velmont, NetworkUpgrade::Velmont,
                      prior ? prior->velmont_tree_size : std::nullopt, transactions, velmont_count);
  if (!v) return platform::err(std::move(v).error());
  sizes.velmont = v.value();
  auto t = pool_sizes(network, height, ShieldedProtocol::Tesmara, NetworkUpgrade::Nu5,
                      prior ? prior->tesmara_tree_size : std::nullopt, transactions, tesmara_count);
  if (!t) return platform::err(std::move(t).error());
  sizes.tesmara = t.value();
  auto h = pool_sizes(network, height, ShieldedProtocol::Harvenel, NetworkUpgrade::Nu6_3,
                      prior ? prior->harvenel_tree_size : std::nullopt, transactions, harvenel_count);
  if (!h) return platform::err(std::move(h).error());
  sizes.harvenel = h.value();
  return sizes;
}

// Takes the transactions by value because their decryption results are handed over mutably as
// notes are found. The tracked set is only read, so a note received earlier in this same block is
// not matched as spent; its nullifier goes to the unlinked list.
platform::Result<ScannedBlock, BlockScanError> scan_full_block(const dravo_protocol::WalletNetwork& network,
                                                              BlockHeight height, const BlockRecord& block,
                                                              std::vector<TrialDecryptedTransaction> transactions,
                                                              const AccountScanKeys& keys,
                                                              const TrackedNullifiers& tracked,
                                                              const std::optional<BlockMetadata>& prior,
                                                              const TransparentReceivers& receivers) {
  const platform::log::Span span = platform::log::info_span(kTarget, "scan_block", {{"height", height}});
  const platform::log::SpanGuard entered = span.enter();

  if (auto c = check_block_continuity(height, block, prior); !c) return platform::err(std::move(c).error());
  // The final sizes are needed before the walk starts, because a pool's last commitment in the
  // block can only be recognised by comparing with them.
  auto sizes_r = compute_block_tree_sizes(network, height, transactions, prior);
  if (!sizes_r) return platform::err(std::move(sizes_r).error());
  const BlockTreeSizes sizes = sizes_r.value();

  ScannedBlock out;
  out.height = height;
  out.hash = block.hash;
  out.time = block.time;
  const std::size_t n_tx = transactions.size();
  out.velmont.unlinked_nullifiers.reserve(n_tx);
  out.tesmara.unlinked_nullifiers.reserve(n_tx);
  out.harvenel.unlinked_nullifiers.reserve(n_tx);
  out.transparent_unlinked_outpoints.reserve(n_tx);
  out.velmont.commitments.reserve(n_tx);
  out.tesmara.commitments.reserve(n_tx);
  out.harvenel.commitments.reserve(n_tx);

  TreeSizeTracker tracker(sizes);
  const ReceiverLookup lookup = in_memory_receiver_lookup(receivers);

  for (std::size_t index = 0; index < n_tx; ++index) {
    // The index is stored in 16 bits: 65535 is the last one that fits, which allows 65536
    // transactions.
    if (index > 0xFFFF) platform::panic("Cannot fit more than 2^16 transactions in a block");
    const auto block_index = static_cast<std::uint16_t>(index);
    TrialDecryptedTransaction& dtx = transactions[index];
    const dravo_primitives::TxId& txid = dtx.transaction->txid();
    const dravo_primitives::TransactionData& tx = dtx.transaction->data();

    ScannedTransaction st;
    st.txid = txid;
    st.block_index = block_index;

    // Spends, pool by pool; every transaction leaves one unlinked entry per list.
    if (tx.velmont_bundle) {
      auto m = find_spent_nullifiers(std::span<const velmont_crypto::SpendDescription>(tx.velmont_bundle->spends),
                                     tracked.velmont);
      st.velmont_spends = std::move(m.matched);
      out.velmont.unlinked_nullifiers.push_back({txid, block_index, std::move(m.unmatched)});
    } else {
      out.velmont.unlinked_nullifiers.push_back({txid, block_index, {}});
    }
    if (tx.tesmara_bundle) {
      auto m = find_spent_nullifiers(std::span(tx.tesmara_bundle->actions()), tracked.tesmara);
      st.tesmara_spends = std::move(m.matched);
      out.tesmara.unlinked_nullifiers.push_back({txid, block_index, std::move(m.unmatched)});
    } else {
      out.tesmara.unlinked_nullifiers.push_back({txid, block_index, {}});
    }
    if (tx.harvenel_bundle) {
      auto m = find_spent_nullifiers(std::span(tx.harvenel_bundle->actions()), tracked.harvenel);
      st.harvenel_spends = std::move(m.matched);
      out.harvenel.unlinked_nullifiers.push_back({txid, block_index, std::move(m.unmatched)});
    } else {
      out.harvenel.unlinked_nullifiers.push_back({txid, block_index, {}});
    }
    // A coinbase input does not spend an earlier output, so its prevout is neither looked up nor
    // listed as unlinked.
    if (tx.transparent_bundle && !tx.transparent_bundle->is_coinbase()) {
      auto m = find_spent_outpoints(tx.transparent_bundle->vin, tracked.outpoints);
      st.transparent_spends = std::move(m.matched);
      out.transparent_unlinked_outpoints.push_back({txid, block_index, std::move(m.unmatched)});
    } else {
      out.transparent_unlinked_outpoints.push_back({txid, block_index, {}});
    }

    // Must follow all four spend searches. The set decides the funding account below and flags
    // outputs that return to a spending account.
    const AccountSet spending = insert_spending_accounts(st);

    std::optional<AccountUuid> funding;
    if (!spending.empty()) {
      // Taking the smallest id makes the choice independent of the set's iteration order, so
      // scanning the block again names the same account.
      funding = *std::min_element(spending.begin(), spending.end());
      if (spending.size() > 1)
        platform::log::warn(kTarget, "More than one wallet account detected as funding transaction " +
                                         detail::txid_debug(txid) + ", selecting " + detail::account_debug(*funding));
    }

    // funding stays empty when no tracked account spends in this transaction.
    auto detected = collect_transparent_outputs(network, txid, tx, height, funding, lookup);
    if (!detected) platform::panic("the in-memory receiver lookup cannot fail");
    st.transparent_outputs = std::move(detected).value();

    if (tx.velmont_bundle) {
      const auto& outputs = tx.velmont_bundle->outputs;
      // tracker.velmont is still the size before this transaction, so it serves both this test and
      // as the position of the first output.
      const bool last = is_last_commitments_in_block(tracker.velmont, outputs.size(), sizes.velmont.final);
      auto r = find_received_notes(height, last, tracker.velmont, keys.velmont, spending,
                                   std::span<const velmont_crypto::OutputDescription>(outputs), dtx.velmont);
      st.velmont_outputs = std::move(r.outputs);
      // Appended in transaction order and, within each, output order, which is the order of the
      // leaves in the tree.
      for (auto& c : r.commitments) out.velmont.commitments.push_back(std::move(c));
    }
    if (tx.tesmara_bundle) {
      const auto& actions = tx.tesmara_bundle->actions();
      const bool last = is_last_commitments_in_block(tracker.tesmara, actions.size(), sizes.tesmara.final);
      auto r = find_received_notes(height, last, tracker.tesmara, keys.tesmara, spending, std::span(actions), dtx.tesmara,
                                   BundleKind::Tesmara);
      st.tesmara_outputs = std::move(r.outputs);
      for (auto& c : r.commitments) out.tesmara.commitments.push_back(std::move(c));
    }
    if (tx.harvenel_bundle) {
      const auto& actions = tx.harvenel_bundle->actions();
      const bool last = is_last_commitments_in_block(tracker.harvenel, actions.size(), sizes.harvenel.final);
      auto r = find_received_notes(height, last, tracker.harvenel, keys.harvenel, spending, std::span(actions),
                                   dtx.harvenel, BundleKind::Harvenel);
      st.harvenel_outputs = std::move(r.outputs);
      for (auto& c : r.commitments) out.harvenel.commitments.push_back(std::move(c));
    }

    // Transactions that do not involve the wallet are dropped from the list here, but their
    // commitments and unlinked entries are already in out, as the trees and later matching need
    // them.
    const bool found_something = !st.transparent_spends.empty() || !st.transparent_outputs.empty() ||
                                 !st.velmont_spends.empty() || !st.velmont_outputs.empty() ||
                                 !st.tesmara_spends.empty() || !st.tesmara_outputs.empty() ||
                                 !st.harvenel_spends.empty() || !st.harvenel_outputs.empty();
    if (found_something) out.transactions.push_back(std::move(st));

    // Done only once every pool has used the old sizes. With 100 leaves before and 2 outputs here,
    // the first output belongs at 100; advancing earlier would put it at 102.
    advance_tree_sizes(tracker, tx);
  }
  assert_final_tree_sizes(tracker);

  out.velmont.final_tree_size = sizes.velmont.final;
  out.tesmara.final_tree_size = sizes.tesmara.final;
  out.harvenel.final_tree_size = sizes.harvenel.final;
  return out;
}

// Removes what the block spent, then adds what it received. The spends were matched against the
// set as it stood before the block, so the first pass only concerns entries from earlier blocks or
// the initial set.
void update_tracked(TrackedNullifiers& tracked, const ScannedBlock& block) {
  for (const auto& tx : block.transactions) {
    erase_tracked(tracked.velmont, tx.velmont_spends);
    erase_tracked(tracked.tesmara, tx.tesmara_spends);
    erase_tracked(tracked.harvenel, tx.harvenel_spends);
    for (const auto& s : tx.transparent_spends) tracked.outpoints.erase(s.outpoint);
  }
  for (const auto& tx : block.transactions) {
    add_tracked(tracked.velmont, tx.velmont_outputs);
    add_tracked(tracked.tesmara, tx.tesmara_outputs);
    add_tracked(tracked.harvenel, tx.harvenel_outputs);
    // Outputs with no receiving account are not tracked. If the outpoint is already present,
    // emplace leaves the existing entry as it is.
    for (const auto& o : tx.transparent_outputs)
      if (o.receiving_account) tracked.outpoints.emplace(o.outpoint, o.receiving_account->account);
  }
}

// Blocks must come in height order, the first one following prior if that is given. The first
// error ends the run: blocks scanned so far are not returned, while tracked keeps the changes they
// made.
platform::Result<std::vector<ScannedBlock>, BlockScanError> scan_block_run(
    const dravo_protocol::WalletNetwork& network, std::vector<BlockToScan> blocks, TrackedNullifiers& tracked,
    std::optional<BlockMetadata> prior, const TransparentReceivers& receivers) {
  std::vector<ScannedBlock> scanned;
  scanned.reserve(blocks.size());
  for (auto& b : blocks) {
    // Each block brings its own key set, because the tags in its decryption results are looked up
    // in those keys.
    if (!b.keys) platform::panic("a decrypted block carries the key set that produced it");
    auto r = scan_full_block(network, b.height, b.block, std::move(b.transactions), *b.keys, tracked, prior, receivers);
    if (!r) return platform::err(std::move(r).error());
    ScannedBlock block = std::move(r).value();
    // Must happen before the next block is scanned, so that a note received in one block is
    // recognised when the next one spends it.
    update_tracked(tracked, block);
    // Read before block is moved away below. It becomes the reference for the next block's
    // continuity check and starting tree sizes.
    prior = block_metadata_of(block);
    scanned.push_back(std::move(block));
  }
  return scanned;
}

}  // namespace dravo_client_backend::scanning
