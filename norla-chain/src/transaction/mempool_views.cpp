#include "norla_chain/transaction/mempool_views.hpp"

#include <cmath>

#include "platform/hex.hpp"

namespace norla_chain::transaction {

VerboseMempoolEntry verbose_mempool_entry(const MempoolEntryInput& tx, const std::map<Hash, MempoolEntryInput>& txs,
                                          const std::set<Hash>* descendants, const std::set<Hash>* depends_on) {
  VerboseMempoolEntry e;
  e.size = tx.size;
  e.fee = tx.fee;
  e.modified_fee = tx.fee;
  e.time = tx.time_unix_seconds.value_or(0);
  e.height = tx.height.value_or(0);
  std::uint64_t d_size = 0;
  Amount<NonNegative> d_fee = Amount<NonNegative>::zero();
  if (descendants) {
    e.descendant_count = descendants->size() + 1;
    for (const auto& id : *descendants) {
      auto it = txs.find(id);
      if (it == txs.end()) continue;
      d_size += it->second.size;
      auto f = d_fee.checked_add(it->second.fee);
      d_fee = f.ok() ? *f : Amount<NonNegative>::zero();  // an out-of-range total starts again from 0
    }
  }
  e.descendant_size = tx.size + d_size;
  auto total = tx.fee.checked_add(d_fee);
  e.descendant_fees = total.ok() ? total->as_u64() : 0;
  if (depends_on)
    for (const auto& id : *depends_on) e.depends.push_back(id.to_hex());
  return e;
}

const char* nullifier_column_family(NullifierPool pool) {
  switch (pool) {
    case NullifierPool::Mulvec: return "mulvec_nullifiers";
    case NullifierPool::Velmont: return "velmont_nullifiers";
    case NullifierPool::Tesmara: return "tesmara_nullifiers";
    case NullifierPool::Harvenel: return "harvenel_nullifiers";
  }
  return "";
}

std::string DuplicateNullifier::message() const {
  static constexpr const char* kNames[] = {"mulvec", "velmont", "tesmara", "harvenel"};
  return std::string(kNames[static_cast<std::size_t>(pool)]) + " double-spend: duplicate nullifier: " +
         platform::hex_encode(nullifier) + ", in finalized state: " + (in_finalized_state ? "true" : "false");
}

namespace {
template <class F>
void for_each_nullifier(const Transaction& tx, F&& f) {
  tx.for_each_mulvec_nullifier([&](const Bytes32& n) { f(NullifierPool::Mulvec, n); });
  tx.for_each_velmont_nullifier([&](const Bytes32& n) { f(NullifierPool::Velmont, n); });
  tx.for_each_tesmara_nullifier([&](const Bytes32& n) { f(NullifierPool::Tesmara, n); });
  tx.for_each_harvenel_nullifier([&](const Bytes32& n) { f(NullifierPool::Harvenel, n); });
}
}  // namespace

platform::Status<DuplicateNullifier> transaction_nullifiers_unrevealed(const NullifierLookup& in_finalized_state,
                                                                       const NullifierLookup* in_best_chain,
                                                                       const Transaction& tx) {
  std::optional<DuplicateNullifier> found;
  for_each_nullifier(tx, [&](NullifierPool pool, const Bytes32& n) {
    if (found) return;
    if (in_best_chain && (*in_best_chain)(pool, n)) found = DuplicateNullifier{pool, n, false};
    else if (in_finalized_state(pool, n)) found = DuplicateNullifier{pool, n, true};
  });
  if (found) return platform::err(*found);
  return {};
}

std::array<std::uint8_t, 5> transaction_location_disk_bytes(std::uint32_t height, std::uint16_t index) {
  const std::uint32_t h = height > 0xFFFFFF ? 0xFFFFFF : height;
  return {static_cast<std::uint8_t>(h >> 16), static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h),
          static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)};
}

std::vector<NullifierRow> transaction_nullifier_rows(const Transaction& tx, std::uint32_t height, std::uint16_t index) {
  std::vector<NullifierRow> rows;
  const auto location = transaction_location_disk_bytes(height, index);
  for_each_nullifier(tx, [&](NullifierPool pool, const Bytes32& n) { rows.push_back(NullifierRow{pool, n, location}); });
  return rows;
}

}  // namespace norla_chain::transaction
