/*
 * Builds the fixed zAVI starting context from the built-in BTC policy, once per process, and
 * answers from it whether a height is active. Policy errors panic on the first call, since nothing
 * can be derived from a bad policy.
 */
#include "norla_state/zavi/genesis_context.hpp"

#include "brelm_zavi/zavi_state.hpp"
#include "platform/panic.hpp"

namespace norla_state::zavi {
namespace {

ZaviGenesisContext build() {
  namespace bz = brelm_zavi;
  // The policy record is compiled into the program, so it is always present.
  auto compiled = bz::compile_btc_policy(bz::builtin_btc_policy());
  if (!compiled.ok()) platform::panic("legacy BTC policy must be valid");
  auto view = bz::mainnet_spv_state(*compiled);
  if (!view.ok()) platform::panic("compiled SPV policy must have a valid reserve and checkpoint");
  if (view->electrum.spv_activation_height == 0) platform::panic("SPV policy pins must define an epoch");
  ZaviGenesisContext c;
  if (view->reserve) {
    const auto& r = *view->reserve;
    c.reserve = MultisigDepositPolicy{r.policy_id, r.activation_height, r.first_bitcoin_height, r.previous_bitcoin_hash,
                                      r.descriptor_commitment};
  }
  const bz::HeaderPoint tip = bz::best_bitcoin_header(view->headers);
  // Both calls ask about height 1, the activation height set below. On an error the id and status
  // keep their defaults.
  if (auto id = bz::spv_v2_context_at(*view, 1); id.ok()) {
    c.deposit_right_id = *id;
    c.deposit_right_status = bz::spv_v2_active_at(*view, 1) ? 1 : 0;
  }
  c.activation_height = 1;
  c.spv_activation_height = view->electrum.spv_activation_height;
  c.electrum_registration_digest = view->electrum.registration_digest;
  c.bitcoin_tip_height = tip.height;
  c.bitcoin_tip_hash = tip.hash;
  return c;
}

}  // namespace

ZaviGenesisContext zavi_genesis_context() {
  static const ZaviGenesisContext context = build();  // a thread-safe call-once
  return context;
}

// With activation at 1, height 0 is inactive and every later height is active.
bool zavi_active_at(std::uint32_t height) { return height >= zavi_genesis_context().activation_height; }

}  // namespace norla_state::zavi
