#pragma once
// The check of each published template as a block proposal, ahead of any miner: once the best tip is the
// template's parent, the block it describes goes to the block verifier, and an accepted one is remembered
// in the proposal cache so a miner's identical body is recognised without parsing it again.
#include <memory>
#include <optional>
#include <string>

#include "norla_chain/serialization/error.hpp"
#include "norla_rpc/block_template.hpp"
#include "norla_rpc/methods/types/get_block_template/mining.hpp"
#include "norla_rpc/methods/types/get_block_template/published_check_error.hpp"

namespace norla_rpc {

// The block a template describes: its transactions (coinbase first) under a header with the template's
// time, an all-zero nonce and an all-zero solution.
[[nodiscard]] platform::Result<norla_chain::block::Block, norla_chain::SerializationError> block_from_template(
    const BlockTemplate& t, const norla_chain::parameters::Network& network);

class PublishedCheckServices {
 public:
  virtual ~PublishedCheckServices() = default;
  virtual Hash32 best_tip_hash() = 0;
  // Waits for the next best-tip change; false when the wait ends without one (the check limit passed, a
  // template on another parent was published, or the watcher failed).
  virtual bool wait_best_tip_changed() = 0;
  // The router's answer to a proposal check: nothing when accepted.
  virtual std::optional<ServiceError> verify_proposal(std::shared_ptr<const norla_chain::block::Block> block) = 0;
};

// Success, or the reason the check ended; outcomes are dropped by the caller.
[[nodiscard]] platform::Status<PublishedCheckError> check_published_template(const BlockTemplate& t,
                                                                            const norla_chain::parameters::Network& network,
                                                                            PublishedCheckServices& services,
                                                                            ProposalCache& cache);

}  // namespace norla_rpc
