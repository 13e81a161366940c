#include "platform/panic.hpp"

namespace platform {

void panic(std::string_view message) { throw Panic(std::string(message)); }

}  // namespace platform
