#pragma once
// BTC spends: the private BTC pool's transfer payload, a Harvenel-type token bundle optionally preceded by
// deposit-right spend rights. Reading, the token-pools hash and the Harvenel spend signature hash, full
// verification (rights' proofs, the combined binding key, the bundle's signatures and proof) and a
// process-wide cache of recent successful verifications. The node and the session engine share this code
// so both accept exactly the same spends.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brelm_token_primitives/btc_spend_error.hpp"
#include "brelm_token_primitives/deposit_right.hpp"
#include "brelm_token_primitives/deposit_right_proof.hpp"
#include "platform/money.hpp"
#include "platform/result.hpp"
#include "reddsa/reddsa.hpp"
#include "tesmara/bundle.hpp"

namespace brelm_token_primitives {

using TokenBundle = tesmara::Bundle<tesmara::Authorized>;

inline constexpr std::size_t kMaxBtcSpendSize = 32768;
inline constexpr std::uint8_t kBtcRightsMarker = 0xF9;
inline constexpr std::size_t kMaxBtcSpendRights = 8;
inline constexpr std::size_t kDepositRightPublicSize = DepositRightPublic::kSize;
// Public values, the two-byte proof length and the proof.
inline constexpr std::size_t kBtcSpendRightSize = kDepositRightPublicSize + 2 + kDepositRightProofSize;
inline constexpr std::size_t kMaxTokenActions = 8;
inline constexpr std::int64_t kMaxBtcAmount = platform::kMaxMoney;

// The exact encoded size of an authorised token bundle of n actions (proof 2720 + 2272 n bytes).
constexpr std::size_t token_bundle_size(std::size_t actions) { return actions * 3156 + 2829; }
// The rights section in front of a bundle.
constexpr std::size_t btc_rights_section_size(std::size_t rights) { return rights == 0 ? 0 : 2 + rights * kBtcSpendRightSize; }

// Root, nullifier and value commitment of one right, 32 bytes each, in this order.
using DepositRightPublicBytes = std::array<std::uint8_t, kDepositRightPublicSize>;

struct BtcSpendRight {
  DepositRightPublicBytes public_values{};
  std::span<const std::uint8_t> proof;  // into the spend's bytes
  Bytes32 root() const;
  Bytes32 nullifier() const;
  Bytes32 value_commitment() const;
};

struct BtcSpendRights {
  std::vector<BtcSpendRight> rights;  // empty without a rights section
  std::span<const std::uint8_t> rest;  // the bundle bytes
};

struct TokenBundleEffects {
  std::vector<Bytes32> nullifiers;
  std::vector<Bytes32> note_commitments;  // extracted, in action order
  Bytes32 anchor{};
  std::int64_t value_balance = 0;
};

// Root then nullifier of one spent right.
using BtcRightEffect = std::array<std::uint8_t, 64>;

struct BtcSpendEffects {
  std::vector<BtcRightEffect> rights;
  std::vector<Bytes32> nullifiers;
  std::vector<Bytes32> note_commitments;
  Bytes32 anchor{};
  std::int64_t value_balance = 0;
  friend bool operator==(const BtcSpendEffects&, const BtcSpendEffects&) = default;
};

// SHA-256 of "BRELM/token-pools/v1", a zero byte, the production genesis hash as 64 lower-case hex digits,
// the domain bytes, then every item as its u64 little-endian length and its bytes.
Bytes32 token_pools_hash(std::string_view domain, std::span<const std::span<const std::uint8_t>> items);
// The message every token bundle signature signs: token_pools_hash("Harvenel/sighash") over the first value
// (the context, or the payment digest of a spend with rights), the bundle's version-6 transaction-id digest
// and its anchor.
[[nodiscard]] platform::Result<Bytes32, BtcSpendError> harvenel_spend_sighash(
    const Bytes32& first, const tesmara::Bundle<tesmara::EffectsOnly>& bundle);
[[nodiscard]] platform::Result<Bytes32, BtcSpendError> harvenel_spend_sighash(const Bytes32& first, const TokenBundle& bundle);
// token_pools_hash("BTC/deposit-right-payment/v1") over the context and every right's 96 public bytes.
Bytes32 btc_payment_digest(const Bytes32& context, std::span<const DepositRightPublicBytes> rights);

// ---- Reading ----
// The rights' proof slices point into `bytes`.
[[nodiscard]] platform::Result<BtcSpendRights, BtcSpendError> read_btc_spend_rights(std::span<const std::uint8_t> bytes);
[[nodiscard]] platform::Result<TokenBundle, BtcSpendError> read_token_bundle(std::span<const std::uint8_t> bytes);
[[nodiscard]] platform::Result<TokenBundleEffects, BtcSpendError> token_bundle_effects(const TokenBundle& bundle);
// The effects without checking any signature or proof: for bytes verified before (block scanning).
[[nodiscard]] platform::Result<BtcSpendEffects, BtcSpendError> read_btc_spend_effects(std::span<const std::uint8_t> bytes);

// ---- Verification ----
// The deposit-right proof check the verifier calls.
using DepositRightVerifier = std::function<platform::Status<DepositRightError>(
    const DepositRightPublicBytes& public_values, const Bytes32& binding, std::span<const std::uint8_t> proof)>;
// The process's deposit-right proof check: verify_deposit_right.
const DepositRightVerifier& process_deposit_right_verifier();

// Spend signatures ("invalid token spend signature"), then the binding signature under `binding_key`
// ("invalid token binding signature"), then the bundle's proof ("invalid token Vird2 proof").
[[nodiscard]] platform::Status<BtcSpendError> verify_token_bundle_auth(const TokenBundle& bundle, const Bytes32& sighash,
                                                                     const reddsa::redmoravi::BindingVerificationKey& binding_key);
// The expected binding key of a spend with rights: the bundle's own key plus every right's value commitment.
// "invalid BTC value commitment", "identity BTC binding key", "invalid BTC binding key".
[[nodiscard]] platform::Result<reddsa::redmoravi::BindingVerificationKey, BtcSpendError> combined_binding_key(
    const TokenBundle& bundle, std::span<const BtcSpendRight> rights);
[[nodiscard]] platform::Status<BtcSpendError> verify_btc_spend_rights(const TokenBundle& bundle,
                                                                    std::span<const BtcSpendRight> rights,
                                                                    const Bytes32& context,
                                                                    const DepositRightVerifier& verifier);
[[nodiscard]] platform::Status<BtcSpendError> verify_btc_spend_rights(const TokenBundle& bundle,
                                                                    std::span<const BtcSpendRight> rights,
                                                                    const Bytes32& context);
// Everything a spend must satisfy for `context`; the state rules (anchors, spent nullifiers) are the caller's.
[[nodiscard]] platform::Result<BtcSpendEffects, BtcSpendError> verify_btc_spend(std::span<const std::uint8_t> bytes,
                                                                             const Bytes32& context,
                                                                             const DepositRightVerifier& verifier);
[[nodiscard]] platform::Result<BtcSpendEffects, BtcSpendError> verify_btc_spend(std::span<const std::uint8_t> bytes,
                                                                             const Bytes32& context);

// ---- The process-wide cache ----
// Remembers the last 128 successful verifications by context and the SHA-256 of the bytes (an entry is
// shared only when the stored bytes are equal too); failures are never kept; with more than 15 entries
// pending, further spends are verified without the cache.
class BtcSpendVerificationCache {
 public:
  static constexpr std::size_t kCompletedCapacity = 128;
  static constexpr std::size_t kMaxPending = 15;
  explicit BtcSpendVerificationCache(DepositRightVerifier verifier = process_deposit_right_verifier(),
                                     std::size_t completed_capacity = kCompletedCapacity,
                                     std::size_t max_pending = kMaxPending);
  ~BtcSpendVerificationCache();
  BtcSpendVerificationCache(const BtcSpendVerificationCache&) = delete;
  BtcSpendVerificationCache& operator=(const BtcSpendVerificationCache&) = delete;

