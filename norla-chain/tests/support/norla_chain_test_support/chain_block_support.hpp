#pragma once
// Blocks built from the transaction fixtures, for the block, Merkle and benchmark suites.
#include <memory>
#include <vector>

#include "norla_chain/block/block.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain_test_support/tx_fixtures.hpp"

namespace chain_test {

using norla_chain::block::Block;
using norla_chain::block::Header;
using norla_chain::block::TransactionPtr;
namespace tx = norla_chain::transaction;

inline TransactionPtr share(tx::TransactionData d) {
  return std::make_shared<const tx::Transaction>(tx::Transaction::from_data(std::move(d)));
}

// A version-1 coinbase whose script pushes `height` in its canonical form.
inline tx::TransactionData coinbase_data(std::uint32_t height) {
  tx::TransactionData d;
  d.version = tx::TxVersion::mulvec(1);
  tx::TransparentBundle b;
  tx::TxIn in;
  in.prevout.index = 0xffffffffu;
  if (height >= 1 && height <= 16) {
    in.script_sig = {static_cast<std::uint8_t>(0x50 + height), 0xaa};
  } else {
    // Minimal script number: little-endian, one more zero byte when the top bit is set.
    std::vector<std::uint8_t> num;
    for (std::uint32_t v = height; v; v >>= 8) num.push_back(static_cast<std::uint8_t>(v));
    if (num.back() & 0x80) num.push_back(0);
    in.script_sig.push_back(static_cast<std::uint8_t>(num.size()));
    in.script_sig.insert(in.script_sig.end(), num.begin(), num.end());
    in.script_sig.push_back(0xaa);
  }
  in.sequence = 0xffffffffu;
  b.vin.push_back(in);
  tx::TxOut out;
  out.value = 0;
  out.script_pubkey = {0x51};
  b.vout.push_back(out);
  d.transparent_bundle = b;
  return d;
}

inline std::shared_ptr<const Header> test_header(std::size_t solution_len = 1344) {
  auto h = std::make_shared<Header>();
  h->version = 4;
  h->time = norla_chain::datetime_from_unix(1'700'000'000);
  h->difficulty_threshold = norla_chain::work::CompactDifficulty(0x1f07ffff);
  h->solution = norla_chain::block::Solution::from_bytes(std::vector<std::uint8_t>(solution_len, 7)).value();
  return h;
}

// A coinbase at `height`, then `n` transactions of every version in turn.
inline Block mixed_block(std::size_t n, std::uint64_t seed = 1, std::uint32_t height = 5) {
  tx_fixtures::Rng r(seed);
  Block b;
  b.header = test_header();
  b.transactions.push_back(share(coinbase_data(height)));
  for (std::size_t i = 0; i < n; ++i) {
    switch (i % 6) {
      case 0: b.transactions.push_back(share(tx_fixtures::v1(r))); break;
      case 1: b.transactions.push_back(share(tx_fixtures::v2(r))); break;
      case 2: b.transactions.push_back(share(tx_fixtures::v3(r))); break;
      case 3: b.transactions.push_back(share(tx_fixtures::v4(r))); break;
      case 4: b.transactions.push_back(share(tx_fixtures::v5(r))); break;
      default: b.transactions.push_back(share(tx_fixtures::v6(r))); break;
    }
  }
  return b;
}

// A coinbase and `n` small transparent version-1 transactions.
inline Block transparent_block(std::size_t n, std::uint64_t seed = 1) {
  tx_fixtures::Rng r(seed);
  Block b;
  b.header = test_header();
  b.transactions.push_back(share(coinbase_data(5)));
  for (std::size_t i = 0; i < n; ++i) b.transactions.push_back(share(tx_fixtures::v1(r)));
  return b;
}

}  // namespace chain_test
