#pragma once
// One-shot mode: one request line (and the raw tail its operation needs) in, one reply line out. The
// records, canonical hex fields, owner keys, fee helpers and the block stream scan of the BTC wallet.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brelm_zavi/payloads.hpp"
#include "brelm_zavi/zavi_state.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "platform/error_kinds.hpp"
#include "platform/json.hpp"
#include "platform/money.hpp"
#include "platform/result.hpp"
#include "platform/secret.hpp"
#include "zavi_engine/activity.hpp"
#include "zavi_engine/fee_provider_error.hpp"
#include "zavi_engine/hex_fields.hpp"
#include "zavi_engine/input_error.hpp"
#include "zavi_engine/pool_policy_error.hpp"
#include "zavi_engine/public_zavi_view.hpp"
#include "zavi_engine/record_error.hpp"
#include "zavi_engine/scan_steps.hpp"
#include "zavi_engine/shared_kinds.hpp"
#include "zavi_engine/spv.hpp"
#include "zavi_engine/tm_address_error.hpp"
#include "zavi_engine/wallet_errors.hpp"

namespace zavi_engine {

namespace carrier {
class BrelmCommitmentTree;
}  // namespace carrier

using Bytes32 = std::array<std::uint8_t, 32>;
using KeyHash = std::array<std::uint8_t, 20>;
template <class T>
using RecordResult = platform::Result<T, RecordError>;

inline constexpr std::size_t kMaxRequestLine = 2'018'530;    // line feed included
inline constexpr std::size_t kMaxBlockTextItem = 16'777'216;  // line feed included
inline constexpr std::uint64_t kMaxSats = static_cast<std::uint64_t>(platform::kMaxMoney);

// ---- canonical hexadecimal fields (parse_hex32, parse_nonzero_hex32, parse_hex25 in hex_fields.hpp) ----
std::vector<std::string> hex32_list(std::span<const Bytes32> values);
// The identifiers (first 32 bytes) of fee-note records.
std::vector<std::string> fee_input_texts(std::span<const std::vector<std::uint8_t>> notes);

// ---- request records ----
enum class RequestOp { Policy, FeeAddress, ViewAddresses, ProvideFee, VerifyFee, PublicReceipts, PrivateBalance, Preview, Build };
enum class RequestMode { Transfer, Shield, Private, Unshield };

struct Offer {
  std::string address;
  std::uint64_t sats = 0;
  std::uint64_t limit = 0;
};

struct Coin {
  std::string txid;
  std::uint32_t vout = 0;
  std::uint64_t units = 0;
};

struct Query {
  std::string op, wallet;
  std::uint32_t height = 0;
  std::string tip, asset;
  std::uint32_t start = 0, end = 0;
  std::uint64_t offset = 0, limit = 0;
};

struct Request {
  RequestOp op = RequestOp::Policy;
  std::optional<std::string> wallet;
  std::optional<std::uint32_t> height;
  std::optional<std::string> tip;
  std::optional<std::string> policy_id;
  std::optional<std::string> pool_policy_id;
  std::optional<RequestMode> mode;
  std::optional<std::uint64_t> units;
  std::optional<std::string> to;
  std::optional<std::uint32_t> expiry_height;
  std::optional<std::string> expected_review;
  std::optional<std::string> relay_payload;
  std::optional<Offer> provider;
  std::optional<std::string> script;
};

// Text readers take a whole document (JSON white space only after the object); value readers take an
// already parsed value. The refusals name the member and the accepted names.
[[nodiscard]] RecordResult<Request> read_request(std::string_view text);
[[nodiscard]] RecordResult<Request> read_request(const platform::json::JsonValue& value);
[[nodiscard]] RecordResult<Offer> read_offer(const platform::json::JsonValue& value);
[[nodiscard]] RecordResult<Coin> read_coin(const platform::json::JsonValue& value);
[[nodiscard]] RecordResult<Query> read_query(const platform::json::JsonValue& value);
// The nine keys of `Query`, each at the position of the field it selects.
const std::vector<std::string_view>& query_keys();
[[nodiscard]] RecordResult<RequestOp> read_request_op(const platform::json::JsonValue& value);
[[nodiscard]] RecordResult<RequestMode> read_request_mode(const platform::json::JsonValue& value);

// ---- amounts and fees ----
struct OwnedSum {
  std::uint64_t sum = 0;
  std::uint64_t wraps = 0;
};
// Entries are records whose first 32 bytes are the identifier and next 8 the little-endian amount.
OwnedSum owned_amount_sum(std::span<const std::vector<std::uint8_t>> entries, std::span<const Bytes32> spent,
                          std::span<const Bytes32> excluded);
// A transparent part that spends (not a lone coinbase input) and pays no transparent output.
bool is_pure_transparent_spend(const norla_chain::transaction::Transaction& tx);
// 1000 × (ceil((size + 15) / 34) + max(count, 2)) drib, or "fee overflow".
[[nodiscard]] platform::Result<std::uint64_t, FeeError> carrier_fee(std::uint64_t size, std::uint64_t count);

// ---- owner keys and tm addresses ----
struct OwnerKey {
  KeyHash hash{};
  platform::SecretBytes<32> secret;
};
[[nodiscard]] platform::Result<std::array<OwnerKey, 2>, OwnerKeyError> derive_owner_keys(std::span<const std::uint8_t> seed);
std::string tm_address(const KeyHash& hash);
// The key record's two owners as tm addresses, in record order; only the hashes are read.
std::array<std::string, 2> key_record_addresses(const std::array<OwnerKey, 2>& record);
[[nodiscard]] platform::Result<KeyHash, TmAddressError> parse_tm_address(std::string_view text);

// ---- policy ----
// The BTC policy compiled into this build; always present.
const brelm_zavi::BtcPolicy& production_policy_or_error();
Bytes32 production_policy_id();
[[nodiscard]] platform::Result<platform::json::JsonValue, spv::EpochError> policy_report(
    const brelm_zavi::BtcPolicy& policy);

// ---- review identifier ----
Bytes32 review_digest(const Bytes32& policy_id, std::uint32_t height, const Bytes32& tip, std::uint64_t fee_units,
                      std::span<const std::uint8_t> transaction, std::span<const Bytes32> fee_inputs);

// ---- buffered input ----
// One buffered reader over a descriptor: request line, seed and block stream all come through it, so a
// caller may write them in one go.
class InputReader {
 public:
  explicit InputReader(int fd) : fd_(fd) { buf_.resize(8192); }
  // The line without its line feed; `Line` unless 1..=bound bytes were read and the last is a line
  // feed. Never consumes more than bound + 1 bytes.
  [[nodiscard]] platform::Result<std::string, InputError> read_bounded_line(std::size_t bound);
  // Exactly n bytes, or `UnexpectedEnd`.
  [[nodiscard]] platform::Status<InputError> read_exact(std::span<std::uint8_t> out);
  // The next byte without consuming it; nothing at end of input.
  [[nodiscard]] platform::Result<std::optional<std::uint8_t>, InputError> peek();
  std::size_t buffered() const { return len_ - pos_; }

