/*
 * Builds the verbose view of a mempool transaction with its descendant totals, and maps shielded
 * pools to their storage names and double-spend messages.
 */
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
  // Without a descendant set both sums stay zero, so the totals below are the transaction's own.
  std::uint64_t d_size = 0;
  Amount<NonNegative> d_fee = Amount<NonNegative>::zero();
  if (descendants) {
    // The 1 is the transaction itself. An id missing from txs still counts here but adds no size
    // or fee: three descendants with one missing give a count of 4 and the sizes of two, plus this
    // one.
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
  // Indexed by the enum's numeric value, so the order here must follow the NullifierPool
  // declaration.
  static constexpr const char* kNames[] = {"mulvec", "velmont", "tesmara", "harvenel"};
  return std::string(kNames[static_cast<std::size_t>(pool)]) + " double-spend: duplicate nullifier: " +
         platform::hex_encode(nullifier) + ", in finalized state: " + (in_finalized_state ? "true" : "false");
}

}  // namespace norla_chain::transaction
