#pragma once
// Small helpers of the engine's read-only answers: the activity log walk (newest first), the light word
// lists (little-endian 32-bit numbers) and the receipt rows of public receipts.
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/json.hpp"
#include "zavi_engine/activity.hpp"
#include "zavi_engine/one_shot.hpp"

namespace zavi_engine {

std::size_t activity_count(const ActivityLog& log);
// The rows of entries end - 1 down to start; the caller keeps start <= end <= activity_count(log).
std::vector<const platform::json::JsonValue*> activity_rows(const ActivityLog& log, std::size_t start, std::size_t end);

// One number per complete group of four bytes; a trailing partial group is not read.
std::vector<std::uint32_t> read_words(std::span<const std::uint8_t> bytes);
// The leading group, the set in ascending order as little-endian words, the trailing group.
std::vector<std::uint8_t> write_words(std::span<const std::uint8_t> leading, const std::set<std::uint32_t>& words,
                                      std::span<const std::uint8_t> trailing);

struct PaidOutput {
  std::uint64_t amount = 0;
  KeyHash hash{};
};
struct ReceiptRow {
  std::string asset;    // always "BTC"
  std::string address;  // the tm address of the output's hash
  std::uint64_t amount = 0;
};
struct KeyHashHasher {
  std::size_t operator()(const KeyHash& h) const noexcept;
};
using KeyHashSet = std::unordered_set<KeyHash, KeyHashHasher>;
// One row per output whose hash is not left out, in output order.
std::vector<ReceiptRow> receipt_rows(std::span<const PaidOutput> outputs, const KeyHashSet& excluded);
// ["BTC", address, amount]
platform::json::JsonValue receipt_row_json(const ReceiptRow& row);

}  // namespace zavi_engine
