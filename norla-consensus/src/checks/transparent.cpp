/*
 * Judges the transparent inputs of a transaction: whether their scripts are standard enough for
 * the mempool, and whether they may spend coinbase outputs at a given height.
 * check_mempool_script_sigs applies size and push-only limits and then calls inputs_pass_policy,
 * which compares the pushes of each unlocking script with what the spent output's template needs.
 * The maturity checks look up each spent output and pass it to the state service's rule. Spent
 * outputs are matched to inputs by index in the first part and by outpoint in the second.
 */
#include "norla_consensus/checks/transparent.hpp"

#include "dravo_script/opcode.hpp"
#include "dravo_script/script.hpp"
#include "norla_state/service/check/utxo.hpp"
#include "platform/panic.hpp"

namespace norla_consensus::checks {

namespace tx = norla_chain::transaction;
namespace tp = norla_chain::transparent;
using Kind = TransactionError::Kind;
using Tmpl = LockScriptTemplate::Kind;

namespace {

// Counts the pushes an unlocking script needs for a template. MultiSig takes one more than its
// signatures because the script's multisig opcode consumes an extra element, so a 2-of-3 script
// expects 3.
std::size_t expected_args(const LockScriptTemplate& t) {
  switch (t.kind) {
    case Tmpl::PubKeyHash: return 2;
    case Tmpl::ScriptHash: return 1;
    case Tmpl::PubKey: return 1;
    case Tmpl::MultiSig: return static_cast<std::size_t>(t.required) + 1;
    case Tmpl::NullData: return 0;
  }
  return 0;
}

std::size_t input_count(const tx::Transaction& t) {
  const auto& d = t.data();
  return d.transparent_bundle ? d.transparent_bundle->vin.size() : 0;
}

}  // namespace

// An empty result covers both a script that does not parse and one that matches no template;
// callers cannot tell these apart.
std::optional<LockScriptTemplate> classify_lock_script(std::span<const std::uint8_t> script) {
  auto ops = dravo_script::parse_script(script);
  if (!ops.ok()) return std::nullopt;
  return dravo_script::solve(ops.value());
}

// Runs the size and push-only tests over the inputs first, so their errors can name the input
// index; the template policy afterwards reports a single NonStandardInputs.
platform::Status<TransactionError> check_mempool_script_sigs(const tx::Transaction& t,
                                                             std::span<const tp::Output> spent_outputs) {
  const std::size_t inputs = input_count(t);
  // Inputs with a null prevout count here too, so they need a placeholder in spent_outputs to keep
  // the indexes aligned.
  if (inputs != spent_outputs.size()) {
    return platform::err(TransactionError::with_text(
        Kind::Other, "spent_outputs must align with transaction inputs for non-coinbase txs: inputs=" +
                         std::to_string(inputs) + ", spent_outputs=" + std::to_string(spent_outputs.size())));
  }
  for (std::size_t i = 0; i < inputs; ++i) {
    const auto& in = t.data().transparent_bundle->vin[i];
    if (in.prevout.is_null()) continue;  // a coinbase input has no unlocking script to judge
    if (in.script_sig.size() > kMaxStandardScriptSigSize)
      return platform::err(TransactionError::non_standard_script_sig_size(i, in.script_sig.size()));
    if (!dravo_script::is_push_only(in.script_sig))
      return platform::err(TransactionError::non_standard_script_sig_not_push_only(i));
  }
  if (!inputs_pass_policy(t, spent_outputs)) return platform::err(TransactionError::of(Kind::NonStandardInputs));
  return {};
}

bool inputs_pass_policy(const tx::Transaction& t, std::span<const tp::Output> spent_outputs) {
  const std::size_t inputs = input_count(t);
  if (inputs != spent_outputs.size()) return false;
  for (std::size_t i = 0; i < inputs; ++i) {
    const auto& in = t.data().transparent_bundle->vin[i];
    if (in.prevout.is_null()) continue;
    // The spent output must match a known template. NullData is refused as well, since such an
    // output cannot be spent.
    const auto tmpl = classify_lock_script(spent_outputs[i].lock_script.bytes);
    if (!tmpl || tmpl->kind == Tmpl::NullData) return false;
    std::size_t expected = expected_args(*tmpl);
    // An unlocking script that does not parse is non-standard (the mempool path refused it already).
    auto ops = dravo_script::parse_script(in.script_sig);
    if (!ops.ok()) return false;
    std::size_t pushed = 0;
    // Points into the parsed list in ops, so it is valid only within this pass of the loop.
    const dravo_script::Opcode* last_push = nullptr;
    for (const auto& op : ops.value()) {
      if (op.is_push()) {
        ++pushed;
        last_push = &op;
      }
    }
    // For a script hash the last push is the redeem script itself, and its own template adds to
    // the count. A 2-of-3 multisig behind a script hash expects 1 + 3 = 4 pushes: the extra
    // element, two signatures and the redeem script.
    if (tmpl->kind == Tmpl::ScriptHash) {
      if (last_push == nullptr) return false;
      const auto redeem = dravo_script::push_value_bytes(*last_push);
      const auto inner = classify_lock_script(redeem);
      if (inner) {
        if (inner->kind == Tmpl::NullData) return false;
        expected += expected_args(*inner);
      } else {
        if (dravo_script::sig_op_count(redeem, true) > kMaxP2shSigops) return false;
        continue;  // a bounded non-standard redeem script passes without the count comparison
      }
    }
    // The match must be exact: a PubKeyHash input passes with two pushes and fails with one or
    // three.
    if (pushed != expected) return false;
  }
  return true;
}

// Forbids coinbase spends only when the transaction has transparent outputs and the network does
// not allow them. The parameters are consulted only on a configured network, so any other network
// counts as not allowing them.
CoinbaseSpendPolicy coinbase_spend_policy(const norla_chain::parameters::Network& network, const tx::Transaction& t,
                                          norla_chain::block::Height spend_height) {
  const auto& d = t.data();
  const bool transparent_outputs = d.transparent_bundle && !d.transparent_bundle->vout.empty();
  const bool allowed = network.is_configured() && network.parameters()->should_allow_unshielded_coinbase_spends();
  if (!transparent_outputs || allowed) return {CoinbaseSpendPolicy::Kind::MaturityChecked, spend_height};
  return {CoinbaseSpendPolicy::Kind::Disallowed, spend_height};
}

// Needs the spent outputs loaded beforehand: an outpoint in neither map is a caller's mistake and
// panics instead of returning an error. The first input that the state rule refuses ends the loop.
platform::Status<TransactionError> check_coinbase_spend_maturity(const norla_chain::parameters::Network& network,
                                                                 const tx::Transaction& t,
                                                                 norla_chain::block::Height spend_height,
                                                                 const tp::BlockOutputMap& block_new_outputs,
                                                                 const UtxoMap& spent_utxos) {
  const auto policy = coinbase_spend_policy(network, t, spend_height);
  const auto& d = t.data();
  if (!d.transparent_bundle) return {};
  for (const auto& in : d.transparent_bundle->vin) {
    if (in.prevout.is_null()) continue;
    const tp::OutPoint outpoint{tx::Hash{in.prevout.hash}, in.prevout.index};
    const tp::Utxo* utxo = nullptr;
    // Outputs created in the same block are searched first, so a transaction can spend one that is
    // not yet among the spent UTXOs.
    if (auto it = block_new_outputs.find(outpoint); it != block_new_outputs.end()) {
      utxo = &it->second.utxo;
    } else if (auto jt = spent_utxos.find(outpoint); jt != spent_utxos.end()) {
      utxo = &jt->second;
    } else {
      platform::panic("load_spent_utxos_fut.await should return an error if a utxo is missing");
    }
    auto r = norla_state::service::check::transparent_coinbase_spend_check(
        outpoint, policy.kind == CoinbaseSpendPolicy::Kind::MaturityChecked, spend_height, *utxo);
    if (!r.ok()) return platform::err(TransactionError::validate_context(BoxError::from(std::move(r).error())));
  }
  return {};
}

platform::Status<TransactionError> check_mempool_coinbase_spend_maturity(const tx::Transaction& t,
                                                                         const norla_chain::parameters::Network& network,
                                                                         norla_chain::block::Height height,
                                                                         const UtxoMap& spent_utxos) {
  // A mempool transaction belongs to no block, so the map is empty and spent_utxos has to hold
  // each output it spends.
  const tp::BlockOutputMap none;
  return check_coinbase_spend_maturity(network, t, height, none, spent_utxos);
}

}  // namespace norla_consensus::checks
