#pragma once
// The immutable parameter record of every configured network (test networks, regtest and the pinned
// Brelm production network). Records are made only by the ParametersBuilder, which keeps the
// invariants; once shared they never change.
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "norla_chain/parameters/address.hpp"
#include "norla_chain/parameters/basic_types.hpp"
#include "norla_chain/parameters/checkpoint.hpp"
#include "norla_chain/parameters/network_upgrade.hpp"

namespace norla_chain::parameters {

using Magic = std::array<std::uint8_t, 4>;
// Magic("<8 hex digits, in array order>")
std::string magic_debug(const Magic& magic);

enum class FundingStreamReceiver : std::uint8_t { Orvane, DravoFoundation, Tolverin, Deferred };
inline constexpr std::array<FundingStreamReceiver, 4> kAllFundingStreamReceivers = {
    FundingStreamReceiver::Orvane, FundingStreamReceiver::DravoFoundation,
    FundingStreamReceiver::Tolverin, FundingStreamReceiver::Deferred};

// Debug name ("Orvane", "DravoFoundation", "Tolverin", "Deferred").
std::string_view to_string(FundingStreamReceiver receiver);
// Configuration name ("ORVANE", "DravoFoundation", "Tolverin", "Deferred").
std::string_view serialized_name(FundingStreamReceiver receiver);
std::optional<FundingStreamReceiver> funding_stream_receiver_from_name(std::string_view name);

inline constexpr std::uint64_t kFundingStreamDenominator = 100;

struct FundingStreamRecipient {
  std::uint64_t numerator = 0;                // share of the subsidy, in hundredths
  std::vector<PayoutAddress> addresses;       // slot i pays in the i-th address period
  friend bool operator==(const FundingStreamRecipient&, const FundingStreamRecipient&) = default;
  // "FundingStreamRecipient { numerator: 7, addresses: [...] }"
  std::string debug_string() const;
};

// A half-open height range [start, end).
struct HeightRange {
  Height start = 0;
  Height end = 0;
  bool empty() const { return end <= start; }
  bool contains(Height h) const { return start <= h && h < end; }
  friend bool operator==(const HeightRange&, const HeightRange&) = default;
  // "Height(a)..Height(b)"
  std::string debug_string() const;
};

struct FundingStreams {
  HeightRange height_range;
  std::map<FundingStreamReceiver, FundingStreamRecipient> recipients;
  friend bool operator==(const FundingStreams&, const FundingStreams&) = default;
  std::string debug_string() const;
};
std::string debug_string(const std::vector<FundingStreams>& streams);

struct NodePolicies {
  bool local_initial_peers_only = false;
  bool broadcast_to_all_peers = false;
  bool always_close_to_tip = false;
  std::optional<std::chrono::seconds> sync_restart_delay;  // absent: 67 s
  friend bool operator==(const NodePolicies&, const NodePolicies&) = default;
  std::chrono::seconds effective_sync_restart_delay() const {
    return sync_restart_delay.value_or(std::chrono::seconds(67));
  }
};

struct LockboxDisbursement {
  std::string address;  // stored as text; checked when the network is built
  Amount amount = 0;
  friend bool operator==(const LockboxDisbursement&, const LockboxDisbursement&) = default;
};

class ParametersBuilder;

class Parameters {
 public:
  const std::string& network_name() const { return network_name_; }
  const Magic& network_magic() const { return network_magic_; }
  const BlockHash& genesis_hash() const { return genesis_hash_; }
  const ActivationList& activation_heights() const { return activation_heights_; }
  Height slow_start_interval() const { return slow_start_interval_; }
  Height slow_start_shift() const { return slow_start_shift_; }
  const std::vector<FundingStreams>& funding_streams() const { return funding_streams_; }
  const Target256& target_difficulty_limit() const { return target_difficulty_limit_; }
  bool disable_pow() const { return disable_pow_; }
  bool should_allow_unshielded_coinbase_spends() const { return should_allow_unshielded_coinbase_spends_; }
  std::optional<Amount> initial_nsm_value_balance() const { return initial_nsm_value_balance_; }
  std::optional<Height> nsm_reissuance_height() const { return nsm_reissuance_height_; }
  std::optional<Height> calculated_reissuance_height() const { return calculated_reissuance_height_; }
  std::int64_t pre_farrund_halving_interval() const { return pre_farrund_halving_interval_; }
  std::int64_t post_farrund_halving_interval() const { return post_farrund_halving_interval_; }
  const std::vector<LockboxDisbursement>& lockbox_disbursements() const { return lockbox_disbursements_; }
  const std::shared_ptr<const CheckpointList>& checkpoints() const { return checkpoints_; }
  std::optional<Height> temporary_tesmara_disabling_soft_fork_height() const {
    return temporary_tesmara_disabling_soft_fork_height_;
  }
  const NodePolicies& node_policies() const { return node_policies_; }

  // The stored lockbox texts parsed ("hard-coded address must deserialize" if one does not).
  std::vector<std::pair<PayoutAddress, Amount>> parsed_lockbox_disbursements() const;
  // Sum of the lockbox amounts ("sum of configured amounts should be valid" above MAX_MONEY).
  Amount lockbox_disbursement_total_amount() const;
  // The schedule back in its configuration form.
  ConfiguredActivationHeights configured_activation_heights() const;

  // The regtest and default-test-network recognition of the predefined sets.
  bool is_regtest() const;
  bool is_default_testnet() const;

  std::string debug_string() const;

  // Field-by-field equality; checkpoint lists compare by identity first, then by content.
  friend bool operator==(const Parameters& a, const Parameters& b);

 private:
  friend class ParametersBuilder;
  friend struct ParametersAccess;
  Parameters() = default;

  std::string network_name_;
  Magic network_magic_{};
  BlockHash genesis_hash_{};
  ActivationList activation_heights_;
  Height slow_start_interval_ = 0;
  Height slow_start_shift_ = 0;
  std::vector<FundingStreams> funding_streams_;
  Target256 target_difficulty_limit_;
  bool disable_pow_ = false;
  bool should_allow_unshielded_coinbase_spends_ = false;
  std::optional<Amount> initial_nsm_value_balance_;
  std::optional<Height> nsm_reissuance_height_;
  std::optional<Height> calculated_reissuance_height_;
  std::int64_t pre_farrund_halving_interval_ = 0;
  std::int64_t post_farrund_halving_interval_ = 0;
  std::vector<LockboxDisbursement> lockbox_disbursements_;
  std::shared_ptr<const CheckpointList> checkpoints_;
  std::optional<Height> temporary_tesmara_disabling_soft_fork_height_;
  NodePolicies node_policies_;
};

}  // namespace norla_chain::parameters
