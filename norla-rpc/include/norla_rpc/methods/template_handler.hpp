#pragma once
// The block-template handler that the method handle holds: the miner setup (or the error that replaced it),
// the block verifier router, the sync status, the sender of mined blocks to the block gossip task, the
// shared coinbase cache, the proposal cache and, while a precompute task serves this handler, the link to
// the template it publishes. Copies share every piece; the miner setup itself is a value, so a private
// copy (block generation) may change its data and memo without touching the node's handle.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "norla_chain/block/hash.hpp"
#include "norla_chain/parameters/network.hpp"
#include "norla_network/channel.hpp"
#include "norla_rpc/methods/types/get_block_template/construction.hpp"
#include "norla_rpc/methods/types/get_block_template/mining.hpp"
#include "norla_rpc/methods/types/get_block_template/published_template.hpp"

namespace norla_consensus::router {
class BlockVerifierRouter;
}

namespace norla_rpc {

class SubmitFollowUps;

// A block this node mined and committed, for the block gossip task to advertise.
struct MinedBlock {
  norla_chain::block::Hash hash;
  norla_chain::block::Height height;
  friend bool operator==(const MinedBlock&, const MinedBlock&) = default;
};
inline constexpr std::size_t kMinedBlockChannelCapacity = 10000;
using MinedBlockSender = norla_network::BoundedSender<MinedBlock>;
using MinedBlockReceiver = norla_network::BoundedReceiver<MinedBlock>;
std::pair<MinedBlockSender, MinedBlockReceiver> new_mined_block_channel();

struct TemplateHandler {
  norla_chain::parameters::Network network;
  // Exactly one of the two is present.
  std::optional<MinerSetup> miner_setup;
  std::optional<std::string> miner_setup_error;
  std::vector<MinerPool> refused_pools;
  CoinbaseProvers provers;
  std::shared_ptr<norla_consensus::router::BlockVerifierRouter> router;  // null in handles without verification
  std::shared_ptr<const SyncStatusSource> sync_status;  // null without a syncer: counts as at the tip
  MinedBlockSender mined_block_sender;
  std::shared_ptr<CoinbaseCache> coinbase_cache = std::make_shared<CoinbaseCache>();
  std::shared_ptr<ProposalCache> proposal_cache = std::make_shared<ProposalCache>();
  // The template the precompute task publishes for this handler; null once detached.
  std::shared_ptr<PublishedTemplate> published_template = std::make_shared<PublishedTemplate>();
  // The submitblock follow-up tasks, stopped and joined when the last copy goes; set by new_template_handler.
  std::shared_ptr<SubmitFollowUps> submit_follow_ups;

  bool has_mining_parameters() const { return miner_setup.has_value(); }
  // A new empty coinbase cache and no link to the precompute task; copies made earlier keep theirs.
  void detach_from_precompute();
  // Replaces the setup (keeping the refused pools the handler already holds) and detaches.
  void install_mining_parameters(MinerSetup setup);
};

struct TemplateHandlerInputs {
  norla_chain::parameters::Network network;
  MiningSetupConfig mining;
  MinerAddressConverter convert_address;  // empty: every configured address is refused
  std::shared_ptr<norla_consensus::router::BlockVerifierRouter> router;
  std::shared_ptr<const SyncStatusSource> sync_status;
  std::optional<MinedBlockSender> mined_block_sender;  // none: a new channel whose receiver is dropped
  std::vector<MinerPool> refused_pools;
  CoinbaseProvers provers;  // none: shielded miner outputs cannot be proven
};

TemplateHandler new_template_handler(TemplateHandlerInputs inputs);

}  // namespace norla_rpc
