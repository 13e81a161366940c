#pragma once
// Chains of real regtest blocks for the non-finalized state suites: blocks with coinbase rewards,
// transparent transfers and shielded spends, their contextually verified form, and the header commitment a
// block needs on top of a given history tree.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "norla_chain_test_support/chain_block_support.hpp"
#include "norla_chain/block/commitment.hpp"
#include "norla_chain/block/genesis.hpp"
#include "norla_chain/block/merkle.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/transparent/utxo.hpp"
#include "norla_chain/work/network_limit.hpp"
#include "norla_state/service/finalized_state/finalized_state.hpp"
#include "norla_state/service/non_finalized_state/chain.hpp"
#include "norla_state/service/non_finalized_state/non_finalized_state.hpp"
#include "norla_state_test_support/disk_test_support.hpp"
#include "norla_state_test_support/finalized_chain_support.hpp"

namespace nfs_test {

namespace tx = norla_chain::transaction;
namespace fs = norla_state::service::finalized_state;
namespace nfs = norla_state::service::non_finalized_state;
using norla_chain::block::Block;
using norla_chain::block::Hash;
using norla_chain::block::Height;
using norla_chain::parameters::Network;
using norla_chain::transparent::OrderedUtxo;
using norla_chain::transparent::OutPoint;
using norla_state::ContextuallyVerifiedBlock;
using norla_state::SemanticallyVerifiedBlock;
using norla_state::ValidateContextError;
using VK = ValidateContextError::Kind;

// Scripts, outputs and transactions as the finalized-state suites build them.
using finalized_test::address;
using finalized_test::coinbase;
using finalized_test::expected_commitment;
using finalized_test::out;
using finalized_test::p2pkh;
using finalized_test::spend;
using finalized_test::transfer;

inline tx::Hash txid(const tx::TransactionData& d) { return tx::Transaction::from_data(d).hash(); }

// A version 4 transaction revealing the given Velmont nullifiers (and Mulvec ones, when given), with no
// transparent part and a zero value balance.
inline tx::TransactionData shielded_spender(std::vector<std::array<std::uint8_t, 32>> velmont,
                                            std::vector<std::array<std::uint8_t, 32>> mulvec = {},
                                            std::uint64_t seed = 3) {
  tx_fixtures::Rng r(seed);
  tx::TransactionData d;
  d.version = tx::TxVersion::v4();
  d.consensus_branch_id = tx::BranchId::Worsel;
  if (!velmont.empty()) {
    d.velmont_bundle = tx_fixtures::velmont(r, velmont.size(), 0, 0);
    for (std::size_t i = 0; i < velmont.size(); ++i) d.velmont_bundle->shielded_spends[i].nullifier = velmont[i];
  }
  if (!mulvec.empty()) {
    d.mulvec_bundle = tx_fixtures::mulvec(r, 1, true);
    d.mulvec_bundle->joinsplits[0].vpub_old = 0;
    d.mulvec_bundle->joinsplits[0].vpub_new = 0;
    d.mulvec_bundle->joinsplits[0].nullifiers = {mulvec[0], mulvec.size() > 1 ? mulvec[1] : r.bytes<32>()};
  }
  return d;
}

// A block on `parent` with the given transactions (coinbase first), its commitment fitted to
// `parent_history`, `time_offset` seconds after the regtest genesis block.
inline std::shared_ptr<const Block> make_block(const Hash& parent, std::vector<tx::TransactionData> txs,
                                               const Network& network,
                                               const norla_chain::history_tree::HistoryTree* parent_history,
                                               std::uint32_t height, std::int64_t time_offset = 0,
                                               std::size_t solution_len = 36) {
  auto b = std::make_shared<Block>();
  auto header = std::make_shared<norla_chain::block::Header>(*chain_test::test_header(solution_len));
  header->previous_block_hash = parent;
  header->time = norla_chain::block::regtest_genesis_block()->header->time + std::chrono::seconds(time_offset);
  header->difficulty_threshold = norla_chain::work::target_difficulty_limit(network).to_compact();
  for (auto& d : txs) b->transactions.push_back(chain_test::share(std::move(d)));
  header->merkle_root = norla_chain::block::merkle_root(*b);
  b->header = header;
  header->commitment_bytes = expected_commitment(*b, network, parent_history, height);
  return b;
}

inline SemanticallyVerifiedBlock semantically_verified(std::shared_ptr<const Block> b, std::uint32_t height) {
  SemanticallyVerifiedBlock s;
  s.block = b;
  s.hash = b->hash();
  s.height = Height(height);
  std::vector<norla_chain::transaction::Hash> hashes;
  for (const auto& t : b->transactions) hashes.push_back(t->hash());
  s.new_outputs = norla_chain::transparent::ordered_utxos_at(height, b->transactions, hashes);
  s.transaction_hashes = std::make_shared<const std::vector<norla_chain::transaction::Hash>>(std::move(hashes));
  return s;
}

// The contextually verified form of a block on `chain`, its spent outputs looked up in `utxos`.
inline ContextuallyVerifiedBlock contextually_verified(
    std::shared_ptr<const Block> b, std::uint32_t height, const nfs::Chain& chain,
    const std::map<OutPoint, OrderedUtxo>& utxos,
    std::optional<std::chrono::steady_clock::time_point> received = std::nullopt) {
  auto s = semantically_verified(b, height);
  norla_chain::transparent::BlockOutputMap spent;
  for (const auto& t : b->transactions)
    if (const auto& tb = t->data().transparent_bundle)
      for (const auto& in : tb->vin) {
        if (in.prevout.is_null()) continue;
        OutPoint op{tx::Hash{in.prevout.hash}, in.prevout.index};
        if (auto it = s.new_outputs.find(op); it != s.new_outputs.end())
          spent.emplace(op, it->second);
        else if (auto u = utxos.find(op); u != utxos.end())
          spent.emplace(op, u->second);
      }
  auto cvb = nfs::with_spent_outputs(s, spent, norla_chain::Amount<norla_chain::NegativeAllowed>::zero(), chain.network,
                                     chain.chain_value_pools);
  if (!cvb.ok()) throw std::runtime_error(cvb.error().message());
  cvb->received_time = received;
  return std::move(*cvb);
}

// A chain on an empty finalized tip at `tip` with empty trees.
inline nfs::Chain empty_chain(const Network& network, std::uint32_t tip = 0) {
  return nfs::Chain(network, Height(tip), std::make_shared<nfs::MulvecTree>(), std::make_shared<nfs::VelmontTree>(),
                    std::make_shared<nfs::TesmaraTree>(), std::make_shared<nfs::TesmaraTree>(),
                    std::make_shared<nfs::HistoryTree>(), nfs::ValuePools{});
}

// Builds blocks on a chain one by one, keeping every created output for later spends.
struct ChainBuilder {
  Network network = Network::default_regtest();
  nfs::Chain chain = empty_chain(network);
  std::map<OutPoint, OrderedUtxo> utxos;
  std::size_t solution_len = 36;

