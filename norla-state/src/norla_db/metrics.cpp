// Metrics of finalized blocks, updated once a block's batch is fully prepared.
#include "internal.hpp"
#include "platform/metrics.hpp"

namespace norla_state::service::finalized_state::norla_db {

// Reports one finalized block to the metrics registry, setting the height gauge to this block and
// raising running counters by totals first summed over the block's transactions, so each counter
// is touched once per block however many transactions it holds.
void update_block_metrics(const FinalizedBlock& fb) {
  namespace m = platform::metrics;
  const auto& blk = *fb.block;
  m::increment_counter("state.finalized.block.count", {}, 1);
  m::set_gauge("state.finalized.block.height", {}, static_cast<double>(fb.height.value));
  m::increment_counter("state.finalized.cumulative.transactions", {}, blk.transactions.size());
  std::uint64_t mulvec = 0, velmont = 0, tesmara = 0, prevouts = 0, newouts = 0;
  for (const auto& tx : blk.transactions) {
    mulvec += tx->mulvec_nullifiers().size();
    velmont += tx->velmont_nullifiers().size();
    tesmara += tx->tesmara_nullifiers().size();
    // Transactions without a transparent bundle add nothing. The coinbase input is counted here
    // and taken off below: one coinbase input plus a spend of two outputs sums to 3 and is
    // reported as 2.
    if (const auto& t = tx->data().transparent_bundle) {
      prevouts += t->vin.size();
      newouts += t->vout.size();
    }
  }
  m::increment_counter("state.finalized.cumulative.mulvec_nullifiers", {}, mulvec);
  m::increment_counter("state.finalized.cumulative.velmont_nullifiers", {}, velmont);
  m::increment_counter("state.finalized.cumulative.tesmara_nullifiers", {}, tesmara);
  // The coinbase input spends nothing.
  m::increment_counter("state.finalized.cumulative.transparent_prevouts", {}, prevouts > 0 ? prevouts - 1 : 0);
  m::increment_counter("state.finalized.cumulative.transparent_newouts", {}, newouts);
}

}  // namespace norla_state::service::finalized_state::norla_db
