/*
 * Pads real spend and output counts to the counts a bundle is charged for, then prices them with
 * the standard fee rule. The count functions run first and their results feed fee_required, which
 * does no padding of its own; the balance code uses the same counts for its padding totals.
 */
#include "dravo_client_backend/fees/fee_rule.hpp"

#include <algorithm>

#include "dravo_client_backend/data_api/input_selection.hpp"

namespace dravo_client_backend::fees {

platform::Result<std::size_t, BundleShapeError> velmont_spend_count(const VelmontShape& shape, std::size_t spends) {
  if (shape.coinbase) {
    if (spends != 0) return platform::err(BundleShapeError(bundle_shape_error::CoinbaseSpends{}));
    return std::size_t{0};
  }
  // A bundle with outputs alone still reports zero spends unless the shape requires a bundle.
  if (shape.bundle_required || spends > 0) return std::max<std::size_t>(spends, 1);
  return std::size_t{0};
}

platform::Result<std::size_t, BundleShapeError> velmont_output_count(const VelmontShape& shape, std::size_t spends,
                                                                std::size_t outputs) {
  if (shape.coinbase) {
    if (spends != 0) return platform::err(BundleShapeError(bundle_shape_error::CoinbaseSpends{}));
    return outputs;
  }
  // Either side being present forces at least two outputs, so one spend with no outputs gives 2; a
  // coinbase bundle returns above with its outputs unpadded.
  if (shape.bundle_required || spends > 0 || outputs > 0) return std::max<std::size_t>(outputs, 2);
  return std::size_t{0};
}

platform::Result<std::size_t, BundleShapeError> action_count(const ActionShape& shape, std::size_t spends,
                                                        std::size_t outputs) {
  data_api::ActionBundleSettings s;
  s.coinbase = shape.coinbase;
  s.pairing = shape.action_pairing;
  s.bundle_version = shape.version;
  // Two is the default minimum; the single-action Harvenel shape overrides it with an explicit 1.
  s.min_actions = shape.min_actions.value_or(2);
  s.required = shape.bundle_required;
  return data_api::bundle_action_count(s, spends, outputs);
}

platform::Result<Dribs, Drp317FeeError> fee_required(std::span<const TransparentInputSize> inputs,
                                                     std::span<const std::size_t> output_sizes,
                                                     std::size_t velmont_spends, std::size_t velmont_outputs,
                                                     std::size_t tesmara_actions, std::size_t harvenel_actions) {
  // The rule reads neither the network nor the height.
  static const auto network = dravo_protocol::WalletNetwork::main();
  return dravo_primitives::FeeRule::standard().required_fee(network, 0, inputs, output_sizes, velmont_spends,
                                                            velmont_outputs, tesmara_actions, harvenel_actions);
}

}  // namespace dravo_client_backend::fees
