/*
 * Turns a request to shield transparent outputs into a queued send and answers with its operation
 * id and the totals. The arguments are parsed first, then the source is resolved to addresses and
 * one account, and a proposal is built through a small adapter that reads outputs over the
 * borrowed connection. The proposal must pass the privacy, size and accounting checks before any
 * key is unlocked. Locking the inputs comes last before queueing, so an earlier error return
 * leaves no lock behind, and only a failed admission has to release one.
 */
#include "z_shieldcoinbase.hpp"

#include <utility>

#include "components/database/ops/spend_checks.hpp"
#include "components/database/read_ops.hpp"
#include "components/database/write_ops.hpp"
#include "components/json_rpc/methods/privacy_policies.hpp"
#include "components/json_rpc/methods/send_request.hpp"
#include "components/json_rpc/methods/spending_sources.hpp"
#include "dravo_client_backend/data_api/input_selection.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"
#include "platform/log.hpp"
#include "reddsa/random.hpp"

namespace kirrow_core::json_rpc::send {

namespace be = dravo_client_backend;
namespace da = dravo_client_backend::data_api;
using platform::json::json_object;
using platform::json::json_string;
using platform::json::json_uint;

namespace {

// Keeps the database layer's code and message as they are and leaves the last member empty.
ErrorObject from_db(const database::RpcError& e) { return ErrorObject{e.code, e.message, std::nullopt}; }

// The transparent outputs the shielding selection asks for, read through the pooled connection.
class ShieldingWallet final : public da::WalletDb {
 public:
  // The connection is borrowed, not owned, so the adapter must not be used after the connection
  // goes back to the pool.
  explicit ShieldingWallet(database::DbConnection& conn) : conn_(conn) {}
  platform::Result<std::vector<da::SpendableUtxo>, be::StoreError> spendable_transparent_outputs(
      const dravo_transparent::TransparentAddress& address, std::uint32_t target_height,
      const be::ConfirmationsPolicy& policy, da::CoinbaseFilter coinbase_filter, const da::InputLockOptions&) override {
    // The backend and the store each have their own policy type, so the fields are carried over
    // one by one; a field added to both needs a line here too.
    dravo_client_sqlite::wallet::ConfirmationsPolicy store_policy;
    store_policy.trusted = policy.trusted;
    store_policy.untrusted = policy.untrusted;
    store_policy.allow_zero_conf_shielding = policy.allow_zero_conf_shielding;
    // The filter is cast by its number, so the two enumerations must keep the same values in the
    // same order.
    auto rows = database::get_spendable_transparent_outputs(
        conn_, address, target_height, store_policy,
        static_cast<dravo_client_sqlite::wallet::CoinbaseFilter>(static_cast<std::uint8_t>(coinbase_filter)));
    if (!rows.ok()) return platform::err(be::StoreError{rows.error().text()});
    std::vector<da::SpendableUtxo> out;
    for (const auto& r : rows.value()) {
      da::SpendableUtxo u{r.outpoint, dravo_protocol::dribs_const_from_u64(r.value), dravo_transparent::Script{r.script},
                          r.recipient, std::nullopt};
      // Only scope numbers up to 2 are cast. A row with scope 3, or with none, is still returned,
      // but with its scope left empty.
      if (r.key_scope && *r.key_scope <= 2) u.key_scope = static_cast<da::KeyScope>(*r.key_scope);
      out.push_back(std::move(u));
    }
    return out;
  }