 private:
  [[nodiscard]] platform::Status<InputError> fill();
  int fd_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
};
// The same reads over a byte string already in memory: `pos` advances past what was read, and no read
// ever fails but for the string's end.
struct ByteCursor {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
  std::size_t remaining() const { return bytes.size() - pos; }
  // As `InputReader::read_bounded_line`; the line points into `bytes`. A refused line consumes what was
  // looked at, as the buffered reader does.
  [[nodiscard]] platform::Result<std::string_view, InputError> read_bounded_line(std::size_t bound);
  // Exactly n bytes, or `UnexpectedEnd` with the rest consumed.
  [[nodiscard]] platform::Status<InputError> read_exact(std::span<std::uint8_t> out);
  [[nodiscard]] platform::Result<std::optional<std::uint8_t>, InputError> peek() const;
};

// ---- BTC input and fee-note selection ----
struct BtcUtxo {
  Bytes32 txid{};  // the zAVI utxo identifier, which is also the tie-break order
  std::uint32_t index = 0;
  std::uint64_t value = 0;
  int owner = 0;  // 0: owner 1, 1: owner 2
};
struct BtcSelection {
  std::vector<BtcUtxo> inputs;
  bool change = false;
  std::uint64_t change_amount = 0;
  int change_owner = 0;
};
struct FeeChoice {
  std::size_t notes = 0;
  std::uint64_t fee = 0;
};
// Fee notes are 240-byte records sorted by value, largest first; at most 8 are used.
[[nodiscard]] platform::Result<FeeChoice, FeeError> select_fee_notes(std::span<const std::vector<std::uint8_t>> notes,
                                                                     std::uint64_t tx_length);

// ---- BTC wallet state and the block stream ----
struct BtcWalletState {
  std::array<KeyHash, 2> owners{};
  // Each owner's unspent outputs (by utxo identifier) and balance in satoshis, with the chain's unspent set
  // as last seen.
  carrier::PublicZaviView public_account;
  brelm_zavi::CompiledBtcPolicy ledger;            // the zAVI ledger view (copies share structure)
  std::optional<brelm_zavi::ZaviState> spv;        // built on first need past the genesis
  std::uint32_t scan_height = 0;
  std::uint32_t scan_time = 0;
  std::vector<std::vector<std::uint8_t>> fee_notes;  // 240-byte records
  std::vector<Bytes32> spent_notes;
  ActivityLog btc_activity, brelm_activity;
  // The root of the wallet's private deposit receivers; shared by copies of the state.
  std::shared_ptr<const platform::SecretBytes<32>> deposit_key_secret;
  WalletScanState private_pool;  // private zAVI notes, deposit rights and their trees
  // The wallet's Brelm note commitment tree that fee carriers are anchored in; kept by the scan.
  std::shared_ptr<const carrier::BrelmCommitmentTree> brelm_tree;
  // The Brelm (Harvenel) note commitments seen by the scan, with the paths of the wallet's own notes
  // (marked by nullifier); `brelm_tree` is a view of it at the end of each scan.
  brelm_token_primitives::WalletCommitmentTree brelm_notes;
  std::shared_ptr<const BrelmViewKeys> brelm_keys;  // absent: Brelm notes are not looked for
};
// The keys must own the state's public account, owner by owner; each owner's unspent outputs are taken in
// the state's fixed order, at most 16 of each.
[[nodiscard]] platform::Result<BtcSelection, BtcInputError> select_btc_inputs(const BtcWalletState& state,
                                                                            const std::array<OwnerKey, 2>& keys,
                                                                            std::uint64_t target);
// The seed's deposit root key under the policy, from brelm-zavi's deposit key schedule (the root the
// private deposit receivers derive from).
platform::SecretBytes<32> deposit_key_secret(std::span<const std::uint8_t> seed, const brelm_zavi::BtcPolicy& policy);

// A signed 128-bit amount as decimal text, "-" before a negative value (at most 40 characters).
std::string format_units(__int128 value);

// A block hash as a tip text: lower-case hex in display order (byte 31 first).
std::string hash_display_text(const Bytes32& hash);
// The display text of the production genesis block hash: where every fresh state stands.
std::string genesis_tip_text();
// The chain check of a fresh state: `genesis_text` (hex, surrounding white space ignored) must read as a
// block whose hash is the policy's genesis. Answers the block's header time.
[[nodiscard]] platform::Result<std::uint32_t, ScanError> check_wallet_genesis(std::string_view genesis_text,
                                                                            const brelm_zavi::BtcPolicy& policy);
// A fresh state before any block, for the chain the policy names (the embedded production genesis).
[[nodiscard]] platform::Result<BtcWalletState, ScanError> open_btc_wallet_state(const brelm_zavi::BtcPolicy& policy,
                                                                              std::span<const std::uint8_t> seed);
// Each owner's public balance in satoshis.
std::array<unsigned __int128, 2> owner_balances(const BtcWalletState& state);
struct ChainPosition {
  std::uint32_t height = 0;
  std::string tip;
};
// Takes one block in with the account's keys under the policy; answers the block's hash as display text.
// With `track` set the wallet's own effects become activity entries; the views, balances and notes follow
// the chain either way.
[[nodiscard]] platform::Result<std::string, ScanError> apply_block(BtcWalletState& state, const BrelmViewKeys& keys,
                                                                  std::span<const std::uint8_t> block,
                                                                  std::uint32_t height, std::string_view tip,
                                                                  const brelm_zavi::BtcPolicy& policy, bool track);
// Takes in the blocks from `from` to `to` from the stream, then tidies the state's lists. The reader keeps
// everything behind the last block it needs.
[[nodiscard]] platform::Status<ScanError> scan_to_tip(BtcWalletState& state, const BrelmViewKeys& keys, InputReader& in,
                                                    const brelm_zavi::BtcPolicy& policy, const ChainPosition& from,
                                                    const ChainPosition& to, bool track);
// A fresh state from the seed for the policy's chain, scanned from its genesis over the stream to the target
// height and tip; `track` as for `apply_block`.
[[nodiscard]] platform::Result<BtcWalletState, ScanError> open_wallet_state(std::span<const std::uint8_t> seed,
                                                                          InputReader& in,
                                                                          const brelm_zavi::BtcPolicy& policy,
                                                                          std::uint32_t height,
                                                                          const Bytes32& target_tip, bool track);
// The same over a byte string for `block_count` blocks past the genesis: a count of 0 with the genesis as
// target reads nothing and answers the state as built.
[[nodiscard]] platform::Result<BtcWalletState, ScanError> open_wallet_state_from_bytes(
    std::span<const std::uint8_t> seed, ByteCursor& in, const brelm_zavi::BtcPolicy& policy,
    std::uint32_t block_count, const Bytes32& target_tip, bool track);
// The end-of-scan tidying of the private pool's lists (spent notes dropped, spending order).
void tidy_private_lists(BtcWalletState& state);
void tidy_fee_notes(BtcWalletState& state);
// Checks a public zAVI transfer against the active view at `height` with the chain's rule and takes it in.
[[nodiscard]] platform::Status<brelm_zavi::BtcError> check_btc_transaction(
    BtcWalletState& state, std::uint32_t height, const brelm_zavi::UtxoTransferPayload& transfer);
void append_btc_activity(BtcWalletState& state, std::uint32_t height, platform::json::JsonValue row);
// Builds the SPV view from the ledger view for a non-zero height, once.
[[nodiscard]] platform::Status<brelm_zavi::BtcSpvError> ensure_spv_view(BtcWalletState& state,
                                                                        std::uint32_t height);
// Brings each owner's outputs and balance in line with the active view (SPV view when present); true when anything changed.
bool sync_public_account(BtcWalletState& state);

// ---- preview and build ----
struct Gate {
  std::uint32_t height = 0;
  Bytes32 tip{};
  std::optional<Bytes32> expected_review;  // build only
};
// Why a preview or build is refused before the seed is read.
namespace gate_error {
// The request is not the bRelm Wallet's.
struct Wallet {
  static constexpr std::string_view kName = "Wallet";
  std::string message() const { return "BTC build requires an unlocked bRelm Wallet session"; }
};
struct MissingPolicyId {
  static constexpr std::string_view kName = "MissingPolicyId";
  std::string message() const { return "missing BTC policy id"; }
};
struct PolicyId {
  static constexpr std::string_view kName = "PolicyId";
  HexFieldError error;
  std::string message() const { return error.message(); }
};
struct MissingHeight {
  static constexpr std::string_view kName = "MissingHeight";
  std::string message() const { return "missing active Brelm height"; }
};
using HeightOverflow = shared_kind::HeightOverflow;
struct MissingTip {
  static constexpr std::string_view kName = "MissingTip";
  std::string message() const { return "missing active Brelm tip"; }
};
struct Tip {
  static constexpr std::string_view kName = "Tip";
  HexFieldError error;
  std::string message() const { return error.message(); }
};
// The next height is below the activation height or not a block height.
struct Inactive {
  static constexpr std::string_view kName = "Inactive";
  std::string message() const { return "BTC is not active for this Brelm snapshot"; }
};
// A preview that names a review.
struct UnexpectedReview {
  static constexpr std::string_view kName = "UnexpectedReview";
  std::string message() const { return "invalid BTC wallet operation"; }
};
struct ReviewRequired {
  static constexpr std::string_view kName = "ReviewRequired";
  std::string message() const { return "BTC review required before build"; }
};
struct Review {
  static constexpr std::string_view kName = "Review";
  HexFieldError error;
  std::string message() const { return error.message(); }
};
struct MissingMode {
  static constexpr std::string_view kName = "MissingMode";
  std::string message() const { return "missing BTC wallet mode"; }
};
// The private pool's policy check of a private mode.
struct PrivatePool {
  static constexpr std::string_view kName = "PrivatePool";
  PoolPolicyError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "PrivatePool(" + error.debug() + ")"; }
};
// Another policy than the production one, or a relay payload in the request.
struct PolicyChanged {
  static constexpr std::string_view kName = "PolicyChanged";
  std::string message() const { return "BTC policy changed or request contains an unexpected proof"; }
};
}  // namespace gate_error
using GateError =
    platform::ErrorKinds<gate_error::Wallet, gate_error::MissingPolicyId, gate_error::PolicyId,
                         gate_error::MissingHeight, gate_error::HeightOverflow, gate_error::MissingTip,
                         gate_error::Tip, gate_error::Inactive, gate_error::UnexpectedReview,
                         gate_error::ReviewRequired, gate_error::Review, gate_error::MissingMode,
                         gate_error::PrivatePool, gate_error::PolicyChanged>;
