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
#include "platform/error_kinds.hpp"
#include "platform/json.hpp"
#include "platform/money.hpp"
#include "platform/result.hpp"
#include "platform/secret.hpp"
#include "zavi_engine/activity.hpp"
#include "zavi_engine/hex_fields.hpp"
#include "zavi_engine/record_error.hpp"
#include "zavi_engine/scan_steps.hpp"

namespace zavi_engine {

namespace carrier {
class BrelmCommitmentTree;
}  // namespace carrier

using Bytes32 = std::array<std::uint8_t, 32>;
using KeyHash = std::array<std::uint8_t, 20>;
template <class T>
using Result = platform::Result<T, std::string>;
using Status = platform::Status<std::string>;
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
struct SpentOutpoint {
  Bytes32 txid{};
  std::uint32_t index = 0;
};
bool is_pure_transparent_spend(std::span<const SpentOutpoint> inputs, std::size_t output_count);
// 1000 × (ceil((size + 15) / 34) + max(count, 2)) drib, or "fee overflow".
[[nodiscard]] Result<std::uint64_t> carrier_fee(std::uint64_t size, std::uint64_t count);

// ---- owner keys and tm addresses ----
struct OwnerKey {
  KeyHash hash{};
  platform::SecretBytes<32> secret;
};
[[nodiscard]] Result<std::array<OwnerKey, 2>> derive_owner_keys(std::span<const std::uint8_t> seed);
std::string tm_address(const KeyHash& hash);
// Why a text is not a Brelm tm address.
namespace tm_address_error {
// Not 35 characters starting "tm".
struct NotTm {
  static constexpr std::string_view kName = "NotTm";
  std::string message() const { return "expected a Brelm tm P2PKH address"; }
};
struct Base58Character {
  static constexpr std::string_view kName = "Base58Character";
  std::string message() const { return "invalid Base58 character"; }
};
// More than 26 bytes decoded.
struct TooLong {
  static constexpr std::string_view kName = "TooLong";
  std::string message() const { return "Base58Check text too long"; }
};
struct Checksum {
  static constexpr std::string_view kName = "Checksum";
  std::string message() const { return "invalid Base58Check checksum"; }
};
// Another prefix or length, the zero hash, or a spelling other than the hash's own.
struct Noncanonical {
  static constexpr std::string_view kName = "Noncanonical";
  std::string message() const { return "noncanonical Brelm receiver"; }
};
}  // namespace tm_address_error
using TmAddressError =
    platform::ErrorKinds<tm_address_error::NotTm, tm_address_error::Base58Character, tm_address_error::TooLong,
                         tm_address_error::Checksum, tm_address_error::Noncanonical>;
[[nodiscard]] platform::Result<KeyHash, TmAddressError> parse_tm_address(std::string_view text);

// ---- policy ----
Bytes32 production_policy_id();
[[nodiscard]] Result<platform::json::JsonValue> policy_report();

// ---- review identifier ----
Bytes32 review_digest(const Bytes32& policy_id, std::uint32_t height, const Bytes32& tip, std::uint64_t fee_units,
                      std::span<const std::uint8_t> transaction, std::span<const Bytes32> fee_inputs);

// ---- buffered input ----
// Why the buffered input refuses a read.
namespace input_error {
// The descriptor's read failed; `code` is the system's error number ("Bad file descriptor (os error 9)").
struct Os {
  static constexpr std::string_view kName = "Os";
  int code = 0;
  std::string message() const;
  std::string debug() const { return "Os { code: " + std::to_string(code) + " }"; }
};
// No line feed within the bound, or the input ended before one.
struct Line {
  static constexpr std::string_view kName = "Line";
  std::string message() const { return "missing or excessive input line"; }
};
// The input ended before the bytes asked for.
struct UnexpectedEnd {
  static constexpr std::string_view kName = "UnexpectedEnd";
  std::string message() const { return "failed to fill whole buffer"; }
};
}  // namespace input_error
using InputError = platform::ErrorKinds<input_error::Os, input_error::Line, input_error::UnexpectedEnd>;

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
// Each owner's unspent outputs in the state's fixed order; at most 16 of each are considered.
[[nodiscard]] Result<BtcSelection> select_btc_inputs(const std::array<std::vector<BtcUtxo>, 2>& unspent,
                                                     std::uint64_t target);
struct FeeChoice {
  std::size_t notes = 0;
  std::uint64_t fee = 0;
};
// Fee notes are 240-byte records sorted by value, largest first; at most 8 are used.
[[nodiscard]] Result<FeeChoice> select_fee_notes(std::span<const std::vector<std::uint8_t>> notes, std::uint64_t tx_length);

// ---- BTC wallet state and the block stream ----
struct BtcWalletState {
  std::array<KeyHash, 2> owners{};
  std::array<std::vector<BtcUtxo>, 2> unspent;    // each owner's outputs, in the ledger's order
  std::array<unsigned __int128, 2> balance{};     // satoshis per owner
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
// The seed's deposit root key under the policy, from brelm-zavi's deposit key schedule (the root the
// private deposit receivers derive from).
platform::SecretBytes<32> deposit_key_secret(std::span<const std::uint8_t> seed, const brelm_zavi::BtcPolicy& policy);

// A signed 128-bit amount as decimal text, "-" before a negative value (at most 40 characters).
std::string format_units(__int128 value);

// The display text of the production genesis block hash: where every fresh state stands.
std::string genesis_tip_text();
[[nodiscard]] Result<BtcWalletState> open_btc_wallet_state(std::span<const std::uint8_t> seed);
// Takes one block in; answers the block's hash as display text.
[[nodiscard]] Result<std::string> apply_block(BtcWalletState& state, std::span<const std::uint8_t> block,
                                              std::uint32_t height, std::string_view tip);
struct ChainPosition {
  std::uint32_t height = 0;
  std::string tip;
};
[[nodiscard]] Status scan_to_tip(BtcWalletState& state, InputReader& in, const ChainPosition& from,
                                 const ChainPosition& to);
void tidy_fee_notes(BtcWalletState& state);
// With `track` set the wallet's own effects become activity entries; the views and balances follow the
// chain either way. The forms without the flag track (what the sessions need; a one-shot answer never
// shows the entries).
[[nodiscard]] Result<std::string> apply_block(BtcWalletState& state, std::span<const std::uint8_t> block,
                                              std::uint32_t height, std::string_view tip, bool track);
[[nodiscard]] Status scan_to_tip(BtcWalletState& state, InputReader& in, const ChainPosition& from,
                                 const ChainPosition& to, bool track);
// Checks a public zAVI transfer against the active view at `height` with the chain's rule ("BTC: <kind>")
// and takes it in.
[[nodiscard]] Status check_btc_transaction(BtcWalletState& state, std::uint32_t height,
                                           const brelm_zavi::UtxoTransferPayload& transfer);
void append_btc_activity(BtcWalletState& state, std::uint32_t height, platform::json::JsonValue row);
// Builds the SPV view from the ledger view for a non-zero height, once.
[[nodiscard]] Status ensure_spv_view(BtcWalletState& state, std::uint32_t height);
// Brings each owner's outputs and balance in line with the active view (SPV view when present); true when anything changed.
bool sync_public_account(BtcWalletState& state);

// ---- preview and build ----
struct Gate {
  std::uint32_t height = 0;
  Bytes32 tip{};
  std::optional<Bytes32> expected_review;  // build only
};
// The checks of a preview or build made before any byte of the seed is read.
[[nodiscard]] Result<Gate> check_gate(const Request& r);
// The signed zAVI transfer message ("ZAVI", version 1, action 1, inputs, outputs, expiry).
struct BuiltTransfer {
  std::vector<std::uint8_t> bytes;
  std::uint64_t units = 0;
  std::uint32_t expiry_height = 0;
  std::string to;
};
[[nodiscard]] Result<BuiltTransfer> build_public_btc_transfer(const BtcWalletState& state, const Request& r,
                                                              std::span<const std::uint8_t> seed,
                                                              std::uint32_t next_height);
// Fee notes used and fee in drib: a provider pays 1000 × (chunks + 2) within its limit, else the notes.
[[nodiscard]] Result<FeeChoice> select_brelm_fee_inputs(const Request& r, const BtcWalletState& state,
                                                        std::uint64_t tx_length);
// The transfer pipeline on a scanned state: the preview reply, or for a build the review check first.
[[nodiscard]] Result<platform::json::JsonValue> quote_transfer(const Request& r, const Gate& gate,
                                                               const BtcWalletState& state,
                                                               std::span<const std::uint8_t> seed);

// The whole one-shot request on two descriptors; the error text for the entry to report.
[[nodiscard]] Status handle_one_shot_request(int in_fd, int out_fd);

}  // namespace zavi_engine
