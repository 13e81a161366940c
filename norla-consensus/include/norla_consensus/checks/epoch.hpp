#pragma once
// The heights between two consensus boundaries (upgrade activations and the start of the Tesmara disable
// window): two verifications in one epoch apply the same rules.
#include <cstdint>
#include <memory>
#include <optional>

#include "norla_chain/parameters/network.hpp"
#include "norla_chain/serialization/date_time32.hpp"

namespace norla_consensus::checks {

struct VerificationEpoch {
  std::optional<std::uint32_t> next_boundary;
  std::uint32_t start = 0;
  norla_chain::parameters::NetworkUpgrade upgrade = norla_chain::parameters::NetworkUpgrade::Genesis;
  std::shared_ptr<const norla_chain::parameters::Parameters> parameters;  // none for the built-in main network
  // What the epoch was computed for.
  norla_chain::DateTime time{};
  std::uint32_t height = 0;

  // Heights from `start` up to, not including, the next boundary.
  bool contains(std::uint32_t h) const { return h >= start && (!next_boundary || h < *next_boundary); }
  friend bool operator==(const VerificationEpoch&, const VerificationEpoch&) = default;
};

VerificationEpoch verification_epoch(const norla_chain::parameters::Network& network, std::uint32_t height,
                                     norla_chain::DateTime time);

}  // namespace norla_consensus::checks
