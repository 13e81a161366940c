#pragma once
// Wallet sessions: one long-lived exchange over the engine's standard streams. The caller hands over the
// wallet seed once, then moves the session along the Brelm chain, keeps and restores checkpoints, replays
// authenticated coinbase records, asks for a status summary and (in the two signing kinds) executes
// payment operations, one JSON request per line.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brelm_token_primitives/token_key_error.hpp"
#include "brelm_zavi/zavi_state.hpp"
#include "platform/error_kinds.hpp"
#include "platform/hex.hpp"
#include "platform/json.hpp"
#include "platform/secret.hpp"
#include "zavi_engine/activity.hpp"
#include "zavi_engine/brelm_payment.hpp"
#include "zavi_engine/deposit_receiver.hpp"
#include "zavi_engine/fee_provider.hpp"
#include "zavi_engine/one_shot.hpp"
#include "zavi_engine/private_payment.hpp"
#include "zavi_engine/shared_kinds.hpp"

namespace zavi_engine {

// ---- state and snapshots ----

// Checkpoints and stored reviews share the session's wallet state; a change to a shared state first makes
// a private copy (make_wallet_state_unique), so every snapshot stays as it was taken.
using SharedWalletState = std::shared_ptr<BtcWalletState>;

// The last BTC quote of a wallet session: a "build" that confirms it runs on the quoted snapshot.
struct BtcReview {
  std::string tip;
  std::string review_id;
  SharedWalletState snapshot;
  std::uint32_t height = 0;
};

struct WalletSessionState {
  std::optional<BtcReview> stored_review;
  SharedWalletState wallet;
  const brelm_zavi::BtcPolicy* policy = nullptr;  // the built-in production policy
};

struct LightSessionState {
  std::array<std::string, 2> owner_addresses;  // the two owner tm addresses, owner 1 first
  std::string receiver;                        // the seed's Harvenel receiver text
  WalletSessionState core;
  std::optional<std::string> pending_review;   // review id of the last light preview
};

// Why a light session's state does not open from its seed.
namespace session_state_error {
using Scan = shared_kind::Scan;
struct OwnerKeys {
  static constexpr std::string_view kName = "OwnerKeys";
  OwnerKeyError error;
  std::string message() const { return error.message(); }
};
struct Receiver {
  static constexpr std::string_view kName = "Receiver";
  brelm_token_primitives::TokenKeyError error;
  std::string message() const { return error.message(); }
};
}  // namespace session_state_error
using SessionStateError = platform::ErrorKinds<session_state_error::Scan, session_state_error::OwnerKeys,
                                               session_state_error::Receiver>;

[[nodiscard]] platform::Result<WalletSessionState, ScanError> new_wallet_session_state(
    std::span<const std::uint8_t, 64> seed);
[[nodiscard]] platform::Result<LightSessionState, SessionStateError> new_light_session_state(
    std::span<const std::uint8_t, 64> seed);
// The state for change: the held one when nothing else shares it, else a private copy the handle takes.
BtcWalletState& make_wallet_state_unique(SharedWalletState& handle);
// The snapshot becomes the current state (no copy); the stored review (and the pending review) are dropped.
void restore_wallet_session_state(WalletSessionState& state, SharedWalletState snapshot);
void restore_light_session_state(LightSessionState& state, SharedWalletState snapshot);

// ---- operations inside a session ----

// A "build" whose expected review, tip and height are those of the stored review.
bool matches_stored_review(const WalletSessionState& state, const platform::json::JsonValue& request);
// Why an operation inside a session is refused; its message is the reply's "error" member.
namespace session_operation_error {
// Not a request record (whose refusal is kept).
struct Request {
  static constexpr std::string_view kName = "Request";
  RecordError error;
  std::string message() const { return "invalid BTC JSON request"; }
};
// An op the session does not run.
struct Operation {
  static constexpr std::string_view kName = "Operation";
  std::string message() const { return "invalid BTC session operation"; }
};
// A pool policy on an operation that is not a private one.
struct PoolPolicy {
  static constexpr std::string_view kName = "PoolPolicy";
  std::string message() const { return "unexpected private pool policy"; }
};
struct Gate {
  static constexpr std::string_view kName = "Gate";
  GateError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Gate(" + error.debug() + ")"; }
};
struct Activity {
  static constexpr std::string_view kName = "Activity";
  ActivityError error;
  std::string message() const { return error.message(); }
};
struct ProvideFee {
  static constexpr std::string_view kName = "ProvideFee";
  FeeProviderError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "ProvideFee(" + error.debug() + ")"; }
};
// A preview reply without the review it is to be stored under.
struct MissingReview {
  static constexpr std::string_view kName = "MissingReview";
  std::string message() const { return "missing BTC review id"; }
};
struct ReviewHeight {
  static constexpr std::string_view kName = "ReviewHeight";
  std::string message() const { return "invalid review height"; }
};
struct ReviewTip {
  static constexpr std::string_view kName = "ReviewTip";
  std::string message() const { return "missing review tip"; }
};
struct MissingOperation {
  static constexpr std::string_view kName = "MissingOperation";
  std::string message() const { return "missing payment operation"; }
};
// A light build that does not confirm the preview just before it.
struct ReviewExpired {
  static constexpr std::string_view kName = "ReviewExpired";
  std::string message() const { return "payment review expired"; }
};
struct Unsupported {
  static constexpr std::string_view kName = "Unsupported";
  std::string message() const { return "unsupported light payment operation"; }
};
struct MissingPaymentReview {
  static constexpr std::string_view kName = "MissingPaymentReview";
  std::string message() const { return "missing payment review"; }
};
// The private deposit pages and discovery; in one-shot mode the reserve and deposit-receiver operations.
struct Deposit {
  static constexpr std::string_view kName = "Deposit";
  deposit_receiver::DepositReceiverError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Deposit(" + error.debug() + ")"; }
};
// The private balance and the modes "shield", "private" and "unshield".
struct PrivatePayment {
  static constexpr std::string_view kName = "PrivatePayment";
  private_pool::PrivatePaymentError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "PrivatePayment(" + error.debug() + ")"; }
};
// The public transfer's quote or build.
struct Transfer {
  static constexpr std::string_view kName = "Transfer";
  TransferError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Transfer(" + error.debug() + ")"; }
};
struct BrelmPayment {
  static constexpr std::string_view kName = "BrelmPayment";
  brelm_payment::BrelmPaymentError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "BrelmPayment(" + error.debug() + ")"; }
};
}  // namespace session_operation_error
using SessionOperationError = platform::ErrorKinds<
    session_operation_error::Request, session_operation_error::Operation, session_operation_error::PoolPolicy,
    session_operation_error::Gate, session_operation_error::Activity, session_operation_error::ProvideFee,
    session_operation_error::MissingReview, session_operation_error::ReviewHeight, session_operation_error::ReviewTip,
    session_operation_error::MissingOperation, session_operation_error::ReviewExpired,
    session_operation_error::Unsupported, session_operation_error::MissingPaymentReview,
    session_operation_error::Deposit, session_operation_error::PrivatePayment, session_operation_error::Transfer,
    session_operation_error::BrelmPayment>;

