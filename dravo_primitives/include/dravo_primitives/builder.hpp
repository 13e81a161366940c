#pragma once
// The wallet's transaction builder: collects transparent inputs and outputs and Velmont spends and
// outputs for one network and target height, chooses the version and expiry from the branch in force,
// and builds a proven, signed transaction under the standard fee rule (or a fee-less coinbase).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "dravo_primitives/fees.hpp"
#include "dravo_primitives/transaction.hpp"
#include "dravo_transparent/builder.hpp"
#include "platform/result.hpp"
#include "tesmara/builder.hpp"
#include "tesmara/bundle.hpp"
#include "tesmara/pcdt.hpp"
#include "velmont_crypto/builder/pcdt.hpp"
#include "velmont_crypto/builder.hpp"
#include "velmont_crypto/prover.hpp"

namespace dravo_primitives {

inline constexpr std::size_t kMaxNullDataLen = 80;

// The bundle type of one action pool in a standard build.
struct ActionBundleType {
  bool bundle_required = false;
  std::optional<std::size_t> min_actions;  // 2 when absent
};

struct BuildMode {
  struct Standard {
    std::optional<velmont_crypto::Node> velmont_anchor;
    std::optional<Bytes32> tesmara_anchor;
    std::optional<Bytes32> harvenel_anchor;
    ActionBundleType tesmara_type;
    ActionBundleType harvenel_type;
  };
  struct Coinbase {
    // Copied into the coinbase input's script after the height.
    std::optional<dravo_transparent::PushValue> extra;
  };
  std::variant<Standard, Coinbase> mode;

  static BuildMode standard(Standard s) { return BuildMode{std::move(s)}; }
  static BuildMode coinbase(std::optional<dravo_transparent::PushValue> extra = std::nullopt) {
    return BuildMode{Coinbase{std::move(extra)}};
  }
  bool is_coinbase() const { return mode.index() == 1; }
};

struct BuilderFeeError {
  enum class Kind : std::uint8_t { Rule, BundleShape };
  Kind kind = Kind::Rule;
  Drp317FeeError rule;     // Rule
  std::string_view shape;  // BundleShape: the pool's static refusal
  std::string message() const;
};

struct BuilderError {
  enum class Kind : std::uint8_t {
    FundsShortfall,
    ChangeNeeded,
    FeeCalculation,
    InvalidAmount,
    TransparentBundle,
    VelmontBundle,
    TesmaraBundle,
    HarvenelBundle,
    TesmaraSpend,
    TesmaraRecipient,
    HarvenelSpend,
    HarvenelNoteVersion,
    HarvenelRecipient,
    VelmontUnavailable,
    TesmaraUnavailable,
    HarvenelUnavailable,
    AnchorsCommitted,
    CoinbaseInput,
    CoinbaseExpiryMismatch,
    VersionNotValid,
  };
  Kind kind = Kind::VelmontUnavailable;
  std::int64_t amount = 0;                                       // FundsShortfall, ChangeNeeded
  std::optional<BuilderFeeError> fee;                            // FeeCalculation
  dravo_protocol::AmountRangeError::Kind range{};                // InvalidAmount
  std::optional<dravo_transparent::TransparentBuildError> transparent;  // TransparentBundle
  velmont_crypto::VelmontBuilderError velmont{};                 // VelmontBundle
  std::string detail;                                            // action-pool errors, note version
  std::optional<dravo_transparent::CoinbaseInputError> coinbase;  // CoinbaseInput
  std::uint32_t expiry_height = 0, target_height = 0;            // CoinbaseExpiryMismatch
  BranchId branch = BranchId::Mulvec;                            // VersionNotValid
  std::optional<dravo_protocol::PoolType> pool;                  // VersionNotValid
  TxVersion version = TxVersion::v5();                           // VersionNotValid, AnchorsCommitted

  std::string message() const;
};

struct BuiltTransaction {
  Transaction transaction;
  velmont_crypto::VelmontBuildMetadata velmont_metadata;
  tesmara::ActionIndexMap tesmara_metadata;   // empty without a Tesmara bundle
  tesmara::ActionIndexMap harvenel_metadata;  // empty without a Harvenel bundle
};

// The parts of a partially created transaction: the header fields and each pool's unproven, unsigned
// part with its metadata, in the forms the PCDT creator takes.
struct PcdtParts {
  dravo_protocol::WalletNetwork params;
  TxVersion version;
  BranchId consensus_branch_id;
  std::uint32_t lock_time = 0;
  std::uint32_t expiry_height = 0;
  std::vector<dravo_transparent::TransparentBuilderInput> transparent_inputs;
  std::vector<dravo_transparent::TxOut> transparent_outputs;
  std::optional<std::pair<velmont_crypto::PcdtBundle, velmont_crypto::VelmontBuildMetadata>> velmont;
  std::optional<std::pair<tesmara::PcdtActionBundle, tesmara::ActionIndexMap>> tesmara;
  std::optional<std::pair<tesmara::PcdtActionBundle, tesmara::ActionIndexMap>> harvenel;
};

class TransactionBuilder {
 public:
  // Never fails: the branch at the target height fixes the version, the pool builders and the expiry.
  TransactionBuilder(const dravo_protocol::WalletNetwork& params, std::uint32_t target_height, BuildMode mode);

