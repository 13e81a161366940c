// The private-pool payment: the quote with its review id, and after a confirmed review the built,
// verified payload handed to the carrier.
#include "brelm_token_primitives/token_keys.hpp"
#include "platform/hex.hpp"
#include "zavi_engine/brelm_payment.hpp"
#include "zavi_engine/envelope.hpp"
#include "zavi_engine/fee_provider.hpp"
#include "zavi_engine/private_payment.hpp"

namespace zavi_engine::private_pool {

using platform::err;
using platform::json::JsonValue;
using platform::json::json_array;
using platform::json::json_object;
using platform::json::json_string;
using platform::json::json_uint;

namespace {

// There is no default case, so compilers that warn about unhandled enumerators can point out a new
// mode. Transfer shares the final return with values outside the enum.
const char* mode_name(RequestMode m) {
  switch (m) {
    case RequestMode::Shield: return "shield";
    case RequestMode::Private: return "private";
    case RequestMode::Unshield: return "unshield";
    case RequestMode::Transfer: break;
  }
  return "transfer";
}

}  // namespace

// Runs in two passes with nothing remembered between them. Without expected_review it returns a
// quote; with it, the whole plan is selected and priced again and must hash to the same id before
// anything is built. A changed tip, height, selection or fee therefore calls for a new review.
PrivateResult<JsonValue> run_private_payment(const Request& r, const BtcWalletState& state,
                                             std::span<const std::uint8_t> seed, RequestMode mode, std::uint32_t height,
                                             const Bytes32& tip, const std::optional<Bytes32>& expected_review,
                                             const BuildServices& services) {
  // 1-3.
  auto pool_id = check_private_pool_policy(r, height);
  if (!pool_id) return err(PrivatePaymentError(private_payment_error::PoolPolicy{std::move(pool_id).error()}));
  // height + 1 is used below for the expiry test and for verification; at the largest value it
  // would wrap to 0.
  if (height == 0xFFFFFFFFu) return err(PrivatePaymentError(private_payment_error::HeightOverflow{}));
  auto keys = derive_owner_keys(seed);
  if (!keys) return err(PrivatePaymentError(private_payment_error::OwnerKeys{std::move(keys).error()}));
  // 4-7.
  if (!r.units) return err(PrivatePaymentError(private_payment_error::MissingAmount{}));
  if (*r.units < 1 || *r.units > kMaxSats) return err(PrivatePaymentError(private_payment_error::Amount{}));
  if (!r.to) return err(PrivatePaymentError(private_payment_error::MissingDestination{}));
  if (!r.expiry_height) return err(PrivatePaymentError(private_payment_error::MissingExpiry{}));
  // The payment can enter at height + 1 at the earliest, so at height 100 an expiry of 101 is the
  // lowest accepted. This agrees with the later test in verify_private_plan.
  if (*r.expiry_height < height + 1 || *r.expiry_height > kMaxExpiry)
    return err(PrivatePaymentError(private_payment_error::RequestFields{}));
  // What the selection has to cover: the recipient's units plus the provider's share, if there is
  // one. Units of 1000 and a provider share of 50 give 1050.
  std::uint64_t target = *r.units;
  if (r.provider) {
    const std::uint64_t sats = r.provider->sats;
    // The addition runs only once sats is in range, and the sum is held to the same ceiling as its
    // parts.
    if (sats < 1 || sats > kMaxSats || __builtin_add_overflow(target, sats, &target) || target > kMaxSats)
      return err(PrivatePaymentError(private_payment_error::Amount{}));
  }

  // 8.
  PrivatePlan plan;
  plan.expiry_height = *r.expiry_height;
  plan.to = *r.to;
  plan.units = *r.units;
  const WalletScanState& w = state.private_pool;
  switch (mode) {
    // Public inputs pay for a private output, so note_count and right_count stay out of this case.
    case RequestMode::Shield: {
      auto to = brelm_payment::parse_shielded_receiver(*r.to);
      if (!to) return err(PrivatePaymentError(private_payment_error::ShieldedReceiver{std::move(to).error()}));
      plan.private_outputs.push_back({to.value(), *r.units});
      auto selection = select_btc_inputs(state, keys.value(), target);
      if (!selection) return err(PrivatePaymentError(private_payment_error::Selection{std::move(selection).error()}));
      for (const BtcUtxo& u : selection->inputs) {
        // Ids and records are appended in pairs and must stay parallel: signing walks the records,
        // while verification walks the ids.
        plan.input_ids.push_back(u.txid);
        plan.input_records.push_back(public_input_record(u, state.owners[static_cast<std::size_t>(u.owner)]));
      }
      // Change goes back to one of the wallet's own public owners; an exact selection adds no
      // output.
      if (selection->change)
        plan.public_outputs.push_back(
            {selection->change_amount, state.owners[static_cast<std::size_t>(selection->change_owner)]});
      break;
    }
    case RequestMode::Private:
    // Both modes spend from the pool and differ in where the units go: to a public output for an
    // unshield, to a private one otherwise.
    case RequestMode::Unshield: {
      const bool unshield = mode == RequestMode::Unshield;
      if (unshield) {
        auto to = parse_tm_address(*r.to);
        if (!to) return err(PrivatePaymentError(private_payment_error::TmAddress{to.error()}));
        plan.public_outputs.push_back({*r.units, to.value()});
      } else {
        auto to = brelm_payment::parse_shielded_receiver(*r.to);
        if (!to) return err(PrivatePaymentError(private_payment_error::ShieldedReceiver{std::move(to).error()}));
        plan.private_outputs.push_back({to.value(), *r.units});
      }
      auto selection = select_private_notes(w, target, unshield);
      if (!selection) return err(std::move(selection).error());
      // Selection returns counts, not indexes: the plan spends the first entries of w.notes and
      // w.deposit_rights. The build and the review digest both rely on this prefix rule.
      plan.note_count = selection->notes;
      plan.right_count = selection->rights;
      // Change stays in the pool even for an unshield, paid to the receiver derived from the
      // wallet's own seed.
      if (selection->change != 0) {
        auto own = brelm_token_primitives::token_receiver_from_secret(seed);
        if (!own) return err(PrivatePaymentError(private_payment_error::ChangeReceiver{own.error()}));
        plan.private_outputs.push_back({own.value(), selection->change});
      }
      break;
    }
    case RequestMode::Transfer:
      return err(PrivatePaymentError(private_payment_error::UnknownMode{}));
  }
  // This number becomes the payload's kind and is compared with PlanMode in the build, so the
  // values of the two enums must stay aligned.
  plan.mode = static_cast<std::uint8_t>(mode);
  // 9.
  if (r.provider) {
    // The provider's output comes after the recipient's and any change. It must be added before
    // the size is computed, because the number of private outputs enters into it, and its position
    // is part of the review digest.
    auto provider = brelm_payment::parse_shielded_receiver(r.provider->address);
    if (!provider)
      return err(PrivatePaymentError(private_payment_error::ShieldedReceiver{std::move(provider).error()}));
    plan.private_outputs.push_back({provider.value(), r.provider->sats});
  }
  // 10.
  auto bundle = private_bundle_size(std::max<std::size_t>(plan.note_count, 1), plan.private_outputs.size());
  if (!bundle) return err(std::move(bundle).error());
  std::uint64_t bundle_size = bundle.value();
  // Each right adds one proof, and the section overhead is added once: two rights add 2 *
  // kRightProofSize + kRightSectionOverhead. A plan without rights adds neither.
  if (plan.right_count != 0) bundle_size += kRightProofSize * plan.right_count + kRightSectionOverhead;
  auto size = full_payload_size(plan.input_ids.size(), plan.public_outputs.size(), bundle_size);
  if (!size) return err(PrivatePaymentError(private_payment_error::Payload{brelm_zavi::PoolWireError::Length}));
  // A prediction made before any proof exists; build_private_payload refuses a payload of a
  // different size.
  plan.payload_size = size.value();
  // 12.
  auto fee = fee_provider::provider_fee_quote(r, state, plan.payload_size);
  if (!fee) return err(PrivatePaymentError(private_payment_error::Fee{std::move(fee).error()}));
  // The fee is paid from the first k entries of state.fee_notes; the same k goes to the carrier at
  // the end.
  const std::size_t k = fee->notes;
  // Set before the digest is taken, so the confirmed review id covers the fee.
  plan.native_fee = fee->fee;
  const std::span<const std::vector<std::uint8_t>> fee_notes(state.fee_notes.data(), k);
  // 13-14.
  const Bytes32 review = private_review_digest(plan, pool_id.value(), height, tip,
                                               std::span<const PrivateNote>(w.notes.data(), plan.note_count),
                                               std::span<const DepositRightRecord>(w.deposit_rights.data(), plan.right_count),
                                               fee_notes);
  JsonValue quote = json_object({
      {"brelm_fee_inputs", json_array([&] {
         std::vector<JsonValue> ids;
         for (const auto& s : fee_input_texts(fee_notes)) ids.push_back(json_string(s));
         return ids;
       }())},
      {"expiry_height", json_uint(plan.expiry_height)},
      {"fee_units", json_uint(plan.native_fee)},
      {"height", json_uint(height)},
      {"mode", json_string(mode_name(mode))},
      {"policy_id", json_string(platform::hex_encode(production_policy_id()))},
      {"pool_policy_id", json_string(platform::hex_encode(pool_id.value()))},
      {"review_id", json_string(platform::hex_encode(review))},
      {"tip", json_string(platform::hex_encode(tip))},
      {"to", json_string(plan.to)},
      {"units", json_uint(plan.units)},
  });
  // The first pass ends here, with nothing proven or signed.
  if (!expected_review) return quote;

  // 15.
  if (*expected_review != review) return err(PrivatePaymentError(private_payment_error::ReviewChanged{}));
  const std::optional<PoolState> snapshot = pool_state_at(state, height);
  // Only an error matters here; it stops the payment before the costly proving.
  auto balance = private_wallet_balance(state, snapshot.value_or(last_known_pool_state(state)));
  if (!balance) return err(std::move(balance).error());
  BRELM_TRY_VOID(build_private_payload(plan, pool_id.value(), seed, state, keys.value(), services));
  // pool_state_at gives nothing only below the activation height, which the policy check has
  // already refused. The test guards the dereference below.
  if (!snapshot) return err(PrivatePaymentError(private_payment_error::Inactive{}));
  // The built plan goes through the same check as a received payload, for the block after the
  // current height, and must pass before it is wrapped.
  BRELM_TRY_VOID(verify_private_plan(state, *snapshot, height + 1, plan.native_fee, plan.expiry_height, plan,
                                     pool_id.value(), services));
  auto script = wrap_private_payload_script(plan_payload(plan));
  if (!script) return err(PrivatePaymentError(private_payment_error::Payload{script.error()}));
  // The quote is moved into the answer and must not be read after this call.
  auto carried = fee_provider::attach_carrier_result(std::move(quote), state, seed, k, plan.native_fee,
                                                     plan.expiry_height, script.value());
  if (!carried) return err(PrivatePaymentError(private_payment_error::Carrier{std::move(carried).error()}));
  return std::move(carried).value();
}

}  // namespace zavi_engine::private_pool