// The wallet session's operations; may replace the stored review.
[[nodiscard]] platform::Result<platform::json::JsonValue, SessionOperationError> btc_session_operation(
    WalletSessionState& state, const platform::json::JsonValue& request, std::span<const std::uint8_t, 64> seed);
// The light sign session's operations: a build is taken only right after the preview it confirms.
[[nodiscard]] platform::Result<platform::json::JsonValue, SessionOperationError> light_payment_operation(
    LightSessionState& state, const platform::json::JsonValue& request, std::span<const std::uint8_t, 64> seed);

// ---- status summary ----

inline constexpr std::size_t kStatusActivityRows = 40;
// The two owner tm addresses of the state, owner 1 first.
platform::json::JsonValue owner_receivers_json(const LightSessionState& state);
platform::json::JsonValue wallet_status(const LightSessionState& state);

// ---- cached coinbase replay ----

// The cache authentication key is BLAKE2b-256 keyed with the whole seed over this label, the genesis tip
// text, "/" and the asset word. Anything that makes replay records must use the same constants.
inline constexpr std::string_view kCoinbaseCacheLabel = "BRELM/zavi-engine/coinbase/v001/";
inline constexpr std::string_view kCoinbaseCacheAsset = "btc";
static_assert(kCoinbaseCacheLabel.size() == 32 && kCoinbaseCacheLabel.back() == '/');
inline constexpr std::size_t kMaxReplayEntries = 4096;

