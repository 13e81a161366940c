// z_sendmany: the checks in their order, the proposal, the keys, the queued send.
#include "z_send_many.hpp"

#include <utility>

#include "components/database/input_holds.hpp"
#include "components/database/ops/spend_checks.hpp"
#include "components/database/read_ops.hpp"
#include "components/json_rpc/methods/sending/privacy_policies.hpp"
#include "components/json_rpc/payments/node_broadcast.hpp"
#include "components/json_rpc/methods/sending/send_request.hpp"
#include "components/json_rpc/methods/sending/z_shieldcoinbase.hpp"
#include "components/json_rpc/methods/store_errors.hpp"
#include "dravo_client_backend/data_api/wallet/input_selection/transfer.hpp"
#include "dravo_client_backend/fees/crossing.hpp"
#include "dravo_client_backend/fees/drp318.hpp"
#include "kirrow_core/application/errors.hpp"
#include "kirrow_core/i18n/i18n.hpp"
#include "kirrow_core/json_rpc/legacy_error.hpp"
#include "dravo_client_sqlite/sqlite/sqlite.hpp"
#include "dravo_client_sqlite/wallet/chain/rewind.hpp"
#include "dravo_client_sqlite/wallet/creation/proposal_read.hpp"
#include "dravo_client_sqlite/wallet/wallet_db.hpp"
#include "platform/wipe.hpp"