// The checks of a preview or build made before any byte of the seed is read.
[[nodiscard]] platform::Result<Gate, GateError> check_gate(const Request& r);
// Why a public BTC transfer is refused; `message()` is the text the answer carries.
namespace transfer_error {
using MissingAmount = shared_kind::MissingAmount;
using Amount = shared_kind::Amount;
using MissingDestination = shared_kind::MissingDestination;
using MissingExpiry = shared_kind::MissingExpiry;
struct Expiry {
  static constexpr std::string_view kName = "Expiry";
  std::string message() const { return "BTC request is expired or too far in the future"; }
};
// Fewer than 64 seed bytes.
struct ShortSeed {
  static constexpr std::string_view kName = "ShortSeed";
  std::string message() const { return "failed to fill whole buffer"; }
};
using OwnerKeys = shared_kind::OwnerKeys;
using Selection = shared_kind::Selection;
struct Destination {
  static constexpr std::string_view kName = "Destination";
  TmAddressError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Destination(" + error.debug() + ")"; }
};
// The fee provider's address.
struct Provider {
  static constexpr std::string_view kName = "Provider";
  TmAddressError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Provider(" + error.debug() + ")"; }
};
using Key = shared_kind::Key;
// A signature that is no low-S DER pair of 32-byte integers.
struct Signature {
  static constexpr std::string_view kName = "Signature";
  std::string message() const { return "invalid BTC transfer signature"; }
};
// The built message does not read back as a transfer.
struct Message {
  static constexpr std::string_view kName = "Message";
  std::string message() const { return "invalid BTC transfer message"; }
};
// No provider fee or fee-note choice for the message.
struct Fee {
  static constexpr std::string_view kName = "Fee";
  FeeError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Fee(" + error.debug() + ")"; }
};
struct ProviderBudget {
  static constexpr std::string_view kName = "ProviderBudget";
  std::string message() const { return "provider fee budget exceeded"; }
};
using ReviewChanged = shared_kind::ReviewChanged;
struct Script {
  static constexpr std::string_view kName = "Script";
  brelm_zavi::TransferWireError error;
  std::string message() const { return brelm_zavi::message(error); }
};
// The SPV view at the next height, which the ledger check of the built transfer reads.
struct Spv {
  static constexpr std::string_view kName = "Spv";
  brelm_zavi::BtcSpvError error;
  std::string message() const { return error.message(); }
};
// The built transfer as the chain's ledger rules judge it at the next height.
struct Ledger {
  static constexpr std::string_view kName = "Ledger";
  brelm_zavi::BtcError error{};
  std::string message() const { return brelm_zavi::message(error); }
};
// The carrier build of the confirmed transfer.
struct Build {
  static constexpr std::string_view kName = "Build";
  FeeProviderError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Build(" + error.debug() + ")"; }
};
}  // namespace transfer_error
using TransferError =
    platform::ErrorKinds<transfer_error::MissingAmount, transfer_error::Amount, transfer_error::MissingDestination,
                         transfer_error::MissingExpiry, transfer_error::Expiry, transfer_error::ShortSeed,
                         transfer_error::OwnerKeys, transfer_error::Selection,
                         transfer_error::Destination, transfer_error::Provider, transfer_error::Key,
                         transfer_error::Signature, transfer_error::Message, transfer_error::Fee,
                         transfer_error::ProviderBudget, transfer_error::ReviewChanged, transfer_error::Script,
                         transfer_error::Spv, transfer_error::Ledger, transfer_error::Build>;
template <class T>
using TransferResult = platform::Result<T, TransferError>;
// The signed zAVI transfer message ("ZAVI", version 1, action 1, inputs, outputs, expiry).
struct BuiltTransfer {
  std::vector<std::uint8_t> bytes;
  std::uint64_t units = 0;
  std::uint32_t expiry_height = 0;
  std::string to;
};
[[nodiscard]] TransferResult<BuiltTransfer> build_public_btc_transfer(const BtcWalletState& state, const Request& r,
                                                                      std::span<const std::uint8_t> seed,
                                                                      std::uint32_t next_height);
// Fee notes used and fee in drib: a provider pays 1000 × (chunks + 2) within its limit, else the notes.
[[nodiscard]] TransferResult<FeeChoice> select_brelm_fee_inputs(const Request& r, const BtcWalletState& state,
                                                                std::uint64_t tx_length);
// The transfer pipeline on a scanned state: the preview reply, or for a build the review check first.
[[nodiscard]] TransferResult<platform::json::JsonValue> quote_transfer(const Request& r, const Gate& gate,
                                                                       const BtcWalletState& state,
                                                                       std::span<const std::uint8_t> seed);

}  // namespace zavi_engine
