#include "norlad/components/runtime/compact_match.hpp"

#include <unordered_map>

namespace norlad::components::runtime {
namespace {

std::uint64_t as_u48(const norla_network::ShortId& s) {
  std::uint64_t v = 0;
  for (int i = 5; i >= 0; --i) v = (v << 8) | s[static_cast<std::size_t>(i)];
  return v;
}

enum class SlotState : std::uint8_t { Unmatched, Matched, Ambiguous };
struct Slot {
  SlotState state = SlotState::Unmatched;
  std::size_t id = 0;  // index into the mempool ids when matched
};

}  // namespace

std::vector<norla_chain::transaction::MempoolTxId> match_mempool_short_ids(
    const norla_network::CompactBlock& block, std::vector<norla_chain::transaction::MempoolTxId> mempool) {
  if (block.short_ids.empty() || mempool.empty()) return {};
  const norla_network::ShortIdKeys keys = norla_network::short_id_keys(block);
  return match_short_ids(block.short_ids, std::move(mempool),
                         [&keys](const norla_chain::transaction::MempoolTxId& id) {
                           return norla_network::short_id(keys, id);
                         });
}

std::vector<norla_chain::transaction::MempoolTxId> match_short_ids(
    std::span<const norla_network::ShortId> short_ids, std::vector<norla_chain::transaction::MempoolTxId> mempool,
    const std::function<norla_network::ShortId(const norla_chain::transaction::MempoolTxId&)>& short_id_of) {
  std::vector<norla_chain::transaction::MempoolTxId> out;
  if (short_ids.empty() || mempool.empty()) return out;
  std::unordered_map<std::uint64_t, Slot> table;
  table.reserve(short_ids.size());
  for (const auto& s : short_ids) {
    auto [it, inserted] = table.try_emplace(as_u48(s));
    if (!inserted) it->second.state = SlotState::Ambiguous;
  }
  for (std::size_t i = 0; i < mempool.size(); ++i) {
    auto it = table.find(as_u48(short_id_of(mempool[i])));
    if (it == table.end()) continue;
    Slot& slot = it->second;
    switch (slot.state) {
      case SlotState::Unmatched:
        slot = Slot{SlotState::Matched, i};
        break;
      case SlotState::Matched:
        // The same id twice is still one match; a different one (another variant included) is a collision.
        if (!(mempool[slot.id] == mempool[i])) slot.state = SlotState::Ambiguous;
        break;
      case SlotState::Ambiguous:
        break;
    }
  }
  out.reserve(table.size());
  for (const auto& s : short_ids) {
    auto it = table.find(as_u48(s));
    if (it == table.end() || it->second.state != SlotState::Matched) continue;
    out.push_back(std::move(mempool[it->second.id]));
    table.erase(it);  // listed once, collected once
  }
  return out;
}

}  // namespace norlad::components::runtime
