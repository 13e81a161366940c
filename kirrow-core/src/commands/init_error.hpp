#pragma once
// The start-up failure the commands report before the wallet runs (not installed).
#include <string>
#include <utility>

#include "kirrow_core/application/errors.hpp"

namespace kirrow_core::commands {

inline WalletError init_error(std::string message) {
  return application::error_with_message(ErrorKind::Init, std::move(message));
}

}  // namespace kirrow_core::commands
