#pragma once
// Debug forms of ids in the scanner's log messages.
#include <string>

#include "dravo_client_backend/scanning/transparent_output.hpp"
#include "dravo_primitives/transaction.hpp"

namespace dravo_client_backend::scanning::detail {

// AccountUuid(xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx)
std::string account_debug(const AccountUuid& a);
// TxId("<display hex>")
std::string txid_debug(const dravo_primitives::TxId& id);

}  // namespace dravo_client_backend::scanning::detail
