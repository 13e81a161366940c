#pragma once
// Checkpoint lists: the (height, hash) pairs a network declares final, and their text format
// ("<height> <hash in display order>" per line).
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norla_chain/parameters/basic_types.hpp"
#include "platform/result.hpp"

namespace norla_chain::parameters {

// A construction or parse failure; `message` is the display text.
struct CheckpointError {
  std::string message;
  friend bool operator==(const CheckpointError&, const CheckpointError&) = default;
};

class CheckpointList {
 public:
  using Entry = std::pair<Height, BlockHash>;

  // Parses the text format, then builds the list with `from_list` in text order.
  [[nodiscard]] static platform::Result<CheckpointList, CheckpointError> from_str(std::string_view text);
  // Builds and checks a list; a repeated height keeps its last pair (and then fails the uniqueness
  // check).
  [[nodiscard]] static platform::Result<CheckpointList, CheckpointError> from_list(
      const std::vector<Entry>& pairs);

  // The built-in lists, parsed once on first use and shared.
  static std::shared_ptr<const CheckpointList> mainnet();
  static std::shared_ptr<const CheckpointList> testnet();

  Height max_height() const;
  Height min_height() const { return entries_.begin()->first; }
  std::optional<BlockHash> hash(Height height) const;
  bool contains(Height height) const { return entries_.count(height) != 0; }
  // Zero-based position, in height order, of the highest checkpoint at or below `height`.
  std::size_t prev_checkpoint_position(Height height) const;
  std::size_t size() const { return entries_.size(); }

  const std::map<Height, BlockHash>& entries() const { return entries_; }
  std::vector<Entry> to_list() const;
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  // "CheckpointList" followed by the map.
  std::string debug_string() const;

  friend bool operator==(const CheckpointList&, const CheckpointList&) = default;

 private:
  explicit CheckpointList(std::map<Height, BlockHash> entries) : entries_(std::move(entries)) {}
  std::map<Height, BlockHash> entries_;
};

// Reads a checkpoint height field: optional "+", decimal digits, at most 2^31 - 1.
// Texts: "Height exceeds maximum height", "Height(u32) integer parse error".
platform::Result<Height, HeightTextError> height_from_decimal_text(std::string_view text);

}  // namespace norla_chain::parameters
