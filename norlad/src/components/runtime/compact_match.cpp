#include "norlad/components/runtime/compact_match.hpp"

#include <optional>
#include <unordered_map>


namespace norlad::components::runtime {
namespace {

enum class SlotState : std::uint8_t { Unmatched, Matched, Ambiguous };
struct Slot {
  SlotState state = SlotState::Unmatched;
  std::optional<norla_chain::transaction::MempoolTxId> id;  // set when matched
};

}  // namespace

MempoolIdSet match_mempool_short_ids(const norla_network::CompactBlock& block, MempoolIdSet mempool) {
  const norla_network::ShortIdKeys keys = norla_network::short_id_keys(block);
  return match_short_ids(block.short_ids, std::move(mempool),
                         [&keys](const norla_chain::transaction::MempoolTxId& id) {
                           return norla_network::short_id(keys, id);
                         });
}

MempoolIdSet match_short_ids(std::span<const norla_network::ShortId> short_ids, MempoolIdSet mempool,
                             const std::function<norla_network::ShortId(const norla_chain::transaction::MempoolTxId&)>& short_id_of) {
  MempoolIdSet out;
  {
    // Keyed by the 48-bit values; the block's sender picks them, so the hash is the keyed one.
    std::unordered_map<std::uint64_t, Slot, norla_network::ShortIdHash> table(short_ids.size());
    for (const auto& s : short_ids) {
      auto [it, inserted] = table.try_emplace(norla_network::short_id_value(s));
      if (!inserted) it->second.state = SlotState::Ambiguous;
    }
    const MempoolIdSet ids = std::move(mempool);  // released here, with the table
    for (const auto& id : ids) {
      if (table.empty()) break;
      auto it = table.find(norla_network::short_id_value(short_id_of(id)));
      if (it == table.end()) continue;
      Slot& slot = it->second;
      switch (slot.state) {
        case SlotState::Unmatched:
          slot.state = SlotState::Matched;
          slot.id = id;
          break;
        case SlotState::Matched:
          // The same id twice is still one match; a different one (another variant included) is a collision.
          if (!(*slot.id == id)) {
            slot.state = SlotState::Ambiguous;
            slot.id.reset();
          }
          break;
        case SlotState::Ambiguous:
          break;
      }
    }
    for (auto& [short_id, slot] : table)
      if (slot.state == SlotState::Matched) out.insert(std::move(*slot.id));
  }
  return out;
}

}  // namespace norlad::components::runtime
