// Registration of the key and message methods, z_importkey over the key store's body, and the node's
// birthday source for the imports.
#include "components/json_rpc/methods/keys/import_key_methods.hpp"

#include "kirrow_chain/chain_view.hpp"
#include "kirrow_chain/tree_state.hpp"
#include "kirrow_core/application/errors.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"
#include "dravo_client_sqlite/wallet/accounts/account.hpp"
#include "dravo_client_sqlite/wallet/accounts/creation.hpp"

namespace kirrow_core::json_rpc {

using platform::jsonrpc::ErrorObject;
namespace store = dravo_client_sqlite::wallet;

namespace {

// Gives key imports their chain birthdays and binds the key and message methods to their RPC
// names. add_key_methods hands the bodies their positional parameters, the shared KeyRpcState and,
// except for z_importkey, a pooled connection. The helpers before it serve those bodies:
// account_key_derivation tells whether an account's keys can be rebuilt from a seed,
// account_spending_key rebuilds them, and the error functions turn key store failures into RPC
// errors. An import first takes a snapshot and then asks it for a birthday.
class NodeBirthdaySource final : public keystore::ChainBirthdaySource {
 public:
  explicit NodeBirthdaySource(const kirrow_chain::ChainBackend& backend) : backend_(backend) {}

  // Pins one view and returns a function bound to it, so that lookups made through that function
  // read the same chain even if the node moves on in between. A failed pin is reported here,
  // before a height is asked for.
  platform::Result<std::function<platform::Result<store::AccountBirthday, keystore::BirthdaySourceError>(std::uint32_t)>,
                   keystore::BirthdaySourceError>
  snapshot() override {
    namespace e = keystore::birthday_source_error;
    auto view = kirrow_chain::ChainView::pin(backend_);
    if (!view.ok()) return platform::err(keystore::BirthdaySourceError(e::ChainUnavailable{view.error().message()}));
    // std::function needs a copyable callable, so the view sits behind a shared pointer: copies of
    // the function share it and keep it alive after snapshot returns.
    auto pinned = std::make_shared<kirrow_chain::ChainView>(std::move(view).value());
    return [pinned](std::uint32_t height) -> platform::Result<store::AccountBirthday, keystore::BirthdaySourceError> {
      // Height 0 starts before any block: empty trees.
      if (height == 0) return store::AccountBirthday{0, 0, 0, std::nullopt};
      // A birthday at height H needs the trees as they stood before that block: for 1000 the state
      // read is that of block 999. Height 0 has to return earlier, since height - 1 would wrap to
      // 4294967295.
      auto state = kirrow_chain::tree_state_at_height(*pinned, height - 1);
      if (!state.ok())
        return platform::err(keystore::BirthdaySourceError(e::TreeStateUnavailable{height - 1, state.error().message}));
      return store::AccountBirthday::from_frontiers(height - 1, state->velmont, state->tesmara);
    };
  }

