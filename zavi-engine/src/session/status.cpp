// The status summary of a light session, and the activity, word-list and receipt helpers behind the
// engine's read-only answers.
#include <cstring>

#include "zavi_engine/session.hpp"
#include "zavi_engine/session_activity.hpp"
#include "zavi_engine/session_services.hpp"

namespace zavi_engine {

using platform::json::JsonValue;
using platform::json::json_array;
using platform::json::json_bool;
using platform::json::json_object;
using platform::json::json_string;
using platform::json::json_uint;

std::size_t activity_count(const ActivityLog& log) { return static_cast<std::size_t>(log.size()); }

// Walks the half-open range from its end, so start 2 and end 5 give rows 4, 3, 2. The test runs
// before the decrement takes effect in the body, which keeps start 0 from wrapping. `start` must
// not exceed `end`, and the pointers are good only while the log keeps those rows.
std::vector<const JsonValue*> activity_rows(const ActivityLog& log, std::size_t start, std::size_t end) {
  std::vector<const JsonValue*> rows;
  rows.reserve(end - start);
  for (std::size_t i = end; i-- > start;) rows.push_back(&log.at(i).row);
  return rows;
}

std::vector<std::uint32_t> read_words(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint32_t> words;
  words.reserve(bytes.size() / 4);
  // Words are little-endian: 01 02 00 00 gives 513. One to three bytes left over are ignored, so
  // 10 bytes yield 2 words. The top byte is widened before its shift because 0xFF << 24 does not
  // fit a signed int.
  for (std::size_t k = 0; k + 4 <= bytes.size(); k += 4)
    words.push_back(bytes[k] | bytes[k + 1] << 8 | bytes[k + 2] << 16 | static_cast<std::uint32_t>(bytes[k + 3]) << 24);
  return words;
}

// The set yields its words in ascending order without repeats, so equal sets give equal bytes.
// read_words can read the middle part back once the leading and trailing bytes are cut off.
std::vector<std::uint8_t> write_words(std::span<const std::uint8_t> leading, const std::set<std::uint32_t>& words,
                                      std::span<const std::uint8_t> trailing) {
  std::vector<std::uint8_t> out;
  out.reserve(leading.size() + 4 * words.size() + trailing.size());
  out.insert(out.end(), leading.begin(), leading.end());
  for (const std::uint32_t w : words)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  out.insert(out.end(), trailing.begin(), trailing.end());
  return out;
}

// Uses the first bytes of the key hash directly, as they are already well spread. The value
// depends on the machine's byte order and word size, so it must not be stored.
std::size_t KeyHashHasher::operator()(const KeyHash& h) const noexcept {
  std::size_t v;
  std::memcpy(&v, h.data(), sizeof v);
  return v;
}

std::vector<ReceiptRow> receipt_rows(std::span<const PaidOutput> outputs, const KeyHashSet& excluded) {
  std::vector<ReceiptRow> rows;
  for (const auto& o : outputs) {
    if (excluded.contains(o.hash)) continue;
    rows.push_back(ReceiptRow{"BTC", tm_address(o.hash), o.amount});
  }
  return rows;
}

JsonValue receipt_row_json(const ReceiptRow& row) {
  return json_array({json_string(row.asset), json_string(row.address), json_uint(row.amount)});
}

namespace {

// The fee notes' value sum in drib; nothing when it passes 64 bits.
std::optional<std::uint64_t> fee_note_sum(const BtcWalletState& state) {
  std::uint64_t sum = 0;
  for (const auto& note : state.fee_notes) {
    std::uint64_t v = 0;
    // The amount is little-endian in bytes 32 to 39 of the note, read from the top down: 10 27
    // followed by zeros gives 10000.
    for (int i = 7; i >= 0; --i) v = v << 8 | note[32 + static_cast<std::size_t>(i)];
    if (__builtin_add_overflow(sum, v, &sum)) return std::nullopt;
  }
  return sum;
}

JsonValue uint_or_null(std::optional<std::uint64_t> v) { return v ? json_uint(*v) : JsonValue(); }

}  // namespace

JsonValue owner_receivers_json(const LightSessionState& state) {
  return json_array({json_string(state.owner_addresses[0]), json_string(state.owner_addresses[1])});
}

JsonValue wallet_status(const LightSessionState& state) {
  const BtcWalletState& wallet = *state.core.wallet;
  const std::size_t total = activity_count(wallet.btc_activity);
  // The comparison guards the unsigned subtraction: a log shorter than the limit starts at 0
  // instead of wrapping. A log 5 rows over the limit starts at row 5.
  const std::size_t first = total > kStatusActivityRows ? total - kStatusActivityRows : 0;
  std::vector<JsonValue> rows;
  for (const JsonValue* row : activity_rows(wallet.btc_activity, first, total)) rows.push_back(*row);

  std::optional<std::uint64_t> public_btc;
  unsigned __int128 both = 0;
  const auto balance = owner_balances(wallet);
  // A sum above 64 bits is reported as null, not as a cut-down number.
  if (!__builtin_add_overflow(balance[0], balance[1], &both) && both <= UINT64_MAX)
    public_btc = static_cast<std::uint64_t>(both);
  // A refusal here only turns the `btc` field into null; the rest of the status is still returned.
  auto private_btc = session_private_btc_balance(wallet);

  return json_object({
      {"address", json_string(state.receiver)},
      {"brelm", uint_or_null(fee_note_sum(wallet))},
      {"btc", private_btc ? json_uint(private_btc.value()) : JsonValue()},
      {"btc_activity", json_array(std::move(rows))},
      {"btc_activity_complete", json_bool(total <= kStatusActivityRows)},
      {"funding", session_funding_summary(wallet)},
      {"public_btc", uint_or_null(public_btc)},
      {"receivers", owner_receivers_json(state)},
  });
}

}  // namespace zavi_engine
