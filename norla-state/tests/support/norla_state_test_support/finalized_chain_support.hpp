#pragma once
// A small regtest chain for the finalized-state suites: the regtest genesis block, then blocks built from
// the chain fixtures with coinbase rewards, transparent spends (one of an output of the same block) and a
// transaction moving value into the Velmont and Tesmara pools.
#include <memory>
#include <vector>

#include "norla_chain_test_support/chain_block_support.hpp"
#include "norla_state_test_support/disk_test_support.hpp"
#include "norla_chain/block/genesis.hpp"
#include "norla_chain/block/merkle.hpp"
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

inline std::shared_ptr<const Block> make_block(const norla_chain::block::Hash& parent,
                                               std::vector<tx::TransactionData> txs) {
  auto b = std::make_shared<Block>();
  auto header = std::make_shared<norla_chain::block::Header>(*chain_test::test_header(36));
  header->previous_block_hash = parent;
  for (auto& d : txs) b->transactions.push_back(chain_test::share(std::move(d)));
  header->merkle_root = norla_chain::block::merkle_root(*b);
  b->header = header;
  return b;
}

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
  // Height 1 coinbase: 100,000 to address 1 and 50,000 to address 2 and 7 to a script without an address.
  // Height 2: tx A spends the 100,000 into 60,000 (address 3) and 39,000 (address 1); tx B spends A's
  // 60,000 output into 59,000 (address 2). Height 3: a version-5 transaction spends the 50,000 output,
  // pays 300 into Velmont and 5,000 into Tesmara and 40,000 to address 4.
  static TestChain build() {
    TestChain c;
    c.blocks.push_back(norla_chain::block::regtest_genesis_block());
    auto b1 = make_block(c.blocks[0]->hash(), {coinbase(1, {out(100'000, p2pkh(1)), out(50'000, p2pkh(2)), out(7, {0x51})})});
    c.blocks.push_back(b1);
    const tx::Hash cb1 = b1->transactions[0]->hash();
    auto a = transfer({spend(cb1, 0)}, {out(60'000, p2pkh(3)), out(39'000, p2pkh(1))});
    const tx::Hash a_hash = tx::Transaction::from_data(a).hash();
    auto bt = transfer({spend(a_hash, 0)}, {out(59'000, p2pkh(2))});
    c.blocks.push_back(make_block(b1->hash(), {coinbase(2, {out(0, {0x51})}), a, bt}));
    tx_fixtures::Rng r(7);
    auto v5 = tx_fixtures::v5(r);
    v5.transparent_bundle->vin = {spend(cb1, 1)};
    v5.transparent_bundle->vout = {out(40'000, p2pkh(4))};
    c.blocks.push_back(make_block(c.blocks[2]->hash(), {coinbase(3, {out(0, {0x51})}), v5}));
    return c;
  }
};

inline norla_state::Config config_in(const disk_test::TempDir& dir) {
  norla_state::Config c;
  c.cache_dir = dir.path() / "cache";
  return c;
}

}  // namespace finalized_test