  ChainBuilder() = default;
  // A chain on a finalized tip at `tip`.
  explicit ChainBuilder(std::uint32_t tip) : chain(empty_chain(network, tip)) {}

  std::shared_ptr<const Block> next_block(std::vector<tx::TransactionData> txs, std::int64_t time_offset = 0) const {
    const std::uint32_t height = next_height();
    const Hash parent = chain.is_empty() ? Hash{} : chain.non_finalized_tip_hash();
    return make_block(parent, std::move(txs), network, chain.tip_history_tree().get(), height, time_offset,
                      solution_len);
  }
  std::uint32_t next_height() const {
    return chain.is_empty() ? chain.history_trees_by_height.begin()->first.value + 1
                            : chain.non_finalized_tip_height().value + 1;
  }
  // Pushes a block with a coinbase paying `reward` to address `tag`, then `extra`.
  ContextuallyVerifiedBlock push(std::vector<tx::TransactionData> extra = {}, std::uint64_t reward = 100'000,
                                 std::uint8_t tag = 1, std::int64_t time_offset = 0) {
    const std::uint32_t height = next_height();
    std::vector<tx::TransactionData> txs{coinbase(height, {out(reward, p2pkh(tag))})};
    for (auto& d : extra) txs.push_back(std::move(d));
    auto b = next_block(std::move(txs), time_offset);
    auto cvb = contextually_verified(b, height, chain, utxos);
    for (const auto& [op, u] : *cvb.new_outputs) utxos.emplace(op, *u);
    auto st = chain.push_in_place(cvb);
    if (!st.ok()) throw std::runtime_error(st.error().message());
    return cvb;
  }
};

}  // namespace nfs_test