platform::SecretBytes<32> cache_authentication_key(std::span<const std::uint8_t, 64> seed);
// The tag of a record: BLAKE2b-256 keyed with the cache authentication key over the record bytes.
Bytes32 coinbase_replay_tag(const platform::SecretBytes<32>& key, std::span<const std::uint8_t> record);
// A record: start height (big-endian), anchor and new tip (bytes whose hex is the tip text), header times
// (little-endian), one per block after the start.
std::vector<std::uint8_t> coinbase_replay_record(std::uint32_t start_height, const Bytes32& anchor,
                                                 const Bytes32& new_tip, std::span<const std::uint32_t> times);
// The entry area split into its 4-byte entries, in record order.
std::vector<std::array<std::uint8_t, 4>> replay_entries(std::span<const std::uint8_t> area);

// ---- the protocol ----

enum class SessionKind { View, LightSign, Wallet };

struct SessionCheckpoint {
  std::string tip;
  std::uint32_t height = 0;
  SharedWalletState snapshot;
};
inline constexpr std::size_t kMaxCheckpoints = 3;
inline constexpr std::size_t kMaxSessionRequest = 4'000'000;  // line feed included

// The kind an opening request names: exactly {"op":...,"wallet":"brelm"} with one of the three ops.
std::optional<SessionKind> session_kind(const platform::json::JsonValue& opening);
// Why a session ends, or (for a request of the protocol's own) why a request is refused; the message is
// the text the front end reports.
namespace session_error {
// A read of the input failed or ended early (the seeds are read straight from the descriptor).
struct Input {
  static constexpr std::string_view kName = "Input";
  InputError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Input(" + error.debug() + ")"; }
};
// A request line too long or cut off.
struct Request {
  static constexpr std::string_view kName = "Request";
  std::string message() const { return "invalid session request"; }
};
struct Json {
  static constexpr std::string_view kName = "Json";
  platform::JsonError error;
  std::string message() const { return error.message(); }
};
// The output's write failed; `code` is the system's error number.
struct Write {
  static constexpr std::string_view kName = "Write";
  int code = 0;
  std::string message() const;
  std::string debug() const { return "Write { code: " + std::to_string(code) + " }"; }
};
struct Open {
  static constexpr std::string_view kName = "Open";
  SessionStateError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Open(" + error.debug() + ")"; }
};
// The seed's account keys do not derive.
struct Account {
  static constexpr std::string_view kName = "Account";
  brelm_token_primitives::TokenKeyError error;
  std::string message() const { return error.message(); }
};
struct ReadOnly {
  static constexpr std::string_view kName = "ReadOnly";
  std::string message() const { return "read-only wallet session"; }
};
struct StartingPoint {
  static constexpr std::string_view kName = "StartingPoint";
  std::string message() const { return "unexpected scan starting point"; }
};
struct ScanHeight {
  static constexpr std::string_view kName = "ScanHeight";
  std::string message() const { return "invalid scan height"; }
};
struct MissingTip {
  static constexpr std::string_view kName = "MissingTip";
  std::string message() const { return "missing scan tip"; }
};
struct Backwards {
  static constexpr std::string_view kName = "Backwards";
  std::string message() const { return "scan height moved backwards"; }
};
struct Scan {
  static constexpr std::string_view kName = "Scan";
  ScanError error;
  std::string message() const { return error.message(); }
  std::string debug() const { return "Scan(" + error.debug() + ")"; }
};
// The same height with another tip.
struct ChainTip {
  static constexpr std::string_view kName = "ChainTip";
  std::string message() const { return "unexpected chain tip"; }
};
struct Checkpoint {
  static constexpr std::string_view kName = "Checkpoint";
  std::string message() const { return "unknown wallet checkpoint"; }
};
// A coinbase record that is not text or shorter than its header.
struct Replay {
  static constexpr std::string_view kName = "Replay";
  std::string message() const { return "invalid coinbase replay"; }
};
struct ReplayHex {
  static constexpr std::string_view kName = "ReplayHex";
  platform::HexError error;
  std::string message() const { return error.message(); }
};
// A record of the wrong size, or one that does not start at the session's height and tip.
struct ReplayAnchor {
  static constexpr std::string_view kName = "ReplayAnchor";
  std::string message() const { return "wrong coinbase replay anchor"; }
};
struct MissingTag {
  static constexpr std::string_view kName = "MissingTag";
  std::string message() const { return "missing cache authentication"; }
};
struct TagHex {
  static constexpr std::string_view kName = "TagHex";
  platform::HexError error;
  std::string message() const { return error.message(); }
};
struct Tag {
  static constexpr std::string_view kName = "Tag";
  std::string message() const { return "invalid cache authentication"; }
};
struct ReplayHeight {
  static constexpr std::string_view kName = "ReplayHeight";
  std::string message() const { return "excessive scan height"; }
};
struct Spv {
  static constexpr std::string_view kName = "Spv";
  brelm_zavi::BtcSpvError error;
  std::string message() const { return error.message(); }
};
// An execute request bound to neither the session's position nor its stored review, or not the wallet's.
struct Snapshot {
  static constexpr std::string_view kName = "Snapshot";
  std::string message() const { return "unexpected signing snapshot"; }
};
struct Pipelined {
  static constexpr std::string_view kName = "Pipelined";
  std::string message() const { return "unexpected pipelined signing data"; }
};
struct AccountChanged {
  static constexpr std::string_view kName = "AccountChanged";
  std::string message() const { return "signing account changed"; }
};
struct NotSession {
  static constexpr std::string_view kName = "NotSession";
  std::string message() const { return "not a wallet session request"; }
};
}  // namespace session_error
using SessionError = platform::ErrorKinds<
    session_error::Input, session_error::Request, session_error::Json, session_error::Write, session_error::Open,
    session_error::Account, session_error::ReadOnly, session_error::StartingPoint, session_error::ScanHeight,
    session_error::MissingTip, session_error::Backwards, session_error::Scan, session_error::ChainTip,
    session_error::Checkpoint, session_error::Replay, session_error::ReplayHex, session_error::ReplayAnchor,
    session_error::MissingTag, session_error::TagHex, session_error::Tag, session_error::ReplayHeight,
    session_error::Spv, session_error::Snapshot, session_error::Pipelined, session_error::AccountChanged,
    session_error::NotSession>;

// One whole session over the engine's input (no byte of it may stand buffered elsewhere) and output; the
// input descriptor stays the caller's to close. Nothing on success; what ends the session.
[[nodiscard]] platform::Status<SessionError> run_session(SessionKind kind, int in_fd, int out_fd);
[[nodiscard]] platform::Status<SessionError> run_view_session(int in_fd, int out_fd);
[[nodiscard]] platform::Status<SessionError> run_sign_session(int in_fd, int out_fd);
[[nodiscard]] platform::Status<SessionError> run_wallet_session(int in_fd, int out_fd);
// The opening request found by the front end; the session it names.
[[nodiscard]] platform::Status<SessionError> run_session_request(const platform::json::JsonValue& opening, int in_fd,
                                                                 int out_fd);
// The value in compact form, members in name order, and a line feed.
[[nodiscard]] platform::Status<SessionError> write_json_line(int out_fd, const platform::json::JsonValue& value);

}  // namespace zavi_engine
