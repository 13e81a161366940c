#pragma once
// Why a bundle cannot take the spends and outputs asked of it: one struct per kind. `message()` is the text
// the change strategies have always carried as their shape violation.
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace dravo_client_backend::fees {

namespace bundle_shape_error {
// A Velmont coinbase bundle has no spends.
struct CoinbaseSpends {
  static constexpr std::string_view kName = "CoinbaseSpends";
  std::string message() const { return "Spends not allowed in coinbase bundles"; }
};
// An action-pool coinbase bundle has spends disabled.
struct CoinbaseActionSpends {
  static constexpr std::string_view kName = "CoinbaseActionSpends";
  std::string message() const { return "Coinbase bundles have spends disabled, so num_spends must be zero"; }
};
// Unpaired spends and outputs whose sum does not fit.
struct ActionCountOverflow {
  static constexpr std::string_view kName = "ActionCountOverflow";
  std::string message() const { return "num_spends + num_outputs overflowed"; }
};
}  // namespace bundle_shape_error

using BundleShapeError = platform::ErrorKinds<bundle_shape_error::CoinbaseSpends,
                                              bundle_shape_error::CoinbaseActionSpends,
                                              bundle_shape_error::ActionCountOverflow>;

}  // namespace dravo_client_backend::fees
