#pragma once
// A small regtest chain for the finalized-state suites: the regtest genesis block, then blocks built from
// the chain fixtures with coinbase rewards, transparent spends (one of an output of the same block) and a
// transaction moving value into the Velmont and Tesmara pools.
#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "norla_chain_test_support/chain_block_support.hpp"
#include "norla_state_test_support/disk_test_support.hpp"
#include "norla_chain/block/commitment.hpp"
#include "norla_chain/block/genesis.hpp"
#include "norla_chain/block/merkle.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/transparent/utxo.hpp"
#include "norla_state/service/finalized_state/finalized_state.hpp"

namespace finalized_test {

namespace fs = norla_state::service::finalized_state;
namespace tx = norla_chain::transaction;
using norla_chain::block::Block;
using norla_chain::block::Height;

// P2PKH lock script paying to a 20-byte hash filled with `tag`.
inline std::vector<std::uint8_t> p2pkh(std::uint8_t tag) {
  std::vector<std::uint8_t> s(25, tag);
  s[0] = 0x76;
  s[1] = 0xa9;
  s[2] = 0x14;
  s[23] = 0x88;
  s[24] = 0xac;
  return s;
}

inline norla_chain::transparent::TransparentAddress address(std::uint8_t tag) {
  norla_chain::transparent::TransparentAddress a;
  a.kind = norla_chain::transparent::TransparentAddress::Kind::PayToPublicKeyHash;
  a.network_kind = norla_chain::parameters::NetworkKind::Testnet;
  a.hash.fill(tag);
  return a;
}

inline tx::TxOut out(std::uint64_t value, std::vector<std::uint8_t> script) {
  tx::TxOut o;
  o.value = value;
  o.script_pubkey = std::move(script);
  return o;
}

inline tx::TxIn spend(const tx::Hash& h, std::uint32_t index) {
  tx::TxIn in;
  in.prevout.hash = h.bytes;
  in.prevout.index = index;
  in.script_sig = {0x51};
  in.sequence = 0xffffffffu;
  return in;
}

inline tx::TransactionData coinbase(std::uint32_t height, std::vector<tx::TxOut> outs) {
  auto d = chain_test::coinbase_data(height);
  d.transparent_bundle->vout = std::move(outs);
  return d;
}

inline tx::TransactionData transfer(std::vector<tx::TxIn> ins, std::vector<tx::TxOut> outs) {
  tx::TransactionData d;
  d.version = tx::TxVersion::mulvec(1);
  tx::TransparentBundle b;
  b.vin = std::move(ins);
  b.vout = std::move(outs);
  d.transparent_bundle = b;
  return d;
}

// The header commitment the block at `height` needs on top of `parent_history` on `network`.
inline std::array<std::uint8_t, 32> expected_commitment(const Block& block, const norla_chain::parameters::Network& network,
                                                        const norla_chain::history_tree::HistoryTree* parent_history,
                                                        std::uint32_t height) {
  using norla_chain::parameters::NetworkUpgrade;
  const auto upgrade = norla_chain::parameters::current_network_upgrade(network, height);
  const auto root = parent_history ? parent_history->root() : std::nullopt;
  if (upgrade >= NetworkUpgrade::Nu5) {
    const auto auth = norla_chain::block::auth_data_root(block);
    return norla_chain::block::block_commitments_hash(root.value_or(std::array<std::uint8_t, 32>{}), auth.bytes);
  }
  if (upgrade >= NetworkUpgrade::Lunderset && root) return *root;
  return {};
}

// A block on `parent` whose header commitment fits `parent_history` (absent: an empty history, as below
// height 2) at the height its coinbase carries on `network`.
inline std::shared_ptr<const Block> make_block(
    const norla_chain::block::Hash& parent, std::vector<tx::TransactionData> txs,
    const norla_chain::history_tree::HistoryTree* parent_history = nullptr,
    const norla_chain::parameters::Network& network = norla_chain::parameters::Network::default_regtest()) {
  auto b = std::make_shared<Block>();
  auto header = std::make_shared<norla_chain::block::Header>(*chain_test::test_header(36));
  header->previous_block_hash = parent;
  for (auto& d : txs) b->transactions.push_back(chain_test::share(std::move(d)));
  header->merkle_root = norla_chain::block::merkle_root(*b);
  b->header = header;
  const auto height = b->coinbase_height();
  header->commitment_bytes = expected_commitment(*b, network, parent_history, height ? height->value : 0);
  return b;
}

// The note commitment trees and history tree of a chain built block by block, for fitting the next
// block's commitment.
struct ChainHistory {
  fs::NoteCommitmentTrees trees;
  std::shared_ptr<const fs::HistoryTree> history = std::make_shared<const fs::HistoryTree>();

