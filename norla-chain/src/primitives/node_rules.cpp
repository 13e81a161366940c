/*
 * Picks the mempool ids to leave out, given a list of id endings. An ending counts only if it fits
 * exactly one id; one that fits several, or none, excludes nothing.
 */
#include "norla_chain/primitives/node_rules.hpp"

#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace norla_chain::primitives {

// Only the last 8 bytes are hashed, so ids that differ elsewhere alone collide and are told apart
// by equality.
std::size_t IdHasher::operator()(const std::array<std::uint8_t, 32>& id) const noexcept {
  std::uint64_t h;
  std::memcpy(&h, id.data() + 24, 8);
  return static_cast<std::size_t>(h * 0x9E3779B97F4A7C15ULL);
}

namespace {
struct Match {
  std::uint64_t count = 0;
  std::optional<std::array<std::uint8_t, 32>> first;
};
std::string_view bytes_view(const std::uint8_t* p, std::size_t n) {
  return std::string_view(reinterpret_cast<const char*>(p), n);
}
}  // namespace

IdSet excluded_mempool_ids(const std::vector<std::array<std::uint8_t, 32>>& ids,
                           const std::vector<std::vector<std::uint8_t>>& exclude) {
  // Entries grouped by length: one lookup per distinct length and id. Keys are views into `exclude` and
  // into the ids, so a lookup copies nothing.
  std::unordered_map<std::size_t, std::unordered_map<std::string_view, Match>> groups;
  for (const auto& e : exclude) {
    // Longer entries must be dropped here, or 32 - n below would wrap around.
    if (e.empty() || e.size() > 32) continue;
    // Repeated entries share one Match, so they do not raise its count.
    groups[e.size()].try_emplace(bytes_view(e.data(), e.size()));
  }
  for (const auto& id : ids) {
    for (auto& [n, group] : groups) {
      // Compares the last n bytes in array order: an entry of 4 bytes is looked up against bytes
      // 28 to 31.
      auto it = group.find(bytes_view(id.data() + (32 - n), n));
      if (it == group.end()) continue;
      ++it->second.count;
      if (!it->second.first) it->second.first = id;
    }
  }
  IdSet out;
  for (const auto& [n, group] : groups)
    for (const auto& [k, m] : group)
      if (m.count == 1) out.insert(*m.first);
  return out;
}

}  // namespace norla_chain::primitives
