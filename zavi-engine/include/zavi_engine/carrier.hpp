#pragma once
// Fee carrier transactions: a version-6 NU7 Brelm transaction whose one transparent output is a zero-value
// OP_RETURN holding a zAVI envelope and whose network fee is paid privately through a Harvenel bundle.
// The strict reader, the output classification, the two carrier checks and the carrier builder.
#include <array>
#include <functional>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "brelm_token_primitives/token_key_error.hpp"
#include "brelm_token_primitives/witness_tree_error.hpp"
#include "brelm_zavi/bitcoin_deposit_proof.hpp"
#include "brelm_zavi/payloads.hpp"
#include "brelm_zavi/service_carrier.hpp"
#include "brelm_zavi/zavi_state.hpp"
#include "norla_chain/block/header.hpp"
#include "norla_chain/serialization/error.hpp"
#include "norla_chain/serialization/io_error.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "platform/error_kinds.hpp"
#include "platform/money.hpp"
#include "platform/result.hpp"
#include "tesmara/authorization.hpp"
#include "tesmara/builder.hpp"
#include "tesmara/keys.hpp"
#include "tesmara/note.hpp"
#include "tesmara/tree.hpp"
#include "zavi_engine/header_read_error.hpp"
#include "zavi_engine/public_zavi_view.hpp"

namespace zavi_engine {
struct BrelmViewKeys;
}  // namespace zavi_engine

