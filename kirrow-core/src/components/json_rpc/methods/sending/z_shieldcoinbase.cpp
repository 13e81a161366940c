/*
 * Turns a shielding request into a queued send. The arguments are checked first, then a single
 * pooled connection serves to resolve the source, choose and hold its transparent outputs and
 * unlock the keys; the proposal, keys and hold are finally moved into the operation queue. The
 * selection reads outputs through a small adapter that leaves out those already held by other
 * sends. The connection is released before the operation is queued, so nothing after that point
 * may read the database. The answer compares what the proposal selected with what the source
 * addresses hold at the same target height.
 */
#include "z_shieldcoinbase.hpp"

#include <utility>

#include "components/database/input_holds.hpp"
#include "components/database/ops/spend_checks.hpp"
#include "components/database/read_ops.hpp"
#include "components/json_rpc/methods/sending/privacy_policies.hpp"
#include "components/json_rpc/methods/sending/send_request.hpp"
#include "components/json_rpc/methods/sending/spending_sources.hpp"
#include "components/json_rpc/methods/store_errors.hpp"
#include "dravo_client_backend/data_api/input_selection.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"
#include "platform/log.hpp"

namespace kirrow_core::json_rpc::send {

namespace be = dravo_client_backend;
namespace da = dravo_client_backend::data_api;
using platform::json::json_object;
using platform::json::json_string;
using platform::json::json_uint;

namespace {

using method_errors::from_db;

// The transparent outputs the shielding selection asks for, read through the pooled connection.
class ShieldingWallet final : public da::WalletDb {
 public:
  // `held`: outputs other sends of the wallet are spending, never offered.
  ShieldingWallet(database::DbConnection& conn, database::HeldInputs held) : conn_(conn), held_(std::move(held)) {}
  // The caller's lock options are ignored here; the only exclusion is `held_`, fixed at
  // construction, so a hold taken later is not seen by this object.
  platform::Result<std::vector<da::SpendableUtxo>, be::StoreError> spendable_transparent_outputs(
      const dravo_transparent::TransparentAddress& address, std::uint32_t target_height,
      const be::ConfirmationsPolicy& policy, da::CoinbaseFilter coinbase_filter, const da::InputLockOptions&) override {
    dravo_client_sqlite::wallet::ConfirmationsPolicy store_policy;
    store_policy.trusted = policy.trusted;
    store_policy.untrusted = policy.untrusted;
    store_policy.allow_zero_conf_shielding = policy.allow_zero_conf_shielding;
    // The filter crosses by its number, so both `CoinbaseFilter` enums must keep the same values
    // in the same order.
    auto rows = database::get_spendable_transparent_outputs(
        conn_, address, target_height, store_policy,
        static_cast<dravo_client_sqlite::wallet::CoinbaseFilter>(static_cast<std::uint8_t>(coinbase_filter)));
    // A failed read ends the selection with an error instead of offering a partial list.
    if (!rows.ok()) return platform::err(be::StoreError{rows.error().text()});
    std::vector<da::SpendableUtxo> out;
    for (const auto& r : rows.value()) {
      // A held output is left out silently: with three rows and one held, the selection is offered
      // two and cannot tell that a third exists.
      if (held_.outpoints.count(r.outpoint)) continue;
      da::SpendableUtxo u{r.outpoint, dravo_protocol::dribs_const_from_u64(r.value), dravo_transparent::Script{r.script},
                          r.recipient, std::nullopt};
      // The range is checked before the cast, so 0, 1 and 2 become a scope while a missing or
      // larger number leaves it unset.
      if (r.key_scope && *r.key_scope <= 2) u.key_scope = static_cast<da::KeyScope>(*r.key_scope);
      out.push_back(std::move(u));
    }
    return out;
  }

