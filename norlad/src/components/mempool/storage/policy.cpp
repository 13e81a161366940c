/*
 * Decides whether a verified transaction is standard enough to be kept. storage_standard_checks
 * looks at the input scripts, then at the spent outputs and the sigop count, and ends in
 * output_standard_policy, which judges the new outputs. The first failed check is returned and
 * nullopt means a pass. Limits and the script classifier come from PolicyContext and constants,
 * and no state is kept between calls.
 */
#include "norlad/components/mempool/policy.hpp"

#include <limits>

#include "platform/log.hpp"

namespace norlad::components::mempool {

namespace tx = norla_chain::transaction;
namespace tp = norla_chain::transparent;
using NS = NonStandardTransactionError;

namespace {
constexpr std::string_view kMempoolPolicyTarget = "norlad::components::mempool::storage";

bool has_pool(const tx::Transaction& t, ShieldedPool p) {
  switch (p) {
    case ShieldedPool::Velmont: return t.data().velmont_bundle.has_value();
    case ShieldedPool::Tesmara: return t.data().tesmara_bundle.has_value();
    case ShieldedPool::Harvenel: return t.data().harvenel_bundle.has_value();
  }
  return false;
}
}  // namespace

// Pools are tried in the order given and the first one the transaction uses goes into the error;
// an empty list rejects nothing.
std::optional<NS> check_rejected_pools(const tx::Transaction& t, std::span<const ShieldedPool> pools) {
  for (auto p : pools)
    if (has_pool(t, p)) return NS::rejected_pool(p);
  return std::nullopt;
}

std::optional<NS> output_standard_policy(const tx::Transaction& t, const PolicyContext& ctx, std::uint32_t n) {
  if (ctx.zavi_rules_enabled) {
    const auto kind = ctx.zavi.transaction_kind(t);
    // With a policy configured, a Gated transaction is settled here either way, so its transparent
    // outputs skip the checks below.
    if (ctx.zavi.policy_configured() && kind == ZaviRules::TransactionKind::Gated) {
      if (ctx.zavi.active_at(n)) return std::nullopt;
      return NS::of(NS::Kind::BrelmBtcInactive);
    }
    if (ctx.zavi.secondary_active_at(n) && n != 0 && kind == ZaviRules::TransactionKind::Other) return std::nullopt;
  }
  const auto& bundle = t.data().transparent_bundle;
  if (!bundle) return std::nullopt;
  std::size_t null_data = 0;
  for (const auto& out : bundle->vout) {
    const auto tmpl = ctx.scripts.classify_lock_script(out.script_pubkey);
    if (!tmpl) return NS::of(NS::Kind::ScriptPubKeyNonStandard);
    switch (tmpl->kind) {
      case LockTemplate::Kind::NullData:
        if (out.script_pubkey.size() > ctx.max_datacarrier_bytes) return NS::of(NS::Kind::DataCarrierTooLarge);
        ++null_data;
        break;
      case LockTemplate::Kind::MultiSig:
        // Bare multisig is refused whatever its size, and the key count just picks the error: 3
        // keys give BareMultiSig, 4 give ScriptPubKeyNonStandard.
        return NS::of(tmpl->key_count < 4 ? NS::Kind::BareMultiSig : NS::Kind::ScriptPubKeyNonStandard);
      case LockTemplate::Kind::PubKeyHash:
      case LockTemplate::Kind::ScriptHash:
      case LockTemplate::Kind::PubKey:
        if (tp::output_is_dust(tp::output_from_library_txout(out))) return NS::of(NS::Kind::IsDust);
        break;
    }
  }
  // One data output passes, two fail. This runs after the loop, so a fault in a single output is
  // reported first.
  if (null_data >= 2) return NS::of(NS::Kind::MultiOpReturn);
  return std::nullopt;
}

std::optional<NS> storage_standard_checks(const VerifiedMempoolTx& v, const PolicyContext& ctx, std::uint32_t n) {
  const tx::Transaction& t = v.transaction();
  std::size_t input_count = 0;
  if (const auto& bundle = t.data().transparent_bundle) {
    input_count = bundle->vin.size();
    for (const auto& in : bundle->vin) {
      // A null prevout spends no output, so the script limits are skipped, yet the input still
      // counts in input_count.
      if (in.prevout.is_null()) continue;
      if (in.script_sig.size() > kMaxStandardScriptSigSize) return NS::of(NS::Kind::ScriptSigTooLarge);
      if (!ctx.scripts.is_push_only(in.script_sig)) return NS::of(NS::Kind::ScriptSigNotPushOnly);
    }
  }
  static const std::vector<tp::Output> kNone;
  // Missing prevouts and an empty list take the same path: the input policy is skipped and just
  // the legacy sigop count is limited.
  const auto& spent = v.accepted.prevouts ? *v.accepted.prevouts : kNone;
  const std::uint32_t legacy = v.accepted.script_sigop_count;
  if (!spent.empty()) {
    if (spent.size() != input_count) {
      platform::log::event(platform::log::Level::Warn, kMempoolPolicyTarget,
                           "spent_outputs length mismatch, rejecting as non-standard",
                           {{"inputs", input_count}, {"spent_outputs", spent.size()}});
      return NS::of(NS::Kind::NonStandardInputs);
    }
    if (!ctx.scripts.inputs_pass_policy(t, spent)) return NS::of(NS::Kind::NonStandardInputs);
    // Added in 64 bits and then clamped: 4294967295 + 1 becomes 4294967295, where a 32-bit sum
    // would wrap to 0 and pass the limit.
    const std::uint64_t sum = static_cast<std::uint64_t>(legacy) + v.accepted.spent_sigop_count;
    const std::uint32_t total =
        sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                        : static_cast<std::uint32_t>(sum);
    if (total > kMaxStandardSigops) return NS::of(NS::Kind::TooManySigops);
  } else if (legacy > kMaxStandardSigops) {
    return NS::of(NS::Kind::TooManySigops);
  }
  return output_standard_policy(t, ctx, n);
}

}  // namespace norlad::components::mempool
