// Registration of the wallet-level, account and address methods on their frames: the set-up steps run in
// the order sync guard, wallet connection, chain handle, unlock guard; the first failure is the answer.
#include "components/json_rpc/methods/accounts/account_methods.hpp"

namespace kirrow_core::json_rpc {

namespace {

using platform::Status;

// Binds method names to handler bodies in two method sets, one for the wallet and one for the base
// group. Each handler copies the shared state pointer, so the state lives as long as a handler
// that uses it. At call time a body that needs the database first obtains a connection, the
// account-creating ones then a chain source, and the first failure is returned before the real
// work starts. Registration stops at the first name that a set refuses and hands that error back.
template <class Body>
Status<MethodRegistrationError> add(MethodSet& set, std::string_view name, Body body) {
  return set.add(*find_declaration(name), MethodHandler(std::move(body)));
}

// Keystore calls report through their own result type; this turns a failure into a JSON-RPC error
// with the same code and message and passes the value on otherwise.
OperationResult keystore_answer(const keystore::RpcResult<JsonValue>& r) {
  if (!r.ok()) return platform::err(rpc_error_of(r.error()));
  return r.value();
}

}  // namespace

// The handle is moved into the returned function, which therefore owns what it needs and can be
// called after this one has returned. Its true means that refresh_keys gave a value, not that the
// decryptor has already worked with the new keys.
std::function<bool()> decryptor_hand_over(dravo_client_backend::sync::decryptor::BatchDecryptorHandle handle) {
  // The request waits only for room on the decryptor's bounded channel.
  return [handle = std::move(handle)]() mutable { return handle.refresh_keys().has_value(); };
}

Status<MethodRegistrationError> add_wallet_account_methods(MethodSet& wallet_rpc, MethodSet& base_rpc,
                                                           std::shared_ptr<const WalletRpcState> state) {
  const std::vector<std::pair<std::string_view, MethodHandler>> wallet = {
      {"getwalletinfo", [state](BoundParams&) -> OperationResult { return getwalletinfo(*state->keystore); }},
      {"walletpassphrase",
       [state](BoundParams& p) -> OperationResult {
         // The passphrase stays in a SecretString from the parameter to the keystore call. An
         // absent passphrase is passed as an empty one and an absent second parameter as 0, so the
         // keystore decides what to answer.
         auto passphrase = p.take<platform::SecretString>(0);
         return keystore_answer(keystore::walletpassphrase(*state->keystore, std::move(passphrase).value_or(platform::SecretString("")),
                                                           p.take<std::uint64_t>(1).value_or(0)));
       }},
      {"walletlock", [state](BoundParams&) -> OperationResult { return keystore_answer(keystore::walletlock(*state->keystore)); }},
      {"z_getnewaccount",
       [state](BoundParams& p) -> OperationResult {
         auto conn = state->base->wallet_connection();
         if (!conn) return platform::err(conn.error());
         // The chain source must be checked before the context is built, since the context
         // dereferences it. With both the connection and the chain missing, the caller sees the
         // connection error.
         auto chain = chain_birthday_source(state->chain_handle());
         if (!chain.ok()) return platform::err(chain.error());
         AccountContext ctx{**conn, *state->keystore, **chain, state->notify_sync};
         const auto name = p.take<std::string>(0).value_or(std::string());
         // The string needs a name of its own because the view passed on the next line points into
         // it.
         const auto seedfp = p.take<std::string>(1);
         return z_getnewaccount(ctx, name, seedfp ? std::optional<std::string_view>(*seedfp) : std::nullopt);
       }},
      {"z_recoveraccounts",
       [state](BoundParams& p) -> OperationResult {
         auto conn = state->base->wallet_connection();
         if (!conn) return platform::err(conn.error());
         auto chain = chain_birthday_source(state->chain_handle());
         if (!chain.ok()) return platform::err(chain.error());
         AccountContext ctx{**conn, *state->keystore, **chain, state->notify_sync};
         return z_recoveraccounts(ctx, p.take<std::vector<JsonValue>>(0).value_or(std::vector<JsonValue>{}));
       }},
  };
  // The table is const, so each handler is copied into the set. A failure returns at once and does
  // not take back the names added before it.
  for (auto& [name, handler] : wallet)
    if (auto s = add(wallet_rpc, name, handler); !s.ok()) return s;

  // The base group's bodies see the base members; the chain and the backup flag come along with them.
  const std::vector<std::pair<std::string_view, MethodHandler>> base_methods = {
      {"getwalletstatus",
       [state](BoundParams&) -> OperationResult {
         auto conn = state->base->wallet_connection();
         if (!conn) return platform::err(conn.error());
         // The local keeps the handle alive while node_tip uses the raw pointer. A null pointer is
         // allowed here: node_tip answers it with NoBackend, which getwalletstatus reports to the
         // caller.
         const auto chain = state->chain_handle();
         return getwalletstatus(**conn, node_tip(chain.get()), state->base->sync);
       }},
      {"z_getaddressforaccount",
       [state](BoundParams& p) -> OperationResult {
         auto conn = state->base->wallet_connection();
         if (!conn) return platform::err(conn.error());
         // The last two parameters stay optional on purpose: no receiver list means the full
         // default set, and no index means the next available address, not index 0.
         return z_getaddressforaccount(**conn, state->require_backup, p.take<JsonValue>(0).value_or(JsonValue()),
                                       p.take<std::vector<std::string>>(1), p.take<unsigned __int128>(2));
       }},
      {"listaddresses",
       [state](BoundParams&) -> OperationResult {
         auto conn = state->base->wallet_connection();
         if (!conn) return platform::err(conn.error());
         return listaddresses(**conn);
       }},
      {"stop",
       [state](BoundParams&) -> OperationResult {
         auto conn = state->base->wallet_connection();
         if (!conn) return platform::err(conn.error());
         return stop_wallet(**conn);
       }},
  };
  for (auto& [name, handler] : base_methods)
    if (auto s = add(base_rpc, name, handler); !s.ok()) return s;
  return {};
}

}  // namespace kirrow_core::json_rpc