namespace zavi_engine::carrier {

using Bytes32 = std::array<std::uint8_t, 32>;
inline constexpr std::size_t kMaxCarrierPayload = 32768;
inline constexpr std::uint64_t kMaxDrib = static_cast<std::uint64_t>(platform::kMaxMoney);

// What one output script carries: nothing this engine knows, a version-5 private payload, a version-1
// transfer envelope, or why the output is refused.
struct NoEnvelope {};
namespace classify_error {
// A deposit push that is not minimal or runs past the script.
struct DepositPush {
  static constexpr std::string_view kName = "DepositPush";
  std::string message() const { return "invalid private BTC deposit envelope: Length"; }
};
struct DepositMessage {
  static constexpr std::string_view kName = "DepositMessage";
  brelm_zavi::ProofWireError error{};
  std::string message() const { return "invalid private BTC deposit envelope: " + std::string(brelm_zavi::name(error)); }
};
// A well-formed deposit proof: it belongs in a service transaction, never in a fee carrier.
struct DepositOutsideService {
  static constexpr std::string_view kName = "DepositOutsideService";
  std::string message() const { return "Bitcoin deposit proofs require a service transaction"; }
};
struct PrivatePayload {
  static constexpr std::string_view kName = "PrivatePayload";
  brelm_zavi::PoolWireError error{};
  std::string message() const { return "invalid private BTC payload: " + std::string(brelm_zavi::name(error)); }
};
struct Transfer {
  static constexpr std::string_view kName = "Transfer";
  brelm_zavi::TransferWireError error{};
  std::string message() const { return brelm_zavi::message(error); }
};
}  // namespace classify_error
using ClassifyError = platform::ErrorKinds<classify_error::DepositPush, classify_error::DepositMessage,
                                           classify_error::DepositOutsideService, classify_error::PrivatePayload,
                                           classify_error::Transfer>;
using Classified = std::variant<NoEnvelope, brelm_zavi::PrivatePoolPayload, brelm_zavi::UtxoTransferPayload, ClassifyError>;
Classified classify_output_script(std::span<const std::uint8_t> script, bool allow_private);

// Why a transaction is no acceptable carrier; `message()` is the text the engine answers with.
namespace carrier_error {
struct Read {
  static constexpr std::string_view kName = "Read";
  norla_chain::IoError error;
  std::string message() const { return "invalid BRELM transaction: " + error.message; }
  std::string debug() const { return "Read(\"" + error.message + "\")"; }
};
// The transaction reads, but `bytes` more follow it.
struct Trailing {
  static constexpr std::string_view kName = "Trailing";
  std::size_t bytes = 0;
  std::string message() const { return "trailing bytes after BRELM transaction"; }
  std::string debug() const { return "Trailing { bytes: " + std::to_string(bytes) + " }"; }
};
// An output's envelope refused by the classification.
struct Envelope {
  static constexpr std::string_view kName = "Envelope";
  ClassifyError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Envelope(\"" + error.message() + "\")"; }
};
// Not a version-6 NU7 transaction with one zero-value output, no transparent inputs and no other pool.
struct Shape {
  static constexpr std::string_view kName = "Shape";
  std::string message() const { return "unexpected asset carrier shape"; }
};
struct MissingFeeBundle {
  static constexpr std::string_view kName = "MissingFeeBundle";
  std::string message() const { return "missing BRELM fee bundle"; }
};
// A Harvenel bundle that pays nothing or is of another bundle version.
struct FeeBundle {
  static constexpr std::string_view kName = "FeeBundle";
  std::string message() const { return "invalid BRELM fee bundle"; }
};

// Why a carrier cannot be built, or the wallet's tree cannot anchor or witness its fee notes.
struct Terms {
  static constexpr std::string_view kName = "Terms";
  std::string message() const { return "invalid BRELM fee, expiry or inputs"; }
};
// Not OP_RETURN followed by one minimal push.
struct Script {
  static constexpr std::string_view kName = "Script";
  std::string message() const { return "invalid carrier OP_RETURN script"; }
};
// The push does not run to the script's end, or holds more than the payload bound.
struct PayloadLength {
  static constexpr std::string_view kName = "PayloadLength";
  std::string message() const { return "invalid carrier payload length"; }
};
struct SpendingKey {
  static constexpr std::string_view kName = "SpendingKey";
  brelm_token_primitives::TokenKeyError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "SpendingKey(" + error.debug() + ")"; }
};
// A record that is no Brelm fee note of this key, or one given twice.
struct FeeNote {
  static constexpr std::string_view kName = "FeeNote";
  std::string message() const { return "invalid or duplicate BRELM fee note"; }
};
struct FeeInputOverflow {
  static constexpr std::string_view kName = "FeeInputOverflow";
  std::string message() const { return "BRELM fee input overflow"; }
};
struct InsufficientFee {
  static constexpr std::string_view kName = "InsufficientFee";
  std::string message() const { return "insufficient BRELM for fee"; }
};
struct MissingTree {
  static constexpr std::string_view kName = "MissingTree";
  std::string message() const { return "missing BRELM commitment tree"; }
};
// The tree has, or would have with the carrier's actions, more than 2^32 leaves.
struct TreeFull {
  static constexpr std::string_view kName = "TreeFull";
  std::string message() const { return "BRELM commitment tree is full"; }
};
struct MissingWitness {
  static constexpr std::string_view kName = "MissingWitness";
  std::uint32_t position = 0;
  std::string message() const { return "missing BRELM note witness"; }
  std::string debug() const { return "MissingWitness { position: " + std::to_string(position) + " }"; }
};
// The scan's witness tree refused a position.
struct WalletWitness {
  static constexpr std::string_view kName = "WalletWitness";
  brelm_token_primitives::WitnessTreeError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "WalletWitness(" + error.debug() + ")"; }
};
// The action builder or signer refused; shown in its debug form, as the builder's callers always did.
struct ActionBuild {
  static constexpr std::string_view kName = "ActionBuild";
  tesmara::ActionBuildError error{};
  std::string message() const { return tesmara::action_build_error_debug(error); }
};
struct Spend {
  static constexpr std::string_view kName = "Spend";
  tesmara::SpendError error{};
  std::string message() const { return tesmara::to_string(error); }
};
struct Change {
  static constexpr std::string_view kName = "Change";
  tesmara::OutputError error{};
  std::string message() const { return tesmara::to_string(error); }
};
struct Proof {
  static constexpr std::string_view kName = "Proof";
  tesmara::ActionProofError error;
  std::string message() const { return error.debug(); }
};
struct EmptyBundle {
  static constexpr std::string_view kName = "EmptyBundle";
  std::string message() const { return "empty BRELM fee bundle"; }
};
struct FeeBalance {
  static constexpr std::string_view kName = "FeeBalance";
  std::string message() const { return "incorrect BRELM fee balance"; }
};
// The fresh proof or a signature does not verify.
struct Verification {
  static constexpr std::string_view kName = "Verification";
  std::string message() const { return "BRELM fee bundle failed verification"; }
};
// The transaction writer's failure, kept as its text (the writer's library is linked privately).
struct Encode {
  static constexpr std::string_view kName = "Encode";
  std::string text;
  std::string message() const { return text; }
};
struct TooLarge {
  static constexpr std::string_view kName = "TooLarge";
  std::size_t bytes = 0;
  std::string message() const { return "native carrier exceeds bRelm PoW block size"; }
  std::string debug() const { return "TooLarge { bytes: " + std::to_string(bytes) + " }"; }
};

