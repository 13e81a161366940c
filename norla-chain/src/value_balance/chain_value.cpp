/*
 * Works out how transactions and blocks move value between pools, checks what a coinbase pays out,
 * and merges address balances. Each transaction gets a balance per pool, where a positive figure
 * is value taken out of that pool for the transaction to use. block_chain_value_change sums these,
 * flips the sign to get the change seen by the pools, then fills in the deferred and nsm entries.
 * It also collects the fees that the nsm change depends on. Arithmetic on amounts is checked, and
 * an overflow becomes an error, or a panic for address balances.
 */
#include "norla_chain/value_balance/chain_value.hpp"

#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/parameters/subsidy_value.hpp"

namespace norla_chain::value_balance {

namespace {
using NA = Amount<NegativeAllowed>;
using NN = Amount<NonNegative>;

ValueBalanceError pool_error(ValueBalanceError::Kind k, AmountError e) { return ValueBalanceError{k, e}; }
}  // namespace

// Adds vpub_new - vpub_old over the joinsplits, so one with vpub_old 5 and vpub_new 2 contributes
// -3. A transaction without the bundle yields zero. The running sum is range-checked at each step,
// so an excess partway fails even if later terms would bring it back.
platform::Result<NA, ValueBalanceError> mulvec_value_balance(const transaction::Transaction& tx) {
  NA sum = NA::zero();
  if (!tx.data().mulvec_bundle) return sum;
  for (const auto& js : tx.data().mulvec_bundle->joinsplits) {
    // Subtracting in 128 bits keeps the difference exact until from_i128 checks its range.
    const __int128 diff = static_cast<__int128>(js.vpub_new) - static_cast<__int128>(js.vpub_old);
    auto d = NA::from_i128(diff);
    if (!d.ok()) return platform::err(pool_error(ValueBalanceError::Kind::Mulvec, d.error()));
    auto s = sum.checked_add(*d);
    if (!s.ok()) return platform::err(pool_error(ValueBalanceError::Kind::Mulvec, s.error()));
    sum = *s;
  }
  return sum;
}

// The transparent part is inputs minus outputs: spending 100 and creating 90 gives +10. Input
// values come from utxos, as an input names only the outpoint it spends.
platform::Result<ValueBalance<NegativeAllowed>, ValueBalanceError> transaction_value_balance(
    const transaction::Transaction& tx, const UtxoMap& utxos) {
  std::vector<NN> ins, outs;
  for (const auto& in : tx.inputs()) ins.push_back(transparent::input_value_from_utxos(in, utxos));
  if (const auto& t = tx.data().transparent_bundle)
    for (const auto& o : t->vout) outs.push_back(transparent::output_from_library_txout(o).value);
  auto in_sum = amount::amount_sum<NonNegative>(ins);
  if (!in_sum.ok()) return platform::err(pool_error(ValueBalanceError::Kind::Transparent, in_sum.error()));
  auto out_sum = amount::amount_sum<NonNegative>(outs);
  if (!out_sum.ok()) return platform::err(pool_error(ValueBalanceError::Kind::Transparent, out_sum.error()));
  // Widened first because the result may be negative, for instance when transparent outputs are
  // funded from another pool.
  auto transparent = in_sum->widen().checked_sub(out_sum->widen());
  if (!transparent.ok()) return platform::err(pool_error(ValueBalanceError::Kind::Transparent, transparent.error()));
  auto mulvec = mulvec_value_balance(tx);
  if (!mulvec.ok()) return platform::err(mulvec.error());
  ValueBalance<NegativeAllowed> v;
  v.set_transparent(*transparent);
  v.set_mulvec(*mulvec);
  v.set_velmont(tx.velmont_value_balance().velmont());
  v.set_tesmara(tx.tesmara_value_balance().tesmara());
  v.set_harvenel(tx.harvenel_value_balance().harvenel());
  return v;
}

platform::Result<BlockValueChange, ValueBalanceError> block_chain_value_change(const block::Block& block,
                                                                               const UtxoMap& utxos, NN deferred,
                                                                               const parameters::Network& network,
                                                                               const ValueBalance<NonNegative>& parent) {
  const auto height = block.coinbase_height();
  const bool fee_accounting = height && subsidy::nu7_active(height->value, network);
  ValueBalance<NegativeAllowed> sum;
  NN fees = NN::zero();
  for (const auto& tx : block.transactions) {
    auto v = transaction_value_balance(*tx, utxos);
    if (!v.ok()) return platform::err(v.error());
    // The coinbase collects fees and pays none, so it is left out of the fee total, but its
    // balance still enters the sum below.
    if (fee_accounting && !tx->is_coinbase()) {
      auto remaining = v->remaining_value();
      if (!remaining.ok()) return platform::err(pool_error(ValueBalanceError::Kind::Total, remaining.error()));
      auto f = fees.checked_add(*remaining);
      if (!f.ok()) return platform::err(pool_error(ValueBalanceError::Kind::Total, f.error()));
      fees = *f;
    }
    auto s = sum.checked_add(*v);
    if (!s.ok()) return platform::err(s.error());
    sum = *s;
  }
  BlockValueChange out;
  // A transaction balance of +10 means the pool lost 10, hence the negation. The deferred amount
  // is already a gain of its pool, so it must be set after this step or its sign would flip too.
  out.change = sum.neg();
  out.change.set_deferred(deferred.widen());
  if (height) {
    // Outputs of the block at height 0 do not count towards the transparent pool.
    if (height->value == 0) out.change.set_transparent(NA::zero());
    // fees stays zero unless fee accounting is on, so earlier blocks pass a zero total here.
    auto nsm = subsidy::block_nsm_change(height->value, network, parent, fees);
    if (!nsm.ok()) return platform::err(pool_error(ValueBalanceError::Kind::Nsm, nsm.error()));
    out.change.set_nsm(*nsm);
  }
  out.fee_accounting = fee_accounting;
  out.total_fees = fee_accounting ? fees : NN::zero();
  return out;
}

// Compares what the coinbase pays out with what it may claim. The output side is its transparent
// outputs, less the three pool balances, plus the deferred amount. The claim is the subsidy plus
// the fees left after the contribution: subsidy 100, fees 10 and contribution 4 allow 106.
platform::Status<parameters::CoinbaseRuleError> check_miner_fees(const transaction::Transaction& coinbase,
                                                            std::uint32_t height, NN fees, NN subsidy, NN deferred,
                                                            const parameters::Network& network) {
  using parameters::CoinbaseRuleError;
  using parameters::SubsidyError;
  const auto overflow = [] {
    return platform::err(CoinbaseRuleError::of_subsidy(SubsidyError::of(SubsidyError::Kind::Overflow)));
  };
  NN t = NN::zero();
  if (const auto& b = coinbase.data().transparent_bundle) {
    for (const auto& o : b->vout) {
      auto s = t.checked_add(transparent::output_from_library_txout(o).value);
      if (!s.ok()) return overflow();
      t = *s;
    }
  }
  // Value paid into a pool shows as a negative balance, so subtracting it raises the total: a
  // balance of -20 adds 20.
  auto o = t.widen().checked_sub(coinbase.velmont_value_balance().velmont());
  if (!o.ok()) return overflow();
  o = o->checked_sub(coinbase.tesmara_value_balance().tesmara());
  if (!o.ok()) return overflow();
  o = o->checked_sub(coinbase.harvenel_value_balance().harvenel());
  if (!o.ok()) return overflow();
  o = o->checked_add(deferred.widen());
  if (!o.ok()) return overflow();

  const NN c = subsidy::fee_contribution(height, network, fees);
  auto miner_fees = fees.checked_sub(c);
  if (!miner_fees.ok()) return overflow();
  auto i = subsidy.checked_add(*miner_fees);
  if (!i.ok()) return overflow();

  const bool nu6 = parameters::current_network_upgrade(network, height) >= parameters::NetworkUpgrade::Nu6;
  const std::int64_t out_total = o->value(), in_total = i->value();
  // From Nu6 on the totals must be equal; before that a miner may claim less. With 106 allowed, a
  // total of 105 passes only before Nu6.
  if (nu6 ? out_total != in_total : out_total > in_total)
    return platform::err(CoinbaseRuleError::of_subsidy(SubsidyError::of(SubsidyError::Kind::InvalidMinerFees)));
  return {};
}

// Folds the operands into the existing entry, or into the first operand if there is none. With
// neither, the result is nullopt rather than a zero balance.
std::optional<AddressBalance> accumulate_address_balance(const std::optional<AddressBalance>& existing,
                                                         std::span<const AddressBalance> operands) {
  if (!existing && operands.empty()) return std::nullopt;
  AddressBalance acc = existing ? *existing : operands.front();
  // Starts at 1 when the first operand seeded acc, which would otherwise be counted twice.
  for (std::size_t i = existing ? 0 : 1; i < operands.size(); ++i) {
    const AddressBalance& op = operands[i];
    auto b = acc.balance.checked_add(op.balance);
    if (!b.ok()) platform::panic("address balance/received should not overflow");
    acc.balance = *b;
    // The received total stops at UINT64_MAX instead of wrapping, unlike the balance, where an
    // overflow panics.
    acc.received = op.received > UINT64_MAX - acc.received ? UINT64_MAX : acc.received + op.received;
    // Keeps the smallest location, whatever order the operands arrive in.
    if (op.location < acc.location) acc.location = op.location;
  }
  return acc;
}

}  // namespace norla_chain::value_balance
