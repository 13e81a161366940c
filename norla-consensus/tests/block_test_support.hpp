#pragma once
// Blocks for the block verifier tests: a coinbase paying the exact subsidy plus fees, further transactions,
// and a header with the right Merkle root on a regtest chain.
#include <memory>
#include <vector>

#include "fake_services.hpp"
#include "norla_chain/block/block.hpp"
#include "norla_chain/block/merkle.hpp"
#include "norla_chain/parameters/subsidy.hpp"
#include "norla_chain/work/network_limit.hpp"

namespace consensus_test {

using norla_chain::block::Block;

inline std::uint64_t subsidy_at(std::uint32_t height, const norla_chain::parameters::Network& n) {
  return static_cast<std::uint64_t>(norla_chain::parameters::block_subsidy_before_reissuance(height, n).value());
}

struct BlockSpec {
  std::uint32_t height = 1;
  std::vector<std::shared_ptr<const Transaction>> transactions;  // after the coinbase
  std::uint64_t fees = 0;
  std::int64_t coinbase_extra = 0;  // paid above subsidy plus fees
  std::int64_t time_offset = 0;     // seconds from `time`
  std::int64_t time = 1'700'000'000;
  std::uint32_t nonce = 0;
  bool fix_merkle = true;
};

inline std::shared_ptr<const Block> make_block(const BlockSpec& s, const norla_chain::parameters::Network& n) {
  auto b = std::make_shared<Block>();
  auto header = std::make_shared<norla_chain::block::Header>();
  header->version = 4;
  header->time = norla_chain::datetime_from_unix(s.time + s.time_offset);
  header->difficulty_threshold = norla_chain::work::target_difficulty_limit(n).to_compact();
  header->nonce[0] = static_cast<std::uint8_t>(s.nonce);
  header->nonce[1] = static_cast<std::uint8_t>(s.nonce >> 8);
  header->solution = norla_chain::block::Solution::from_bytes(std::vector<std::uint8_t>(36, 0)).value();
  const std::int64_t pay = static_cast<std::int64_t>(subsidy_at(s.height, n) + s.fees) + s.coinbase_extra;
  b->transactions.push_back(make_coinbase(s.height, static_cast<std::uint64_t>(pay)));
  for (const auto& t : s.transactions) b->transactions.push_back(t);
  if (s.fix_merkle) header->merkle_root = norla_chain::block::merkle_root(b->transactions);
  b->header = header;
  return b;
}

}  // namespace consensus_test