 private:
  kirrow_chain::ChainBackend backend_;
};

ErrorObject from_keystore(const keystore::RpcError& e) { return ErrorObject{e.code, e.message, std::nullopt}; }

}  // namespace

std::shared_ptr<keystore::ChainBirthdaySource> node_birthday_source(const kirrow_chain::ChainBackend& backend) {
  return std::make_shared<NodeBirthdaySource>(backend);
}

ErrorObject seed_error_to_rpc(const WalletError& e) {
  if (keystore::is_wallet_locked_error(e))
    return legacy_rpc_error(LegacyCode::LockedWallet, "Error: Please enter the wallet passphrase with walletpassphrase first.");
  return legacy_rpc_error(LegacyCode::DatabaseFailure, e.text());
}

ErrorObject signing_error_to_rpc(const WalletError& e) {
  // The locked case is delegated so that both functions answer it with the same code and wording.
  if (keystore::is_wallet_locked_error(e)) return seed_error_to_rpc(e);
  return legacy_rpc_error(LegacyCode::DatabaseFailure, application::format_wallet_error(e));
}

platform::Result<dravo_keys::UnifiedSpendingKey, platform::jsonrpc::ErrorObject> account_spending_key(
    keystore::KeyStore& ks, database::DbConnection& conn, const store::Drp32Derivation& derivation,
    ErrorObject (*on_seed_error)(const WalletError&)) {
  auto seed = ks.decrypt_mnemonic_seed(conn, derivation.seed_fingerprint.bytes);
  if (!seed) return platform::err(on_seed_error(seed.error()));
  auto usk = dravo_keys::usk_from_seed(conn.network(), seed->span(), derivation.account_index);
  // Wiped before the derivation result is looked at, so that the error return below passes through
  // the wipe too.
  seed->wipe();
  if (!usk) return platform::err(legacy_rpc_error(LegacyCode::WalletFailure, usk.error().message()));
  return std::move(usk).value();
}

// An imported spending key may carry no derivation and a view-only account has none; both give
// nullopt. signmessage then refuses, while z_exportviewingkey goes on to try the standalone key
// for the spending case.
std::optional<store::Drp32Derivation> account_key_derivation(const store::Account& a) {
  if (const auto* d = std::get_if<store::DerivedAccount>(&a.kind)) return d->derivation;
  if (const auto* i = std::get_if<store::ImportedAccount>(&a.kind))
    if (const auto* s = std::get_if<store::ImportedSpending>(&i->purpose)) return s->derivation;
  return std::nullopt;
}

// The match is exact and case-sensitive: "Yes" or a present but empty text is an error, unlike an
// absent parameter.
platform::Result<RescanPolicy, ErrorObject> parse_rescan_policy(std::optional<std::string_view> text) {
  if (!text || *text == "whenkeyisnew") return RescanPolicy::WhenKeyIsNew;
  if (*text == "yes") return RescanPolicy::Yes;
  if (*text == "no") return RescanPolicy::No;
  return platform::err(
      legacy_rpc_error(LegacyCode::BadParameter, "Invalid rescan value. Must be \"yes\", \"no\", or \"whenkeyisnew\"."));
}

platform::Status<MethodRegistrationError> add_key_methods(MethodSet& base_rpc, MethodSet& wallet_rpc,
                                                          std::shared_ptr<const KeyRpcState> state) {
  if (!state || !state->base || !state->keystore || !state->chain)
    return platform::err(method_registration_error::MissingKeyState{});
  // Turns a body into a handler that takes a connection for one call and holds it until the body
  // returns, so a body must not keep the reference. Capturing state by value lets the stored
  // handler keep the shared state alive. When no connection can be had, that error is returned and
  // the body does not run.
  auto with_conn = [state](auto body) {
    return [state, body](BoundParams& p) -> OperationResult {
      auto conn = state->base->wallet_connection();
      if (!conn) return platform::err(conn.error());
      return body(p, **conn);
    };
  };
  struct Entry {
    std::string_view name;
    MethodHandler handler;
  };
  const std::vector<Entry> wallet = {
      // The key store's body takes its own connection; the key is a secret text, wiped once decoded and
      // never logged.
      {"z_importkey",
       [state](BoundParams& p) -> OperationResult {
         keystore::ImportKeyContext ctx{*state->keystore, *state->chain, state->notify_sync};
         // Kept in a local because the string_view passed on points into it, and kept optional so
         // that an absent parameter differs from an empty one.
         auto rescan = p.take<std::string>(1);
         auto r = keystore::z_importkey(ctx, p.take<platform::SecretString>(0).value_or(platform::SecretString("")),
                                        rescan ? std::optional<std::string_view>(*rescan) : std::nullopt,
                                        p.take<std::uint64_t>(2));
         if (!r.ok()) return platform::err(from_keystore(r.error()));
         return std::move(r).value();
       }},
      {"z_importviewingkey", with_conn([state](BoundParams& p, database::DbConnection& c) {
         auto rescan = p.take<std::string>(1);
         return z_importviewingkey(*state, c, p.take<std::string>(0).value_or(""),
                                   rescan ? std::optional<std::string_view>(*rescan) : std::nullopt,
                                   p.take<std::uint64_t>(2));
       })},
      {"z_importaddress", with_conn([](BoundParams&, database::DbConnection&) { return z_importaddress(); })},
      {"z_exportkey", with_conn([state](BoundParams& p, database::DbConnection& c) {
         return z_exportkey(*state->keystore, c, p.take<std::string>(0).value_or(""));
       })},
      {"z_exportviewingkey", with_conn([state](BoundParams& p, database::DbConnection& c) {
         return z_exportviewingkey(*state->keystore, c, p.take<std::string>(0).value_or(""),
                                   p.take<bool>(1).value_or(false));
       })},
      {"signmessage", with_conn([state](BoundParams& p, database::DbConnection& c) {
         return signmessage(*state->keystore, c, p.take<std::string>(0).value_or(""), p.take<std::string>(1).value_or(""));
       })},
  };
  // Registration stops at the first refused name, and names added before it are not taken back
  // here. A name in the list must have a declaration, as the lookup result is dereferenced at
  // once.
  for (const auto& e : wallet)
    if (auto s = wallet_rpc.add(*find_declaration(e.name), e.handler); !s.ok()) return s;
  // Verification needs no key store; its connection only supplies the wallet's network.
  return base_rpc.add(*find_declaration("verifymessage"), with_conn([](BoundParams& p, database::DbConnection& c) {
                        return verifymessage(c.network(), p.take<std::string>(0).value_or(""),
                                             p.take<std::string>(1).value_or(""), p.take<std::string>(2).value_or(""));
                      }));
}

}  // namespace kirrow_core::json_rpc
