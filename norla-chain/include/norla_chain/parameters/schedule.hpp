#pragma once
// Which upgrade is in force at a height, block spacing and difficulty constants by upgrade, the
// header commitment reading, and the chain-tip height estimator.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "norla_chain/parameters/network.hpp"
#include "platform/result.hpp"

namespace norla_chain::parameters {

// "every height has a current network upgrade" if the schedule has no key at or below the height.
NetworkUpgrade current_network_upgrade(const Network& network, Height height);
std::pair<NetworkUpgrade, Height> current_network_upgrade_with_activation_height(const Network& network,
                                                                                 Height height);
// The first height of the upgrade; an unlisted upgrade takes the height of the next listed one.
std::optional<Height> network_upgrade_activation_height(NetworkUpgrade upgrade, const Network& network);
bool is_activation_height(const Network& network, Height height);
// Every upgrade with an activation height, in declaration order.
std::vector<std::pair<Height, NetworkUpgrade>> upgrade_activation_heights(const Network& network);
bool is_nu6_2_active(const Network& network, Height height);
bool is_temporary_tesmara_disabling_soft_fork_active(const Network& network, Height height);

// Header commitment readings.
struct Commitment {
  enum class Kind : std::uint8_t {
    PreVelmontReserved,
    FinalVelmontRoot,
    ChainHistoryActivationReserved,
    ChainHistoryRoot,
    ChainHistoryBlockTxAuthCommitment,
  };
  Kind kind = Kind::PreVelmontReserved;
  std::array<std::uint8_t, 32> bytes{};  // all zero for ChainHistoryActivationReserved
  friend bool operator==(const Commitment&, const Commitment&) = default;
};

// The two commitment errors produced here (the chain model's header-commitment error carries them).
struct CommitmentError {
  enum class Kind : std::uint8_t { InvalidChainHistoryActivationReserved, InvalidVelmontRootBytes };
  Kind kind = Kind::InvalidVelmontRootBytes;
  std::array<std::uint8_t, 32> actual{};  // the bytes found, for the activation-reserved error
  std::string message() const;
  friend bool operator==(const CommitmentError&, const CommitmentError&) = default;
};

[[nodiscard]] platform::Result<Commitment, CommitmentError> commitment_from_bytes(
    const std::array<std::uint8_t, 32>& bytes, const Network& network, Height height);

// ---- Block spacing and difficulty ----

using Seconds = std::chrono::seconds;

Seconds target_spacing(NetworkUpgrade upgrade);
Seconds target_spacing_for_height(const Network& network, Height height);
// (Genesis, 150 s), (Farrund, 75 s), (Nu7, 25 s) at their heights on the network; unscheduled ones
// are left out.
std::vector<std::pair<Height, Seconds>> target_spacings(const Network& network);
std::uint32_t averaging_window_for_height(const Network& network, Height height);
Seconds averaging_window_timespan_for_height(const Network& network, Height height);
inline constexpr Height kMinimumDifficultyStartHeight = 299'188;
std::optional<Seconds> minimum_difficulty_spacing_for_height(const Network& network, Height height);
// Unix seconds for both times.
bool is_minimum_difficulty_block(const Network& network, Height height, std::int64_t block_time,
                                 std::int64_t previous_block_time);
Seconds expected_duration_between(const Network& network, Height from, Height to);

// Extrapolates the network's tip height from one known block. Times are the chain's UTC date-times
// (norla_chain::DateTime): nanoseconds since the Unix epoch.
class NetworkChainTipHeightEstimator {
 public:
  using DateTime = std::chrono::sys_time<std::chrono::nanoseconds>;
  // As network_chain_tip_height_estimator_new.
  NetworkChainTipHeightEstimator(DateTime tip_block_time, Height tip_height, const Network& network);
  // Raw form, for a given spacing schedule.
  NetworkChainTipHeightEstimator(DateTime tip_block_time, Height tip_height, Seconds current_spacing,
                                 std::vector<std::pair<Height, Seconds>> spacings);

  // Estimated height at `now`, clamped to 0 ..= 2^31 - 1. Moving the known block by more than the
  // duration range, or out of the date-time range, is a broken invariant.
  Height estimate_height_at(DateTime now) const;

 private:
  DateTime time_;
  Height height_;
  Seconds spacing_;
  std::vector<std::pair<Height, Seconds>> spacings_;
};

// The estimator from the network's tip block: the spacing in force at the tip and the network's whole
// spacing schedule.
NetworkChainTipHeightEstimator network_chain_tip_height_estimator_new(NetworkChainTipHeightEstimator::DateTime tip_block_time,
                                                                      Height tip_height, const Network& network);

inline Height estimate_network_chain_tip_height(const NetworkChainTipHeightEstimator& estimator,
                                                NetworkChainTipHeightEstimator::DateTime now) {
  return estimator.estimate_height_at(now);
}

// ---- Peer protocol versions ----

inline constexpr std::uint32_t kCurrentProtocolVersion = 170190;
std::uint32_t min_peer_version_for_upgrade(const Network& network, NetworkUpgrade upgrade);
std::uint32_t min_peer_version_for_height(const Network& network, Height height);

}  // namespace norla_chain::parameters
