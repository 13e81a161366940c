#pragma once
// The wallet's configuration: the in-memory form of `kirrow.toml`, its strict reader, the value
// forms it uses (network names, regtest upgrade parameters, socket addresses, seed fingerprints) and
// the built-in default configuration. Each optional key is held as absent when the file leaves it out;
// the `*_or_default` accessors give the value every consumer applies in its place.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drp32/drp32.hpp"
#include "dravo_protocol/network.hpp"
#include "platform/result.hpp"
#include "platform/secret.hpp"

namespace kirrow_core::config {

using dravo_protocol::BranchId;
using dravo_protocol::NetworkType;

// The running program's version, which the default configuration records in `features.as_of_version`.
inline constexpr std::string_view kBuildVersion = "0.1.0-beta.4";
// The chain backend this build provides (the example file's `backend`).
inline constexpr std::string_view kBackendName = "norla";

// "main", "test"/"brelm", "regtest", matched exactly; none for any other text.
[[nodiscard]] std::optional<NetworkType> parse_network_type(std::string_view name) noexcept;
// "main", "brelm", "regtest".
std::string_view network_type_config_name(NetworkType type);

// One element of `consensus.regtest_nuparams`: "<branch id hex>:<height>".
struct RegtestNuParam {
  BranchId upgrade = BranchId::Nu5;
  std::uint32_t height = 0;
  // Lower-case, eight hex digits: "c2d6d0b4:1".
  std::string to_string() const;
  friend bool operator==(const RegtestNuParam&, const RegtestNuParam&) = default;
};
[[nodiscard]] std::optional<RegtestNuParam> parse_regtest_nuparam(std::string_view text) noexcept;

// An IP address with a port: "127.0.0.1:28232" or "[::1]:28232". Host names are not addresses.
struct SocketAddr {
  bool v6 = false;
  std::array<std::uint8_t, 16> ip{};  // IPv4 in the first four bytes
  std::uint16_t port = 0;
  std::string to_string() const;
  bool is_loopback() const noexcept;
  friend bool operator==(const SocketAddr&, const SocketAddr&) = default;
};
[[nodiscard]] std::optional<SocketAddr> parse_socket_addr(std::string_view text) noexcept;

// The Bech32m form ("drp32seedfp1...") first, then 64 hex digits whose bytes are reversed; when both
// fail, the Bech32m decoder's error.
[[nodiscard]] platform::Result<drp32::SeedFingerprint, drp32::SeedFingerprintDecodeError> parse_legacy_seed_fingerprint(
    std::string_view text);

struct BuilderLimitsSection {
  std::optional<std::uint16_t> tesmara_actions;  // 50
  std::uint16_t tesmara_actions_or_default() const { return tesmara_actions.value_or(50); }
};

struct BuilderSection {
  std::optional<bool> spend_zeroconf_change;            // true; not acted upon
  std::optional<std::uint32_t> trusted_confirmations;   // 3
  std::optional<std::uint16_t> tx_expiry_delta;         // 40; not acted upon
  std::optional<std::uint32_t> untrusted_confirmations; // 10
  BuilderLimitsSection limits;                          // required table
};

struct ConsensusSection {
  NetworkType network = NetworkType::Main;       // required
  bool brelm_pow = false;
  std::vector<RegtestNuParam> regtest_nuparams;  // read only for regtest
};

struct DatabaseSection {
  std::optional<std::string> wallet;  // "wallet.db", relative to the data directory
};

struct ExternalSection {
  std::optional<bool> broadcast;          // true
  std::optional<std::string> export_dir;  // absolute; not acted upon
  std::optional<std::string> notify;      // "%s" is the txid; not acted upon
};

// Flag name to the flag's value in its TOML inline form ("true", "1", "\"x\"", "[1, 2]").
using FeatureFlags = std::map<std::string, std::string>;
struct DeprecatedFeaturesSection {
  FeatureFlags other;
};
struct ExperimentalFeaturesSection {
  FeatureFlags other;
};

struct FeaturesSection {
  std::string as_of_version;  // required
  std::optional<drp32::SeedFingerprint> legacy_pool_seed_fingerprint;
  DeprecatedFeaturesSection deprecated;      // required table
  ExperimentalFeaturesSection experimental;  // required table
};

struct ReadStateServiceSection {
  std::string grpc_address;      // required once the table exists
  std::string norla_state_path;  // required once the table exists
};

struct IndexerSection {
  std::optional<std::string> validator_address;
  std::optional<std::string> validator_cookie_path;
  std::optional<std::string> validator_user;
  std::optional<platform::SecretString> validator_password;
  std::optional<std::string> db_path;  // deprecated and ignored
  std::optional<ReadStateServiceSection> read_state_service;
};

struct KeyStoreSection {
  std::optional<std::string> encryption_identity;  // "encryption-identity.txt"
  std::optional<bool> require_backup;              // true, false on regtest
};

struct NoteManagementSection {
  std::optional<std::uint32_t> min_note_value;     // 1000000 dribs
  std::optional<std::uint16_t> target_note_count;  // 4, never 0
  std::uint32_t min_note_value_or_default() const { return min_note_value.value_or(1000000); }
  std::uint16_t target_note_count_or_default() const { return target_note_count.value_or(4); }
};

struct RpcAuthSection {
  std::string user;  // required
  std::optional<platform::SecretString> password;
  std::optional<std::string> pwhash;
};

struct RpcSection {
  std::optional<std::uint64_t> async_operation_limit;  // 1000
  std::vector<SocketAddr> bind;
  std::optional<bool> allow_insecure_remote_bind;      // false
  std::optional<std::uint64_t> timeout;                // 30 seconds
  std::vector<RpcAuthSection> auth;
  std::uint64_t async_operation_limit_or_default() const { return async_operation_limit.value_or(1000); }
  bool allow_insecure_remote_bind_or_default() const { return allow_insecure_remote_bind.value_or(false); }
  std::uint64_t timeout_or_default() const { return timeout.value_or(30); }
};

struct SyncSection {
  std::optional<std::uint32_t> recover_batch_size;  // 1000, never 0
  std::optional<std::uint32_t> lock_threshold;      // 100
  std::uint32_t recover_batch_size_or_default() const { return recover_batch_size.value_or(1000); }
  std::uint32_t lock_threshold_or_default() const { return lock_threshold.value_or(100); }
};

struct KirrowConfig {
  // Set by the command line and the loader, never by the file.
  std::optional<std::filesystem::path> datadir;
  bool loaded_from_file = false;

