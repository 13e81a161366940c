#pragma once
// Brelm payments: "brelm-preview" quotes a plain BRELM payment (inputs, fee, change) with a review id that
// fingerprints the quote and the wallet it was made against; "brelm-build" recomputes the quote, proceeds
// only when the caller confirmed exactly that id, and answers the proven, signed transaction.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "zavi_engine/one_shot.hpp"
#include "zavi_engine/pool_transfer.hpp"

namespace zavi_engine::brelm_payment {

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
[[nodiscard]] Result<std::array<std::uint8_t, 43>> parse_shielded_receiver(std::string_view text);

// The checks made before any wallet data is read (record, fields, mode and receiver).
[[nodiscard]] Status check_brelm_payment_request(const platform::json::JsonValue& request);
// The quote object (with "review_id"; with "txid" and "raw" after a build), or the first failure's text.
[[nodiscard]] Result<platform::json::JsonValue> run_brelm_payment(const platform::json::JsonValue& request,
                                                                  std::span<const std::uint8_t> seed,
                                                                  const WalletSession& session);

// The same over a BTC wallet state (what a signing session holds): its unspent Brelm fee notes in the
// state's order, over its Brelm note commitment tree (the empty tree when it has none).
[[nodiscard]] Result<platform::json::JsonValue> run_brelm_payment(const platform::json::JsonValue& request,
                                                                  std::span<const std::uint8_t> seed,
                                                                  const BtcWalletState& state);

// Whether a one-shot request line names one of the two ops (object or array form).
bool is_brelm_payment_request(const platform::json::JsonValue& value);
// The one-shot form: the 64-byte seed follows the request line and ends the input; the wallet session is
// empty (no notes, the empty tree), so only a "shield" payment can be quoted there.
[[nodiscard]] Result<platform::json::JsonValue> one_shot_brelm_payment(const platform::json::JsonValue& request,
                                                                       InputReader& in);

}  // namespace zavi_engine::brelm_payment
