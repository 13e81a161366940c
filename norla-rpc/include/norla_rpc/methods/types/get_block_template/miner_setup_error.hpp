#pragma once
// Why the `mining` section gives no miner setup: one struct per kind. `message()` is the text the
// template handler keeps and getblocktemplate answers with.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace norla_rpc {

namespace miner_setup_error {
struct MissingMinerAddress {
  static constexpr std::string_view kName = "MissingMinerAddress";
  std::string message() const { return "Missing miner address"; }
};
// The address converter's refusal, as its text.
struct MinerAddress {
  static constexpr std::string_view kName = "MinerAddress";
  std::string text;
  std::string message() const { return text; }
  std::string debug() const { return "MinerAddress(\"" + text + "\")"; }
};
struct MemoTooLong {
  static constexpr std::string_view kName = "MemoTooLong";
  std::size_t length = 0;
  std::string message() const {
    return "Memo length " + std::to_string(length) + " is larger than maximum of 512";
  }
  std::string debug() const { return "MemoTooLong { length: " + std::to_string(length) + " }"; }
};
}  // namespace miner_setup_error

using MinerSetupError = platform::ErrorKinds<miner_setup_error::MissingMinerAddress, miner_setup_error::MinerAddress,
                                             miner_setup_error::MemoTooLong>;

}  // namespace norla_rpc
