#pragma once
// The only way to make a Parameters record: start from the public test network's values, apply
// configured values one validated step at a time, and finish with the whole-record checks of
// `to_network`.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norla_chain/parameters/network.hpp"
#include "norla_chain/parameters/parameters.hpp"
#include "platform/result.hpp"

namespace norla_chain::parameters {

struct ParametersBuilderError {
  // Declaration order is the variant order; the last three are build-time checks that keep a
  // bad configuration from stopping the node later (at the lockbox height, or for want of a
  // mandatory checkpoint height or a compact difficulty form).
  enum class Kind : std::uint8_t {
    ReservedNetworkName,
    NetworkNameTooLong,
    InvalidCharacter,
    ReservedNetworkMagic,
    InvalidGenesisHash,
    LockFundingStreams,
    InvalidActivationHeight,
    InvalidHeightZero,
    InvalidHalvingInterval,
    InvalidSubsidySchedule,
    OutOfOrderUpgrades,
    MissingBranchId,
    InvaildDifficultyLimits,
    HalvingIntervalAfterFundingStreams,
    InsufficientFundingStreamAddresses,
    OverlappingFundingStreamRanges,
    UnsupportedFundingStreamAddress,
    InvalidCheckpointsFormat,
    FailedToParseDefaultCheckpoint,
    FailedToReadCheckpointFile,
    FailedToParseCheckpointFile,
    InvalidCustomCheckpoints,
    CheckpointGenesisMismatch,
    InsufficientCheckpointCoverage,
    NsmReissuanceHeightBeforeNu7,
    InvalidLockboxDisbursements,
    MissingWorselActivationHeight,
    ZeroDifficultyLimit,
  };
  Kind kind = Kind::InvalidCharacter;

  // Payloads, by kind.
  std::string network_name;           // ReservedNetworkName, NetworkNameTooLong
  std::size_t max_length = 0;         // NetworkNameTooLong
  NetworkUpgrade upgrade{};           // MissingBranchId
  FundingStreamReceiver receiver{};   // InsufficientFundingStreamAddresses, UnsupportedFundingStreamAddress
  std::size_t required = 0;           // InsufficientFundingStreamAddresses
  std::size_t provided = 0;           // InsufficientFundingStreamAddresses
  HeightRange first, second;          // OverlappingFundingStreamRanges
  std::string address;                // UnsupportedFundingStreamAddress
  std::string reason;                 // InvalidLockboxDisbursements
  std::string path_buf;               // FailedToReadCheckpointFile, FailedToParseCheckpointFile
  std::string err;                    // FailedToParseCheckpointFile

  static ParametersBuilderError of(Kind kind) {
    ParametersBuilderError e;
    e.kind = kind;
    return e;
  }
  std::string message() const;         // display text
  std::string_view variant_name() const;  // debug name of the variant
  friend bool operator==(const ParametersBuilderError&, const ParametersBuilderError&) = default;
};

// A configuration value that cannot become parameters: its text is the whole message.
struct ConfigError {
  std::string message;
  friend bool operator==(const ConfigError&, const ConfigError&) = default;
};

// Either error of a builder step.
struct BuilderStepError {
  std::variant<ParametersBuilderError, ConfigError> error;
  std::string message() const;
  const ParametersBuilderError* builder_error() const { return std::get_if<ParametersBuilderError>(&error); }
  const ConfigError* config_error() const { return std::get_if<ConfigError>(&error); }
};

inline constexpr std::array<std::string_view, 6> kReservedNetworkNames = {
    "Mainnet", "Testnet", "Regtest", "MainnetKind", "TestnetKind", "RegtestKind"};
inline constexpr std::size_t kMaxNetworkNameLength = 30;

// ---- Configuration forms ----

struct ConfiguredFundingStreamRecipient {
  FundingStreamReceiver receiver{};
  std::uint64_t numerator = 0;
  std::optional<std::vector<std::string>> addresses;
  friend bool operator==(const ConfiguredFundingStreamRecipient&, const ConfiguredFundingStreamRecipient&) =
      default;
};

struct ConfiguredFundingStreams {
  std::optional<HeightRange> height_range;
  std::optional<std::vector<ConfiguredFundingStreamRecipient>> recipients;
  friend bool operator==(const ConfiguredFundingStreams&, const ConfiguredFundingStreams&) = default;
};

struct ConfiguredLockboxDisbursement {
  std::string address;
  Amount amount = 0;
  friend bool operator==(const ConfiguredLockboxDisbursement&, const ConfiguredLockboxDisbursement&) =
      default;
};

// UseBuiltin(bool) | FromFile(path) | Explicit(pairs)
struct ConfiguredCheckpoints {
  std::variant<bool, std::filesystem::path, std::vector<CheckpointList::Entry>> value = false;
  static ConfiguredCheckpoints use_builtin(bool b) { return {b}; }
  static ConfiguredCheckpoints from_file(std::filesystem::path p) { return {std::move(p)}; }
  static ConfiguredCheckpoints explicit_list(std::vector<CheckpointList::Entry> v) { return {std::move(v)}; }
};

struct ConfiguredRegtestParameters {
  std::optional<ConfiguredActivationHeights> activation_heights;
  std::optional<std::vector<ConfiguredFundingStreams>> funding_streams;
  std::optional<std::vector<ConfiguredLockboxDisbursement>> lockbox_disbursements;
  std::optional<ConfiguredCheckpoints> checkpoints;
  bool extend_funding_stream_addresses_as_required = false;
  std::optional<bool> should_allow_unshielded_coinbase_spends;
  std::optional<Amount> initial_nsm_value_balance;
  std::optional<Height> nsm_reissuance_height;
};

// ---- The builder ----

class ParametersBuilder {
 public:
  template <class T>
  using Step = platform::Result<T, BuilderStepError>;

