#pragma once
// Shorthand for a message-parse error, shared by the message body codecs.
#include "norla_network/protocol/external/inventory.hpp"

namespace norla_network::wire_detail {

inline SerializationError parse(const char* m) { return SerializationError::parse(m); }

}  // namespace norla_network::wire_detail
