#pragma once
// The value-pool records of getblockchaininfo and getblock: one entry per pool, the summed chain
// supply, and the names of the three note pools.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norla_chain/value_balance/value_balance.hpp"
#include "norla_rpc/json.hpp"

namespace norla_rpc {

// Drib amounts as DRV numbers: dribs divided by 100000000 in double precision.
inline double drib_to_drv(std::int64_t dribs) { return static_cast<double>(dribs) / 100000000.0; }

struct ValuePoolBalance {
  std::string id;                          // "id"; left out when empty
  std::int64_t chain_value_drib = 0;       // "chainValue" / "chainValueDrib"
  bool monitored = false;                  // "monitored"
  std::optional<std::int64_t> value_delta_drib;  // "valueDelta" / "valueDeltaDrib"; left out when absent

  void write(JsonWriter& w) const;
  std::string to_json() const;
  friend bool operator==(const ValuePoolBalance&, const ValuePoolBalance&) = default;
};

// The six entries in the order transparent, mulvec, velmont, tesmara, lockbox, harvenel; with deltas all
// six carry them, without deltas none does.
std::vector<ValuePoolBalance> value_pool_list(
    const norla_chain::value_balance::ValueBalance<norla_chain::NonNegative>& chain,
    const std::optional<norla_chain::value_balance::ValueBalance<norla_chain::NegativeAllowed>>& delta = std::nullopt);

// The sum of the six chain values, without id or deltas. A sum outside the money range is a broken invariant.
ValuePoolBalance chain_supply(const norla_chain::value_balance::ValueBalance<norla_chain::NonNegative>& chain);

void write_value_pool_list(JsonWriter& w, const std::vector<ValuePoolBalance>& pools);

enum class ShieldedPool : std::uint8_t { Velmont = 0, Tesmara = 1, Harvenel = 2 };

std::string_view shielded_pool_name(ShieldedPool p);
std::optional<ShieldedPool> shielded_pool_from_name(std::string_view name);
// "velmont, harvenel"
std::string join_shielded_pools(const std::vector<ShieldedPool>& pools);

}  // namespace norla_rpc
