#pragma once
// Values in the forms the wallet database stores them and the RPC layer shows them, for the wallet's
// own callers beside the store.
#include <string>

#include "dravo_protocol/network.hpp"
#include "tesmara/bundle.hpp"

namespace dravo_client_sqlite::wallet {

// "main", "test", "regtest": the stored `network_type` of the wallet's metadata.
std::string network_type_to_sql(dravo_protocol::NetworkType type);

// Lower-case hex of an action's parts, for the raw-transaction rendering.
struct RenderedAction {
  std::string cv, nullifier, rk, cmx, ephemeral_key, enc_ciphertext, out_ciphertext, spend_auth_sig;
};
RenderedAction render_tesmara_action(const tesmara::Action<tesmara::Signature>& action);

}  // namespace dravo_client_sqlite::wallet
