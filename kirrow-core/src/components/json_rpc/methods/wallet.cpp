// The one place the served method groups are put together: `start` calls `add_wallet_methods` once, so a
// group registered here is reachable through a running wallet.
#include "wallet_methods.hpp"

#include "components/json_rpc/methods/import_key_methods.hpp"

namespace kirrow_core::json_rpc {

platform::Status<std::string> add_wallet_methods(MethodSet& base_rpc, MethodSet& wallet_rpc,
                                                 const WalletMethodsContext& context) {
  const auto& base = context.base;
  if (auto s = add_balance_methods(wallet_rpc, base); !s.ok()) return s;
  if (auto s = add_listing_methods(base_rpc, base); !s.ok()) return s;
  if (auto s = add_account_methods(base_rpc, base); !s.ok()) return s;
  if (auto s = add_receiver_methods(base_rpc, base); !s.ok()) return s;
  if (auto s = add_transparent_address_methods(base_rpc, base); !s.ok()) return s;
  if (auto s = add_script_methods(base_rpc, base); !s.ok()) return s;
  if (context.keystore && context.chain) {
    auto keys = std::make_shared<const KeyRpcState>(
        KeyRpcState{base, context.keystore, node_birthday_source(*context.chain), {}});
    if (auto s = add_key_methods(base_rpc, wallet_rpc, keys); !s.ok()) return s;
  }
  if (context.queue) {
    if (auto s = add_operation_methods(wallet_rpc, context.queue); !s.ok()) return s;
  }
  return {};
}

}  // namespace kirrow_core::json_rpc
