#pragma once
// Debug forms of ids in the scanner's and the write path's log messages.
#include <array>
#include <cstdint>
#include <string>

#include "dravo_primitives/transaction.hpp"

namespace dravo_client_backend::scanning::detail {

// AccountUuid(xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx)
std::string account_debug(const std::array<std::uint8_t, 16>& a);
// TxId("<display hex>")
std::string txid_debug(const dravo_primitives::TxId& id);

}  // namespace dravo_client_backend::scanning::detail
