#pragma once
// The production network's zAVI rules as the mempool asks them, answered by the state library: its
// transaction classifier and predicates, the conflict keys read with the node's private-pool proof reader,
// the two activation heights of the genesis context, and the Bitcoin progress test over the state's cache
// of recent zAVI states.
#include <memory>
#include <optional>

#include "norla_state/service/chain_tip.hpp"
#include "norla_state/zavi/block_state.hpp"
#include "norlad/components/mempool/neighbours.hpp"

namespace norlad::commands {

class StateZaviRules final : public components::mempool::ZaviRules {
 public:
  // Without the cache or the tip the tip flag is false, so a re-check drops every service publication.
  StateZaviRules(std::shared_ptr<const norla_state::zavi::ZaviStateCache> states,
                 std::optional<norla_state::service::chain_tip::LatestTipWatcher> latest_tip);

  platform::Result<std::vector<components::mempool::ZaviConflictKey>, norla_state::zavi::ZaviConflictKeyError>
  conflict_keys(const norla_chain::transaction::Transaction& tx) const override;
  bool active_at(std::uint32_t height) const override;
  // The SPV pins: the first height at which header batches, deposits and withdrawals apply.
  bool secondary_active_at(std::uint32_t height) const override;
  // Deposit proofs and withdrawal messages, which the block budget counts by size.
  std::optional<std::uint64_t> deposit_payload_size(const norla_chain::transaction::Transaction& tx) const override;
  bool is_service_publication(const norla_chain::transaction::Transaction& tx) const override;
  // The built-in policy is compiled into the program.
  bool policy_configured() const override { return true; }
  // Gated: a utxo transfer; Other: a private-pool operation or a service publication.
  TransactionKind transaction_kind(const norla_chain::transaction::Transaction& tx) const override;
  // A header batch whose headers read: once mined, the Bitcoin tip has moved.
  bool recheck_trigger(const norla_chain::transaction::Transaction& tx) const override;
  // Whether the block, the latest tip, advanced the Bitcoin chain over its parent without a reorganisation.
  bool tip_flag(const norla_chain::block::Hash& block_hash) const override;

 private:
  std::shared_ptr<const norla_state::zavi::ZaviStateCache> states_;
  std::optional<norla_state::service::chain_tip::LatestTipWatcher> latest_tip_;
};

}  // namespace norlad::commands
