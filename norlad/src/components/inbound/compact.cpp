/*
 * Bounds the work a compact block can cause before it is rebuilt: one check covers the slot layout
 * and a minimum size of the announced block, the other the total size of candidate transactions.
 * Sums are guarded against wrapping, so huge sizes cannot pass as small ones.
 */
#include "norlad/components/inbound/compact.hpp"

#include <limits>

#include "norla_chain/transaction/serialize.hpp"
#include "norla_chain/transaction/transaction.hpp"

namespace norlad::components::inbound::compact {

namespace {
bool is_coinbase(const norla_chain::transaction::Transaction& tx) {
  const auto& bundle = tx.data().transparent_bundle;
  return bundle && bundle->is_coinbase();
}

// Subtracting from the maximum avoids wrapping in the test itself. On failure `total` is left
// unchanged.
bool checked_add(std::uint64_t& total, std::uint64_t more) {
  if (total > std::numeric_limits<std::uint64_t>::max() - more) return false;
  total += more;
  return true;
}
}  // namespace

platform::Status<CandidateStructureError> check_candidate_structure(const norla_network::CompactBlock& candidate) {
  const std::uint64_t slots = candidate.short_ids.size() + candidate.prefilled.size();
  if (slots >= COMPACT_SLOT_LIMIT) return platform::err(CandidateStructureError(compact_error::TooManySlots{}));
  const auto& first = candidate.prefilled;
  // This also guarantees that the loop below can dereference entry 0, which its own checks skip.
  if (first.empty() || first[0].index != 0 || !first[0].transaction || !is_coinbase(*first[0].transaction))
    return platform::err(CandidateStructureError(compact_error::NoCoinbaseAtZero{}));

  // A short id stands for at least the smallest transaction, so the estimate is a lower bound of the block.
  std::uint64_t estimate = candidate.header ? candidate.header->dravo_serialized_size() : 0;
  const std::uint64_t short_id_bytes = static_cast<std::uint64_t>(candidate.short_ids.size()) * SHORT_ID_TRANSACTION_BYTES;
  // The 1 or 3 bytes are the length of the transaction count: 252 slots take one byte, 253 take
  // three.
  if (!checked_add(estimate, short_id_bytes) || !checked_add(estimate, slots < 253 ? 1 : 3))
    return platform::err(CandidateStructureError(compact_error::SizeOverflow{}));

  for (std::size_t i = 0; i < first.size(); ++i) {
    const auto& p = first[i];
    // Indexes are absolute and strictly rising. With two short ids and two prefilled entries there
    // are 4 slots, so indexes 0 and 2 pass, while 0 and 4 or a repeated 0 fail.
    if (i > 0 && (p.index <= first[i - 1].index || p.index >= slots || !p.transaction || is_coinbase(*p.transaction)))
      return platform::err(CandidateStructureError(compact_error::InvalidPrefilled{}));
    auto size = norla_chain::transaction::serialized_size(p.transaction->data());
    if (!size) return platform::err(CandidateStructureError(compact_error::SizeOverflow{}));
    if (!checked_add(estimate, size.value())) return platform::err(CandidateStructureError(compact_error::SizeOverflow{}));
    if (estimate > COMPACT_BYTE_LIMIT) return platform::err(CandidateStructureError(compact_error::TooManyBytes{}));
  }
  return {};
}

platform::Status<CandidatesSizeError> check_candidates_size(const std::vector<UnminedTx>& txs) {
  std::uint64_t total = 0;
  for (const auto& tx : txs)
    if (!checked_add(total, tx.encoded_size)) total = std::numeric_limits<std::uint64_t>::max();
  if (total > COMPACT_BYTE_LIMIT) return platform::err(CandidatesSizeError(compact_error::CandidatesTooLarge{}));
  return {};
}

}  // namespace norlad::components::inbound::compact