 private:
  database::DbConnection& conn_;
};

}  // namespace

OperationResult z_shieldcoinbase(const SendRpcState& state, ShieldCoinbaseArgs args) {
  if (auto e = require_wallet_synced(state.base->sync)) return *e;
  // `conn` and `network` below are reached through this pooled handle, so it has to stay alive for
  // as long as they are used.
  auto pooled = state.base->wallet_connection();
  if (!pooled.ok()) return pooled.error();
  database::DbConnection& conn = *pooled.value();
  const auto& network = conn.network();

  if (auto e = refuse_fee(args.fee)) return *e;

  auto to = dravo_address::parse_encoded_address(args.toaddress);
  if (!to.ok())
    return legacy_rpc_error(LegacyCode::BadParameter, "Invalid parameter, unknown address format: " + args.toaddress);
  // An address of another network is refused here, as the send path refuses its recipients.
  if (auto converted = dravo_keys::convert_address_for_network(to.value(), network.network_type()); !converted.ok())
    return legacy_rpc_error(LegacyCode::BadParameter, converted.error().message());
  // From here on an address of the wallet's network (a test network's text reads as Test on regtest too).
  auto destination = to.value();
  destination.network = network.network_type();

  // Without a memo argument this stays empty and is passed on that way; a memo that does not parse
  // ends the request before the source is looked up.
  std::optional<dravo_protocol::MemoBytes> memo;
  if (args.memo) {
    auto m = database::ops::parse_memo_parameter(*args.memo);
    if (!m.ok()) return from_db(m.error());
    memo = m.value();
  }

  auto parsed_source = spending::parse_shielding_source(args.fromaddress, network);
  if (!parsed_source.ok()) return parsed_source.error();
  // The parsed source is either an account id or a transparent address. `std::get` throws on any
  // other alternative, so a new kind of source needs its own branch here.
  database::ops::ShieldingSource source;
  if (const auto* uuid = std::get_if<spending::AccountUuid>(&parsed_source.value())) source = *uuid;
  else source = std::get<spending::TransparentAddress>(parsed_source.value());

  // The policy is parsed together with the source, so this has to follow the source parsing above.
  auto policy = database::ops::parse_shield_privacy_policy(args.privacy_policy, source);
  if (!policy.ok()) return from_db(policy.error());

  // Resolving yields both the addresses to spend from and the account that owns them. An empty
  // address list is reported as a bad parameter, while a missing account is reported as a database
  // failure.
  auto resolved = database::ops::resolve_shielding_source(conn, source);
  if (!resolved.ok()) return from_db(resolved.error());
  if (resolved.value().addresses.empty())
    return legacy_rpc_error(LegacyCode::BadParameter, "No source transparent addresses resolved from `fromaddress`.");
  std::optional<dravo_client_sqlite::wallet::Account> account = resolved.value().account;
  if (!account) {
    return legacy_rpc_error(LegacyCode::DatabaseFailure, "Account vanished mid-call");
  }
  const AccountUuid account_uuid = account->uuid;
  // The account is read again by its id, and the derivation used to unlock the keys below comes
  // from this second read. A failed read and an absent account are separate errors.
  auto reread = database::get_account(conn, account_uuid);
  if (!reread.ok()) return legacy_rpc_error(LegacyCode::DatabaseFailure, reread.error().text());
  if (!reread.value())
    return account_vanished_error(account_uuid);

  // There are two ways to have no heights: the read fails, or it succeeds with an empty value,
  // which is reported as blocks still to be scanned. The target found here also goes into the
  // enumeration further down, so the selection and the total are taken for the same height.
  auto heights = database::target_and_anchor_heights(conn, 3);
  if (!heights.ok())
    return legacy_rpc_error(LegacyCode::WalletFailure, "Failed to propose shielding transaction: " + heights.error().text());
  if (!heights.value())
    return legacy_rpc_error(LegacyCode::WalletFailure, "Failed to propose shielding transaction: Must scan blocks first");
  const auto [target, anchor] = *heights.value();
  ShieldingWallet wallet(conn);
  auto proposal = da::propose_shielding({}, network, wallet, dravo_protocol::dribs_const_from_u64(0),
                                        resolved.value().addresses, destination, memo,
                                        args.limit ? std::optional<std::uint64_t>(*args.limit) : std::nullopt, target,
                                        anchor);
  if (!proposal.ok())
    return legacy_rpc_error(LegacyCode::WalletFailure,
                            "Failed to propose shielding transaction: " +
                                be::WalletBackendError::from(proposal.error()).message());
  // Both checks hand back an error to return, or nothing when the proposal passes. They run before
  // the keys are unlocked and the inputs locked, so a refusal here needs no cleanup.
  if (auto e = find_privacy_violation(proposal.value(), policy.value())) return *e;
  if (auto e = find_excess_actions(proposal.value(), state.builder.limits.tesmara_actions_or_default())) return *e;

  // `selected` is what the proposal spends and `eligible` is what the source addresses hold at the
  // target height. They come from separate reads, so they can disagree if the wallet's data
  // changes in between.
  auto selected = database::ops::shielding_inputs_total(proposal.value());
  if (!selected.ok()) return from_db(selected.error());
  auto eligible = database::ops::transparent_value_total(conn, resolved.value().addresses, target);
  if (!eligible.ok()) return from_db(eligible.error());
  // The remaining figures in the answer are `eligible` minus `selected`, so neither the count nor
  // the value selected may be the larger one. With 5 outputs selected and 4 enumerated the request
  // stops here instead of subtracting 5 from 4.
  if (selected.value().count > eligible.value().count)
    return legacy_rpc_error(LegacyCode::WalletFailure,
                            "Internal accounting error: proposal selected more UTXOs than enumeration found (likely a "
                            "chain race during shielding setup).");
  if (selected.value().value > eligible.value().value)
    return legacy_rpc_error(LegacyCode::WalletFailure,
                            "Internal accounting error: proposal value exceeds enumerated total (likely a chain race "
                            "during shielding setup).");
  // This only warns, and only when the caller gave no limit; a count equal to the threshold stays
  // quiet. The 400 in the text is written out by hand, so it must be changed along with the
  // constant.
  if (!args.limit && selected.value().count > kShieldingWarnThreshold)
    platform::log::warn(kShieldCoinbaseLogTarget,
                        "z_shieldcoinbase: proposal selected " + std::to_string(selected.value().count) +
                            " coinbase UTXOs, which exceeds the soft warning threshold of 400. The resulting "
                            "transaction may exceed network/mempool size limits at broadcast time. If broadcast fails, "
                            "retry with a `limit` parameter to shield in smaller batches.");

  // An account without a derivation is passed on as empty, and the error that comes back for it
  // ends the request.
  auto payer = send::account_source_or_named_error(
      reread.value()->derivation() ? std::optional(*reread.value()->derivation()) : std::nullopt, account_uuid);
  if (!payer.ok()) return payer.error();
  // Points into `payer`, which must outlive it.
  const auto* derivation = &payer.value();
  auto keys = unlock_spending_keys(*state.keystore, network, derivation->seed_fingerprint.bytes, derivation->account_index);
  if (!keys.ok()) return keys.error();

  // The inputs are held for this request until its transaction is stored (or they lapse), so a second
  // request cannot build a spend of the same outputs meanwhile; another request's hold is a refusal.
  std::array<std::uint8_t, 32> lock_owner{};
  // Each request draws its own random owner value. The same value goes into the queued input and
  // into the release below, which ties the locks to this one request.
  reddsa::os_random().fill(lock_owner);
  // The proposal must still be whole here, because it is moved into the queued input further down.
  if (auto locked = database::ops::lock_proposal_inputs(conn, proposal.value(), lock_owner, kShieldingLockExpiryDelta);
      !locked.ok())
    return legacy_rpc_error(
        LegacyCode::WalletFailure,
        "Failed to propose shielding transaction: " +
            be::WalletBackendError::of(be::WalletBackendError::Kind::StoreFailure, locked.error().text()).message());

  // The context records the request's parameters for the operation. The `limit` key is present
  // even when no limit was given, with a default value in its place.
  OperationContext context{"z_shieldcoinbase",
                           json_object({{"fromaddress", json_string(args.fromaddress)},
                                        {"limit", args.limit ? json_uint(*args.limit) : JsonValue()},
                                        {"toaddress", json_string(args.toaddress)}})};
  { auto release = std::move(pooled); }
  // The connection has just been handed back, so `conn`, `network` and `wallet` must not be used
  // from here on. The proposal and the keys are moved out as well; the answer below relies only on
  // totals taken earlier.
  SendOperationInput input{std::move(proposal).value(), std::move(keys.value().usk), std::move(keys.value().ufvk),
                           account_uuid, lock_owner};
  auto id = queue_send(state, std::move(context), std::move(input), SendMethod::ShieldCoinbase);
  if (!id.ok()) {
    // The connection went back to the pool before the admission; the release takes one of its own.
    auto again = state.base->wallet_connection();
    // The first test guards the second, so the connection is dereferenced only if one was
    // obtained. A failed release is logged and no more: the caller still gets the admission error,
    // and the locks end when they lapse.
    if (!again.ok() || !database::write_wallet_release_locks(*again.value(), lock_owner))
      platform::log::warn(kShieldCoinbaseLogTarget, "could not release the input locks of a refused shielding request");
    return id.error();
  }
  // The figures describe the proposal, not a finished transaction, since the send has only been
  // queued. With 10 eligible outputs worth 50 and 4 selected worth 20, the answer reports 6
  // remaining worth 30.
  return json_object({{"remainingUTXOs", json_uint(eligible.value().count - selected.value().count)},
                      {"remainingValue", coin_amount_value(static_cast<std::int64_t>(eligible.value().value - selected.value().value))},
                      {"shieldingUTXOs", json_uint(selected.value().count)},
                      {"shieldingValue", coin_amount_value(static_cast<std::int64_t>(selected.value().value))},
                      {"opid", json_string(id.value().text())}});
}

}  // namespace kirrow_core::json_rpc::send
