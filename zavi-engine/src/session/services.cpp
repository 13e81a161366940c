// The services the sessions call that live with other parts of the engine.
#include "zavi_engine/session_services.hpp"

#include "zavi_engine/activity.hpp"
#include "zavi_engine/brelm_payment.hpp"
#include "zavi_engine/deposit_receiver.hpp"
#include "zavi_engine/fee_provider.hpp"
#include "zavi_engine/private_payment.hpp"

namespace zavi_engine {

using platform::err;
using platform::json::JsonValue;

namespace {

// What the deposit pages read of a session's state; the root key lives for the one call.
template <class Page>
deposit_receiver::DepositResult<JsonValue> with_deposit_snapshot(const BtcWalletState& state,
                                                                 std::span<const std::uint8_t, 64> seed, Page page) {
  // The snapshot below stores the address of this local key, so it is valid only while this frame
  // lives: the page must run to its end here, and its result must not keep the pointer.
  const brelm_zavi::DepositRootKey root =
      deposit_receiver::wallet_deposit_root_key(seed, brelm_zavi::builtin_btc_policy());
  // An empty `spv` becomes a null pointer, and the test before `->frozen` keeps the empty value
  // from being dereferenced, so such a wallet reads as not frozen. The spv pointer borrows from
  // `state`, which must stay unchanged while the page reads it.
  const deposit_receiver::DepositSnapshot snapshot{state.spv ? &*state.spv : nullptr, state.scan_height,
                                                   state.spv && state.spv->frozen, &root, nullptr};
  return page(snapshot);
}

}  // namespace

platform::Result<JsonValue, ActivityError> session_activity_page(const JsonValue& request, const BtcWalletState& state) {
  return activity_page(request, state.brelm_activity, state.btc_activity);
}

// The seed goes no further than with_deposit_snapshot, which turns it into the root key; the
// discovery itself sees only the request and the snapshot.
deposit_receiver::DepositResult<JsonValue> session_private_deposit_discovery(const JsonValue& request,
                                                                             const BtcWalletState& state,
                                                                             std::span<const std::uint8_t, 64> seed) {
  return with_deposit_snapshot(state, seed, [&](const deposit_receiver::DepositSnapshot& s) {
    return deposit_receiver::private_deposit_discovery(request, s);
  });
}

deposit_receiver::DepositResult<JsonValue> session_private_deposit_page(const JsonValue& request,
                                                                        const BtcWalletState& state,
                                                                        std::span<const std::uint8_t, 64> seed) {
  return with_deposit_snapshot(state, seed, [&](const deposit_receiver::DepositSnapshot& s) {
    return deposit_receiver::private_deposit_page(request, s);
  });
}

platform::Result<JsonValue, FeeProviderError> session_provide_fee(const Request& request,
                                                                  std::span<const std::uint8_t, 64> seed,
                                                                  const BtcWalletState& state,
                                                                  const brelm_zavi::BtcPolicy&) {
  return fee_provider::provide_fee(request, seed, state);
}

// Reads its bytes through a cursor over `request_data`. btc_session_operation passes the wallet
// seed as that argument, so on that path the cursor spans 64 bytes.
private_pool::PrivateResult<JsonValue> session_private_balance(const Request& request,
                                                               const brelm_zavi::BtcPolicy& policy,
                                                               std::span<const std::uint8_t> request_data,
                                                               const BtcWalletState* state) {
  ByteCursor data{request_data};
  return private_pool::run_private_balance(request, policy, data, state);
}

// Needs `request.mode` to be set, since it is dereferenced here without a test. `working` is taken
// by mutable reference, so the caller passes a copy that it can throw away, as preview_or_build_on
// does.
private_pool::PrivateResult<JsonValue> session_private_preview_or_build(const Request& request, const Gate& gate,
                                                                        BtcWalletState& working,
                                                                        std::span<const std::uint8_t, 64> seed,
                                                                        const brelm_zavi::BtcPolicy&) {
  return private_pool::run_private_payment(request, working, seed, *request.mode, gate.height, gate.tip,
                                           gate.expected_review);
}

brelm_payment::PaymentResult<JsonValue> session_brelm_payment(const JsonValue& request,
                                                              std::span<const std::uint8_t, 64> seed,
                                                              const BtcWalletState& state) {
  return brelm_payment::run_brelm_payment(request, seed, state);
}

// Needs no seed, unlike the deposit pages above, because it borrows the key already held in the
// state. That lets wallet_status build its funding part from the session state alone. The page is
// asked for with no request.
JsonValue session_funding_summary(const BtcWalletState& state) {
  // The wallet state's deposit-key secret is the deposit root key the pages derive from the seed.
  const deposit_receiver::DepositSnapshot snapshot{state.spv ? &*state.spv : nullptr, state.scan_height,
                                                   state.spv && state.spv->frozen, state.deposit_key_secret.get(),
                                                   nullptr};
  return deposit_receiver::deposit_page(snapshot, std::nullopt);
}

// Takes the pool as it stood at the scan height when that state can be had, and otherwise falls
// back to the last known one, so a missing pool state at that height is not by itself a refusal.
private_pool::PrivateResult<std::uint64_t> session_private_btc_balance(const BtcWalletState& state) {
  const auto pool = private_pool::pool_state_at(state, state.scan_height);
  return private_pool::private_wallet_balance(state, pool ? *pool : private_pool::last_known_pool_state(state));
}

}  // namespace zavi_engine