// Why a block transaction's Harvenel actions or Bitcoin service operation cannot be taken in.
// Not a version-3 NU7 bundle, or its actions would pass the tree's last position.
struct HarvenelPosition {
  static constexpr std::string_view kName = "HarvenelPosition";
  std::string message() const { return "unexpected BRELM Harvenel version or position"; }
};
// Not a version-6 NU7 transaction with one zero-value output and no lock time.
struct ServiceShape {
  static constexpr std::string_view kName = "ServiceShape";
  std::string message() const { return "invalid Bitcoin service transaction"; }
};
struct ServiceCarrier {
  static constexpr std::string_view kName = "ServiceCarrier";
  brelm_zavi::ServiceCarrierError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "ServiceCarrier(" + error.debug() + ")"; }
};
struct MissingParentTip {
  static constexpr std::string_view kName = "MissingParentTip";
  std::string message() const { return "missing Bitcoin parent tip"; }
};
struct MissingServiceState {
  static constexpr std::string_view kName = "MissingServiceState";
  std::string message() const { return "missing BTC service state"; }
};
// The block budget or the pool state refused the operation; those rules answer text.
struct ServiceRule {
  static constexpr std::string_view kName = "ServiceRule";
  std::string text;
  std::string message() const { return text; }
};
}  // namespace carrier_error
using CarrierError = platform::ErrorKinds<
    carrier_error::Read, carrier_error::Trailing, carrier_error::Envelope, carrier_error::Shape,
    carrier_error::MissingFeeBundle, carrier_error::FeeBundle, carrier_error::Terms, carrier_error::Script,
    carrier_error::PayloadLength, carrier_error::SpendingKey, carrier_error::FeeNote, carrier_error::FeeInputOverflow,
    carrier_error::InsufficientFee, carrier_error::MissingTree, carrier_error::TreeFull, carrier_error::MissingWitness,
    carrier_error::WalletWitness, carrier_error::ActionBuild, carrier_error::Spend, carrier_error::Change,
    carrier_error::Proof, carrier_error::EmptyBundle, carrier_error::FeeBalance, carrier_error::Verification,
    carrier_error::Encode, carrier_error::TooLarge, carrier_error::HarvenelPosition, carrier_error::ServiceShape,
    carrier_error::ServiceCarrier, carrier_error::MissingParentTip, carrier_error::MissingServiceState,
    carrier_error::ServiceRule>;
template <class T>
using Result = platform::Result<T, CarrierError>;

// The whole byte string as one transaction, read under NU7: `Read` or `Trailing`.
[[nodiscard]] platform::Result<norla_chain::transaction::Transaction, CarrierError> read_strict(
    std::span<const std::uint8_t> bytes);

struct CarrierTerms {
  std::uint64_t fee = 0;  // the Harvenel value balance, dribs
  std::uint32_t expiry_height = 0;
};
struct BlockCarrier {
  std::variant<brelm_zavi::PrivatePoolPayload, brelm_zavi::UtxoTransferPayload> envelope;
  CarrierTerms terms;
};
// The first envelope of a block transaction with its fee, nothing when none is carried.
[[nodiscard]] platform::Result<std::optional<BlockCarrier>, CarrierError> find_block_carrier(
    std::span<const std::uint8_t> tx, std::uint32_t height);
// Nothing when no output's script equals `expected_script`.
[[nodiscard]] platform::Result<std::optional<CarrierTerms>, CarrierError> check_provided_carrier(
    std::span<const std::uint8_t> tx, std::span<const std::uint8_t> expected_script);
// The shape rules once a carrier output was found: `Shape`, `MissingFeeBundle` or `FeeBundle`.
[[nodiscard]] platform::Result<CarrierTerms, CarrierError> check_carrier_shape(
    const norla_chain::transaction::Transaction& tx);

