/*
 * Block-level consensus checks on proof of work, header time, merkle root, transaction ids,
 * coinbase position, subsidy and miner fees. The Equihash, time, subsidy and fee checks leave the
 * calculation to the chain library and only pass on or translate its errors. check_difficulty
 * builds on check_difficulty_threshold, and both money checks share from_subsidy_check. The one
 * piece of state kept between calls is a random hash key per process; record_phase keeps its
 * running start time in the caller's variable.
 */
#include "norla_consensus/checks/block.hpp"

#include <unordered_set>

#include "norla_chain/block/merkle.hpp"
#include "norla_chain/parameters/subsidy_check_block.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/value_balance/chain_value.hpp"
#include "norla_chain/work/network_limit.hpp"
#include "norla_state/service/commit_error.hpp"
#include "platform/metrics.hpp"
#include "platform/random.hpp"

namespace norla_consensus::checks {

namespace tx = norla_chain::transaction;
using norla_chain::work::ExpandedDifficulty;

namespace {
// Reads an id as four little-endian 64-bit words and folds each into a state that begins as the
// key. Starting from the key makes bucket placement depend on a value unknown to whoever built the
// block.
struct KeyedTxHash {
  std::uint64_t key;
  std::size_t operator()(const tx::Hash& h) const noexcept {
    std::uint64_t v = key;
    for (std::size_t i = 0; i < 32; i += 8) {
      std::uint64_t w = 0;
      for (std::size_t j = 0; j < 8; ++j) w |= static_cast<std::uint64_t>(h.bytes[i + j]) << (8 * j);
      v = (v ^ w) * 0x9E3779B97F4A7C15ull;
      // Multiplication carries bits only upward, so this shift brings high bits back down to
      // affect the low ones before the next word is folded in.
      v ^= v >> 31;
    }
    return static_cast<std::size_t>(v);
  }
};
std::uint64_t random_key() {
  // Drawn on the first call and kept for the life of the process; C++ runs this initialisation
  // once even when several threads arrive together.
  static const std::uint64_t key = platform::os_random_u64();
  return key;
}

// Keeps a subsidy failure as a typed transaction error and reduces the other kinds to their
// message text.
BlockError from_subsidy_check(norla_chain::parameters::CoinbaseRuleError e) {
  using K = norla_chain::parameters::CoinbaseRuleError::Kind;
  if (e.kind == K::Subsidy) return BlockError::from_transaction(TransactionError::from_subsidy(std::move(e.subsidy)));
  return BlockError::other(e.message());
}
}  // namespace

// Expands the header's difficulty field to a full number and returns it for comparison with the
// block hash. A larger target means easier work, so the network limit is an upper bound: a target
// equal to it passes, one above it fails.
platform::Result<ExpandedDifficulty, BlockError> check_difficulty_threshold(const Header& header,
                                                                            const norla_chain::parameters::Network& network,
                                                                            norla_chain::block::Height height,
                                                                            const norla_chain::block::Hash& hash) {
  const auto expanded = header.difficulty_threshold.to_expanded();
  if (!expanded) return platform::err(BlockError::invalid_difficulty(height, hash));
  const ExpandedDifficulty limit = norla_chain::work::target_difficulty_limit(network);
  if (*expanded > limit) return platform::err(BlockError::target_difficulty_limit(height, hash, *expanded, network, limit));
  return *expanded;
}

// Validates the target first, so the hash is compared only with a target within the network limit;
// without that, a header could name a very easy target and pass. A hash equal to the threshold is
// accepted.
platform::Status<BlockError> check_difficulty(const Header& header, const norla_chain::parameters::Network& network,
                                              norla_chain::block::Height height, const norla_chain::block::Hash& hash) {
  auto threshold = check_difficulty_threshold(header, network, height, hash);
  if (!threshold.ok()) return platform::err(std::move(threshold).error());
  // The hash, read as a little-endian number, at most the threshold.
  if (ExpandedDifficulty::from_hash(hash) > threshold.value())
    return platform::err(BlockError::difficulty_filter(height, hash, threshold.value(), network));
  return {};
}

platform::Status<norla_chain::work::EquihashError> check_equihash_solution(const Header& header) {
  return norla_chain::work::solution_check(header);
}

platform::Status<norla_chain::block::BlockTimeError> check_header_time(const Header& header, norla_chain::DateTime now,
                                                                       norla_chain::block::Height height,
                                                                       const norla_chain::block::Hash& hash) {
  return header.time_is_valid(now, height, hash);
}

// Expects hashes to hold the block's transaction ids in block order, since the root depends on
// that order and nothing here recomputes them from block. The first failure decides the error, so
// a wrong root is reported ahead of a duplicate id, a missing height or a wrong branch id.
platform::Status<BlockError> check_merkle_root(const norla_chain::parameters::Network& network, const Block& block,
                                               std::span<const tx::Hash> hashes) {
  // A root needs at least one id; a block from a peer may have none.
  if (hashes.empty()) return platform::err(BlockError::of(BlockError::Kind::NoTransactions));
  std::vector<norla_chain::block::Bytes32> ids;
  ids.reserve(hashes.size());
  for (const auto& h : hashes) ids.push_back(h.bytes);
  const auto computed = norla_chain::block::merkle_root_from_ids(std::move(ids));
  if (computed != block.header->merkle_root)
    return platform::err(BlockError::bad_merkle_root(computed, block.header->merkle_root));
  // Searched only once the roots match: a repeated subtree can give the same root.
  std::unordered_set<tx::Hash, KeyedTxHash> seen(hashes.size(), KeyedTxHash{random_key()});
  for (const auto& h : hashes) seen.insert(h);
  // A set drops repeats, so a shortfall in size means a repeated id: hashes A, B, C, C leave three
  // entries, and 3 < 4 gives DuplicateTransaction.
  if (seen.size() < hashes.size()) return platform::err(BlockError::of(BlockError::Kind::DuplicateTransaction));
  // The branch ids are judged at the coinbase height; a block from a peer may not carry one.
  if (!block.coinbase_height()) return platform::err(BlockError::missing_height(block.hash()));
  // The detailed reason is dropped here; a failure of the consistency check is reported as a wrong
  // branch id.
  if (!norla_chain::block::check_transaction_network_upgrade_consistency(block, network).ok())
    return platform::err(BlockError::of(BlockError::Kind::WrongTransactionConsensusBranchId));
  return {};
}

platform::Result<tx::SharedTransaction, BlockError> check_coinbase_position(const Block& block) {
  if (block.transactions.empty()) return platform::err(BlockError::of(BlockError::Kind::NoTransactions));
  const auto& first = block.transactions.front();
  if (!first->is_coinbase())
    return platform::err(BlockError::from_transaction(TransactionError::of(TransactionError::Kind::CoinbasePosition)));
  // Starts at 1 because the front transaction has been judged above; a block holding only its
  // coinbase skips the loop and passes.
  for (std::size_t i = 1; i < block.transactions.size(); ++i) {
    if (!block.transactions[i]->has_no_null_prevout())
      return platform::err(
          BlockError::from_transaction(TransactionError::of(TransactionError::Kind::CoinbaseAfterFirst)));
  }
  return tx::SharedTransaction(first);
}

// On success the caller receives the amount produced by the chain's check, not the
// expected_subsidy argument.
platform::Result<norla_chain::parameters::Amount, BlockError> check_block_subsidy_rules(
    const Block& block, const norla_chain::parameters::Network& network, norla_chain::parameters::Amount expected_subsidy) {
  auto r = norla_chain::parameters::check_block_subsidy(block, network, expected_subsidy);
  if (!r.ok()) return platform::err(from_subsidy_check(std::move(r).error()));
  return r.value();
}

// The fees, subsidy and deferred amounts are taken as given, so they must belong to the same block
// height and network as the coinbase.
platform::Status<BlockError> check_block_miner_fees(const tx::Transaction& coinbase, norla_chain::block::Height height,
                                                    norla_chain::Amount<norla_chain::NonNegative> fees,
                                                    norla_chain::Amount<norla_chain::NonNegative> expected_subsidy,
                                                    norla_chain::Amount<norla_chain::NonNegative> expected_deferred,
                                                    const norla_chain::parameters::Network& network) {
  auto r = norla_chain::value_balance::check_miner_fees(coinbase, height.value, fees, expected_subsidy, expected_deferred,
                                                        network);
  if (!r.ok()) return platform::err(from_subsidy_check(std::move(r).error()));
  return {};
}

// Records the time since start, then moves start to the same instant that ended the measurement,
// so consecutive phases meet without gap or overlap.
void record_phase(std::string_view phase, std::chrono::steady_clock::time_point& start) {
  const auto now = std::chrono::steady_clock::now();
  const auto elapsed = now - start;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  // Whole seconds and the nanosecond remainder are converted apart: 1.25 s becomes 1 + 250000000 /
  // 1e9.
  const double value =
      static_cast<double>(secs.count()) +
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs).count()) / 1e9;
  platform::metrics::histogram("norla.consensus.block.phase.duration_seconds", {{"phase", phase}}).record(value);
  start = now;
}

// Sorts an error by its concrete type. The downcast has to come before either branch moves the
// error away.
VerifyBlockError verify_block_error_from_state(BoxError error, const norla_chain::block::Hash& hash) {
  if (error.downcast<norla_state::service::CommitSemanticallyVerifiedError>() != nullptr)
    return VerifyBlockError::commit(std::move(error));
  return VerifyBlockError::state_service(std::move(error), hash);
}

}  // namespace norla_consensus::checks
