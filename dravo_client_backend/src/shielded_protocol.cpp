/*
 * Turns a shielded pool value into its display name; a value outside the three enumerators drops
 * out of the switch and panics.
 */
#include "dravo_client_backend/shielded_protocol.hpp"

#include "platform/panic.hpp"

namespace dravo_client_backend {

const char* shielded_protocol_name(ShieldedProtocol p) {
  switch (p) {
    case ShieldedProtocol::Velmont: return "Velmont";
    case ShieldedProtocol::Tesmara: return "Tesmara";
    case ShieldedProtocol::Harvenel: return "Harvenel";
  }
  platform::panic("shielded pool index out of range");
}

}  // namespace dravo_client_backend
