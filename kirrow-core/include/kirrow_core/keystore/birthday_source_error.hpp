#pragma once
// Why the chain could not give an imported key its birthday: one struct per kind. `message()` is the
// chain's own text, which the import methods put in their answers.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace kirrow_core::keystore {

namespace birthday_source_error {
// No view of the node's chain could be pinned.
struct ChainUnavailable {
  static constexpr std::string_view kName = "ChainUnavailable";
  std::string text;
  std::string message() const { return text; }
};
// The note commitment tree states at `height` (the block before the birthday) could not be read.
struct TreeStateUnavailable {
  static constexpr std::string_view kName = "TreeStateUnavailable";
  std::uint32_t height = 0;
  std::string text;
  std::string message() const { return text; }
  std::string debug() const { return "TreeStateUnavailable { height: " + std::to_string(height) + " }"; }
};
}  // namespace birthday_source_error

using BirthdaySourceError =
    platform::ErrorKinds<birthday_source_error::ChainUnavailable, birthday_source_error::TreeStateUnavailable>;

}  // namespace kirrow_core::keystore
