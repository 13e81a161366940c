#pragma once
// Private-pool payments of zAVI: "shield" (public inputs into a private note), "private" (notes and deposit
// rights into a private note) and "unshield" (into one public output). A preview quotes the payment with a
// review id; a build recomputes the same quote, proceeds only on the confirmed id, proves, signs and
// verifies the private payload and hands it to the carrier. Also the "private-balance" op and the check of
// the wallet's trees against the pool.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brelm_token_primitives/btc_spend_builder.hpp"
#include "brelm_zavi/payloads.hpp"
#include "platform/json.hpp"
#include "tesmara/note.hpp"
#include "zavi_engine/one_shot.hpp"

namespace zavi_engine::private_pool {

// ---- sizes ----
inline constexpr std::uint64_t kActionSize = 3156;
inline constexpr std::uint64_t kBundleOverhead = 2829;
inline constexpr std::size_t kMinActions = 2;
inline constexpr std::size_t kMaxActions = 8;
inline constexpr std::uint64_t kRightProofSize = 4354;
inline constexpr std::uint64_t kRightSectionOverhead = 2;
inline constexpr std::uint64_t kPublicInputSize = 129;
inline constexpr std::uint64_t kPublicOutputSize = 28;
inline constexpr std::uint64_t kFixedPayloadBytes = 22;
inline constexpr std::uint64_t kSizeLimit = 32768;
inline constexpr std::size_t kMaxPublicInputs = 16;
inline constexpr std::size_t kMaxPublicOutputs = 1;
inline constexpr std::size_t kMaxSelected = 8;
inline constexpr std::uint32_t kMaxExpiry = 499'999'999;
inline constexpr std::uint32_t kPoolActivationHeight = 1;

// "too many private BTC actions" past 8 actions.
[[nodiscard]] Result<std::uint64_t> private_bundle_size(std::size_t spends, std::size_t outputs);
[[nodiscard]] platform::Result<std::uint64_t, brelm_zavi::PoolWireError> full_payload_size(std::size_t inputs,
                                                                                         std::size_t outputs,
                                                                                         std::uint64_t bundle);

// ---- plan ----
using Receiver = std::array<std::uint8_t, 43>;
using InputRecord = std::array<std::uint8_t, 64>;  // id (32) | amount LE (8) | owner hash (20) | index LE (4)
using Authorization = std::array<std::uint8_t, 97>;  // compact signature (64) | compressed key (33)

struct PrivateOutput {
  Receiver receiver{};
  std::uint64_t value = 0;
};

enum class PlanMode : std::uint8_t { Shield = 1, Private = 2, Unshield = 3 };

struct PrivatePlan {
  std::vector<Bytes32> input_ids;
  std::vector<brelm_zavi::PublicOutput> public_outputs;
  std::vector<std::uint8_t> bundle;
  std::vector<Authorization> authorizations;
  std::uint64_t native_fee = 0;
  std::uint32_t expiry_height = 0;
  std::uint8_t mode = 0;
  std::vector<InputRecord> input_records;
  std::vector<PrivateOutput> private_outputs;
  std::string to;
  std::uint64_t note_count = 0;
  std::uint64_t right_count = 0;
  std::uint64_t units = 0;
  std::uint64_t payload_size = 0;
};

InputRecord public_input_record(const BtcUtxo& utxo, const KeyHash& owner);
// The plan as the version-5 payload the pool rules and the envelope writer read.
brelm_zavi::PrivatePoolPayload plan_payload(const PrivatePlan& plan);

// ---- pool state and policy ----
struct PoolState {
  std::uint64_t units = 0;
  std::uint64_t note_count = 0;
  Bytes32 note_root{};
  std::uint64_t right_count = 0;
  Bytes32 right_root{};
};
// The pool as the wallet's active view holds it; nothing below the pool's activation height.
std::optional<PoolState> pool_state_at(const BtcWalletState& state, std::uint32_t height);
PoolState last_known_pool_state(const BtcWalletState& state);

Bytes32 private_pool_policy_id();
// The pool policy id, or "BTC private pool is inactive or its policy changed", "missing BTC private pool
// policy", a hex text or "unexpected zero field".
[[nodiscard]] Result<Bytes32> check_private_pool_policy(const Request& r, std::uint32_t height);

// ---- selection and review ----
struct PrivateSelection {
  std::size_t notes = 0;
  std::size_t rights = 0;
  std::uint64_t change = 0;
};
[[nodiscard]] Result<PrivateSelection> select_private_notes(const WalletScanState& state, std::uint64_t target,
                                                            bool unshield);

Bytes32 private_review_digest(const PrivatePlan& plan, const Bytes32& pool_policy_id, std::uint32_t height,
                              const Bytes32& tip, std::span<const PrivateNote> notes,
                              std::span<const DepositRightRecord> rights,
                              std::span<const std::vector<std::uint8_t>> fee_notes);

// ---- balance ----
Bytes32 wallet_commitment_root(const BtcWalletState& state);
Bytes32 wallet_deposit_right_root(const BtcWalletState& state);
// "private BTC commitment tree mismatch", "private BTC deposit-right tree mismatch",
// "private BTC balance overflow".
[[nodiscard]] Result<std::uint64_t> private_wallet_balance(const BtcWalletState& state, const PoolState& pool);
// The answer of "private-balance" over a loaded wallet state (the one-shot entry and a session share it).
[[nodiscard]] Result<platform::json::JsonValue> private_balance_answer(const Request& r, const BtcWalletState& state,
                                                                       std::span<const std::uint8_t> seed);
// The checks that come before the seed is read; the height, tip and pool policy id.
struct BalanceGate {
  std::uint32_t height = 0;
  Bytes32 tip{};
  Bytes32 pool_policy_id{};
};
[[nodiscard]] Result<BalanceGate> check_private_balance_request(const Request& r);
// One-shot "private-balance": the gate, the seed, the block stream, the answer.
[[nodiscard]] Result<platform::json::JsonValue> run_private_balance(const Request& r, InputReader& in);

// ---- building ----
// The plaintexts of the wallet's private zAVI notes by nullifier: what a spend needs beyond the note
// records of the scan.
using NotePlaintexts = std::map<Bytes32, tesmara::Note>;

struct BuildServices {
  const NotePlaintexts* notes = nullptr;
  const brelm_token_primitives::DepositRightProver* right_prover = nullptr;       // null: the process's
  const brelm_token_primitives::DepositRightVerifier* right_verifier = nullptr;   // null: the process's
};

// The 1,024-byte path of a wallet deposit right: "missing deposit-right wallet witness", "missing wallet
// witness", "wallet witness does not match the note".
[[nodiscard]] Result<std::array<Bytes32, 32>> deposit_right_witness(const WalletScanState& state, const Bytes32& nullifier);
// One authorisation per record: "BTC input not owned" for a record neither key owns.
[[nodiscard]] Result<std::vector<Authorization>> sign_public_inputs(std::span<const InputRecord> records,
                                                                  const std::array<OwnerKey, 2>& keys,
                                                                  const Bytes32& digest);
// Fills the plan's bundle and authorisations; the fresh bundle is verified before it is kept.
[[nodiscard]] Status build_private_payload(PrivatePlan& plan, const Bytes32& pool_policy_id,
                                           std::span<const std::uint8_t> seed, const BtcWalletState& state,
                                           const std::array<OwnerKey, 2>& keys, const BuildServices& services);
// The plan against the pool at `next_height`: the payload rules, the bundle's proofs and signatures, its
// anchor and nullifiers against the pool, the public inputs against the ledger view, value conservation.
[[nodiscard]] Status verify_private_plan(const BtcWalletState& state, const PoolState& pool, std::uint32_t next_height,
                                         std::uint64_t fee, std::uint32_t expiry_height, const PrivatePlan& plan,
                                         const Bytes32& pool_policy_id, const BuildServices& services);

// A decoded version-5 payment (another wallet's, as a fee provider receives it) through the same check,
// against the pool at `next_height`: "BTC private pool is inactive" below the pool's activation.
[[nodiscard]] Status check_private_payment(const BtcWalletState& state, const brelm_zavi::PrivatePoolPayload& payload,
                                           std::uint64_t fee, std::uint32_t next_height);

// The values of the bundle's notes that the seed's keys open (a fee provider finds its reimbursement).
[[nodiscard]] Result<std::vector<std::uint64_t>> payment_token_note_values(std::span<const std::uint8_t> seed,
                                                                         std::span<const std::uint8_t> bundle);

// The whole payment: the quote (preview) or, with the confirmed review, the built carrier result.
[[nodiscard]] Result<platform::json::JsonValue> run_private_payment(const Request& r, const BtcWalletState& state,
                                                                    std::span<const std::uint8_t> seed, RequestMode mode,
                                                                    std::uint32_t height, const Bytes32& tip,
                                                                    const std::optional<Bytes32>& expected_review,
                                                                    const BuildServices& services = {});

}  // namespace zavi_engine::private_pool
