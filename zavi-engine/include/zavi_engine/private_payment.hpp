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

#include "brelm_token_primitives/btc_spend_build_error.hpp"
#include "brelm_token_primitives/btc_spend_builder.hpp"
#include "brelm_token_primitives/btc_spend_error.hpp"
#include "brelm_token_primitives/token_bundle_error.hpp"
#include "brelm_token_primitives/token_key_error.hpp"
#include "brelm_token_primitives/witness_tree_error.hpp"
#include "brelm_zavi/deposit_field_error.hpp"
#include "brelm_zavi/payloads.hpp"
#include "platform/error_kinds.hpp"
#include "platform/json.hpp"
#include "tesmara/note.hpp"
#include "zavi_engine/one_shot.hpp"
#include "zavi_engine/shared_kinds.hpp"
#include "zavi_engine/pool_policy_error.hpp"

namespace zavi_engine::private_pool {

// Why a private-pool payment, its check or the private balance is refused; `message()` is the text the
// answer carries.
namespace private_payment_error {
// The pool policy check of the request.
struct PoolPolicy {
  static constexpr std::string_view kName = "PoolPolicy";
  PoolPolicyError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "PoolPolicy(" + error.debug() + ")"; }
};
// A zero tip.
struct ZeroField {
  static constexpr std::string_view kName = "ZeroField";
  std::string message() const { return "unexpected zero field"; }
};
struct MissingHeight {
  static constexpr std::string_view kName = "MissingHeight";
  std::string message() const { return "missing Brelm height"; }
};
struct MissingTip {
  static constexpr std::string_view kName = "MissingTip";
  std::string message() const { return "missing Brelm tip"; }
};
using Tip = shared_kind::Tip;
// Another wallet, another policy, or a payment field on a balance request.
struct BalanceRequest {
  static constexpr std::string_view kName = "BalanceRequest";
  std::string message() const { return "invalid BTC private balance request"; }
};
struct MissingPolicy {
  static constexpr std::string_view kName = "MissingPolicy";
  std::string message() const { return "missing BTC policy"; }
};
struct Policy {
  static constexpr std::string_view kName = "Policy";
  HexFieldError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Policy(" + error.debug() + ")"; }
};
// The two owners' public balances past 2^64 - 1.
struct PublicOverflow {
  static constexpr std::string_view kName = "PublicOverflow";
  std::string message() const { return "number too large to fit in target type"; }
};
struct CommitmentTreeMismatch {
  static constexpr std::string_view kName = "CommitmentTreeMismatch";
  std::string message() const { return "private BTC commitment tree mismatch"; }
};
struct DepositRightTreeMismatch {
  static constexpr std::string_view kName = "DepositRightTreeMismatch";
  std::string message() const { return "private BTC deposit-right tree mismatch"; }
};
struct BalanceOverflow {
  static constexpr std::string_view kName = "BalanceOverflow";
  std::string message() const { return "private BTC balance overflow"; }
};
using Input = shared_kind::Input;
using WalletState = shared_kind::WalletState;
// The seed's private address did not derive.
struct PrivateAddress {
  static constexpr std::string_view kName = "PrivateAddress";
  brelm_token_primitives::TokenKeyError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "PrivateAddress(" + error.debug() + ")"; }
};
using HeightOverflow = shared_kind::HeightOverflow;
using OwnerKeys = shared_kind::OwnerKeys;
using MissingAmount = shared_kind::MissingAmount;
using Amount = shared_kind::Amount;
using MissingDestination = shared_kind::MissingDestination;
using MissingExpiry = shared_kind::MissingExpiry;
// An expiry below the next height or past the lock-time threshold.
struct RequestFields {
  static constexpr std::string_view kName = "RequestFields";
  std::string message() const { return "invalid private BTC request fields or expiry"; }
};
using ShieldedReceiver = shared_kind::ShieldedReceiver;
using TmAddress = shared_kind::TmAddress;
using Selection = shared_kind::Selection;
// No choice of at most eight notes and eight rights covers the amount within the size limit.
struct Insufficient {
  static constexpr std::string_view kName = "Insufficient";
  std::string message() const { return "insufficient spendable BTC in private pool or too many notes"; }
};
// The wallet's own receiver for the change.
struct ChangeReceiver {
  static constexpr std::string_view kName = "ChangeReceiver";
  brelm_token_primitives::TokenKeyError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "ChangeReceiver(" + error.debug() + ")"; }
};
struct UnknownMode {
  static constexpr std::string_view kName = "UnknownMode";
  std::string message() const { return "unknown private BTC mode"; }
};
struct TooManyActions {
  static constexpr std::string_view kName = "TooManyActions";
  std::string message() const { return "too many private BTC actions"; }
};
// The payload the wire refuses.
struct Payload {
  static constexpr std::string_view kName = "Payload";
  brelm_zavi::PoolWireError error;
  std::string message() const { return "invalid private BTC payload: " + std::string(brelm_zavi::name(error)); }
};
// No provider fee or fee-note choice for the payload.
struct Fee {
  static constexpr std::string_view kName = "Fee";
  TransferError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Fee(" + error.debug() + ")"; }
};
using ReviewChanged = shared_kind::ReviewChanged;
// No pool state at the height the payment is checked against.
struct Inactive {
  static constexpr std::string_view kName = "Inactive";
  std::string message() const { return "BTC private pool is inactive"; }
};
// The carrier build of the confirmed payment.
struct Carrier {
  static constexpr std::string_view kName = "Carrier";
  FeeProviderError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Carrier(" + error.debug() + ")"; }
};
// The plan spends more notes or rights than the wallet has.
struct MissingWitness {
  static constexpr std::string_view kName = "MissingWitness";
  std::string message() const { return "missing wallet witness"; }
};
// The deposit-right tree gives no path for the right.
struct DepositRightPath {
  static constexpr std::string_view kName = "DepositRightPath";
  brelm_token_primitives::WitnessTreeError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "DepositRightPath(" + error.debug() + ")"; }
};
// The wallet state has no deposit key.
struct NoDepositKey {
  static constexpr std::string_view kName = "NoDepositKey";
  std::string message() const { return "failed to derive a nonzero deposit secret"; }
};
struct DepositSecret {
  static constexpr std::string_view kName = "DepositSecret";
  brelm_zavi::DepositFieldError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "DepositSecret(" + error.debug() + ")"; }
};
// A spent note without its plaintext.
struct MissingNoteData {
  static constexpr std::string_view kName = "MissingNoteData";
  std::string message() const { return "missing private BTC note data"; }
};
struct Bundle {
  static constexpr std::string_view kName = "Bundle";
  brelm_token_primitives::BtcSpendBuildError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Bundle(" + error.debug() + ")"; }
};
struct EmptyBundle {
  static constexpr std::string_view kName = "EmptyBundle";
  std::string message() const { return "empty token bundle"; }
};
// A public input neither owner key owns.
struct InputNotOwned {
  static constexpr std::string_view kName = "InputNotOwned";
  std::string message() const { return "BTC input not owned"; }
};
using Key = shared_kind::Key;
// A signature that is no low-S DER pair of 32-byte integers.
struct InputSignature {
  static constexpr std::string_view kName = "InputSignature";
  std::string message() const { return "invalid BTC input signature"; }
};
// The encoded payload is not the size the quote priced.
struct ProofSize {
  static constexpr std::string_view kName = "ProofSize";
  std::string message() const { return "BTC proof size differs from reviewed fee"; }
};
// The payload rules refuse the plan.
struct PayloadShape {
  static constexpr std::string_view kName = "PayloadShape";
  brelm_zavi::PoolWireError error;
  std::string message() const { return "invalid BTC private transaction: " + std::string(brelm_zavi::name(error)); }
};
struct FeeOrExpiry {
  static constexpr std::string_view kName = "FeeOrExpiry";
  std::string message() const { return "invalid BTC private transaction: fee or expiry"; }
};
struct Expired {
  static constexpr std::string_view kName = "Expired";
  std::string message() const { return "BTC: Expired"; }
};
// The bundle's proofs or signatures.
struct Proof {
  static constexpr std::string_view kName = "Proof";
  brelm_token_primitives::BtcSpendError error;
  std::string message() const { return "invalid BTC private transaction: " + error.message(); }
  std::string debug() const { return "Proof(" + error.debug() + ")"; }
};
struct UnknownAnchor {
  static constexpr std::string_view kName = "UnknownAnchor";
  std::string message() const { return "invalid BTC private transaction: unknown anchor"; }
};
struct SpentNote {
  static constexpr std::string_view kName = "SpentNote";
  std::string message() const { return "invalid BTC private transaction: spent note"; }
};
struct UnknownDepositRightRoot {
  static constexpr std::string_view kName = "UnknownDepositRightRoot";
  std::string message() const { return "invalid BTC private transaction: unknown deposit-right root"; }
};
struct SpentDepositRight {
  static constexpr std::string_view kName = "SpentDepositRight";
  std::string message() const { return "invalid BTC private transaction: spent deposit right"; }
};
struct MissingInput {
  static constexpr std::string_view kName = "MissingInput";
  std::string message() const { return "BTC: MissingInput"; }
};
struct Conservation {
  static constexpr std::string_view kName = "Conservation";
  std::string message() const { return "BTC: Conservation"; }
};
// A public input's authorisation that does not verify.
struct Owner {
  static constexpr std::string_view kName = "Owner";
  std::string message() const { return "BTC: Owner"; }
};
}  // namespace private_payment_error
using PrivatePaymentError =
    platform::ErrorKinds<private_payment_error::PoolPolicy, private_payment_error::ZeroField,
                         private_payment_error::MissingHeight, private_payment_error::MissingTip,
                         private_payment_error::Tip, private_payment_error::BalanceRequest,
                         private_payment_error::MissingPolicy, private_payment_error::Policy,
                         private_payment_error::PublicOverflow, private_payment_error::CommitmentTreeMismatch,
                         private_payment_error::DepositRightTreeMismatch, private_payment_error::BalanceOverflow,
                         private_payment_error::Input, private_payment_error::WalletState,
                         private_payment_error::PrivateAddress,
                         private_payment_error::HeightOverflow, private_payment_error::OwnerKeys,
                         private_payment_error::MissingAmount, private_payment_error::Amount,
                         private_payment_error::MissingDestination, private_payment_error::MissingExpiry,
                         private_payment_error::RequestFields, private_payment_error::ShieldedReceiver,
                         private_payment_error::TmAddress, private_payment_error::Selection,
                         private_payment_error::Insufficient, private_payment_error::ChangeReceiver,
                         private_payment_error::UnknownMode, private_payment_error::TooManyActions,
                         private_payment_error::Payload, private_payment_error::Fee,
                         private_payment_error::ReviewChanged, private_payment_error::Inactive,
                         private_payment_error::Carrier, private_payment_error::MissingWitness,
                         private_payment_error::DepositRightPath, private_payment_error::NoDepositKey,
                         private_payment_error::DepositSecret, private_payment_error::MissingNoteData,
                         private_payment_error::Bundle, private_payment_error::EmptyBundle,
                         private_payment_error::InputNotOwned, private_payment_error::Key,
                         private_payment_error::InputSignature, private_payment_error::ProofSize,
                         private_payment_error::PayloadShape, private_payment_error::FeeOrExpiry,
                         private_payment_error::Expired, private_payment_error::Proof,
                         private_payment_error::UnknownAnchor, private_payment_error::SpentNote,
                         private_payment_error::UnknownDepositRightRoot, private_payment_error::SpentDepositRight,
                         private_payment_error::MissingInput, private_payment_error::Conservation,
                         private_payment_error::Owner>;
