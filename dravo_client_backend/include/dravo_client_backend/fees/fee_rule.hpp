#pragma once
// The fee a planned transaction pays under the marginal-fee rule, and the padded sizes of its shielded
// bundles that the fee counts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "dravo_client_backend/fees/bundle_shape_error.hpp"
#include "dravo_primitives/fees.hpp"
#include "dravo_protocol/value.hpp"
#include "platform/result.hpp"

namespace dravo_client_backend::fees {

using dravo_primitives::Drp317FeeError;
using dravo_primitives::TransparentInputSize;
using dravo_protocol::Dribs;

inline constexpr std::uint64_t kMarginalFee = 1000;
inline constexpr std::uint64_t kGraceActions = 2;
inline constexpr std::size_t kP2pkhInputSize = 150;
inline constexpr std::size_t kP2pkhOutputSize = 34;
inline constexpr std::size_t kP2shOutputSize = 32;

struct VelmontShape {
  bool coinbase = false;
  bool bundle_required = false;  // transactional only
  static VelmontShape transactional(bool required = false) { return {false, required}; }
};

// The shape of a Tesmara or Harvenel bundle.
struct ActionShape {
  bool coinbase = false;
  bool bundle_required = false;             // transactional only
  std::optional<std::size_t> min_actions;   // 2 when absent
  bool action_pairing = false;
  std::uint8_t version = 0;                 // bundle version code 0, 1 or 2

  static ActionShape tesmara(std::uint8_t version) { return {false, false, std::nullopt, false, version}; }
  static ActionShape harvenel() { return {false, false, std::nullopt, true, 2}; }
};

[[nodiscard]] platform::Result<std::size_t, BundleShapeError> velmont_spend_count(const VelmontShape& shape,
                                                                                  std::size_t spends);
[[nodiscard]] platform::Result<std::size_t, BundleShapeError> velmont_output_count(const VelmontShape& shape,
                                                                                   std::size_t spends,
                                                                                   std::size_t outputs);
[[nodiscard]] platform::Result<std::size_t, BundleShapeError> action_count(const ActionShape& shape,
                                                                           std::size_t spends, std::size_t outputs);

// 1,000 dribs per logical action, at least 2 actions; an unknown input size is an error naming every such
// input in input order.
[[nodiscard]] platform::Result<Dribs, Drp317FeeError> fee_required(std::span<const TransparentInputSize> inputs,
                                                                   std::span<const std::size_t> output_sizes,
                                                                   std::size_t velmont_spends,
                                                                   std::size_t velmont_outputs,
                                                                   std::size_t tesmara_actions,
                                                                   std::size_t harvenel_actions);

}  // namespace dravo_client_backend::fees