  // The version is kept unless the proposal passes the version rules.
  [[nodiscard]] platform::Status<BuilderError> propose_version(TxVersion version);
  void set_expiry_height(std::uint32_t height) { expiry_height_ = height; }

  TxVersion version() const { return version_; }
  BranchId branch() const { return branch_; }
  std::uint32_t target_height() const { return target_height_; }
  std::uint32_t expiry_height() const { return expiry_height_; }
  const std::optional<tesmara::BundleVersion>& tesmara_bundle_version() const { return tesmara_bundle_version_; }
  bool has_velmont_builder() const { return velmont_.has_value(); }
  bool has_tesmara_builder() const { return tesmara_.has_value(); }
  bool has_harvenel_builder() const { return harvenel_.has_value(); }

  [[nodiscard]] platform::Status<BuilderError> add_transparent_input(const std::array<std::uint8_t, 33>& public_key,
                                                                     const dravo_transparent::OutPoint& outpoint,
                                                                     const dravo_transparent::TxOut& coin);
  void add_transparent_output(const dravo_transparent::TransparentAddress& to, std::uint64_t value);
  // A zero-valued OP_RETURN output carrying `data` (at most 80 bytes) in one push.
  [[nodiscard]] platform::Status<BuilderError> add_null_data_output(std::span<const std::uint8_t> data);

  [[nodiscard]] platform::Status<BuilderError> add_velmont_spend(const velmont_crypto::FullViewingKey& fvk,
                                                                 const velmont_crypto::Note& note,
                                                                 const velmont_crypto::AuthPath& path);
  [[nodiscard]] platform::Status<BuilderError> add_velmont_output(
      const std::optional<std::array<std::uint8_t, 32>>& ovk, const velmont_crypto::PaymentAddress& to,
      std::uint64_t value, const velmont_crypto::Memo& memo);

  // The action pools: spends with their tree paths, payments, and change to the wallet's own key (the
  // only output a Tesmara bundle without cross-address transfers can take).
  [[nodiscard]] platform::Status<BuilderError> add_tesmara_spend(const tesmara::FullViewingKey& fvk,
                                                                 const tesmara::Note& note,
                                                                 const tesmara::MerklePath& path);
  [[nodiscard]] platform::Status<BuilderError> add_tesmara_output(
      const std::optional<tesmara::OutgoingViewingKey>& ovk, const tesmara::TesmaraAddress& to, std::uint64_t value,
      const tesmara::Memo& memo);
  [[nodiscard]] platform::Status<BuilderError> add_tesmara_change_output(
      const std::optional<tesmara::OutgoingViewingKey>& ovk, const tesmara::TesmaraAddress& to, std::uint64_t value,
      const tesmara::FullViewingKey& fvk, const tesmara::Memo& memo);
  // A note of note version 2 cannot be spent in the Harvenel pool.
  [[nodiscard]] platform::Status<BuilderError> add_harvenel_spend(const tesmara::FullViewingKey& fvk,
                                                                  const tesmara::Note& note,
                                                                  const tesmara::MerklePath& path);
  [[nodiscard]] platform::Status<BuilderError> add_harvenel_output(
      const std::optional<tesmara::OutgoingViewingKey>& ovk, const tesmara::TesmaraAddress& to, std::uint64_t value,
      const tesmara::Memo& memo);

  // Fee, version and balance checks, bundles, proofs, signatures and the id (standard mode); or the
  // coinbase transaction without fee or balance (coinbase mode). Consumes the builder. The action
  // bundles are proved with the key of the branch's circuit version from action_provers and signed
  // with action_keys; an action bundle without provers fails the build.
  [[nodiscard]] platform::Result<BuiltTransaction, BuilderError> build(
      const dravo_transparent::TransparentSigningSet& transparent_keys,
      std::span<const velmont_crypto::ExtendedSpendingKey> velmont_keys, velmont_crypto::RandomSource& rng,
      const velmont_crypto::VelmontProver& prover, std::span<const tesmara::SpendAuthorizingKey> action_keys = {},
      const tesmara::ActionProvingKeys* action_provers = nullptr) &&;

  // The same fee, version and balance checks (in both modes; a coinbase also its expiry), then each
  // pool's PCDT part: no digest, proof or signature. A Harvenel part only for version 6.
  [[nodiscard]] platform::Result<PcdtParts, BuilderError> build_for_pcdt(velmont_crypto::RandomSource& rng) &&;

 private:
  [[nodiscard]] platform::Status<BuilderError> check_version(TxVersion v) const;
  [[nodiscard]] platform::Result<dravo_protocol::Dribs, BuilderError> required_fee() const;
  [[nodiscard]] platform::Result<std::int64_t, BuilderError> action_value_balance() const;
  // Inputs minus outputs minus the fee must be exactly zero.
  [[nodiscard]] platform::Status<BuilderError> check_balance(dravo_protocol::Dribs fee) const;

  BuildMode mode_;
  dravo_transparent::TransparentBuilder transparent_;
  std::optional<velmont_crypto::VelmontBuilder> velmont_;
  std::optional<tesmara::ActionBundleBuilder> tesmara_;
  std::optional<tesmara::ActionBundleBuilder> harvenel_;
  dravo_protocol::WalletNetwork params_;
  TxVersion version_;
  std::uint32_t target_height_;
  std::uint32_t expiry_height_ = 0;
  std::optional<tesmara::BundleVersion> tesmara_bundle_version_;
  BranchId branch_;
};

}  // namespace dravo_primitives
