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

#include "brelm_zavi/zavi_state.hpp"
#include "platform/json.hpp"
#include "platform/secret.hpp"
#include "zavi_engine/one_shot.hpp"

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

[[nodiscard]] Result<WalletSessionState> new_wallet_session_state(std::span<const std::uint8_t, 64> seed);
[[nodiscard]] Result<LightSessionState> new_light_session_state(std::span<const std::uint8_t, 64> seed);
// The state for change: the held one when nothing else shares it, else a private copy the handle takes.
BtcWalletState& make_wallet_state_unique(SharedWalletState& handle);
// The snapshot becomes the current state (no copy); the stored review (and the pending review) are dropped.
void restore_wallet_session_state(WalletSessionState& state, SharedWalletState snapshot);
void restore_light_session_state(LightSessionState& state, SharedWalletState snapshot);

// ---- operations inside a session ----

// A "build" whose expected review, tip and height are those of the stored review.
bool matches_stored_review(const WalletSessionState& state, const platform::json::JsonValue& request);
// The wallet session's operations; may replace the stored review.
[[nodiscard]] Result<platform::json::JsonValue> btc_session_operation(WalletSessionState& state,
                                                                      const platform::json::JsonValue& request,
                                                                      std::span<const std::uint8_t, 64> seed);
// The light sign session's operations: a build is taken only right after the preview it confirms.
[[nodiscard]] Result<platform::json::JsonValue> light_payment_operation(LightSessionState& state,
                                                                        const platform::json::JsonValue& request,
                                                                        std::span<const std::uint8_t, 64> seed);

// ---- status summary ----

inline constexpr std::size_t kStatusActivityRows = 40;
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
// One whole session over the engine's input (no byte of it may stand buffered elsewhere) and output; the
// input descriptor stays the caller's to close. Nothing on success; the text that ends the session.
[[nodiscard]] Status run_session(SessionKind kind, int in_fd, int out_fd);
[[nodiscard]] Status run_view_session(int in_fd, int out_fd);
[[nodiscard]] Status run_sign_session(int in_fd, int out_fd);
[[nodiscard]] Status run_wallet_session(int in_fd, int out_fd);
// The opening request found by the front end; the session it names.
[[nodiscard]] Status run_session_request(const platform::json::JsonValue& opening, int in_fd, int out_fd);
// The value in compact form, members in name order, and a line feed.
[[nodiscard]] Status write_json_line(int out_fd, const platform::json::JsonValue& value);

}  // namespace zavi_engine