namespace nfs_test {

// A finalized state in a temporary directory holding the regtest genesis block and the given checkpoint
// blocks above it.
struct FinalizedFixture {
  disk_test::TempDir dir;
  Network network = Network::default_regtest();
  std::optional<fs::FinalizedState> state;
  std::vector<std::shared_ptr<const Block>> blocks;

  FinalizedFixture() : FinalizedFixture(Network::default_regtest()) {}
  explicit FinalizedFixture(Network n) : network(std::move(n)) {
    norla_state::Config config;
    config.cache_dir = dir.path() / "cache";
    auto s = fs::FinalizedState::open(config, network, false);
    if (!s.ok()) throw std::runtime_error(s.error().message());
    state.emplace(std::move(*s));
    commit(norla_chain::block::regtest_genesis_block());
  }
  const fs::FinalizedDatabase& db() const { return state->db(); }
  std::uint32_t tip() const { return db().tip_height()->value; }
  Hash tip_hash() const { return db().tip_height_and_hash()->second; }

  void commit(std::shared_ptr<const Block> b) {
    const std::uint32_t height = blocks.size();
    auto s = semantically_verified(b, height);
    auto r = state->commit_finalized_block(norla_state::CheckpointVerifiedBlock{std::move(s)}, std::nullopt,
                                           "commit checkpoint-verified request");
    if (!r.ok()) throw std::runtime_error(r.error().message);
    blocks.push_back(std::move(b));
  }
  // A checkpoint block on the tip with a coinbase paying `reward` to address `tag`, then `extra`.
  std::shared_ptr<const Block> commit_next(std::vector<tx::TransactionData> extra = {}, std::uint64_t reward = 100'000,
                                           std::uint8_t tag = 1) {
    const std::uint32_t h = blocks.size();
    std::vector<tx::TransactionData> txs{coinbase(h, {out(reward, p2pkh(tag))})};
    for (auto& d : extra) txs.push_back(std::move(d));
    auto history = db().finalized_history_tree();
    auto b = make_block(blocks.back()->hash(), std::move(txs), network, history.get(), h, 150 * h);
    commit(b);
    return b;
  }
};

// A block on `parent` for the non-finalized state: its commitment fits the history tree of the chain
// that holds the parent (or of the finalized tip).
inline std::shared_ptr<const Block> block_on(const FinalizedFixture& f, const nfs::NonFinalizedState& state,
                                             const Hash& parent, std::vector<tx::TransactionData> extra = {},
                                             std::uint64_t reward = 100'000, std::uint8_t tag = 1,
                                             std::int64_t time_offset = 0) {
  std::uint32_t height;
  std::shared_ptr<const norla_chain::history_tree::HistoryTree> history;
  if (auto chain = state.find_chain(parent)) {
    height = chain->height_of_hash(parent)->value + 1;
    history = chain->history_trees_by_height.at(Height(height - 1));
  } else {
    height = f.db().height_of_hash(parent)->value + 1;
    history = f.db().finalized_history_tree();
  }
  std::vector<tx::TransactionData> txs{coinbase(height, {out(reward, p2pkh(tag))})};
  for (auto& d : extra) txs.push_back(std::move(d));
  return make_block(parent, std::move(txs), f.network, history.get(), height, time_offset + 150 * height);
}

inline SemanticallyVerifiedBlock prepared(const std::shared_ptr<const Block>& b) {
  return semantically_verified(b, b->coinbase_height()->value);
}

// Commits the block on the finalized tip or onto the chain that holds its parent.
inline platform::Status<ValidateContextError> commit(nfs::NonFinalizedState& state, const FinalizedFixture& f,
                                                     const std::shared_ptr<const Block>& b) {
  if (b->header->previous_block_hash == f.tip_hash()) return state.commit_new_chain(prepared(b), f.db());
  return state.commit_block(prepared(b), f.db());
}

// The backup directory's files, read back as they lie on disk.
inline std::vector<std::uint8_t> read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
inline std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

}  // namespace nfs_test
