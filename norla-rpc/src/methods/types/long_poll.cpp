/*
 * Creates, prints, parses and compares the long poll ids that tell a waiting client whether its
 * work is outdated. An id condenses the tip, the max time and the set of mempool transactions into
 * five 32-bit numbers, with hashes reduced to checksums. Its text form has fixed-width fields, so
 * printing and parsing must agree on the offsets. The comparison decides whether to answer now and
 * whether work on the old template may still be submitted.
 */
#include "norla_rpc/methods/types/long_poll.hpp"

#include <algorithm>
#include <cstdio>

namespace norla_rpc {

namespace {

// XORs the eight little-endian words of the hash. If the first two words are 1 and 2 and the rest
// zero, the result is 3.
std::uint32_t fold(const std::array<std::uint8_t, 32>& h) {
  std::uint32_t x = 0;
  for (std::size_t i = 0; i < 32; i += 4)
    x ^= static_cast<std::uint32_t>(h[i]) | static_cast<std::uint32_t>(h[i + 1]) << 8 |
         static_cast<std::uint32_t>(h[i + 2]) << 16 | static_cast<std::uint32_t>(h[i + 3]) << 24;
  return x;
}

enum class SliceFailure { InvalidDigit, TooLarge };

// One slice as an unsigned 32-bit number in `base`, refused as the integer parser refuses.
platform::Result<std::uint32_t, SliceFailure> slice_number(std::string_view s, unsigned base) {
  // One leading plus is accepted, so "+5" reads as 5, while a lone plus leaves nothing and is an
  // invalid digit.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return platform::err(SliceFailure::InvalidDigit);
  std::uint64_t v = 0;
  bool too_large = false;
  for (char c : s) {
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return platform::err(SliceFailure::InvalidDigit);
    if (d >= base) return platform::err(SliceFailure::InvalidDigit);
    v = v * base + d;
    // Only noted here, so that a bad character later in the slice is still reported as an invalid
    // digit. The slices used here have at most 10 digits, so the 64-bit value cannot wrap.
    if (v > UINT32_MAX) too_large = true;
  }
  if (too_large) return platform::err(SliceFailure::TooLarge);
  return static_cast<std::uint32_t>(v);
}

}  // namespace

LongPollInput new_long_poll_input(std::uint32_t tip_height, const std::array<std::uint8_t, 32>& tip_hash,
                                  std::uint32_t max_time,
                                  std::span<const norla_chain::transaction::AcceptedMempoolTx> transactions) {
  std::vector<std::array<std::uint8_t, 32>> ids;
  ids.reserve(transactions.size());
  for (const auto& t : transactions) ids.push_back(t.unmined.id.mined_id().bytes);
  // Sorting gives the same input for the same set of transactions, whatever order the mempool
  // listed them in.
  std::stable_sort(ids.begin(), ids.end());
  LongPollInput in;
  in.tip_height = tip_height;
  in.tip_hash = tip_hash;
  in.max_time = max_time;
  in.mined_ids = std::make_shared<const std::vector<std::array<std::uint8_t, 32>>>(std::move(ids));
  return in;
}

LongPollId long_poll_id_from_input(const LongPollInput& input) {
  LongPollId id;
  id.tip_height = input.tip_height;
  id.tip_hash_checksum = fold(input.tip_hash);
  id.max_timestamp = input.max_time;
  // A missing list is treated like an empty one: count and content checksum keep their defaults.
  if (input.mined_ids) {
    id.mempool_transaction_count = static_cast<std::uint32_t>(input.mined_ids->size());
    // XOR does not depend on order, so the checksum describes the set of transactions.
    for (const auto& t : *input.mined_ids) id.mempool_transaction_content_checksum ^= fold(t);
  }
  return id;
}

std::string LongPollId::to_string() const {
  // The widths 10 + 8 + 10 + 10 + 8 make 46 characters, plus one for the terminating zero. A
  // 32-bit value has at most 10 decimal or 8 hex digits, so no field can outgrow its width.
  char buf[47];
  std::snprintf(buf, sizeof buf, "%010u%08x%010u%010u%08x", tip_height, tip_hash_checksum, max_timestamp,
                mempool_transaction_count, mempool_transaction_content_checksum);
  return std::string(buf, 46);
}

std::string LongPollId::debug() const {
  return "LongPollId { tip_height: " + std::to_string(tip_height) + ", tip_hash_checksum: " +
         std::to_string(tip_hash_checksum) + ", max_timestamp: " + std::to_string(max_timestamp) +
         ", mempool_transaction_count: " + std::to_string(mempool_transaction_count) +
         ", mempool_transaction_content_checksum: " + std::to_string(mempool_transaction_content_checksum) + " }";
}

platform::Result<LongPollId, LongPollIdError> parse_long_poll_id(std::string_view text) {
  // The size is counted in bytes, so refusing non-ASCII text makes 46 bytes mean 46 characters.
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (text.size() != 46 || !ascii)
    return platform::err(LongPollIdError(long_poll_error::WrongShape{}));
  LongPollId id;
  struct Slice {
    std::size_t at, len;
    unsigned base;
    std::uint32_t* out;
    std::string_view field;
  };
  // Offsets, lengths and bases mirror the format string in to_string, and a change to one needs
  // the same change in the other. Fields are parsed in this order, so the error names the first
  // bad one.
  const Slice slices[] = {{0, 10, 10, &id.tip_height, "tip_height"},
                          {10, 8, 16, &id.tip_hash_checksum, "tip_hash_checksum"},
                          {18, 10, 10, &id.max_timestamp, "max_timestamp"},
                          {28, 10, 10, &id.mempool_transaction_count, "mempool_transaction_count"},
                          {38, 8, 16, &id.mempool_transaction_content_checksum, "mempool_transaction_content_checksum"}};
  for (const auto& s : slices) {
    auto v = slice_number(text.substr(s.at, s.len), s.base);
    if (!v.ok()) {
      if (v.error() == SliceFailure::TooLarge) return platform::err(LongPollIdError(long_poll_error::TooLarge{s.field}));
      return platform::err(LongPollIdError(long_poll_error::InvalidDigit{s.field}));
    }
    *s.out = v.value();
  }
  return id;
}

// The first value says whether to answer now, the second whether old work may still be submitted;
// the second is empty without a client id or while waiting.
LongPollDecision compare_long_poll_ids(const std::optional<LongPollId>& client, const LongPollId& fresh,
                                       std::uint32_t request_started, std::uint32_t now) {
  if (!client) return {true, std::nullopt};
  // A different tip makes the client's work stale, so it is answered at once and old work is
  // refused.
  if (client->tip_height != fresh.tip_height || client->tip_hash_checksum != fresh.tip_hash_checksum)
    return {true, false};
  if (!(*client == fresh))
    return {true, client->max_timestamp == fresh.max_timestamp && now <= fresh.max_timestamp};
  // Equal ids are answered only if the max time passed during this request. With a max of 1000, a
  // request started at 990 is answered at 1001, while one started at 1005 keeps waiting instead of
  // being answered over and over.
  if (request_started <= fresh.max_timestamp && now > fresh.max_timestamp) return {true, false};
  return {false, std::nullopt};
}

}  // namespace norla_rpc
