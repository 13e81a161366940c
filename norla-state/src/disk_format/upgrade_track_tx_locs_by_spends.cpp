// The spending-transaction index pass for blocks committed without it.
#include <atomic>

#include <tbb/parallel_for.h>

#include "norla_db/internal.hpp"
#include "norla_state/service/finalized_state/disk_format/upgrade.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"

namespace norla_state::service::finalized_state::disk_format::upgrade::track_tx_locs_by_spends {

namespace transaction = norla_chain::transaction;

namespace {
// The stored spending location of the transaction's first spend: none when it has no spend, else whether
// the index holds it.
std::optional<bool> first_spend_indexed(const FinalizedDatabase& db, const transaction::Transaction& tx) {
  // The first transparent input decides alone; nullifiers are looked at when the transaction has
  // no transparent inputs.
  const auto& data = tx.data();
  if (data.transparent_bundle) {
    for (const auto& in : data.transparent_bundle->vin) {
      auto loc = db.output_location_of(OutPoint{transaction::Hash{in.prevout.hash}, in.prevout.index});
      // Without a location for the spent output there is no key to look up in the index, so the
      // spend counts as not indexed.
      if (!loc) return false;
      return db.spending_tx_location(*loc).has_value();
    }
  }
  std::optional<std::array<std::uint8_t, 32>> nf;
  const char* family = nullptr;
  // Keeps the first nullifier offered together with its column family. Later calls change nothing,
  // so the order of the calls below is the order of choice.
  auto take = [&nf, &family](const auto& nullifiers, const char* f) {
    if (!nf && !nullifiers.empty()) {
      nf = *nullifiers.begin();
      family = f;
    }
  };
  take(tx.mulvec_nullifiers(), "mulvec_nullifiers");
  take(tx.velmont_nullifiers(), "velmont_nullifiers");
  take(tx.tesmara_nullifiers(), "tesmara_nullifiers");
  take(tx.harvenel_nullifiers(), "harvenel_nullifiers");
  if (!nf) return std::nullopt;
  auto v = db.db().get<std::array<std::uint8_t, 32>, std::optional<TransactionLocation>>(
      expect_column_family(db.db(), family), *nf);
  // A key can be stored without a location, hence the nested optional: an absent key and a key
  // with an empty value both give false.
  return v.has_value() && v->has_value();
}
}  // namespace

// Gathers the entries of one block in a single batch. This is why one spend can stand for the
// whole block: if its location is stored, the others were written with it. A cancelled or repeated
// pass can therefore go over finished blocks again and skip them.
platform::Status<CancelFormatChange> index_spending_locations_at(const FinalizedDatabase& db,
                                                                 const CancelReceiver& cancel, Height h) {
  StateWriteBatch batch;
  bool tested = false;
  const ColumnFamily spent_index = expect_column_family(db.db(), "tx_loc_by_spent_out_loc");
  // The range starts at index 1 because a block's first transaction is its coinbase, which spends
  // no earlier output.
  auto it = db.db().iterate_range<TransactionLocation, std::shared_ptr<const transaction::Transaction>>(
      expect_column_family(db.db(), "tx_by_loc"),
      KeyRange::inclusive(TransactionLocation{h, TransactionIndex(1)}, TransactionLocation{h, TransactionIndex(0xFFFF)}));
  while (auto kv = it.next()) {
    const auto& [loc, tx] = *kv;
    if (tx->is_coinbase()) continue;
    if (!tested) {
      // A transaction without spends gives no answer, so the test moves on to the next one. Once a
      // spend turns out not to be indexed, tested stops further lookups and the rest of the block
      // is collected.
      auto done = first_spend_indexed(db, *tx);
      if (done) {
        if (*done) return {};
        tested = true;
      }
    }
    if (const auto& t = tx->data().transparent_bundle) {
      for (const auto& in : t->vin) {
        if (cancel.stop_requested()) return platform::err(CancelFormatChange{});
        if (in.prevout.is_null()) platform::panic("should filter out coinbase transactions");
        auto spent = db.output_location_of(OutPoint{transaction::Hash{in.prevout.hash}, in.prevout.index});
        // first_spend_indexed accepts a missing location, but here it is the key of the entry to
        // be written, so the pass cannot go on without it.
        if (!spent) platform::panic("should have location for spent outpoint");
        // The key is the location of the output that was spent, the value the location of the
        // transaction spending it.
        batch.put(spent_index, *spent, loc);
      }
    }
    norla_db::write_transaction_nullifiers(batch, db, *tx, loc.height, loc.index.value);
  }
  if (cancel.stop_requested()) return platform::err(CancelFormatChange{});
  if (auto st = db.db().apply_batch(std::move(batch)); !st.ok())
    platform::panic("unexpected database write failure: " + st.error().message);
  if (cancel.stop_requested()) return platform::err(CancelFormatChange{});
  return {};
}

// Heights are processed in parallel and in no fixed order. This works because each call builds and
// applies its own batch for its own height; the cancelled flag is the state that the tasks change
// in common.
platform::Status<CancelFormatChange> index_spending_locations(Height initial_tip_height, const FinalizedDatabase& db,
                                                              const CancelReceiver& cancel) {
  const platform::log::Span span = platform::log::info_span(
      "norla_state::service::finalized_state::disk_format::upgrade::track_tx_locs_by_spends", "run",
      {{"initial_tip_height", initial_tip_height.value}});
  const platform::log::SpanGuard entered = span.enter();
  if (cancel.stop_requested()) return platform::err(CancelFormatChange{});
  std::atomic<bool> cancelled{false};
  // The range is half open, so the + 1 takes in the tip: a tip of 2 gives heights 0, 1 and 2.
  tbb::parallel_for(std::uint32_t{0}, initial_tip_height.value + 1, [&](std::uint32_t h) {
    // Relaxed order is enough, since this load just lets the remaining heights skip their work.
    // The load that decides the result comes after parallel_for has waited for its tasks.
    if (cancelled.load(std::memory_order_relaxed)) return;
    if (!index_spending_locations_at(db, cancel, Height(h)).ok()) cancelled.store(true);
  });
  if (cancelled.load()) return platform::err(CancelFormatChange{});
  return {};
}

}  // namespace norla_state::service::finalized_state::disk_format::upgrade::track_tx_locs_by_spends