namespace kirrow_core::json_rpc::send {

namespace be = dravo_client_backend;
namespace is = dravo_client_backend::data_api::input_selection;
using platform::json::json_object;
using platform::json::json_string;
using platform::json::json_array;
using PV = application::PrivacyPolicyViolation;

namespace {

using method_errors::from_db;

// Gives a failed proposal one error shape: code WalletFailure, with the cause placed inside the
// localized sentence. Height lookup, store reads and input selection report through it, as does a
// refusal over inputs another send holds. Privacy and action-limit refusals keep their own errors.
ErrorObject propose_failed(std::string_view text) {
  return legacy_rpc_error(LegacyCode::WalletFailure,
                          i18n::localize("err-propose-transaction-failed", {{"error", std::string(text)}}));
}

// The recipient checks made before anything is proposed.
RpcStatus check_recipients(const drp321::TransactionRequest& request, PrivacyPolicy policy,
                                            const dravo_protocol::WalletNetwork& network) {
  // Both permissions are read once, since the policy is the same for each payment. Recipient kinds
  // that match neither branch of the loop pass here; what the chosen inputs reveal is judged
  // later, on the finished proposal, by `find_privacy_violation`.
  const bool amounts = policy_allows(policy, PrivacyPolicy::AllowRevealedAmounts);
  const bool recipients = policy_allows(policy, PrivacyPolicy::AllowRevealedRecipients);
  for (const auto& [index, payment] : request) {
    // The address is converted only to learn its kind and to reject one that does not fit this
    // network. The result is dropped, and the request itself stays unchanged.
    auto converted = dravo_keys::convert_address_for_network(payment.recipient, network.network_type());
    if (!converted.ok()) return platform::err(legacy_rpc_error(LegacyCode::BadParameter, converted.error().message()));
    const auto& to = converted.value();
    if (std::holds_alternative<dravo_transparent::TransparentAddress>(to) ||
        std::holds_alternative<dravo_keys::TexAddress>(to)) {
      // A transparent or TEX recipient is visible on chain, so revealed amounts alone are not
      // enough here; the policy must allow revealed recipients.
      if (!recipients) return platform::err(privacy_policy_violation_error(PV::TransparentRecipientNotAllowed));
    } else if (const auto* ua = std::get_if<dravo_keys::UnifiedAddress>(&to)) {
      // One shielded receiver is enough to pass, because the payment need not go to the
      // transparent part. Without one, the error depends on what the policy lacks: revealed
      // amounts are tested first, then revealed recipients, so a policy allowing neither gets the
      // amounts error.
      if (ua->has_shielded()) continue;
      if (amounts) {
        if (!recipients) return platform::err(privacy_policy_violation_error(PV::TransparentReceiverNotAllowed));
      } else {
        return platform::err(privacy_policy_violation_error(PV::RevealingReceiverAmountsNotAllowed));
      }
    }
  }
  return {};
}

// An omitted minconf is kept as JSON null instead of a filled-in default, so the operation's
// recorded parameters show what the caller really passed.
JsonValue minconf_json(std::optional<std::uint32_t> minconf) {
  return minconf ? platform::json::json_uint(*minconf) : JsonValue();
}

constexpr std::uint32_t kWindowInterval = 144;
constexpr std::uint64_t kCrossingFee = 1'000 * 3;

// Turns the note management settings into the change split used by both proposal attempts, so the
// aligned and the default proposal divide change in the same way.
be::fees::ChangeStrategy change_strategy(const config::NoteManagementSection& notes) {
  be::fees::ChangeStrategy change;
  change.split.target_note_count = notes.target_note_count_or_default();
  change.split.min_note_value = dravo_protocol::dribs_const_from_u64(notes.min_note_value_or_default());
  return change;
}

}  // namespace

// Cheap test made before any store read for an aligned anchor. It needs the upgrade active at the
// target height, exactly one payment, an amount that is present and counts as a denomination
// within the given bounds, and a source that may spend from the Tesmara pool. The size test must
// come before `begin()` is dereferenced, as an empty request has no first payment.
bool denominated_candidate(const drp321::TransactionRequest& request, const PaymentSource& source,
                           std::optional<std::uint32_t> activation, std::uint32_t target) {
  if (!activation || target < *activation) return false;
  if (request.size() != 1) return false;
  const auto& amount = request.begin()->second.amount;
  if (!amount || !be::fees::is_denomination_value(amount->value(), 1'000'000, 1'000'000'000'000)) return false;
  return source.pools.contains(be::ShieldedProtocol::Tesmara);
}

// Finds the last grid height not above `height`. The grid steps by `interval` below the widening
// height and by three intervals from there on. With interval 144 and no widening, 1000 gives 864.
// With widening at 1100, 1300 gives 1296, a multiple of 432. The interval must not be zero, as it
// is a divisor.
std::uint32_t boundary_at_or_below(const WindowSchedule& schedule, std::uint32_t height) {
  const std::uint64_t interval = schedule.interval;
  const auto& widening = schedule.widening_height;
  if (!widening || height < *widening) return static_cast<std::uint32_t>(height - height % interval);
  // Just after the widening, the wide multiple can fall before the widening height, where the
  // narrow grid still rules. With widening at 1100 and height 1200 it is 864, which is below 1100,
  // so the narrow grid is asked from 1099 and gives 1008. The subtraction of one cannot wrap: a
  // widening height of 0 has already returned on the line above it.
  const std::uint64_t widened = height - height % (3 * interval);
  if (widened >= *widening) return static_cast<std::uint32_t>(widened);
  // No widened boundary lies between the widening height and `height`: the last one below it.
  return static_cast<std::uint32_t>((*widening - 1) - (*widening - 1) % interval);
}

// The strict form: a height that is itself a boundary gives the one before it, so 864 gives 720 on
// the plain 144 grid. Height 0 has nothing below it and must be caught before the subtraction
// wraps.
std::optional<std::uint32_t> boundary_below(const WindowSchedule& schedule, std::uint32_t height) {
  if (height == 0) return std::nullopt;
  return boundary_at_or_below(schedule, height - 1);
}

// Rewrites a confirmations policy so that its anchor lands on the grid. The anchor is the boundary
// before the last one the trusted depth allows. With target 2000, trusted 3, interval 144 and no
// widening, h is 1997, its boundary is 1872, the anchor is 1728 and the new trusted depth is 272.
std::optional<be::ConfirmationsPolicy> window_confirmations_policy(const be::ConfirmationsPolicy& policy,
                                                                   const WindowSchedule& schedule, std::uint32_t target,
                                                                   std::uint32_t activation) {
  // A trusted depth greater than the target would wrap the unsigned subtraction. Clamping to 0
  // makes `boundary_below` answer nothing, so the caller falls back to the default proposal.
  const std::uint32_t h = policy.trusted > target ? 0 : target - policy.trusted;
  const auto anchor = boundary_below(schedule, boundary_at_or_below(schedule, h));
  // The anchor must lie strictly after the activation height. It must also be below the target,
  // which keeps the depth computed next at 1 or more.
  if (!anchor || *anchor <= activation || *anchor >= target) return std::nullopt;
  const std::uint32_t d = target - *anchor;
  be::ConfirmationsPolicy windowed = policy;
  // The anchor is never above `target - policy.trusted`, so `d` can only deepen the trusted
  // requirement. The untrusted depth is raised to `d` when it was smaller and is otherwise kept:
  // with `d` at 272, 10 becomes 272 while 300 stays.
  windowed.trusted = d;
  windowed.untrusted = std::max(d, policy.untrusted);
  return windowed;
}

// Ties the widening to the Nu7 activation. On a network with no such height the optional stays
// empty, and `boundary_at_or_below` uses the narrow grid throughout.
WindowSchedule window_schedule_of(const dravo_protocol::WalletNetwork& network) {
  return WindowSchedule{network.activation_height(dravo_protocol::NetworkUpgrade::Nu7), kWindowInterval};
}

// Empty when the network sets no Nu6_3 height, which makes `denominated_candidate` refuse and
// leaves each send on the default proposal.
std::optional<std::uint32_t> denominated_activation(const dravo_protocol::WalletNetwork& network) {
  return network.activation_height(dravo_protocol::NetworkUpgrade::Nu6_3);
}

// An omitted fee and an explicit JSON null both pass. Any other value is refused, including 0, so
// a caller never believes that a chosen fee was applied.
RpcStatus refuse_fee(const std::optional<JsonValue>& fee) {
  if (fee && !fee->is_null())
    return platform::err(legacy_rpc_error(LegacyCode::BadParameter,
                            "Kirrow always calculates fees internally; the fee field must be null."));
  return {};
}

// Builds the proposal and accepts it only if it fits the privacy policy and the action limit.
// Recipients are checked first so that an impossible request fails before balances are read. It
// proposes from one set of heights and one set of held inputs, trying an aligned anchor when the
// payment qualifies and the ordinary anchor otherwise.
platform::Result<be::Proposal, ErrorObject> propose_privacy_checked(database::DbConnection& conn, const AccountUuid& account,
                                                                    const drp321::TransactionRequest& request,
                                                                    PrivacyPolicy policy,
                                                                    const be::ConfirmationsPolicy& confirmations,
                                                                    const PaymentSource& source,
                                                                    std::uint16_t action_limit,
                                                                    const config::NoteManagementSection& notes) {
  const auto& network = conn.network();
  BRELM_TRY_VOID(check_recipients(request, policy, network));
  // Each recipient as an address of the wallet's network: transparent text of a test network reads as Test
  // also where the wallet runs on regtest, and the proposal compares networks exactly.
  drp321::TransactionRequest converted = request;
  // Done on the copy and only after `check_recipients`, which has to see the network each address
  // arrived with. Overwriting it earlier would hide a mismatch from that check.
  for (auto& [index, payment] : converted) payment.recipient.network = network.network_type();

  // An error and an empty answer are different cases: the first is a failed read, the second a
  // wallet that has no heights to propose from until blocks are scanned.
  auto heights = database::target_and_anchor_heights(conn, confirmations.trusted);
  if (!heights.ok()) return platform::err(propose_failed(heights.error().text()));
  if (!heights.value()) return platform::err(propose_failed("Must scan blocks first"));
  const auto [target, anchor] = *heights.value();

  is::FundingSource funding;
  // Carries the source's transparent mode over case by case. Anything other than Any or Listed
  // becomes None, so transparent funds are used only when the source asked for them.
  funding.transparent = source.transparent == PaymentSource::Transparent::Any      ? is::TransparentMode::Any
                        : source.transparent == PaymentSource::Transparent::Listed ? is::TransparentMode::Listed
                                                                                    : is::TransparentMode::None;
  funding.listed = source.addresses;
  funding.coinbase_selector = source.coinbase;
  funding.allowed_pools = source.pools;
  // Change is split towards the configured count of notes of at least the configured value.
  const be::fees::ChangeStrategy change = change_strategy(notes);
  const auto rule = be::fees::AnchorBucketRule::for_network(network);
  // Inputs the wallet's unfinished sends are spending are never chosen again.
  const database::HeldInputs held = conn.holds().held();

  // A single denominated payment is proposed against an anchor on the epoch grid when the wallet has a
  // Tesmara checkpoint there and the result is a canonical crossing; otherwise the default proposal.
  std::optional<be::Proposal> denominated;
  const auto activation = denominated_activation(network);
  if (denominated_candidate(converted, source, activation, target)) {
    if (auto aligned = window_confirmations_policy(confirmations, window_schedule_of(network), target, *activation)) {
      // Recovers the grid height from the rewritten policy, whose trusted depth is the distance
      // from target to anchor: 2000 - 272 gives 1728 again.
      const std::uint32_t aligned_anchor = target - aligned->trusted;
      // The lambda can return only a store error or an optional proposal, so the text of a store
      // failure met inside the selection is carried out through this variable and tested after the
      // read ends.
      std::optional<std::string> store_failure;
      auto attempt = database::with_wallet_read(
          conn, [&](dravo_client_sqlite::WalletDb& w) -> dravo_client_sqlite::StoreResult<std::optional<be::Proposal>> {
            // The selection needs a Tesmara checkpoint at exactly this height. A missing one is no
            // error: the empty optional sends the payment to the default path.
            auto has = dravo_client_sqlite::wallet::checkpoint_exists(
                w.conn(), dravo_client_sqlite::ShieldedPool::Tesmara, aligned_anchor);
            if (!has) return platform::err(std::move(has).error());
            if (!*has) return std::optional<be::Proposal>{};
            dravo_client_sqlite::wallet::ProposalReader store(w.conn(), network);
            // Wraps the plain reader with the held inputs, so the selection works on the wallet's
            // funds without those reserved by other sends. The default path below needs the same
            // wrapping.
            database::HeldInputsRead reader(store, held);
            auto p = is::select_and_propose({}, network, reader,
                                            {.target_height = target,
                                             .anchor_height = aligned_anchor,
                                             .rule = rule,
                                             .policy = *aligned,
                                             .account = account,
                                             .payments = converted,
                                             .strategy = change,
                                             .funding = funding,
                                             .proposed_version = std::nullopt});
            // A selection that cannot pay at the aligned anchor leaves it to the default path; a store
            // failure fails the proposal.
            if (!p.ok()) {
              if (p.error().kind == is::SelectionFailure::Kind::Store) store_failure = p.error().message();
              return std::optional<be::Proposal>{};
            }
            return std::optional<be::Proposal>(std::move(p).value());
          });
      // Both store failures end the call here. Falling through to the default proposal would hide
      // a failing database behind a second attempt.
      if (!attempt.ok()) return platform::err(propose_failed(attempt.error().text()));
      if (store_failure) return platform::err(propose_failed(*store_failure));
      // An aligned proposal is kept only if it has a single step and that step is a canonical
      // crossing at the fixed fee of 3000. Otherwise it is dropped and the payment is proposed
      // afresh with the caller's own confirmations.
      if (auto& p = attempt.value(); p && p->steps().size() == 1 &&
                                     be::fees::is_canonical_crossing(p->steps().front(), rule,
                                                                     dravo_protocol::dribs_const_from_u64(kCrossingFee)))
        denominated = std::move(*p);
    }
  }
  // The default attempt runs only when no aligned proposal was kept. It differs from the first in
  // two inputs, the anchor height and the confirmations policy; other changes to the arguments
  // belong in both calls.
  auto proposal = denominated ? platform::Result<be::Proposal, is::SelectionFailure>(std::move(*denominated))
                              : database::with_wallet_read(conn, [&](dravo_client_sqlite::WalletDb& w) {
                                  dravo_client_sqlite::wallet::ProposalReader store(w.conn(), network);
                                  database::HeldInputsRead reader(store, held);
                                  return is::select_and_propose({}, network, reader,
                                                                {.target_height = target,
                                                                 .anchor_height = anchor,
                                                                 .rule = rule,
                                                                 .policy = confirmations,
                                                                 .account = account,
                                                                 .payments = converted,
                                                                 .strategy = change,
                                                                 .funding = funding,
                                                                 .proposed_version = std::nullopt});
                                });
  if (!proposal.ok()) {
    std::string text = proposal.error().message();
    // A balance asked with fewer confirmations counts funds this send may not spend yet: say how many it
    // counts, or the "have" figure contradicts the balance the user just read.
    if (proposal.error().kind == is::SelectionFailure::Kind::InsufficientFunds)
      text += "; a send spends only funds with at least " + std::to_string(confirmations.untrusted) +
              " confirmations, or " + std::to_string(confirmations.trusted) +
              " for the wallet's own change (builder.untrusted_confirmations, builder.trusted_confirmations)";
    return platform::err(propose_failed(text));
  }
  // Applied to whichever proposal was chosen. The recipient check could not know which inputs
  // would be selected or how many actions they need, so the policy and the limit are tested again
  // on the real result.
  BRELM_TRY_VOID(find_privacy_violation(proposal.value(), policy));
  BRELM_TRY_VOID(find_excess_actions(proposal.value(), action_limit));
  return std::move(proposal).value();
}

// Decrypts the seed, derives the account's spending key from it and then the viewing key from the
// spending key. The seed lives only inside this call; the caller receives the two derived keys.
platform::Result<SpendingKeys, ErrorObject> unlock_spending_keys(keystore::KeyStore& keystore,
                                                                 database::DbConnection& conn,
                                                                 const std::array<std::uint8_t, 32>& seed_fingerprint,
                                                                 std::uint32_t account_index) {
  const auto& network = conn.network();
  auto seed = keystore.decrypt_mnemonic_seed(conn, seed_fingerprint);
  if (!seed.ok()) {
    const auto& e = seed.error();
    // An error with an empty message falls back to the text of its source, if it has one, then to
    // the general display text. This text also selects the code below by exact comparison, so
    // changing how it is built can turn a locked-wallet answer into a database failure.
    const std::string text = e.message().empty() && e.source() ? e.source()->text : application::wallet_error_display(e);
    // The failure's own text names a locked store, whatever the store's state is by now.
    const LegacyCode code = text == i18n::localize("err-wallet-locked") ? LegacyCode::LockedWallet : LegacyCode::DatabaseFailure;
    return platform::err(legacy_rpc_error(code, text));
  }
  // Declared right after the error branch so that the seed bytes are wiped on both later ways out,
  // the failed derivation and the normal return.
  const platform::WipeOnExit wipe(seed.value());
  auto usk = dravo_keys::usk_from_seed(network, std::span<const std::uint8_t>(seed.value().data(), seed.value().size()),
                                       account_index);
  if (!usk.ok()) return platform::err(legacy_rpc_error(LegacyCode::AddressOrKeyRejected, usk.error().message()));
  // Must come before the return statement, which moves the spending key away.
  auto ufvk = dravo_keys::usk_to_ufvk(usk.value());
  return SpendingKeys{std::move(usk).value(), std::move(ufvk)};
}

platform::Result<OperationId, ErrorObject> queue_send(const SendRpcState& state, OperationContext context,
                                                      SendOperationInput input, SendMethod method) {
  // The input holds the spending key and the hold on the chosen inputs. Behind a shared pointer,
  // copies of the queued closure refer to one input, and it stays alive after this function
  // returns for as long as a closure needs it.
  auto owned = std::make_shared<SendOperationInput>(std::move(input));
  SendEnvironment env{state.base->db, state.broadcast, state.base->sync};
  return state.queue->add(std::move(context), [owned, env = std::move(env), method]() {
    return execute_send_operation(*owned, method, env);
  });
}

// Answers with an operation id, not a transaction id: checks, proposal and key derivation happen
// in this call, while the send itself runs later from the queue. Cheap refusals come first and the
// seed is decrypted last, so a request that cannot be sent never reaches the key store.
OperationResult z_sendmany(const SendRpcState& state, SendManyArgs args) {
  BRELM_TRY_VOID(require_wallet_synced(state.base->sync));
  // A full queue refuses before any database or key work; the admission checks again at the end.
  BRELM_TRY_VOID(state.queue->check_capacity());
  auto pooled = state.base->wallet_connection();
  if (!pooled.ok()) return platform::err(pooled.error());
  database::DbConnection& conn = *pooled.value();
  const auto& network = conn.network();

  BRELM_TRY_VOID(refuse_fee(args.fee));
  auto request = parse_payment_amounts(args.amounts);
  if (!request.ok()) return platform::err(request.error());

  PaymentAccount account;
  PaymentSource source;
  database::ops::SpendingSource spending;
  // This literal is not an address, so it is handled before decoding. It spends from the legacy
  // pool account and excludes coinbase outputs. The derivation is filled only if the account has
  // one; its absence is reported later, when keys are needed.
  if (args.fromaddress == "ANY_TADDR") {
    auto legacy = database::ops::find_legacy_pool_account(conn, state.legacy_pool_seed);
    if (!legacy.ok()) return platform::err(from_db(legacy.error()));
    account.uuid = legacy.value().uuid;
    if (const auto* d = legacy.value().derivation()) account.derivation.emplace(d->seed_fingerprint.bytes, d->account_index);
    spending = database::ops::spending_source_any_taddr();
    source.coinbase = is::CoinbaseSelector::NonCoinbaseOnly;
  } else {
    auto from = dravo_keys::decode_address_for_network(network, args.fromaddress);
    if (!from)
      return platform::err(legacy_rpc_error(LegacyCode::AddressOrKeyRejected, i18n::localize("err-invalid-from-address")));
    auto found = resolve_payment_source(conn, *from);
    if (!found.ok()) return platform::err(found.error());
    account = found.value();
    spending = database::ops::spending_source_for_address(*from);
  }
  source.pools = spending.pools;
  // Translates the source's transparent variant into the mode the proposal uses. If neither
  // alternative matches, `source.transparent` keeps its initial value.
  if (const auto* listed = std::get_if<std::vector<dravo_transparent::TransparentAddress>>(&spending.transparent)) {
    source.transparent = PaymentSource::Transparent::Listed;
    source.addresses = *listed;
  } else if (std::holds_alternative<database::ops::SpendingSource::AnyTransparent>(spending.transparent)) {
    source.transparent = PaymentSource::Transparent::Any;
  }

  auto policy = parse_privacy_policy(args.privacy_policy);
  if (!policy.ok()) return platform::err(policy.error());

  const std::uint16_t limit = state.builder.limits.tesmara_actions_or_default();
  // Refuses on the number of payments alone, before any input is selected. With a limit of 50, 51
  // payments fail and the message suggests N >= 51. Passing does not settle the matter, since
  // `find_excess_actions` applies the same limit to the finished proposal.
  if (args.amounts.size() > limit) {
    const std::string count = std::to_string(args.amounts.size());
    return platform::err(legacy_rpc_error(LegacyCode::General, i18n::localize("err-excess-recipients", {{"count", count},
                                                                                         {"limit", std::to_string(limit)},
                                                                                         {"config", "-tesmaraactionlimit=N"},
                                                                                         {"bound", "N >= " + count}})));
  }

  auto confirmations = confirmations_policy_from_config(args.minconf, state.builder);
  if (!confirmations.ok()) return platform::err(confirmations.error());

  // The proposal's inputs are held from here until the operation ends; proving runs with no database
  // lock held, and another send meanwhile chooses other inputs or reports insufficient funds.
  auto held = database::propose_and_hold(
      conn.holds(),
      [&] {
        // Proposing runs as a callback of `propose_and_hold`, so that choosing the inputs and
        // reserving them are handled together. The second callback supplies the error for inputs
        // that another send already holds.
        return propose_privacy_checked(conn, account.uuid, request.value(), policy.value(), confirmations.value(),
                                       source, limit, state.note_management);
      },
      [] { return propose_failed(database::kInputsHeldByAnotherSend); });
  if (!held.ok()) {
    // The wallet may have started recovering from a reorganisation since the check above.
    if (auto recovering = reorg_recovery_error(state.base->sync)) return platform::err(std::move(*recovering));
    return platform::err(held.error());
  }
  auto& [proposal, hold] = held.value();
  // An account can be good enough to propose for and still have no seed derivation, for example
  // one without a known seed. Such an account stops here, before the key store is asked.
  auto derivation = from_address_source_or_error(account.derivation);
  if (!derivation.ok()) return platform::err(derivation.error());

  auto keys = unlock_spending_keys(*state.keystore, conn, derivation.value().first, derivation.value().second);
  if (!keys.ok()) return platform::err(keys.error());

  // Built while `args` is still intact and stored with the operation. The fee and the privacy
  // policy are not among the recorded parameters.
  OperationContext context{"z_sendmany", json_object({{"amounts", json_array(args.amounts)},
                                                      {"fromaddress", json_string(args.fromaddress)},
                                                      {"minconf", minconf_json(args.minconf)}})};
  // The connection goes back to the pool now: the queued work takes its own when it runs.
  { auto release = std::move(pooled); }
  // `conn` and `network` refer to the connection just released, so nothing from here on may use
  // them. The proposal, both keys and the hold move into the operation, which owns them from now
  // on.
  auto id = queue_send(state, std::move(context),
                       SendOperationInput{std::move(proposal), std::move(keys.value().usk),
                                          std::move(keys.value().ufvk), account.uuid, std::move(hold)},
                       SendMethod::SendMany);
  // The queue can still refuse although the capacity check at the start passed, because other
  // operations may have been added in between.
  if (!id.ok()) return platform::err(id.error());
  return json_string(id.value().text());
}

std::shared_ptr<const SendRpcState> send_rpc_state(std::shared_ptr<const BaseRpcState> base,
                                                   std::shared_ptr<OperationQueue> queue,
                                                   std::shared_ptr<keystore::KeyStore> keystore,
                                                   const config::KirrowConfig& config,
                                                   std::shared_ptr<const kirrow_chain::ValidatorRpcClient> client) {
  // Filled through a mutable pointer and returned as a pointer to const, so the methods sharing
  // this state cannot change it through that pointer.
  auto s = std::make_shared<SendRpcState>();
  s->base = std::move(base);
  s->queue = std::move(queue);
  s->keystore = std::move(keystore);
  s->builder = config.builder;
  s->note_management = config.note_management;
  s->legacy_pool_seed = config.features.legacy_pool_seed_fingerprint;
  s->broadcast.broadcast = config.broadcast();
  s->broadcast.send = payments::node_broadcaster(std::move(client), config.consensus.brelm_pow);
  return s;
}

platform::Status<MethodRegistrationError> register_send_methods(MethodSet& wallet_rpc,
                                                                std::shared_ptr<const SendRpcState> state) {
  // The numbers given to `take` are positions and must match the parameter order of the method's
  // declaration. Omitted required values become an empty string or list for the method's own
  // checks to judge, while the optional ones stay empty. The closure's copy of `state` keeps it
  // alive while the method is registered.
  if (auto s = wallet_rpc.add(*find_declaration("z_sendmany"), [state](BoundParams& p) {
        SendManyArgs args;
        args.fromaddress = p.take<std::string>(0).value_or(std::string());
        args.amounts = p.take<std::vector<JsonValue>>(1).value_or(std::vector<JsonValue>{});
        args.minconf = p.take<std::uint32_t>(2);
        args.fee = p.take<JsonValue>(3);
        args.privacy_policy = p.take<std::string>(4);
        return z_sendmany(*state, std::move(args));
      });
      !s.ok())
    return s;
  // Reached only if the first registration succeeded; this one's status is the final answer.
  // Positions differ from z_sendmany: the fee is at 2 here and at 3 there.
  return wallet_rpc.add(*find_declaration("z_shieldcoinbase"), [state](BoundParams& p) {
    ShieldCoinbaseArgs args;
    args.fromaddress = p.take<std::string>(0).value_or(std::string());
    args.toaddress = p.take<std::string>(1).value_or(std::string());
    args.fee = p.take<JsonValue>(2);
    args.limit = p.take<std::uint32_t>(3);
    args.memo = p.take<std::string>(4);
    args.privacy_policy = p.take<std::string>(5);
    return z_shieldcoinbase(*state, std::move(args));
  });
}

}  // namespace kirrow_core::json_rpc::send
