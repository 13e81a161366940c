#pragma once
// The fee a finished transaction pays, from its value balances and the values of the outputs it spends.
#include <map>
#include <optional>

#include "dravo_primitives/transaction.hpp"
#include "dravo_protocol/value.hpp"
#include "dravo_transparent/builder.hpp"
#include "platform/result.hpp"

namespace dravo_client_backend {

// Outpoints ordered by transaction id bytes, then output index.
struct OutPointOrder {
  bool operator()(const dravo_transparent::OutPoint& a, const dravo_transparent::OutPoint& b) const {
    return a.txid != b.txid ? a.txid < b.txid : a.index < b.index;
  }
};
using PrevoutValues = std::map<dravo_transparent::OutPoint, dravo_protocol::Dribs, OutPointOrder>;

// None when a transparent input's outpoint is not in the map; an error when a sum leaves the money range
// or the total is negative.
[[nodiscard]] platform::Result<std::optional<dravo_protocol::Dribs>, dravo_protocol::AmountRangeError> fee_paid(
    const dravo_primitives::TransactionData& tx, const PrevoutValues& prevout_values);

}  // namespace dravo_client_backend
