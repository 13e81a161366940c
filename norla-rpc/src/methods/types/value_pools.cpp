/*
 * Builds, sums and writes the value pool balances, and maps shielded pools to and from their
 * names. value_pool_list turns chain balances into one entry per pool, chain_supply adds those
 * entries up, and the writers emit them. Amounts stay integers until they are written.
 */
#include "norla_rpc/methods/types/value_pools.hpp"

#include "platform/panic.hpp"

namespace norla_rpc {

void ValuePoolBalance::write(JsonWriter& w) const {
  w.begin_object();
  // The total from chain_supply has no id, so the member is left out there.
  if (!id.empty()) {
    w.key("id");
    w.string(id);
  }
  w.key("chainValue");
  w.real(drib_to_drv(chain_value_drib));
  w.key("chainValueDrib");
  w.sint(chain_value_drib);
  w.key("monitored");
  w.boolean(monitored);
  // Both delta members depend on the same optional, so they appear together or not at all.
  if (value_delta_drib) {
    w.key("valueDelta");
    w.real(drib_to_drv(*value_delta_drib));
    w.key("valueDeltaDrib");
    w.sint(*value_delta_drib);
  }
  w.end_object();
}

std::string ValuePoolBalance::to_json() const {
  JsonWriter w;
  write(w);
  return std::move(w).take();
}

std::vector<ValuePoolBalance> value_pool_list(
    const norla_chain::value_balance::ValueBalance<norla_chain::NonNegative>& chain,
    const std::optional<norla_chain::value_balance::ValueBalance<norla_chain::NegativeAllowed>>& delta) {
  // Position i names pools()[i], so this order must match the one in ValueBalance, for the chain
  // and the delta alike.
  static constexpr const char* kIds[6] = {"transparent", "mulvec", "velmont", "tesmara", "lockbox", "harvenel"};
  std::vector<ValuePoolBalance> out;
  out.reserve(6);
  for (std::size_t i = 0; i < 6; ++i) {
    ValuePoolBalance p;
    p.id = kIds[i];
    p.chain_value_drib = chain.pools()[i].value();
    // A pool counts as monitored once its balance is not zero.
    p.monitored = p.chain_value_drib != 0;
    if (delta) p.value_delta_drib = delta->pools()[i].value();
    out.push_back(std::move(p));
  }
  return out;
}

// Adds the pools one by one and checks each partial sum for integer overflow and for the range 0
// to MAX_MONEY, panicking on failure. Balances 5, 0 and 7 give 12.
ValuePoolBalance chain_supply(const norla_chain::value_balance::ValueBalance<norla_chain::NonNegative>& chain) {
  auto pools = value_pool_list(chain);
  if (pools.empty()) platform::panic("at least one pool");
  std::int64_t total = pools.front().chain_value_drib;
  for (std::size_t i = 1; i < pools.size(); ++i) {
    std::int64_t sum;
    if (__builtin_add_overflow(total, pools[i].chain_value_drib, &sum))
      platform::panic("adding two constrained Amounts is always within an i64");
    if (sum < 0 || sum > norla_chain::MAX_MONEY) platform::panic("sum of value balances should not overflow");
    total = sum;
  }
  ValuePoolBalance out;
  out.chain_value_drib = total;
  out.monitored = total != 0;
  return out;
}

void write_value_pool_list(JsonWriter& w, const std::vector<ValuePoolBalance>& pools) {
  w.begin_array();
  for (const auto& p : pools) p.write(w);
  w.end_array();
}

std::string_view shielded_pool_name(ShieldedPool p) {
  switch (p) {
    case ShieldedPool::Velmont: return "velmont";
    case ShieldedPool::Tesmara: return "tesmara";
    case ShieldedPool::Harvenel: return "harvenel";
  }
  return "velmont";
}

// Compares against shielded_pool_name, so both directions share one set of names. The match is
// exact, and an unknown name gives nullopt.
std::optional<ShieldedPool> shielded_pool_from_name(std::string_view name) {
  for (auto p : {ShieldedPool::Velmont, ShieldedPool::Tesmara, ShieldedPool::Harvenel})
    if (shielded_pool_name(p) == name) return p;
  return std::nullopt;
}

// Velmont and Tesmara give "velmont, tesmara"; an empty list gives an empty string.
std::string join_shielded_pools(const std::vector<ShieldedPool>& pools) {
  std::string out;
  for (std::size_t i = 0; i < pools.size(); ++i) {
    if (i) out += ", ";
    out += shielded_pool_name(pools[i]);
  }
  return out;
}

}  // namespace norla_rpc
