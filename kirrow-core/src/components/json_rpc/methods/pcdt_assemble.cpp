// The PCDT methods and z_sendfromaccount as the served method groups take them: their state built from
// the wallet's shared handles and configuration.
#include "components/json_rpc/methods/pcdt_methods.hpp"
#include "kirrow_chain/validator_rpc.hpp"

namespace kirrow_core::json_rpc {

// Fills one state object that the registered methods share. Without a configuration, the builder
// and broadcast settings keep their defaults.
platform::Status<std::string> add_pcdt_group(MethodSet& base_rpc, MethodSet& wallet_rpc, const WalletMethodsContext& context) {
  auto state = std::make_shared<pcdt_methods::PcdtRpcState>();
  state->base = context.base;
  state->keystore = context.keystore;
  state->seeds = pcdt_methods::key_store_seeds(context.keystore);
  if (context.config) {
    state->builder = context.config->builder;
    state->broadcast.broadcast = context.config->broadcast();
  }
  if (auto chain = context.chain) {
    // The lambda holds its own copy of the chain handle, and looks for the RPC client on each
    // send, so a missing client fails that send and not the registration.
    state->broadcast.send = [chain](const dravo_primitives::Transaction& tx) -> platform::Result<platform::Unit, std::string> {
      if (!chain->rpc) return platform::err(std::string("no validator RPC client is configured"));
      auto sent = chain->rpc->broadcast_transaction(tx.data(), chain->pinned_brelm_chain());
      if (!sent.ok()) return platform::err(sent.error().source);
      return platform::Unit{};
    };
  } else {
    // A sender is set even with no chain, so callers get an error message and not a call on an
    // empty function.
    state->broadcast.send = [](const dravo_primitives::Transaction&) -> platform::Result<platform::Unit, std::string> {
      return platform::err(std::string("no chain backend is configured"));
    };
  }
  // The wallet set comes first here, the reverse of this function's own parameter order.
  return pcdt_methods::add_pcdt_methods(wallet_rpc, base_rpc, state);
}

}  // namespace kirrow_core::json_rpc
