#pragma once
// Why the `mining` section gives no miner setup: one struct per kind. `message()` is the text the
// template handler keeps and getblocktemplate answers with.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace norla_rpc {

// Why configured address text gives no coinbase receiver.
namespace miner_address_error {
// The text is no address of the family; `cause` is the address parser's text.
struct Unparsed {
  static constexpr std::string_view kName = "Unparsed";
  std::string cause;
  std::string message() const { return cause; }
  std::string debug() const { return "Unparsed(\"" + cause + "\")"; }
};
// An address the coinbase cannot pay: another network's, a Mulvec one, or one without a payable receiver.
struct NotPayable {
  static constexpr std::string_view kName = "NotPayable";
  std::string reason;
  std::string message() const { return reason; }
  std::string debug() const { return "NotPayable(\"" + reason + "\")"; }
};
struct NoConverter {
  static constexpr std::string_view kName = "NoConverter";
  std::string message() const { return "no miner address conversion configured"; }
};
}  // namespace miner_address_error

using MinerAddressError =
    platform::ErrorKinds<miner_address_error::Unparsed, miner_address_error::NotPayable, miner_address_error::NoConverter>;

namespace miner_setup_error {
struct MissingMinerAddress {
  static constexpr std::string_view kName = "MissingMinerAddress";
  std::string message() const { return "Missing miner address"; }
};
// The address converter's refusal.
struct MinerAddress {
  static constexpr std::string_view kName = "MinerAddress";
  MinerAddressError cause;
  std::string message() const { return cause.message(); }
  std::string debug() const { return "MinerAddress(\"" + cause.message() + "\")"; }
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
