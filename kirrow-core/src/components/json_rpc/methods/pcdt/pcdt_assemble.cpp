// The PCDT methods and z_sendfromaccount as the served method groups take them: their state built from
// the wallet's shared handles and configuration.
#include "components/json_rpc/methods/pcdt/pcdt_methods.hpp"
#include "components/json_rpc/payments/node_broadcast.hpp"
#include "kirrow_chain/validator_rpc.hpp"

namespace kirrow_core::json_rpc {

platform::Status<MethodRegistrationError> add_pcdt_group(MethodSet& base_rpc, MethodSet& wallet_rpc,
                                                         const WalletMethodsContext& context) {
  auto state = std::make_shared<pcdt_methods::PcdtRpcState>();
  state->base = context.base;
  state->keystore = context.keystore;
  state->seeds = pcdt_methods::key_store_seeds(context.keystore);
  if (context.config) {
    state->builder = context.config->builder;
    state->note_management = context.config->note_management;
    state->broadcast.broadcast = context.config->broadcast();
  }
  if (auto chain = context.chain; chain && chain->rpc) {
    // The node client lives as long as the chain backend that holds it.
    std::shared_ptr<const kirrow_chain::ValidatorRpcClient> client(chain, &*chain->rpc);
    state->broadcast.send = payments::node_broadcaster(std::move(client), chain->pinned_brelm_chain());
  } else {
    state->broadcast.send = [](const dravo_primitives::Transaction&) -> payments::BroadcastResult {
      return platform::err(payments::BroadcastFailure{"no validator RPC client is configured"});
    };
  }
  return pcdt_methods::add_pcdt_methods(wallet_rpc, base_rpc, state);
}

}  // namespace kirrow_core::json_rpc
