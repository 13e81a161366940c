// "private-balance" and the check of the wallet's two trees against the pool state.
#include "platform/hex.hpp"
#include "zavi_engine/deposit_receiver.hpp"
#include "zavi_engine/fee_provider.hpp"
#include "zavi_engine/private_payment.hpp"

namespace zavi_engine::private_pool {

using platform::err;
using platform::json::JsonValue;
using platform::json::json_object;
using platform::json::json_string;
using platform::json::json_uint;

Bytes32 wallet_commitment_root(const BtcWalletState& state) { return state.private_pool.note_tree.root_bytes(); }
Bytes32 wallet_deposit_right_root(const BtcWalletState& state) { return state.private_pool.deposit_tree.root_bytes(); }

// The pool state and the wallet's own scan must describe the same two trees before anything is
// added up: a wallet whose trees differ gets a mismatch error, never a balance. The result counts
// notes and deposit rights together.
PrivateResult<std::uint64_t> private_wallet_balance(const BtcWalletState& state, const PoolState& pool) {
  const WalletScanState& w = state.private_pool;
  if (pool.note_count != w.note_tree.size() || pool.note_root != wallet_commitment_root(state))
    return err(PrivatePaymentError(private_payment_error::CommitmentTreeMismatch{}));
  if (pool.right_count != w.deposit_tree.size() || pool.right_root != wallet_deposit_right_root(state))
    return err(PrivatePaymentError(private_payment_error::DepositRightTreeMismatch{}));
  std::uint64_t sum = 0;
  // Every entry of both lists is added, with no filter here. The builtin reports a sum past 64
  // bits, so UINT64_MAX and a further 1 end as BalanceOverflow, not as 0.
  for (const PrivateNote& n : w.notes)
    if (__builtin_add_overflow(sum, n.value, &sum))
      return err(PrivatePaymentError(private_payment_error::BalanceOverflow{}));
  for (const DepositRightRecord& r : w.deposit_rights)
    if (__builtin_add_overflow(sum, r.amount, &sum))
      return err(PrivatePaymentError(private_payment_error::BalanceOverflow{}));
  return sum;
}

PrivateResult<BalanceGate> check_private_balance_request(const Request& r) {
  if (!r.height) return err(PrivatePaymentError(private_payment_error::MissingHeight{}));
  if (!r.tip) return err(PrivatePaymentError(private_payment_error::MissingTip{}));
  // Parsed without the nonzero rule, so that a tip of all zeros gets its own error, ZeroField,
  // apart from a malformed one.
  auto tip = parse_hex32(*r.tip);
  if (!tip) return err(PrivatePaymentError(private_payment_error::Tip{tip.error()}));
  if (tip.value() == Bytes32{}) return err(PrivatePaymentError(private_payment_error::ZeroField{}));
  auto pool_id = check_private_pool_policy(r, *r.height);
  if (!pool_id) return err(PrivatePaymentError(private_payment_error::PoolPolicy{std::move(pool_id).error()}));
  // Shared by the wallet test and the last test below, so a wrong wallet, a different policy id
  // and an unwanted field all give one error; absent or malformed fields have errors of their own.
  const PrivatePaymentError invalid = private_payment_error::BalanceRequest{};
  if (r.wallet != "brelm") return err(invalid);
  if (!r.policy_id) return err(PrivatePaymentError(private_payment_error::MissingPolicy{}));
  auto policy = parse_hex32(*r.policy_id);
  if (!policy) return err(PrivatePaymentError(private_payment_error::Policy{policy.error()}));
  // Fields a balance does not use must be absent: a request that carries a mode, units or to is
  // refused, not answered with the extras ignored.
  if (policy.value() != production_policy_id() || r.mode || r.units || r.to || r.expiry_height || r.expected_review ||
      r.relay_payload)
    return err(invalid);
  return BalanceGate{*r.height, tip.value(), pool_id.value()};
}

PrivateResult<JsonValue> private_balance_answer(const Request& r, const BtcWalletState& state, std::span<const std::uint8_t> seed) {
  // Checked again although balance_over has done so: this function can also be called directly
  // with a state, and the gate's height, tip and pool id are needed here.
  auto gate = check_private_balance_request(r);
  if (!gate) return err(std::move(gate).error());
  const auto balance = owner_balances(state);
  unsigned __int128 public_units = balance[0] + balance[1];
  // The first test catches a sum that wrapped, the second one too large for the reply's 64-bit
  // field. Balances of UINT64_MAX and 1 are refused either way: wrapped to 0 in 64-bit arithmetic,
  // or 2^64 in 128-bit.
  if (public_units < balance[0] || public_units > UINT64_MAX)
    return err(PrivatePaymentError(private_payment_error::PublicOverflow{}));
  // The last known pool state answers when the pool is not active at the snapshot.
  const PoolState pool = pool_state_at(state, gate->height).value_or(last_known_pool_state(state));
  deposit_receiver::DepositSnapshot snapshot;
  // The snapshot borrows from state through raw pointers, so it must not outlive it. Without spv
  // data epoch is null and frozen is false.
  snapshot.epoch = state.spv ? &*state.spv : nullptr;
  snapshot.height = gate->height;
  snapshot.frozen = state.spv && state.spv->frozen;
  snapshot.root = state.deposit_key_secret.get();
  JsonValue funding = deposit_receiver::deposit_page(snapshot, std::nullopt);
  auto address = fee_provider::token_receiver_from_key(seed);
  if (!address) return err(PrivatePaymentError(private_payment_error::PrivateAddress{std::move(address).error()}));
  auto units = private_wallet_balance(state, pool);
  // Success also proves that the wallet's trees match the pool's, which lets the reply mix
  // commitment_count from the wallet's tree with tree_root and deposit_right_count from the pool
  // state.
  if (!units) return err(std::move(units).error());
  return json_object({
      {"commitment_count", json_uint(state.private_pool.note_tree.size())},
      {"deposit_right_count", json_uint(pool.right_count)},
      {"deposit_right_root", json_string(platform::hex_encode(pool.right_root))},
      {"funding", std::move(funding)},
      {"height", json_uint(gate->height)},
      {"policy_id", json_string(platform::hex_encode(production_policy_id()))},
      {"pool_policy_id", json_string(platform::hex_encode(gate->pool_policy_id))},
      {"private_address", json_string(std::move(address).value())},
      {"private_pool_units", json_uint(pool.units)},
      {"private_units", json_uint(units.value())},
      {"public_units", json_uint(static_cast<std::uint64_t>(public_units))},
      {"tip", json_string(platform::hex_encode(gate->tip))},
      {"tree_root", json_string(platform::hex_encode(pool.note_root))},
  });
}

namespace {

// The opener of each place the seed and the blocks come from.
platform::Result<BtcWalletState, ScanError> open_from(std::span<const std::uint8_t> seed, InputReader& in,
                                                     const brelm_zavi::BtcPolicy& policy, const BalanceGate& gate) {
  // The two overloads let balance_over be written once; the source's type picks between them at
  // compile time. Their arguments must stay alike for both sources to give the same answer.
  return open_wallet_state(seed, in, policy, gate.height, gate.tip, true);
}
platform::Result<BtcWalletState, ScanError> open_from(std::span<const std::uint8_t> seed, ByteCursor& in,
                                                     const brelm_zavi::BtcPolicy& policy, const BalanceGate& gate) {
  return open_wallet_state_from_bytes(seed, in, policy, gate.height, gate.tip, true);
}

// The seed is read even when a state is given: it is the wallet's shielded address.
template <class Source>
PrivateResult<JsonValue> balance_over(const Request& r, const brelm_zavi::BtcPolicy& policy, Source& in,
                                      const BtcWalletState* given) {
  auto gate = check_private_balance_request(r);
  if (!gate) return err(std::move(gate).error());
  std::array<std::uint8_t, 64> bytes{};
  auto read = in.read_exact(bytes);
  const platform::SecretBytes<64> seed = platform::SecretBytes<64>::take(bytes);
  if (!read) return err(PrivatePaymentError(private_payment_error::Input{read.error()}));
  // With a given state the input is read no further than the seed; without one the scan goes on
  // from the byte after it.
  if (given) return private_balance_answer(r, *given, seed.span());
  auto state = open_from(seed.span(), in, policy, gate.value());
  if (!state) return err(PrivatePaymentError(private_payment_error::WalletState{std::move(state).error()}));
  return private_balance_answer(r, state.value(), seed.span());
}

}  // namespace

PrivateResult<JsonValue> run_private_balance(const Request& r, InputReader& in) {
  return balance_over(r, brelm_zavi::builtin_btc_policy(), in, nullptr);
}

// A null state makes this overload scan the data that follows the seed, as the other overload
// always does.
PrivateResult<JsonValue> run_private_balance(const Request& r, const brelm_zavi::BtcPolicy& policy, ByteCursor& data,
                                             const BtcWalletState* state) {
  return balance_over(r, policy, data, state);
}

}  // namespace zavi_engine::private_pool
