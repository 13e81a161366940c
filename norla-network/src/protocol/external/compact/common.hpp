/*
 * Gives the limit messages and the transaction sizing a single definition, so that the checks
 * using them agree.
 */
#pragma once
// Messages and a helper shared by compact-block encoding and block reconstruction.
#include <cstdint>

#include "norla_chain/transaction/serialize.hpp"
#include "norla_network/protocol/external/compact.hpp"
#include "platform/panic.hpp"

namespace norla_network::compact_detail {

inline constexpr const char* kCountLimit = "compact transaction count exceeds block limit";
inline constexpr const char* kSizeOverflow = "compact transaction size overflow";
inline constexpr const char* kBytesLimit = "compact transaction bytes exceed block limit";

// A failed sizing panics instead of returning an error, so callers get a plain number. The pointer
// must not be null.
inline std::uint64_t tx_size(const TransactionPtr& tx) {
  auto s = norla_chain::transaction::serialized_size(tx->data());
  if (!s.ok()) platform::panic("writer should never fail");
  return *s;
}

}  // namespace norla_network::compact_detail
