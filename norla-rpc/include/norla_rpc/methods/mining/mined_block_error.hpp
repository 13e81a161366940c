#pragma once
// Why a mined block was not handed to the block gossip task: one struct per kind. `message()` is the
// channel's text that submitblock's error has always ended with.
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace norla_rpc {

namespace mined_block_error {
struct Full {
  static constexpr std::string_view kName = "Full";
  std::string message() const { return "no available capacity"; }
};
// The gossip task's receiver is gone.
struct Closed {
  static constexpr std::string_view kName = "Closed";
  std::string message() const { return "channel closed"; }
};
}  // namespace mined_block_error

using MinedBlockSendError = platform::ErrorKinds<mined_block_error::Full, mined_block_error::Closed>;

}  // namespace norla_rpc