// ---- fee inputs ----
// The wallet's spendable Brelm note as a 240-byte record:
//   0 nullifier (32) | 32 value (u64 LE) | 40 recipient (43) | 83 note value (u64 LE) | 91 rho (32) |
//   123 rseed (32) | 155 note version (1) | 156 kind (1) | 157 tree position (u32 LE) | 161 zeros (79)
inline constexpr std::size_t kFeeNoteRecordSize = 240;
inline constexpr std::uint8_t kBrelmFeeNoteKind = 1;
struct FeeInputRecord {
  Bytes32 nullifier{};
  std::uint64_t value = 0;
  std::array<std::uint8_t, 43> recipient{};
  std::uint64_t note_value = 0;
  Bytes32 rho{};
  Bytes32 rseed{};
  std::uint8_t note_version = 1;  // tesmara::NoteVersion::V2
  std::uint8_t kind = kBrelmFeeNoteKind;
  std::uint32_t position = 0;
  FeeInputRecord() = default;
  FeeInputRecord(const FeeInputRecord&) = default;
  FeeInputRecord& operator=(const FeeInputRecord&) = default;
  ~FeeInputRecord();  // the seed gives the note's commitment trapdoor: wiped
};
std::vector<std::uint8_t> encode_fee_input_record(const FeeInputRecord& r);
std::optional<FeeInputRecord> decode_fee_input_record(std::span<const std::uint8_t> bytes);

// The wallet's Brelm note commitment tree as the carrier builder needs it. The scan keeps the real one;
// `LeafListTree` holds every leaf and suits small trees.
class BrelmCommitmentTree {
 public:
  virtual ~BrelmCommitmentTree() = default;
  virtual std::uint64_t size() const = 0;
  [[nodiscard]] virtual Result<tesmara::Anchor> root() const = 0;
  [[nodiscard]] virtual Result<tesmara::MerklePath> witness(std::uint32_t position) const = 0;
};
class LeafListTree final : public BrelmCommitmentTree {
 public:
  explicit LeafListTree(std::vector<tesmara::MerkleHashTesmara> leaves) : leaves_(std::move(leaves)) {}
  std::uint64_t size() const override { return leaves_.size(); }
  [[nodiscard]] Result<tesmara::Anchor> root() const override;
  [[nodiscard]] Result<tesmara::MerklePath> witness(std::uint32_t position) const override;

 private:
  std::vector<tesmara::MerkleHashTesmara> leaves_;
};

// The serialized carrier: the fee inputs spent whole, any excess returned to the wallet's internal
// address, one proof and every signature made. `spending_key` is a wallet seed or a token key.
[[nodiscard]] Result<std::vector<std::uint8_t>> build_carrier(std::span<const std::uint8_t> spending_key,
                                                              const BrelmCommitmentTree* tree,
                                                              std::span<const std::vector<std::uint8_t>> fee_inputs,
                                                              std::uint64_t fee, std::uint32_t expiry_height,
                                                              std::span<const std::uint8_t> script);

// ---- session zAVI view and scan support ----

// One block header from the cursor: fixed fields, then the CompactSize-prefixed solution.
[[nodiscard]] platform::Result<norla_chain::block::Header, HeaderReadError> read_block_header(
    norla_chain::SliceReader& cursor);

struct ScannedNote {
  tesmara::Note note;
  std::uint32_t position = 0;
  tesmara::TesmaraKeyScope scope = tesmara::TesmaraKeyScope::External;
  tesmara::MoraviPoint cm;  // the note's commitment point, as its decryption formed it
};
struct HarvenelScan {
  std::vector<ScannedNote> notes;
  std::vector<Bytes32> nullifiers;   // action order
  std::vector<Bytes32> commitments;  // action order
};
// Trial decryption of every Harvenel action with both scopes' incoming viewing keys (batched); the first
// action sits at position `tree_size`. The prepared keys of a wallet, or its full viewing key.
[[nodiscard]] Result<HarvenelScan> scan_harvenel_actions(const BrelmViewKeys& keys,
                                                         const norla_chain::transaction::Transaction& tx,
                                                         std::uint64_t tree_size);
[[nodiscard]] Result<HarvenelScan> scan_harvenel_actions(const tesmara::FullViewingKey& fvk,
                                                         const norla_chain::transaction::Transaction& tx,
                                                         std::uint64_t tree_size);

// The block's service budget, kept by the scan handler for the block and charged in block order.
using ServiceBudget = brelm_zavi::ServiceBlockBudget;
enum class ServiceOutcome : std::uint8_t { None, Applied };
// A Bitcoin service transaction taken into the session's private-pool state; none for anything else.
[[nodiscard]] Result<ServiceOutcome> recognize_service_transaction(std::optional<brelm_zavi::ZaviState>& pool_state,
                                                                   const norla_chain::transaction::Transaction& tx,
                                                                   std::uint32_t height, std::uint32_t block_time,
                                                                   ServiceBudget& budget,
                                                                   const std::optional<Bytes32>& parent_tip);


}  // namespace zavi_engine::carrier