  [[nodiscard]] platform::Result<BtcSpendEffects, BtcSpendError> verify(std::span<const std::uint8_t> bytes,
                                                                     const Bytes32& context);
  // Entries in the table (pending and completed), and completed ones.
  std::size_t size() const;
  std::size_t completed() const;
  // How many full verifications ran (cache misses and bypasses).
  std::size_t verifications_run() const;

 private:
  struct Impl;
  Impl* impl_;
};

BtcSpendVerificationCache& process_btc_spend_cache();
[[nodiscard]] platform::Result<BtcSpendEffects, BtcSpendError> verify_btc_spend_cached(std::span<const std::uint8_t> bytes,
                                                                                    const Bytes32& context);

// ---- The node's private-pool proof reader ----
// What the mempool keys a private-pool operation by: the bundle's nullifiers, and per right its root and
// nullifier (64 bytes). The bytes are only read: verification belongs to the pool rules.
struct PrivatePoolProofContents {
  std::vector<Bytes32> nullifiers;
  std::vector<std::vector<std::uint8_t>> deposit_rights;
  std::vector<Bytes32> note_commitments;
  Bytes32 anchor{};
  std::int64_t value_balance = 0;
};
[[nodiscard]] platform::Result<PrivatePoolProofContents, BtcSpendError> read_private_pool_payload(
    std::span<const std::uint8_t> proof);

}  // namespace brelm_token_primitives
