#include "platform/panic.hpp"

namespace platform {

void panic(std::string_view message, std::source_location where) { throw Panic(std::string(message), where); }

}  // namespace platform
