#pragma once
// Why no transactions were selected for a template: one struct per kind. `message()` is the text the
// getblocktemplate -1 error and the precompute build have always carried.
#include <string>
#include <string_view>

#include "norla_chain/transaction/coinbase_template_error.hpp"
#include "platform/error_kinds.hpp"

namespace norla_rpc {

namespace selection_error {
// The handler has no miner setup to build the fee-0 coinbase with.
struct NoMinerSetup {
  static constexpr std::string_view kName = "NoMinerSetup";
  std::string message() const { return "miner parameters are required for get_block_template"; }
};
// The fee-0 coinbase that bounds the selection could not be built.
struct Coinbase {
  static constexpr std::string_view kName = "Coinbase";
  norla_chain::transaction::CoinbaseTemplateError cause;
  std::string message() const { return cause.message(); }
  std::string debug() const { return "Coinbase(" + cause.debug() + ")"; }
};
}  // namespace selection_error

using SelectionError = platform::ErrorKinds<selection_error::NoMinerSetup, selection_error::Coinbase>;

}  // namespace norla_rpc
