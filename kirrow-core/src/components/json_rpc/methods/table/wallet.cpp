// The one place the served method groups are put together: `start` calls `add_wallet_methods` once, so a
// group registered here is reachable through a running wallet.
#include "wallet_methods.hpp"

#include "components/json_rpc/methods/keys/import_key_methods.hpp"
#include "components/json_rpc/methods/transactions/transaction_methods.hpp"
#include "components/json_rpc/methods/transactions/view_seeds.hpp"
#include "components/json_rpc/methods/sending/z_send_many.hpp"

namespace kirrow_core::json_rpc {

// Fills the two method sets group by group and returns the first registration error at once;
// groups added before that error stay in the sets. The balance, listing, account, receiver,
// address, script and wallet account groups are registered whatever handles the context holds. The
// key, transaction, send and operation groups depend on which of those handles are present, so a
// missing handle leaves their methods unregistered instead of failing the start.
platform::Status<MethodRegistrationError> add_wallet_methods(MethodSet& base_rpc, MethodSet& wallet_rpc,
                                                             const WalletMethodsContext& context) {
  const auto& base = context.base;
  if (auto s = add_balance_methods(wallet_rpc, base); !s.ok()) return s;
  if (auto s = add_listing_methods(base_rpc, base); !s.ok()) return s;
  if (auto s = add_account_methods(base_rpc, base); !s.ok()) return s;
  if (auto s = add_receiver_methods(base_rpc, base); !s.ok()) return s;
  if (auto s = add_transparent_address_methods(base_rpc, base); !s.ok()) return s;
  if (auto s = add_script_methods(base_rpc, base); !s.ok()) return s;
  const std::function<bool()>& notify_sync = context.notify_sync;
  // With no configuration the backup requirement counts as true, and the null test comes first so
  // that the pointer is never dereferenced when absent.
  if (auto s = add_wallet_account_methods(
          wallet_rpc, base_rpc,
          std::make_shared<const WalletRpcState>(WalletRpcState{base, context.keystore, context.chain, context.queue,
                                                                !context.config || context.config->require_backup(),
                                                                notify_sync}));
      !s.ok()) {
    return s;
  }
  if (context.keystore && context.chain) {
    auto keys = std::make_shared<const KeyRpcState>(
        KeyRpcState{base, context.keystore, node_birthday_source(*context.chain), notify_sync});
    if (auto s = add_key_methods(base_rpc, wallet_rpc, keys); !s.ok()) return s;
  }
  if (context.chain) {
    // Only the chain is required here. Without a key store the seed reader is null, and
    // z_viewtransaction receives that null.
    auto transactions = std::make_shared<const TransactionMethodsState>(TransactionMethodsState{
        base, chain_handle_of(*context.chain), context.keystore ? keystore_seed_reader(context.keystore) : nullptr});
    if (auto s = add_transaction_methods(base_rpc, transactions); !s.ok()) return s;
  }
  if (auto s = add_pcdt_group(base_rpc, wallet_rpc, context); !s.ok()) return s;
  // The chain pointer is tested before its `rpc` member, and the configuration before it is
  // dereferenced below.
  if (context.queue && context.keystore && context.config && context.chain && context.chain->rpc) {
    // The node client lives as long as the chain backend that holds it.
    std::shared_ptr<const kirrow_chain::ValidatorRpcClient> client(context.chain, &*context.chain->rpc);
    auto send = send::send_rpc_state(base, context.queue, context.keystore, *context.config, std::move(client));
    if (auto s = send::register_send_methods(wallet_rpc, send); !s.ok()) return s;
  }
  // Needs the queue alone, so the operation methods are registered even when the send methods are
  // not.
  if (context.queue) {
    if (auto s = add_operation_methods(wallet_rpc, context.queue); !s.ok()) return s;
  }
  return {};
}

}  // namespace kirrow_core::json_rpc
