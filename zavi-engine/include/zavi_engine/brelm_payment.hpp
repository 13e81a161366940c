#pragma once
// Brelm payments: "brelm-preview" quotes a plain BRELM payment (inputs, fee, change) with a review id that
// fingerprints the quote and the wallet it was made against; "brelm-build" recomputes the quote, proceeds
// only when the caller confirmed exactly that id, and answers the proven, signed transaction.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dravo_transparent/builder.hpp"
#include "platform/error_kinds.hpp"
#include "platform/json.hpp"
#include "zavi_engine/one_shot.hpp"
#include "zavi_engine/shared_kinds.hpp"
#include "zavi_engine/shielded_receiver_error.hpp"
#include "zavi_engine/pool_transfer.hpp"

namespace zavi_engine::brelm_payment {

// Why a Brelm payment is refused; `message()` is the text the answer carries.
namespace brelm_payment_error {
// The request record does not read.
struct Record {
  static constexpr std::string_view kName = "Record";
  RecordError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Record(" + error.debug() + ")"; }
};
// Another op or wallet, a review where none belongs or none where one does, a zero or noncanonical tip, a
// zero amount or height, an amount past the cap, or an expiry outside the window.
struct ReviewOrExpiry {
  static constexpr std::string_view kName = "ReviewOrExpiry";
  std::string message() const { return "invalid BRELM review or expiry"; }
};
using ShieldedReceiver = shared_kind::ShieldedReceiver;
using TmAddress = shared_kind::TmAddress;
struct Mode {
  static constexpr std::string_view kName = "Mode";
  std::string message() const { return "invalid BRELM pool mode"; }
};
using OwnerKeys = shared_kind::OwnerKeys;
// Public inputs outside mode "shield", none in it, or too many.
struct PublicInputs {
  static constexpr std::string_view kName = "PublicInputs";
  std::string message() const { return "invalid BRELM public inputs"; }
};
struct Prevout {
  static constexpr std::string_view kName = "Prevout";
  std::string message() const { return "invalid or duplicate BRELM prevout"; }
};
struct InputOverflow {
  static constexpr std::string_view kName = "InputOverflow";
  std::string message() const { return "BRELM input overflow"; }
};
struct Insufficient {
  static constexpr std::string_view kName = "Insufficient";
  std::string message() const { return "insufficient spendable BRELM for amount and fee"; }
};
struct MissingTree {
  static constexpr std::string_view kName = "MissingTree";
  std::string message() const { return "missing wallet commitment tree"; }
};
struct Tree {
  static constexpr std::string_view kName = "Tree";
  PoolWitnessError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Tree(" + error.debug() + ")"; }
};
struct ReviewChanged {
  static constexpr std::string_view kName = "ReviewChanged";
  std::string message() const { return "BRELM review changed"; }
};
struct PublicKey {
  static constexpr std::string_view kName = "PublicKey";
  std::string message() const { return "invalid BRELM public key"; }
};
using Txid = shared_kind::Txid;
struct TransparentInput {
  static constexpr std::string_view kName = "TransparentInput";
  dravo_transparent::TransparentBuildError error;
  std::string message() const { return error.message(); }
};
struct Transfer {
  static constexpr std::string_view kName = "Transfer";
  PoolTransferError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Transfer(" + error.debug() + ")"; }
};
using Input = shared_kind::Input;
using TrailingSeed = shared_kind::TrailingSeed;
// A fee-note record of the wallet state that is no BRELM note.
struct NoteRecord {
  static constexpr std::string_view kName = "NoteRecord";
  std::string message() const { return "invalid BRELM note record"; }
};
// The built transaction does not read back: the transaction reader's text, kept as text so that the
// transaction library stays a private link of the engine.
struct Transaction {
  static constexpr std::string_view kName = "Transaction";
  std::string text;
  std::string message() const { return text; }
};
}  // namespace brelm_payment_error
using BrelmPaymentError =
    platform::ErrorKinds<brelm_payment_error::Record, brelm_payment_error::ReviewOrExpiry,
                         brelm_payment_error::ShieldedReceiver, brelm_payment_error::TmAddress,
                         brelm_payment_error::Mode, brelm_payment_error::OwnerKeys,
                         brelm_payment_error::PublicInputs, brelm_payment_error::Prevout,
                         brelm_payment_error::InputOverflow, brelm_payment_error::Insufficient,
                         brelm_payment_error::MissingTree, brelm_payment_error::Tree,
                         brelm_payment_error::ReviewChanged, brelm_payment_error::PublicKey,
                         brelm_payment_error::Txid, brelm_payment_error::TransparentInput,
                         brelm_payment_error::Transfer, brelm_payment_error::Input,
                         brelm_payment_error::TrailingSeed, brelm_payment_error::NoteRecord,
                         brelm_payment_error::Transaction>;
template <class T>
using PaymentResult = platform::Result<T, BrelmPaymentError>;

inline constexpr std::size_t kMaxPublicInputs = 1000;
inline constexpr std::size_t kMaxCoinCandidates = 50;
inline constexpr std::size_t kMaxNoteCandidates = 8;

// The payment module's own request record (fields in positional order).
struct Request {
  std::string op;
  std::string wallet;
  std::uint32_t height = 0;
  std::string tip;
  std::string mode;
  std::uint64_t units = 0;
  std::string to;
  std::uint32_t expiry_height = 0;
  std::optional<std::string> expected_review;
  bool maximum = false;
  std::vector<Coin> inputs;
};

// An object by member name, an array by position; the JSON reader's field, type, value and length texts.
[[nodiscard]] RecordResult<Request> read_brelm_payment_request(const platform::json::JsonValue& value);
[[nodiscard]] RecordResult<Coin> read_payment_coin(const platform::json::JsonValue& value);
platform::json::JsonValue coin_to_json(const Coin& coin);
platform::json::JsonValue coins_to_json(std::span<const Coin> coins);

// A spendable BRELM note of the wallet session; `id` is its nullifier.
struct SessionNote {
  Bytes32 id{};
  std::uint64_t value = 0;
  tesmara::Note note;
  std::uint32_t position = 0;
};

// What a payment reads of the signing session's wallet: its spendable notes in the session's order and its
// note commitment tree (whose root enters the review id and anchors the spends). Never changed here.
struct WalletSession {
  std::vector<SessionNote> notes;
  const PoolCommitmentTree* tree = nullptr;
};

// The 43 raw bytes of the one Harvenel receiver of a canonical "brelm" shielded address.
[[nodiscard]] platform::Result<std::array<std::uint8_t, 43>, ShieldedReceiverError> parse_shielded_receiver(
    std::string_view text);

// The checks made before any wallet data is read (record, fields, mode and receiver).
[[nodiscard]] platform::Status<BrelmPaymentError> check_brelm_payment_request(const platform::json::JsonValue& request);
// The quote object (with "review_id"; with "txid" and "raw" after a build), or the first failure.
[[nodiscard]] PaymentResult<platform::json::JsonValue> run_brelm_payment(const platform::json::JsonValue& request,
                                                                         std::span<const std::uint8_t> seed,
                                                                         const WalletSession& session);

// The same over a BTC wallet state (what a signing session holds): its unspent Brelm fee notes in the
// state's order, over its Brelm note commitment tree (the empty tree when it has none).
[[nodiscard]] PaymentResult<platform::json::JsonValue> run_brelm_payment(const platform::json::JsonValue& request,
                                                                         std::span<const std::uint8_t> seed,
                                                                         const BtcWalletState& state);

// Whether a one-shot request line names one of the two ops (object or array form).
bool is_brelm_payment_request(const platform::json::JsonValue& value);
// The one-shot form: the 64-byte seed follows the request line and ends the input; the wallet session is
// empty (no notes, the empty tree), so only a "shield" payment can be quoted there.
[[nodiscard]] PaymentResult<platform::json::JsonValue> one_shot_brelm_payment(const platform::json::JsonValue& request,
                                                                              InputReader& in);

}  // namespace zavi_engine::brelm_payment
