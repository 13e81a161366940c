#pragma once
// The network the node follows: the family's built-in main network, or a configured network holding
// one shared immutable Parameters record (default testnet, regtest, the Brelm production network, or a
// custom test network). Copies share the record.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norla_chain/parameters/basic_types.hpp"
#include "norla_chain/parameters/checkpoint.hpp"
#include "norla_chain/parameters/network_kind.hpp"
#include "norla_chain/parameters/network_upgrade.hpp"
#include "norla_chain/parameters/parameters.hpp"
#include "platform/result.hpp"

namespace norla_chain::parameters {

inline constexpr Magic kMainnetMagic = {0x24, 0xE9, 0x27, 0x64};
inline constexpr Magic kDefaultTestnetMagic = {0xFA, 0x1A, 0xF9, 0xBF};
inline constexpr Magic kRegtestMagic = {'B', 'R', 'E', 'T'};
inline constexpr Magic kBrelmMagic = {'B', 'R', 'E', '2'};

struct InvalidNetworkError {
  std::string network;
  std::string message() const { return "Invalid network: " + network; }
};

class Network {
 public:
  // The main network.
  Network() = default;
  static Network mainnet() { return Network(); }
  static Network configured(std::shared_ptr<const Parameters> params);

  // Predefined sets.
  static Network default_testnet();  // a fresh shared copy of the default test parameters
  static Network brelm();            // the pinned Brelm production network
  static Network default_regtest();  // regtest over default settings

  bool is_mainnet() const { return params_ == nullptr; }
  bool is_configured() const { return params_ != nullptr; }
  // Null for the main network.
  const Parameters* parameters() const { return params_.get(); }
  const std::shared_ptr<const Parameters>& shared_parameters() const { return params_; }

  NetworkKind kind() const;
  bool is_regtest() const;
  bool is_default_testnet() const;
  // Configured with magic "BRE2": the only test of the production network.
  bool is_production() const;
  Magic magic() const;

  std::string display_name() const;  // "Mainnet" or the configured name
  std::string debug_string() const;
  std::string lowercase_name() const;
  std::string unique_name() const;  // names the network's files and directories
  std::string chain_name() const;   // "main", "brelm" or "test"

  BlockHash genesis_hash() const;
  std::shared_ptr<const CheckpointList> checkpoint_list() const;
  // The schedule (a copy for configured networks).
  ActivationList activation_list() const;
  // The schedule without copying.
  const ActivationList& activation_map() const;

  Height velmont_activation_height() const;
  Height mandatory_checkpoint_height() const;
  std::size_t serialized_header_size() const { return kind() == NetworkKind::Regtest ? 177 : 1487; }

  bool disable_pow() const { return params_ && params_->disable_pow(); }
  NodePolicies node_policies() const { return params_ ? params_->node_policies() : NodePolicies{}; }

  friend bool operator==(const Network& a, const Network& b);

 private:
  explicit Network(std::shared_ptr<const Parameters> params) : params_(std::move(params)) {}
  std::shared_ptr<const Parameters> params_;
};

// Free forms of the network queries, as the rest of the node names them.
inline NetworkKind network_kind(const Network& n) { return n.kind(); }
inline bool network_is_regtest(const Network& n) { return n.is_regtest(); }
inline std::string network_unique_name(const Network& n) { return n.unique_name(); }
inline BlockHash network_genesis_hash(const Network& n) { return n.genesis_hash(); }

// "mainnet" and "testnet" (any case); anything else is an InvalidNetworkError keeping the text.
[[nodiscard]] platform::Result<Network, InvalidNetworkError> network_from_str(std::string_view text);

// Either a network or the name of one for the caller to resolve (case kept).
struct NetworkOrName {
  std::optional<Network> network;
  std::string name;
};
NetworkOrName network_from_name(std::string_view text);

// A new shared copy of the default test-network parameters.
std::shared_ptr<const Parameters> shared_default_testnet();

}  // namespace norla_chain::parameters
