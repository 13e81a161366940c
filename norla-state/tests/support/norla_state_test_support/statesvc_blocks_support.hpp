#pragma once
// Small blocks for the state service suites: a coinbase-only block at a height with a chosen parent and
// a chosen number of transparent outputs, as a semantically verified block.
#include <memory>
#include <vector>

#include "norla_chain_test_support/chain_block_support.hpp"
#include "norla_chain/block/merkle.hpp"
#include "norla_chain/transparent/utxo.hpp"
#include "norla_state/semantically_verified_block.hpp"

namespace statesvc_test {

namespace tx = norla_chain::transaction;
using norla_chain::block::Block;
using norla_chain::block::Hash;
using norla_chain::block::Height;

// `tag` makes blocks at the same height and parent differ.
inline norla_state::SemanticallyVerifiedBlock block_at(std::uint32_t height, const Hash& parent,
                                                       std::size_t outputs = 1, std::uint8_t tag = 0,
                                                       std::size_t script_len = 3) {
  auto d = chain_test::coinbase_data(height);
  d.transparent_bundle->vout.clear();
  for (std::size_t i = 0; i < outputs; ++i) {
    tx::TxOut o;
    o.value = 1000 + i;
    o.script_pubkey.assign(script_len, 0x51);
    o.script_pubkey[1 % script_len] = tag;
    o.script_pubkey[2 % script_len] = static_cast<std::uint8_t>(i);
    d.transparent_bundle->vout.push_back(o);
  }
  auto b = std::make_shared<Block>();
  auto header = std::make_shared<norla_chain::block::Header>(*chain_test::test_header(36));
  header->previous_block_hash = parent;
  header->nonce[0] = tag;
  b->transactions.push_back(chain_test::share(std::move(d)));
  header->merkle_root = norla_chain::block::merkle_root(*b);
  b->header = header;

  norla_state::SemanticallyVerifiedBlock s;
  s.block = b;
  s.hash = b->hash();
  s.height = Height(height);
  std::vector<norla_chain::transaction::Hash> hashes;
  for (const auto& t : b->transactions) hashes.push_back(t->hash());
  s.new_outputs = norla_chain::transparent::ordered_utxos_at(height, b->transactions, hashes);
  s.transaction_hashes = std::make_shared<const std::vector<norla_chain::transaction::Hash>>(std::move(hashes));
  return s;
}

// A chain of `n` blocks above `parent`, starting at `first_height`.
inline std::vector<norla_state::SemanticallyVerifiedBlock> chain_of(std::size_t n, std::uint32_t first_height,
                                                                    Hash parent, std::uint8_t tag = 0) {
  std::vector<norla_state::SemanticallyVerifiedBlock> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(block_at(first_height + static_cast<std::uint32_t>(i), parent, 1, tag));
    parent = out.back().hash;
  }
  return out;
}

}  // namespace statesvc_test