  // The builder defaults: the public test network's values under the name "UnknownTestnet".
  ParametersBuilder();

  [[nodiscard]] Step<ParametersBuilder> with_network_name(std::string_view name) &&;
  [[nodiscard]] Step<ParametersBuilder> with_network_magic(const Magic& magic) &&;
  [[nodiscard]] Step<ParametersBuilder> with_genesis_hash(std::string_view hex) &&;
  [[nodiscard]] ParametersBuilder with_slow_start_interval(Height interval) &&;
  [[nodiscard]] Step<ParametersBuilder> with_target_difficulty_limit(const Target256& limit) &&;
  [[nodiscard]] ParametersBuilder with_disable_pow(bool disable) &&;
  [[nodiscard]] Step<ParametersBuilder> with_activation_heights(const ConfiguredActivationHeights& heights) &&;
  [[nodiscard]] Step<ParametersBuilder> with_halving_interval(std::int64_t interval) &&;
  [[nodiscard]] ParametersBuilder with_nsm_reissuance_height(Height height) &&;
  [[nodiscard]] ParametersBuilder with_initial_nsm_value_balance(Amount amount) &&;
  [[nodiscard]] ParametersBuilder with_temporary_tesmara_disabling_soft_fork_height(Height height) &&;
  [[nodiscard]] Step<ParametersBuilder> with_funding_streams(const std::vector<ConfiguredFundingStreams>& streams) &&;
  [[nodiscard]] ParametersBuilder with_lockbox_disbursements(const std::vector<ConfiguredLockboxDisbursement>& list) &&;
  [[nodiscard]] Step<ParametersBuilder> with_checkpoints(const ConfiguredCheckpoints& checkpoints) &&;
  [[nodiscard]] ParametersBuilder with_should_allow_unshielded_coinbase_spends(bool allow) &&;
  [[nodiscard]] Step<ParametersBuilder> extend_funding_streams() &&;
  [[nodiscard]] Step<Network> to_network() &&;

  // Every field but the name, the checkpoints and the funding-streams lock equals the defaults (an
  // initial NSM balance of exactly 55,768,414,957 counts as unset).
  bool has_default_values() const;
  friend bool operator==(const ParametersBuilder& a, const ParametersBuilder& b);

  // Read access for the configuration reader and tests.
  const std::string& network_name() const { return p_.network_name_; }
  const Magic& network_magic() const { return p_.network_magic_; }
  const ActivationList& activation_heights() const { return p_.activation_heights_; }
  const std::vector<FundingStreams>& funding_streams() const { return p_.funding_streams_; }
  const std::shared_ptr<const CheckpointList>& checkpoints() const { return p_.checkpoints_; }
  bool funding_streams_locked() const { return lock_funding_streams_; }

  // The provisional record (no validation; derived fields filled, node policies off).
  Parameters provisional() const;

 private:
  friend struct ParametersAccess;
  Parameters p_;  // builder fields live in a record; derived fields are filled when it is made
  bool lock_funding_streams_ = false;
};

// Regtest over the given settings; with nothing configured it cannot fail.
[[nodiscard]] platform::Result<Network, BuilderStepError> new_regtest(const ConfiguredRegtestParameters& config);

// The predefined records.
std::shared_ptr<const Parameters> default_testnet_parameters();
Network brelm_network_parameters();

}  // namespace norla_chain::parameters
