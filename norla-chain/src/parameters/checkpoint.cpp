/*
 * Builds and queries checkpoint lists, which map block heights to block hashes in height order.
 * Text goes through from_str, which splits and decodes each line, and then through from_list,
 * which checks the rules that concern the list as a whole. The two built-in lists take the same
 * route and meet the same checks, but a failure there panics instead of returning an error. The
 * queries rely on from_list having ensured a non-empty list that starts at height 0.
 */
#include "norla_chain/parameters/checkpoint.hpp"

#include <set>

#include "genesis_constants.hpp"
#include "platform/hex.hpp"
#include "platform/panic.hpp"

namespace norla_chain::parameters {
namespace {

CheckpointError fail(std::string text) { return CheckpointError{std::move(text)}; }

// The family chains' lists are not Brelm's data: only their genesis checkpoints are built in.
std::string builtin_text(std::string_view genesis_hex) { return "0 " + std::string(genesis_hex) + "\n"; }

}  // namespace

// Accepts one optional plus sign followed by decimal digits, so "+7" and "007" both give 7 while
// "+" and "++7" are refused. A number that fits 32 bits but exceeds kMaxHeight gets a separate
// error that carries the value.
platform::Result<Height, HeightTextError> height_from_decimal_text(std::string_view text) {
  const auto not_an_integer = [] { return platform::err(HeightTextError(height_text_error::NotAnInteger{})); };
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return not_an_integer();
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return not_an_integer();
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps value below 2^32, so the next multiplication by 10 cannot
    // overflow 64 bits however long the text is.
    if (value > 0xFFFF'FFFFull) return not_an_integer();
  }
  if (value > kMaxHeight) return platform::err(HeightTextError(height_text_error::AboveMaximum{value}));
  return static_cast<Height>(value);
}

platform::Result<CheckpointList, CheckpointError> CheckpointList::from_str(std::string_view text) {
  std::vector<Entry> pairs;
  // A final newline leaves text empty and ends the loop without adding an entry. A blank line
  // elsewhere reaches the field check as one empty field and is refused.
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    // Only a carriage return right before a newline is dropped; one that ends an unterminated last
    // line stays in its field.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
      const auto sp = line.find(' ', start);
      fields.push_back(line.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start));
      if (sp == std::string_view::npos) break;
      start = sp + 1;
    }
    if (fields.size() != 2)
      return platform::err(fail("Invalid checkpoint format: expected 2 space-separated fields but found " +
                                std::to_string(fields.size())));
    auto height = height_from_decimal_text(fields[0]);
    if (!height.ok()) return platform::err(fail(height.error().message()));
    auto hash = block_hash_from_hex(fields[1]);
    if (!hash.ok()) return platform::err(fail("string was not hex: " + hash.error().message()));
    pairs.emplace_back(*height, *hash);
  }
  return from_list(pairs);
}

platform::Result<CheckpointList, CheckpointError> CheckpointList::from_list(const std::vector<Entry>& pairs) {
  std::map<Height, BlockHash> map;
  // A repeated height overwrites the earlier entry, which leaves map smaller than pairs. The
  // uniqueness check on heights depends on that.
  for (const auto& [h, hash] : pairs) map[h] = hash;
  if (map.empty()) return platform::err(fail("there must be at least one checkpoint, for the genesis block"));
  if (map.begin()->first != 0) return platform::err(fail("checkpoints must start at the genesis block height 0"));
  if (map.size() < pairs.size()) return platform::err(fail("checkpoint heights must be unique"));
  std::set<BlockHash> hashes;
  for (const auto& [h, hash] : map) hashes.insert(hash);
  // Heights are known to be unique by now, so fewer hashes than pairs can only mean that two
  // heights share a hash.
  if (hashes.size() < pairs.size()) return platform::err(fail("checkpoint hashes must be unique"));
  if (hashes.count(BlockHash{}) != 0)
    return platform::err(fail("checkpoint list contains invalid checkpoint hash: found null hash"));
  if (map.rbegin()->first > kMaxHeight)
    return platform::err(fail(
        "checkpoint list contains invalid checkpoint: checkpoint height is greater than the maximum block height"));
  return CheckpointList(std::move(map));
}

// The list is parsed once, on the first call, and later callers share the same immutable object.
std::shared_ptr<const CheckpointList> CheckpointList::mainnet() {
  static const std::shared_ptr<const CheckpointList> list = [] {
    auto r = from_str(builtin_text(genesis::kMainnetGenesisHash));
    if (!r.ok()) platform::panic("hard-coded mainnet checkpoint list parses");
    return std::make_shared<const CheckpointList>(std::move(r).value());
  }();
  return list;
}

std::shared_ptr<const CheckpointList> CheckpointList::testnet() {
  static const std::shared_ptr<const CheckpointList> list = [] {
    auto r = from_str(builtin_text(genesis::kTestnetGenesisHash));
    if (!r.ok()) platform::panic("hard-coded testnet checkpoint list parses");
    return std::make_shared<const CheckpointList>(std::move(r).value());
  }();
  return list;
}

Height CheckpointList::max_height() const {
  if (entries_.empty()) platform::panic("checkpoint lists must have at least one checkpoint");
  return entries_.rbegin()->first;
}

std::optional<BlockHash> CheckpointList::hash(Height height) const {
  auto it = entries_.find(height);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

// The result is an index in height order, matching to_list, of the last checkpoint at or below
// height. With entries at 0, 100 and 200, height 150 passes over position 2 and returns 1.
std::size_t CheckpointList::prev_checkpoint_position(Height height) const {
  // Walks down from the highest entry; the genesis entry at height 0 always stops the walk.
  std::size_t position = entries_.size();
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    --position;
    if (it->first <= height) return position;
  }
  return 0;
}

std::vector<CheckpointList::Entry> CheckpointList::to_list() const {
  return std::vector<Entry>(entries_.begin(), entries_.end());
}

std::string CheckpointList::debug_string() const {
  std::string s = "CheckpointList({";
  bool first = true;
  for (const auto& [h, hash] : entries_) {
    if (!first) s += ", ";
    first = false;
    s += "Height(" + std::to_string(h) + "): block::Hash(\"" + block_hash_to_hex(hash) + "\")";
  }
  return s + "})";
}

}  // namespace norla_chain::parameters