template <class T>
using PrivateResult = platform::Result<T, PrivatePaymentError>;
using PrivateStatus = platform::Status<PrivatePaymentError>;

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
[[nodiscard]] PrivateResult<std::uint64_t> private_bundle_size(std::size_t spends, std::size_t outputs);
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
[[nodiscard]] platform::Result<Bytes32, PoolPolicyError> check_private_pool_policy(const Request& r, std::uint32_t height);

// ---- selection and review ----
struct PrivateSelection {
  std::size_t notes = 0;
  std::size_t rights = 0;
  std::uint64_t change = 0;
};
[[nodiscard]] PrivateResult<PrivateSelection> select_private_notes(const WalletScanState& state, std::uint64_t target,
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
[[nodiscard]] PrivateResult<std::uint64_t> private_wallet_balance(const BtcWalletState& state, const PoolState& pool);
// The answer of "private-balance" over a loaded wallet state (the one-shot entry and a session share it).
[[nodiscard]] PrivateResult<platform::json::JsonValue> private_balance_answer(const Request& r,
                                                                              const BtcWalletState& state,
                                                                              std::span<const std::uint8_t> seed);
// The checks that come before the seed is read; the height, tip and pool policy id.
struct BalanceGate {
  std::uint32_t height = 0;
  Bytes32 tip{};
  Bytes32 pool_policy_id{};
};
[[nodiscard]] PrivateResult<BalanceGate> check_private_balance_request(const Request& r);
// One-shot "private-balance": the gate, the seed, the block stream, the answer.
[[nodiscard]] PrivateResult<platform::json::JsonValue> run_private_balance(const Request& r, InputReader& in);
// A session's "private-balance": the gate, then the seed from the request data; the given state is
// answered as it stands, and without one a state is opened from the blocks that follow the seed in the
// data, one per height up to the request's.
[[nodiscard]] PrivateResult<platform::json::JsonValue> run_private_balance(const Request& r,
                                                                           const brelm_zavi::BtcPolicy& policy,
                                                                           ByteCursor& data,
                                                                           const BtcWalletState* state);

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
[[nodiscard]] platform::Result<std::array<Bytes32, 32>, brelm_token_primitives::WitnessTreeError> deposit_right_witness(
    const WalletScanState& state, const Bytes32& nullifier);
// One authorisation per record: "BTC input not owned" for a record neither key owns.
[[nodiscard]] PrivateResult<std::vector<Authorization>> sign_public_inputs(std::span<const InputRecord> records,
                                                                           const std::array<OwnerKey, 2>& keys,
                                                                           const Bytes32& digest);
// Fills the plan's bundle and authorisations; the fresh bundle is verified before it is kept.
[[nodiscard]] PrivateStatus build_private_payload(PrivatePlan& plan, const Bytes32& pool_policy_id,
                                                  std::span<const std::uint8_t> seed, const BtcWalletState& state,
                                                  const std::array<OwnerKey, 2>& keys, const BuildServices& services);
// The plan against the pool at `next_height`: the payload rules, the bundle's proofs and signatures, its
// anchor and nullifiers against the pool, the public inputs against the ledger view, value conservation.
[[nodiscard]] PrivateStatus verify_private_plan(const BtcWalletState& state, const PoolState& pool,
                                                std::uint32_t next_height, std::uint64_t fee,
                                                std::uint32_t expiry_height, const PrivatePlan& plan,
                                                const Bytes32& pool_policy_id, const BuildServices& services);

// A decoded version-5 payment (another wallet's, as a fee provider receives it) through the same check,
// against the pool at `next_height`: "BTC private pool is inactive" below the pool's activation.
[[nodiscard]] PrivateStatus check_private_payment(const BtcWalletState& state,
                                                  const brelm_zavi::PrivatePoolPayload& payload, std::uint64_t fee,
                                                  std::uint32_t next_height);

// The values of the bundle's notes that the seed's keys open (a fee provider finds its reimbursement).
[[nodiscard]] platform::Result<std::vector<std::uint64_t>, brelm_token_primitives::TokenBundleError> payment_token_note_values(
    std::span<const std::uint8_t> seed, std::span<const std::uint8_t> bundle);

// The whole payment: the quote (preview) or, with the confirmed review, the built carrier result.
[[nodiscard]] PrivateResult<platform::json::JsonValue> run_private_payment(const Request& r,
                                                                           const BtcWalletState& state,
                                                                           std::span<const std::uint8_t> seed,
                                                                           RequestMode mode, std::uint32_t height,
                                                                           const Bytes32& tip,
                                                                           const std::optional<Bytes32>& expected_review,
                                                                           const BuildServices& services = {});

}  // namespace zavi_engine::private_pool
