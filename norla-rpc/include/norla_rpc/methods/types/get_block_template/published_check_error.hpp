#pragma once
// Why the check of a published template ended without an accepted proposal: one struct per kind. The
// loop drops the outcome; `message()` is the text the check has always ended with.
#include <string>
#include <string_view>

#include "norla_chain/serialization/error.hpp"
#include "norla_rpc/methods/types/get_block_template/mining.hpp"
#include "platform/error_kinds.hpp"

namespace norla_rpc {

namespace published_check_error {
// The tip wait ended (the check limit passed, another template was published, or the watcher failed).
struct TipNotReached {
  static constexpr std::string_view kName = "TipNotReached";
  std::string message() const { return "the best tip did not reach the template's parent"; }
};
// The template's fields do not make a block.
struct Block {
  static constexpr std::string_view kName = "Block";
  norla_chain::SerializationError cause;
  std::string message() const { return cause.message(); }
};
// The block verifier refused the proposal.
struct Rejected {
  static constexpr std::string_view kName = "Rejected";
  ServiceError rejection;
  std::string message() const { return rejection.display; }
  std::string debug() const { return "Rejected(" + (rejection.debug.empty() ? rejection.display : rejection.debug) + ")"; }
};
}  // namespace published_check_error

using PublishedCheckError = platform::ErrorKinds<published_check_error::TipNotReached, published_check_error::Block,
                                                 published_check_error::Rejected>;

}  // namespace norla_rpc