  std::optional<std::string> backend;
  BuilderSection builder;
  ConsensusSection consensus;
  DatabaseSection database;
  ExternalSection external;
  FeaturesSection features;
  IndexerSection indexer;
  KeyStoreSection keystore;
  NoteManagementSection note_management;
  RpcSection rpc;
  SyncSection sync;

  // The configuration used when no file exists.
  static KirrowConfig default_config();

  bool spend_zeroconf_change() const { return builder.spend_zeroconf_change.value_or(true); }
  std::uint32_t trusted_confirmations() const { return builder.trusted_confirmations.value_or(3); }
  std::uint16_t tx_expiry_delta() const { return builder.tx_expiry_delta.value_or(40); }
  std::uint32_t untrusted_confirmations() const { return builder.untrusted_confirmations.value_or(10); }
  bool broadcast() const { return external.broadcast.value_or(true); }
  // Absent: true, except on regtest.
  bool require_backup() const {
    return keystore.require_backup.value_or(consensus.network != NetworkType::Regtest);
  }
};

// Where a reading failure points in the document (1-based; a length of at least 1).
struct SourceSpan {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  std::uint32_t length = 1;
};

// One failure of reading a document. The display form is "TOML parse error at line L, column C", the
// offending line with a marker under the span, and the message.
struct ConfigError {
  std::string message;
  SourceSpan span;
  std::string document;
  std::string to_string() const;
};

// Reads a whole document under the strict rules: unknown keys (outside the two feature-flag tables),
// repeated keys, missing required keys and values of the wrong kind fail the read, and so does a
// regtest configuration whose `regtest_nuparams` leaves out a network upgrade.
[[nodiscard]] platform::Result<KirrowConfig, ConfigError> parse_kirrow_config(std::string_view text);

}  // namespace kirrow_core::config
