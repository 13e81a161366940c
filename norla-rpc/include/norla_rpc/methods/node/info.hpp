#pragma once
// The node, chain-information and peer methods as bodies over explicit inputs: the method handle's members
// pass their own fields and the current time, tests pass small fakes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norla_chain/parameters/network.hpp"
#include "norla_network/address_book.hpp"
#include "norla_network/meta_addr.hpp"
#include "norla_rpc/methods/errors.hpp"
#include "norla_rpc/methods/node/difficulty.hpp"
#include "norla_rpc/methods/params.hpp"
#include "norla_rpc/methods/types/node_results.hpp"
#include "norla_rpc/node/latest_warning.hpp"
#include "norla_rpc/node/peer_height.hpp"
#include "platform/clock.hpp"

namespace norla_rpc {

inline constexpr std::uint32_t kProtocolVersion = 170190;
inline constexpr double kRelayFee = 0.000001;
using node::kFarAheadPeerBlocks;

// A build version as the handle keeps it: "v" put in front unless the text is empty or starts with "v".
std::string build_version_text(std::string_view rendered);

// 1000000 * major + 10000 * minor + 100 * patch + the leading decimal part of the build metadata (0 when it
// is not a number), in wrapping arithmetic; none without the leading "v" or for an invalid version.
std::optional<std::uint64_t> numeric_version_from_build(std::string_view build);

// A panic inside work that stands for a separate task becomes a -1 error with the task failure's text.
template <class F>
auto run_as_task(F&& f) -> RpcResult<decltype(f())> {
  try {
    return f();
  } catch (const platform::Panic& p) {
    return platform::err(misc_error_object(std::string("task panicked with message \"") + p.what() + "\""));
  }
}

// The best tip as the latest-chain-tip watcher reports it.
struct WatcherTip {
  std::uint32_t height = 0;
  std::int64_t block_time = 0;  // Unix seconds
};

struct BlockchainInfoInputs {
  norla_chain::parameters::Network network;
  ReadStateCall read_state;
  // Read once, after the state requests have answered; none when it is not set or has no tip.
  std::function<std::optional<WatcherTip>()> watcher_tip;
  bool debug_force_finished_sync = false;
  // The highest height a connected peer advertised; none when it is not set or no peer is connected.
  std::function<std::optional<std::uint32_t>()> best_peer_height;
  // Its wall time is read once, after the state requests have answered; none reads as time 0.
  std::shared_ptr<const platform::Clock> clock;
};
[[nodiscard]] RpcResult<GetBlockchainInfoResponse> blockchain_info(const BlockchainInfoInputs& in);

// The zAVI summary object of the production network at a tip height.
JsonValue zavi_summary(std::uint32_t height);

struct InfoInputs {
  std::string build_version;
  std::string user_agent;
  norla_chain::parameters::Network network;
  ReadStateCall read_state;
  std::optional<std::uint32_t> tip_height;
  std::optional<norla_network::SharedAddressBook> address_book;
  std::optional<norla_rpc::node::LatestWarning> latest_warning;
  std::chrono::system_clock::time_point now;
};
[[nodiscard]] RpcResult<GetInfo> node_info(const InfoInputs& in);

GetDeprecationInfoResponse deprecation_info(const norla_chain::parameters::Network& network,
                                            std::optional<std::uint32_t> end_of_support_height,
                                            std::optional<std::uint32_t> tip_height, std::int64_t now);

// Recently live peers at `now`, counted or listed on the calling (blocking) worker.
[[nodiscard]] RpcResult<std::size_t> live_peer_count(const std::optional<norla_network::SharedAddressBook>& book,
                                                     std::chrono::system_clock::time_point now);

[[nodiscard]] RpcResult<GetNetworkInfoResponse> network_info(const norla_chain::parameters::Network& network,
                                                             std::string_view build_version, std::string_view user_agent,
                                                             const std::optional<norla_network::SharedAddressBook>& book,
                                                             std::chrono::system_clock::time_point now);

using PeerHeights = std::function<std::optional<std::uint32_t>(const norla_network::PeerSocketAddr&)>;
[[nodiscard]] RpcResult<std::vector<PeerInfo>> peer_info(const std::optional<norla_network::SharedAddressBook>& book,
                                                         const PeerHeights& heights,
                                                         std::chrono::system_clock::time_point now,
                                                         norla_network::Instant monotonic_now);

// Null, or -32602 off regtest, or -23 for an address the book already holds.
[[nodiscard]] RpcResult<std::monostate> add_node(const norla_chain::parameters::Network& network,
                                                 const std::optional<norla_network::SharedAddressBook>& book,
                                                 const PeerSocketAddr& addr);

// A peer's service bits in the 16-digit form.
std::string services_hex(std::uint64_t bits);

}  // namespace norla_rpc
