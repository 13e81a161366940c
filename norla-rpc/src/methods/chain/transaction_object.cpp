/*
 * Builds the object behind a verbose transaction answer and can later add what its inputs spent.
 * The position decides how height and confirmations are shown, while the network is held by
 * pointer and must outlive the object. Spent output details are filled per input, and the fee only
 * when every spent outpoint is known.
 */
#include "norla_rpc/methods/chain/transaction_object.hpp"

#include "dravo_script/assembly.hpp"

namespace norla_rpc::chain {

namespace tx = norla_chain::transaction;
using norla_chain::transparent::OutPoint;

ScriptAsm default_script_assembly() {
  return [](std::span<const std::uint8_t> script, bool decode_sighash) {
    return dravo_script::script_to_assembly(script, decode_sighash);
  };
}

TransactionObject build_transaction_object(std::shared_ptr<const tx::Transaction> transaction,
                                           const TransactionPosition& position,
                                           const norla_chain::parameters::Network& network, const tx::Hash& txid,
                                           ScriptAsm assembly) {
  TransactionObject o;
  o.tx = std::move(transaction);
  o.txid = txid;
  o.network = &network;
  o.assembly = assembly ? std::move(assembly) : default_script_assembly();
  o.in_active_chain = position.in_active_chain;
  if (position.in_active_chain.value_or(false)) {
    o.height = position.height;
    o.confirmations = position.confirmations;
  } else if (position.block_hash) {
    // A block outside the best chain is marked by height -1 and 0 confirmations; with no block at
    // all, both stay unset.
    o.height = -1;
    o.confirmations = 0;
  }
  o.block_time = position.block_time;
  if (position.block_hash) o.block_hash = position.block_hash->bytes;
  return o;
}

namespace {

// A null prevout, as in a coinbase input, refers to no earlier output.
std::optional<OutPoint> spent_outpoint(const tx::TxIn& in) {
  if (in.prevout.is_null()) return std::nullopt;
  return OutPoint{tx::Hash{in.prevout.hash}, in.prevout.index};
}

}  // namespace

// A transaction that spends no outpoint passes even with an empty map.
bool all_outpoints_known(const tx::Transaction& t, const SpentOutputMap& spent) {
  const auto& bundle = t.data().transparent_bundle;
  bool spends = false;
  if (bundle)
    for (const auto& in : bundle->vin)
      if (auto op = spent_outpoint(in)) {
        spends = true;
        if (!spent.contains(*op)) return false;
      }
  return !spends || !spent.empty();
}

void add_spent_output_details(TransactionObject& object, const tx::Transaction& t, const SpentOutputMap& spent) {
  const auto& bundle = t.data().transparent_bundle;
  if (t.is_coinbase()) return;
  // A transaction without transparent inputs spends no outpoint; its fee still follows from its pools.
  const std::size_t inputs = bundle ? bundle->vin.size() : 0;
  // One slot per input, so indexes match vin; an input whose output is unknown keeps an empty
  // slot.
  object.spent_outputs.resize(inputs);
  for (std::size_t i = 0; i < inputs; ++i) {
    const auto op = spent_outpoint(bundle->vin[i]);
    if (!op) continue;
    const auto it = spent.find(*op);
    if (it == spent.end()) continue;
    PrevOutput p;
    p.generated = it->second.from_coinbase;
    p.height = it->second.height;
    p.value_drib = it->second.output.value.value();
    p.lock_script = it->second.output.lock_script.bytes;
    object.spent_outputs[i].prevout = std::move(p);
  }
  // With two inputs and one known output, that prevout is still shown but the fee stays unset.
  if (!all_outpoints_known(t, spent)) return;
  auto balance = norla_chain::value_balance::transaction_value_balance(t, spent);
  if (!balance.ok()) return;
  auto fee = balance->remaining_value();
  if (fee.ok()) object.fee_drib = fee->value();
}

}  // namespace norla_rpc::chain
