// z_sendfromaccount: create, prove, sign, extract, check and broadcast one transaction, each step on its
// own pooled connection (none while proving), the seed zeroed however the call ends.
#include "z_send_from_account.hpp"

#include <future>
#include <memory>
#include <utility>

#include "components/database/creation_store.hpp"
#include "components/database/input_holds.hpp"
#include "components/json_rpc/methods/pcdt/pcdt_methods.hpp"
#include "components/json_rpc/methods/sending/send_request.hpp"
#include "components/json_rpc/payments/sends_in_flight.hpp"
#include "components/json_rpc/payments/wallet_send_check_store.hpp"
#include "dravo_client_backend/data_api/wallet/pcdt/metadata.hpp"
#include "dravo_keys/unified_keys.hpp"
#include "dravo_primitives/serialize.hpp"
#include "kirrow_chain/follow/catch_up.hpp"
#include "kirrow_core/application/errors.hpp"
#include "kirrow_core/json_rpc/methods.hpp"
#include "pcdt/effects.hpp"
#include "platform/runtime/thread_group.hpp"
#include "dravo_client_sqlite/wallet/creation/pcdt_accounts.hpp"
#include "dravo_client_sqlite/wallet/wallet_db.hpp"

namespace kirrow_core::z_send_from_account {

namespace {

namespace da = dravo_client_backend::data_api;
using database::DbConnection;

PaymentRpcError internal_error() { return {-32603, "Internal error"}; }

platform::Result<database::PooledConnection, PaymentRpcError> connection(const database::Database& db) {
  auto c = database::get_connection(db);
  if (!c.ok()) return platform::err(internal_error());
  return std::move(c).value();
}

// Zeroes the seed over its whole buffer on every way out, then lets the watcher see it.
struct SeedGuard {
  std::optional<Bip39Seed>& seed;
  const std::function<void(std::span<const std::uint8_t>)>& watch;
  ~SeedGuard() {
    if (!seed) return;
    seed->wipe();
    if (watch) watch(std::span<const std::uint8_t>(seed->data(), seed->size()));
  }
};

}  // namespace

namespace {

// Extraction and recording, then the output check and the broadcast, each on its own connection. A refusal
// after the recording leaves the transaction recorded and unsent; the error is the failing step's own.
template <class Tail>
platform::Result<SendResult, PaymentRpcError> finish_send(Tail& t) {
  const auto network = t.db.network();
  const auto in_flight = payments::sends_in_flight().enter();
  std::string id_text;
  {
    auto id = t.extract(t.db, std::move(t.signed_pcdt));
    if (!id.ok()) return platform::err(id.error());
    id_text = std::move(id).value();
  }
  // The transaction is recorded, but under an id that cannot be read back nothing can be checked or sent.
  const auto decoded = kirrow_chain::follow::hash32_from_display_hex(id_text);
  if (!decoded) return platform::err(PaymentRpcError{-1, "Failed to decode txid"});
  const dravo_primitives::TxId txid{*decoded};
  const auto* tkey = std::get_if<dravo_transparent::TransparentAccountPubKey>(&t.ufvk.transparent);
  std::vector<dravo_primitives::Transaction> kept;
  {
    auto c4 = connection(t.db);
    if (!c4.ok()) return platform::err(c4.error());
    auto checked = database::with_wallet_read(*c4.value(), [&](dravo_client_sqlite::WalletDb& w) {
      payments::WalletSendCheckStore store(w);
      return payments::verify_sends({txid}, t.proposal, tkey, t.account, store, network);
    });
    if (!checked.ok()) return platform::err(checked.error());
    kept = std::move(checked).value();
  }
  // No lock or connection is held while the node is asked.
  auto sent = payments::broadcast_sends({txid}, kept, t.broadcast);
  if (!sent.ok()) {
    if (auto c5 = connection(t.db); c5.ok()) payments::record_node_refusal(*c5.value(), sent.error());
    return platform::err(sent.error());
  }
  return sent;
}

}  // namespace

PaymentRpcError seed_decryption_error(const WalletError& e) {
  const int code = json_rpc::pcdt_methods::is_wallet_locked(e) ? -13 : -20;
  return PaymentRpcError{code, application::format_wallet_error(e)};
}

AccountLoader store_accounts() {
  return [](dravo_client_sqlite::WalletDb& db, const da::AccountUuid& a) {
    return dravo_client_sqlite::wallet::PcdtAccounts(db).get_account(a);
  };
}

std::function<platform::Result<pcdt::Pcdt, database::PcdtCreateError>(DbConnection&, const dravo_client_backend::Proposal&)>
pcdt_create_step(const da::AccountUuid& account, reddsa::RandomSource& rng, const AccountLoader& accounts) {
  return [account, &rng, &accounts](DbConnection& conn,
                                    const dravo_client_backend::Proposal& p)
             -> platform::Result<pcdt::Pcdt, database::PcdtCreateError> {
    database::WalletCreationStore store(conn);
    database::WalletPcdtAccounts source(conn, accounts);
    auto built = da::build_pcdt_for_proposal(store, source, conn.network(), account, da::OutgoingKeyPolicy::from_account(),
                                             p, std::nullopt, rng);
    if (!built.ok())
      return platform::err(database::PcdtCreateError(database::pcdt_create_error::BackendRefused{built.error().message()}));
    return std::move(built).value();
  };
}

platform::Result<SendResult, PaymentRpcError> z_send_from_account(const database::Database& db, const SendSteps& steps,
                                                                  reddsa::RandomSource& rng,
                                                                  const AccountLoader& accounts) {
  std::optional<Bip39Seed> seed;
  SeedGuard guard{seed, steps.seed_released};
  std::optional<dravo_client_backend::Proposal> proposal;
  std::optional<pcdt::Pcdt> created;
  std::optional<dravo_keys::UnifiedFullViewingKey> ufvk;
  std::shared_ptr<database::InputHold> hold;  // given back on every way out
  const auto& network = db.network();

  da::AccountUuid account_uuid{};
  dravo_client_backend::PrivacyPolicy policy = dravo_client_backend::PrivacyPolicy::FullPrivacy;
  {
    // Connection 1: the parameters, the account, the PCDT, the key derivation.
    auto c1 = connection(db);
    if (!c1.ok()) return platform::err(c1.error());
    DbConnection& c = *c1.value();
    auto resolved = steps.resolve_account(c);
    if (!resolved.ok()) return platform::err(resolved.error());
    account_uuid = resolved.value();
    auto account = database::with_wallet_read(c, [&](dravo_client_sqlite::WalletDb& w) { return accounts(w, account_uuid); });
    if (!account.ok()) return platform::err(PaymentRpcError{-20, account.error().message()});
    auto record = json_rpc::send::map_account_error(std::move(account).value());
    if (!record.ok()) return platform::err(PaymentRpcError{record.error().code, record.error().message});
    const auto derivation = record.value().derivation;
    auto parsed = steps.parse_sources(c);
    if (!parsed.ok()) return platform::err(parsed.error());
    policy = parsed.value();

    database::SendingAccount sending;
    sending.uuid = account_uuid;
    if (derivation)
      sending.derivation = dravo_client_sqlite::wallet::Drp32Derivation{{derivation->seed_fingerprint}, derivation->account_index};
    database::PcdtCreationSteps creation;
    // The proposal's inputs are held from their choice until the send ends (stored by then, or failed);
    // proving and signing run between with no database lock held, and a send meanwhile chooses others.
    creation.propose = [&](DbConnection& conn) -> platform::Result<dravo_client_backend::Proposal, database::RpcError> {
      auto p = database::propose_and_hold(
          conn.holds(), [&] { return steps.propose(conn); },
          [] {
            return PaymentRpcError{-4, "Failed to propose transaction: " + std::string(database::kInputsHeldByAnotherSend)};
          });
      if (!p.ok()) return platform::err(database::RpcError{p.error().code, p.error().message});
      hold = std::move(p.value().hold);
      return std::move(p.value().proposal);
    };
    creation.required_policy = steps.required_policy;
    creation.create = pcdt_create_step(account_uuid, rng, accounts);
    auto made = database::pcdt_create_db_work(c, sending, creation);
    if (!made.ok()) return platform::err(PaymentRpcError{made.error().code, made.error().message});
    proposal.emplace(std::move(made.value().proposal));
    created.emplace(std::move(made.value().pcdt));

    auto source = json_rpc::send::account_source_or_error(derivation);
    if (!source.ok()) return platform::err(PaymentRpcError{source.error().code, source.error().message});
    auto s = steps.decrypt_seed(c, source.value().seed_fingerprint);
    if (!s.ok()) return platform::err(s.error());
    seed.emplace(std::move(s).value());
    auto usk = dravo_keys::usk_from_seed(network, std::span<const std::uint8_t>(seed->data(), seed->size()),
                                         derivation->account_index);
    if (!usk.ok()) return platform::err(PaymentRpcError{-5, usk.error().message()});
    ufvk.emplace(dravo_keys::usk_to_ufvk(usk.value()));
    // The spending key goes out of scope here; only the viewing key stays.
  }

  // No connection while proving.
  auto proven = steps.prove(std::move(*created));
  if (!proven.ok()) return platform::err(proven.error());

  std::optional<pcdt::Pcdt> signed_pcdt;
  {
    auto c2 = connection(db);
    if (!c2.ok()) return platform::err(c2.error());
    auto s = steps.sign(*c2.value(), std::move(proven).value(), da::privacy_policy_text(policy));
    if (!s.ok()) return platform::err(s.error());
    signed_pcdt.emplace(std::move(s).value());
  }

  // From extraction on the send no longer depends on the call: it runs on a thread of its own that holds
  // everything it needs, so the transaction is recorded, checked and sent (or refused) even when nobody
  // waits for the answer any more.
  struct Tail {
    database::Database db;
    pcdt::Pcdt signed_pcdt;
    dravo_client_backend::Proposal proposal;
    dravo_keys::UnifiedFullViewingKey ufvk;
    da::AccountUuid account;
    ExtractStep extract;
    payments::BroadcastSettings broadcast;
    std::shared_ptr<database::InputHold> hold;
  };
  // The id is fixed by the signed PCDT's effects (proofs and signatures are not part of it), so the
  // request's time-out answer can name it before anything is recorded; a request already answered with a
  // plain time-out records nothing.
  if (auto effects = pcdt::into_effects(*signed_pcdt); effects.ok()) {
    if (auto tx = dravo_primitives::compute_txid(std::move(effects).value()); tx.ok()) {
      if (!json_rpc::announce_transaction(tx.value().txid().to_string())) {
        return platform::err(PaymentRpcError{-4, "The request timed out before the transaction was recorded; nothing was sent."});
      }
    }
  }
  auto tail = std::make_shared<Tail>(Tail{db, std::move(*signed_pcdt), std::move(*proposal), std::move(*ufvk), account_uuid,
                                          steps.extract, steps.broadcast, std::move(hold)});
  auto promise = std::make_shared<std::promise<platform::Result<SendResult, PaymentRpcError>>>();
  auto answer = promise->get_future();
  // A thread that owns itself and is joined once it has returned.
  // The hold is given back before the answer, so the caller's next send finds the inputs as this one left
  // them: spent by its stored transaction, or free.
  platform::runtime::spawn_self_owned([tail, promise] {
    auto result = finish_send(*tail);
    if (tail->hold) tail->hold->release();
    promise->set_value(std::move(result));
  });
  return answer.get();
}

}  // namespace kirrow_core::z_send_from_account
