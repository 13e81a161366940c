/*
 * Builds the template handler from its inputs and lets mining parameters be replaced later. A
 * usable miner configuration and an error text are alternatives: construction stores one or the
 * other, and installing new parameters clears the error.
 */
#include "norla_rpc/methods/template_handler.hpp"

#include "norla_rpc/methods/mining/submit_block.hpp"

namespace norla_rpc {

std::pair<MinedBlockSender, MinedBlockReceiver> new_mined_block_channel() {
  return norla_network::bounded_channel<MinedBlock>(kMinedBlockChannelCapacity);
}

// Swaps in a new cache object instead of emptying the old one, so work still holding the old
// pointer cannot put its coinbases into the new cache.
void TemplateHandler::detach_from_precompute() {
  coinbase_cache = std::make_shared<CoinbaseCache>();
  published_template.reset();
}

void TemplateHandler::install_mining_parameters(MinerSetup setup) {
  // The handler's own refused pools override whatever the incoming setup carries.
  setup.reject_shielded_pools = refused_pools;
  miner_setup = std::move(setup);
  miner_setup_error.reset();
  detach_from_precompute();
}

TemplateHandler new_template_handler(TemplateHandlerInputs inputs) {
  TemplateHandler h;
  h.network = std::move(inputs.network);
  h.submit_follow_ups = std::make_shared<SubmitFollowUps>();
  MinerAddressConverter convert = inputs.convert_address;
  if (!convert) {
    convert = [](std::string_view) -> platform::Result<norla_chain::transaction::MinerAddress, MinerAddressError> {
      return platform::err(MinerAddressError(miner_address_error::NoConverter{}));
    };
  }
  auto setup = miner_setup_from_config(inputs.mining, convert);
  h.refused_pools = inputs.refused_pools;
  h.provers = inputs.provers;
  if (setup.ok()) {
    MinerSetup s = std::move(setup).value();
    s.reject_shielded_pools = inputs.refused_pools;
    h.miner_setup = std::move(s);
  } else {
    // A bad mining configuration does not stop construction; its message is kept with the handler.
    h.miner_setup_error = setup.error().message();
  }
  h.router = std::move(inputs.router);
  h.sync_status = std::move(inputs.sync_status);
  if (inputs.mined_block_sender) {
    h.mined_block_sender = std::move(*inputs.mined_block_sender);
  } else {
    // The receiving half is dropped at the end of this statement.
    h.mined_block_sender = new_mined_block_channel().first;
  }
  return h;
}

}  // namespace norla_rpc
