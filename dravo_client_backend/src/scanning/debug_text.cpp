/*
 * Builds the text that log messages show for account ids and transaction ids, wrapping each in a
 * type name.
 */
#include "debug_text.hpp"

#include "platform/uuid.hpp"

namespace dravo_client_backend::scanning::detail {

std::string account_debug(const std::array<std::uint8_t, 16>& a) {
  return "AccountUuid(" + platform::uuid_hyphenated(a) + ")";
}

std::string txid_debug(const dravo_primitives::TxId& id) { return "TxId(\"" + id.to_string() + "\")"; }

}  // namespace dravo_client_backend::scanning::detail
