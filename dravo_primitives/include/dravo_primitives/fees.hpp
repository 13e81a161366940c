#pragma once
// The fee rule: a marginal fee per logical action with a floor of grace actions.
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "dravo_protocol/network.hpp"
#include "dravo_protocol/value.hpp"
#include "dravo_transparent/builder.hpp"
#include "platform/result.hpp"

namespace dravo_primitives {

// The size of one transparent input as its caller knows it.
struct TransparentInputSize {
  struct Known {
    std::size_t bytes = 0;
  };
  struct Unknown {
    dravo_transparent::OutPoint outpoint;
  };
  std::variant<Known, Unknown> size;

  static TransparentInputSize known(std::size_t bytes) { return {Known{bytes}}; }
  static TransparentInputSize unknown(const dravo_transparent::OutPoint& o) { return {Unknown{o}}; }
};

struct Drp317FeeError {
  enum class Kind : std::uint8_t { Balance, UnknownP2shInputs };
  Kind kind = Kind::Balance;
  dravo_protocol::AmountRangeError balance;          // Balance
  std::vector<dravo_transparent::OutPoint> outpoints;  // UnknownP2shInputs, in input order
  std::string message() const;
};

struct FeeRule {
  dravo_protocol::Dribs marginal_fee = dravo_protocol::dribs_const_from_u64(1000);
  std::uint64_t grace_actions = 2;
  std::size_t p2pkh_standard_input_size = 150;
  std::size_t p2pkh_standard_output_size = 34;

  static FeeRule standard() { return FeeRule{}; }

  // The network and height are part of the interface and unused.
  [[nodiscard]] platform::Result<dravo_protocol::Dribs, Drp317FeeError> required_fee(
      const dravo_protocol::WalletNetwork& network, std::uint32_t target_height,
      std::span<const TransparentInputSize> transparent_inputs, std::span<const std::size_t> transparent_output_sizes,
      std::size_t velmont_spends, std::size_t velmont_outputs, std::size_t tesmara_actions,
      std::size_t harvenel_actions) const;
};

// 8 bytes of value, the script's CompactSize prefix and the script.
std::size_t transparent_output_size(std::size_t script_len);

}  // namespace dravo_primitives
