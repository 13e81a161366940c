#pragma once
// Why a request to the mempool service was not answered: the mempool is not active yet, the asked-for
// transaction is not in it, the node's request buffer in front of it has closed, or the caller was built
// without a mempool. `message()` is the text RPC callers and logs see.
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace norla_rpc::node::mempool {

inline constexpr std::string_view kNotActiveError = "mempool is not active: wait for Norla to sync to the tip";
inline constexpr std::string_view kNotFoundError = "transaction not found in mempool";
inline constexpr std::string_view kBufferClosedError = "mempool buffer closed: is Norla shutting down?";

namespace mempool_service_error {
struct NotActive {
  static constexpr std::string_view kName = "NotActive";
  std::string message() const { return std::string(kNotActiveError); }
};
struct NotFound {
  static constexpr std::string_view kName = "NotFound";
  std::string message() const { return std::string(kNotFoundError); }
};
struct BufferClosed {
  static constexpr std::string_view kName = "BufferClosed";
  std::string message() const { return std::string(kBufferClosedError); }
};
// `service` is the name the caller knows it by ("mempool", "mempool service").
struct Unavailable {
  static constexpr std::string_view kName = "Unavailable";
  std::string service;
  std::string message() const { return "the " + service + " is not available"; }
  std::string debug() const { return "Unavailable { service: \"" + service + "\" }"; }
};
}  // namespace mempool_service_error

using MempoolServiceError =
    platform::ErrorKinds<mempool_service_error::NotActive, mempool_service_error::NotFound,
                         mempool_service_error::BufferClosed, mempool_service_error::Unavailable>;

}  // namespace norla_rpc::node::mempool