  void add(const Block& b) {
    const auto network = norla_chain::parameters::Network::default_regtest();
    if (!norla_chain::parallel::tree::note_commitment_trees_update_with_block(trees, b).ok())
      throw std::runtime_error("test block does not fit the note commitment trees");
    norla_chain::history_tree::TreeRoots roots;
    roots.velmont = ternak::ternak_base_to_bytes(trees.velmont->root());
    roots.tesmara = trees.tesmara->root().b;
    roots.harvenel = trees.harvenel->root().b;
    auto next = std::make_shared<fs::HistoryTree>(*history);
    if (!next->push(network, b, roots).ok()) throw std::runtime_error("test block does not fit the history tree");
    history = std::move(next);
  }
};

inline norla_state::CheckpointVerifiedBlock checkpoint(std::shared_ptr<const Block> b, std::uint32_t height) {
  norla_state::SemanticallyVerifiedBlock s;
  s.block = b;
  s.hash = b->hash();
  s.height = Height(height);
  std::vector<norla_chain::transaction::Hash> hashes;
  for (const auto& t : b->transactions) hashes.push_back(t->hash());
  s.new_outputs = norla_chain::transparent::ordered_utxos_at(height, b->transactions, hashes);
  s.transaction_hashes = std::make_shared<const std::vector<norla_chain::transaction::Hash>>(std::move(hashes));
  return norla_state::CheckpointVerifiedBlock{std::move(s)};
}

// The chain, block by block, with the values the suites check.
struct TestChain {
  std::vector<std::shared_ptr<const Block>> blocks;
  // The history tree after each block, for blocks built on any of them.
  std::vector<std::shared_ptr<const fs::HistoryTree>> histories;
  // Height 1 coinbase: 100,000 to address 1 and 50,000 to address 2 and 7 to a script without an address.
  // Height 2: tx A spends the 100,000 into 60,000 (address 3) and 39,000 (address 1); tx B spends A's
  // 60,000 output into 59,000 (address 2). Height 3: a version-5 transaction spends the 50,000 output,
  // pays 300 into Velmont and 5,000 into Tesmara and 40,000 to address 4.
  static TestChain build() {
    TestChain c;
    ChainHistory history;
    auto push = [&](std::shared_ptr<const Block> b) {
      history.add(*b);
      c.blocks.push_back(std::move(b));
      c.histories.push_back(history.history);
    };
    push(norla_chain::block::regtest_genesis_block());
    auto b1 = make_block(c.blocks[0]->hash(), {coinbase(1, {out(100'000, p2pkh(1)), out(50'000, p2pkh(2)), out(7, {0x51})})},
                         history.history.get());
    push(b1);
    const tx::Hash cb1 = b1->transactions[0]->hash();
    auto a = transfer({spend(cb1, 0)}, {out(60'000, p2pkh(3)), out(39'000, p2pkh(1))});
    const tx::Hash a_hash = tx::Transaction::from_data(a).hash();
    auto bt = transfer({spend(a_hash, 0)}, {out(59'000, p2pkh(2))});
    push(make_block(b1->hash(), {coinbase(2, {out(0, {0x51})}), a, bt}, history.history.get()));
    tx_fixtures::Rng r(7);
    auto v5 = tx_fixtures::v5(r);
    v5.transparent_bundle->vin = {spend(cb1, 1)};
    v5.transparent_bundle->vout = {out(40'000, p2pkh(4))};
    push(make_block(c.blocks[2]->hash(), {coinbase(3, {out(0, {0x51})}), v5}, history.history.get()));
    return c;
  }
};

inline norla_state::Config config_in(const disk_test::TempDir& dir) {
  norla_state::Config c;
  c.cache_dir = dir.path() / "cache";
  return c;
}

}  // namespace finalized_test
