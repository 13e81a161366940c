#pragma once
// A node state written by norla-state for the chain view suites: finalized regtest blocks in a temporary
// database, chains of blocks in a non-finalized state on top (forks included), published to a read
// service the way the node's block write task publishes them.
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "kirrow_chain/chain_view.hpp"
#include "norla_state/service/read.hpp"
#include "norla_state/service/watch_receiver.hpp"
#include "norla_state_test_support/non_finalized_support.hpp"

namespace chain_fixture {

namespace nfs = norla_state::service::non_finalized_state;
using norla_chain::block::Block;
using norla_chain::block::Hash;

// The wallet's side of the fixture's network: the default regtest activates Cravensole to Worsel at 1.
inline dravo_protocol::WalletNetwork wallet_regtest() {
  dravo_protocol::WalletNetwork::RegtestHeights heights{};
  for (int i = 0; i <= static_cast<int>(dravo_protocol::NetworkUpgrade::Worsel); ++i) heights[i] = 1;
  return dravo_protocol::WalletNetwork::regtest(heights);
}

struct NodeState {
  nfs_test::FinalizedFixture finalized;
  nfs::NonFinalizedState non_finalized{finalized.network};
  std::optional<norla_state::service::WatchSender<nfs::NonFinalizedState>> sender;
  std::shared_ptr<norla_state::service::read::ReadStateService> service;

  // The genesis block and `blocks` more, all finalized.
  explicit NodeState(std::size_t blocks = 0) {
    for (std::size_t i = 0; i < blocks; ++i) finalized.commit_next();
    auto [s, r] = norla_state::service::watch_channel<nfs::NonFinalizedState>(non_finalized);
    sender.emplace(std::move(s));
    service = std::make_shared<norla_state::service::read::ReadStateService>(finalized.db(), std::move(r));
  }

  Hash finalized_hash(std::size_t height) const { return finalized.blocks.at(height)->hash(); }

  // A non-finalized block on `parent`, `tag` telling siblings apart; published at once.
  std::shared_ptr<const Block> push(const Hash& parent, std::uint8_t tag = 1) {
    auto b = nfs_test::block_on(finalized, non_finalized, parent, {}, 100'000, tag);
    auto st = nfs_test::commit(non_finalized, finalized, b);
    if (!st.ok()) throw std::runtime_error(st.error().message());
    sender->send(non_finalized);
    return b;
  }
  // `n` blocks on `parent`.
  std::vector<std::shared_ptr<const Block>> extend(Hash parent, std::size_t n, std::uint8_t tag = 1) {
    std::vector<std::shared_ptr<const Block>> out;
    for (std::size_t i = 0; i < n; ++i) {
      out.push_back(push(parent, tag));
      parent = out.back()->hash();
    }
    return out;
  }

  kirrow_chain::ChainBackend backend() const {
    return kirrow_chain::ChainBackend{kirrow_chain::ReadStateHandle(service, nullptr, false), wallet_regtest(),
                                      std::nullopt};
  }
};

inline kirrow_chain::Hash32 h32(const Hash& h) { return h.bytes; }

}  // namespace chain_fixture
