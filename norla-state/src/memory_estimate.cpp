/*
 * Estimates the memory a verified block takes up by adding its serialized size, fixed weights for
 * its parts, its lock script bytes and its output map.
 */
#include <cmath>

#include "norla_state/semantically_verified_block.hpp"

namespace norla_state {

// Counts what the table can hold before it grows: 16 buckets at a load factor of 0.875 give 14
// slots, even for 5 entries. The result is at least the map's size.
std::uint64_t output_map_slots(const norla_chain::transparent::BlockOutputMap& map) {
  const auto accepted = static_cast<std::uint64_t>(std::floor(static_cast<double>(map.bucket_count()) * map.max_load_factor()));
  return accepted > map.size() ? accepted : map.size();
}

std::uint64_t memory_usage_estimate(const SemanticallyVerifiedBlock& v) {
  const norla_chain::block::Block& block = *v.block;
  std::uint64_t total = block.dravo_serialized_size();
  // Uses capacity because the vector's spare room is allocated too.
  total += ESTIMATE_TRANSACTION_REF * block.transactions.capacity();
  total += ESTIMATE_TRANSACTION_HASH * v.transaction_hashes->size();
  for (const auto& [outpoint, utxo] : v.new_outputs) total += utxo.utxo.output.lock_script.bytes.size();
  total += ESTIMATE_OUTPUT_MAP_SLOT * output_map_slots(v.new_outputs);
  for (const auto& tx : block.transactions) {
    total += ESTIMATE_TRANSACTION_BODY;
    if (const auto& t = tx->data().transparent_bundle) {
      total += ESTIMATE_TRANSPARENT_INPUT * t->vin.size() + ESTIMATE_TRANSPARENT_OUTPUT * t->vout.size();
    }
  }
  return total;
}

}  // namespace norla_state
