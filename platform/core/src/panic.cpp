/*
 * Raises a Panic exception with the message and source location.
 */
#include "platform/panic.hpp"

namespace platform {

void panic(std::string_view message, platform::source_location where) { throw Panic(std::string(message), where); }

}  // namespace platform
