/*
 * Builds the text form of a unified key decoding error, chosen by its kind; network names and
 * nested typecode or parse text come from other libraries.
 */
#include "wallet/init/migrations/support/ufvk_decoding_debug.hpp"

namespace dravo_client_sqlite::wallet::init::migrations::support {

std::string unified_decoding_error_debug(const dravo_address::UnifiedDecodingError& e) {
  using K = dravo_address::UnifiedDecodingError::Kind;
  switch (e.kind) {
    case K::NetworkMismatch:
      return "NetworkMismatch { expected: " + std::string(dravo_protocol::network_type_name(e.expected)) +
             ", actual: " + std::string(dravo_protocol::network_type_name(e.actual)) + " }";
    case K::InvalidItem:
      return "InvalidItem(" + e.typecode.debug() + ")";
    // Parse leaves the switch for the return below, so every path yields text.
    case K::Parse:
      break;
  }
  return "Parse(" + e.parse.debug() + ")";
}

}  // namespace dravo_client_sqlite::wallet::init::migrations::support
