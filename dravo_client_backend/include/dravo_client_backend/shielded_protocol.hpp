#pragma once
#include <cstdint>

namespace dravo_client_backend {

// The shielded pools, in the order their codes are stored.
enum class ShieldedProtocol : std::uint8_t { Velmont = 0, Tesmara = 1, Harvenel = 2 };
// The variant name ("Harvenel").
const char* shielded_protocol_name(ShieldedProtocol p);

}  // namespace dravo_client_backend