 private:
  // Not owned: the connection must outlive this object.
  database::DbConnection& conn_;
  database::HeldInputs held_;
};

}  // namespace

// The heights come from `conn` and the outputs from `wallet`, so both should view the same wallet.
// Nothing is held or written here; the caller places the hold around this call.
platform::Result<be::Proposal, be::WalletBackendError> propose_shielding(
    database::DbConnection& conn, const dravo_protocol::WalletNetwork& network, da::WalletDb& wallet,
    const std::vector<dravo_transparent::TransparentAddress>& source_addresses, dravo_address::ParsedAddress recipient,
    std::optional<dravo_protocol::MemoBytes> memo, std::optional<std::uint64_t> limit) {
  // The 3 is the distance from target to anchor: with the tip at 1000 the target is 1001 and the
  // anchor 998.
  auto heights = database::target_and_anchor_heights(conn, 3);
  if (!heights.ok())
    return platform::err(be::WalletBackendError::of(be::WalletBackendError::Kind::StoreFailure, heights.error().text()));
  // Two different outcomes: the error above is a failed read, while an empty value means that no
  // heights are known yet.
  if (!heights.value()) return platform::err(be::WalletBackendError::of(be::WalletBackendError::Kind::ScanFirst));
  const auto [target, anchor] = *heights.value();
  auto p = da::propose_shielding({}, network, wallet, dravo_protocol::dribs_const_from_u64(0), source_addresses,
                                 std::move(recipient), std::move(memo), limit, target, anchor);
  if (!p.ok()) return platform::err(be::WalletBackendError::from(p.error()));
  return std::move(p).value();
}

// The order of the steps matters: argument checks come before the database, and the key store is
// asked last, so a request refused earlier never causes the seed to be decrypted. The checks after
// the hold may simply return, since leaving the function drops it.
OperationResult z_shieldcoinbase(const SendRpcState& state, ShieldCoinbaseArgs args) {
  BRELM_TRY_VOID(require_wallet_synced(state.base->sync));
  // A full queue refuses before any database or key work; the admission checks again at the end.
  BRELM_TRY_VOID(state.queue->check_capacity());
  // `conn` refers into `pooled` and is valid only until `pooled` is moved away near the end.
  auto pooled = state.base->wallet_connection();
  if (!pooled.ok()) return platform::err(pooled.error());
  database::DbConnection& conn = *pooled.value();
  const auto& network = conn.network();

  BRELM_TRY_VOID(refuse_fee(args.fee));

  auto to = dravo_address::parse_encoded_address(args.toaddress);
  if (!to.ok())
    return platform::err(legacy_rpc_error(LegacyCode::BadParameter, "Invalid parameter, unknown address format: " + args.toaddress));
  // Neither its kind nor its network is refused here: the proposal refuses what it cannot pay. A test
  // network's text that reads for this network (Test on regtest) is taken as this network's, since the
  // proposal compares networks exactly.
  auto destination = to.value();
  // Only the success of the conversion is used, not its result: the address keeps its content and
  // takes this network's tag. When it fails the tag stays as parsed, and the proposal refuses it.
  if (dravo_keys::convert_address_for_network(destination, network.network_type()).ok())
    destination.network = network.network_type();

  std::optional<dravo_protocol::MemoBytes> memo;
  if (args.memo) {
    auto m = database::ops::parse_memo_parameter(*args.memo);
    if (!m.ok()) return platform::err(from_db(m.error()));
    memo = m.value();
  }

  auto parsed_source = spending::parse_shielding_source(args.fromaddress, network);
  if (!parsed_source.ok()) return platform::err(parsed_source.error());
  database::ops::ShieldingSource source;
  // The parsed source is either an account or a transparent address. A third alternative would
  // make this `std::get` throw, so it would need its own branch here.
  if (const auto* uuid = std::get_if<spending::AccountUuid>(&parsed_source.value())) source = *uuid;
  else source = std::get<spending::TransparentAddress>(parsed_source.value());

  // Parsed after the source because the policy is read in the light of it, and before the source
  // is looked up in the database.
  auto policy = database::ops::parse_shield_privacy_policy(args.privacy_policy, source);
  if (!policy.ok()) return platform::err(from_db(policy.error()));

  auto resolved = database::ops::resolve_shielding_source(conn, source);
  if (!resolved.ok()) return platform::err(from_db(resolved.error()));
  if (resolved.value().addresses.empty())
    return platform::err(legacy_rpc_error(LegacyCode::BadParameter, "No source transparent addresses resolved from `fromaddress`."));
  // Taken from the resolution, not from the request, so a source given as an address also leads to
  // the account whose keys will sign.
  const AccountUuid account_uuid = resolved.value().account;
  BRELM_TRY(stored_account, method_errors::database_error_to_rpc(database::get_account(conn, account_uuid)));
  BRELM_TRY(shielding_account, account_vanished_to_rpc(std::move(stored_account), account_uuid));

  // The chosen outputs are held from here until the operation ends (or the request is refused), so no
  // other send builds a spend of them while this one proves; a killed process holds nothing.
  auto held = database::propose_and_hold(
      conn.holds(),
      [&]() -> platform::Result<be::Proposal, ErrorObject> {
        // The held set is read inside the callback, so each run of it sees the holds of that
        // moment. The destination and memo are copied, not moved, for the same reason: a second
        // run still finds them.
        ShieldingWallet wallet(conn, conn.holds().held());
        auto p = propose_shielding(conn, network, wallet, resolved.value().addresses, destination, memo,
                                   args.limit ? std::optional<std::uint64_t>(*args.limit) : std::nullopt);
        if (!p.ok())
          return platform::err(
              legacy_rpc_error(LegacyCode::WalletFailure, "Failed to propose shielding transaction: " + p.error().message()));
        return std::move(p).value();
      },
      [] {
        return legacy_rpc_error(LegacyCode::WalletFailure, "Failed to propose shielding transaction: " +
                                                               std::string(database::kInputsHeldByAnotherSend));
      });
  if (!held.ok()) return platform::err(held.error());
  auto& [proposal, hold] = held.value();
  // Taken from the proposal instead of reading the tip again, so the total below is counted at the
  // height the selection used even if a block has arrived since.
  const std::uint32_t target = proposal.minimum_target_height();
  BRELM_TRY_VOID(find_privacy_violation(proposal, policy.value()));
  BRELM_TRY_VOID(find_excess_actions(proposal, state.builder.limits.tesmara_actions_or_default()));

  auto selected = database::ops::shielding_inputs_total(proposal);
  if (!selected.ok()) return platform::err(from_db(selected.error()));
  auto eligible = database::ops::transparent_value_total(conn, resolved.value().addresses, target);
  if (!eligible.ok()) return platform::err(from_db(eligible.error()));
  // These two checks guard the unsigned subtractions in the answer: with 5 selected and 3 counted,
  // 3 - 5 would wrap to a huge remainder.
  if (selected.value().count > eligible.value().count)
    return platform::err(legacy_rpc_error(LegacyCode::WalletFailure,
                            "Internal accounting error: proposal selected more UTXOs than enumeration found (likely a "
                            "chain race during shielding setup)."));
  if (selected.value().value > eligible.value().value)
    return platform::err(legacy_rpc_error(LegacyCode::WalletFailure,
                            "Internal accounting error: proposal value exceeds enumerated total (likely a chain race "
                            "during shielding setup)."));
  // Only a warning, and only without a `limit`: 400 outputs pass silently, 401 are logged, and the
  // send goes on. The text spells out 400, so it must change together with the constant.
  if (!args.limit && selected.value().count > kShieldingWarnThreshold)
    platform::log::warn(kShieldCoinbaseLogTarget,
                        "z_shieldcoinbase: proposal selected " + std::to_string(selected.value().count) +
                            " coinbase UTXOs, which exceeds the soft warning threshold of 400. The resulting "
                            "transaction may exceed network/mempool size limits at broadcast time. If broadcast fails, "
                            "retry with a `limit` parameter to shield in smaller batches.");

  auto payer = send::account_source_or_named_error(
      shielding_account.derivation() ? std::optional(*shielding_account.derivation()) : std::nullopt, account_uuid);
  if (!payer.ok()) return platform::err(payer.error());
  const auto* derivation = &payer.value();
  // Reads the seed over `conn`, so it has to run before the connection is released.
  auto keys = unlock_spending_keys(*state.keystore, conn, derivation->seed_fingerprint.bytes, derivation->account_index);
  if (!keys.ok()) return platform::err(keys.error());

  // The recorded parameters hold an absent limit as null and do not include the memo or the
  // privacy policy.
  OperationContext context{"z_shieldcoinbase",
                           json_object({{"fromaddress", json_string(args.fromaddress)},
                                        {"limit", args.limit ? json_uint(*args.limit) : JsonValue()},
                                        {"toaddress", json_string(args.toaddress)}})};
  { auto release = std::move(pooled); }
  // After this line `proposal` and `hold` are moved from; the hold travels with the input so that
  // it lasts as long as the operation.
  SendOperationInput input{std::move(proposal), std::move(keys.value().usk), std::move(keys.value().ufvk),
                           account_uuid, std::move(hold)};
  auto id = queue_send(state, std::move(context), std::move(input), SendMethod::ShieldCoinbase);
  // A refused admission drops the operation, and with it the hold.
  if (!id.ok()) return platform::err(id.error());
  // With 500 outputs counted and a limit of 50 that is filled, this answers 50 shielding and 450
  // remaining.
  return json_object({{"remainingUTXOs", json_uint(eligible.value().count - selected.value().count)},
                      {"remainingValue", coin_amount_value(static_cast<std::int64_t>(eligible.value().value - selected.value().value))},
                      {"shieldingUTXOs", json_uint(selected.value().count)},
                      {"shieldingValue", coin_amount_value(static_cast<std::int64_t>(selected.value().value))},
                      {"opid", json_string(id.value().text())}});
}

}  // namespace kirrow_core::json_rpc::send
