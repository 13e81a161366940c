// Chain value pools, block info and the history tree of the finalized tip.
#include "internal.hpp"
#include "norla_chain/parameters/funding_streams.hpp"
#include "norla_chain/parameters/subsidy_value.hpp"
#include "norla_chain/serialization/compact_size.hpp"
#include "platform/metrics.hpp"
#include "platform/panic.hpp"

namespace norla_state::service::finalized_state {

using norla_chain::Amount;
using norla_chain::NegativeAllowed;
using norla_chain::NonNegative;
using norla_chain::ValueBalanceError;
namespace transparent = norla_chain::transparent;

// Sums what the block adds to each pool, where a positive number flows in. Slot 0 is transparent,
// 1 mulvec, 2 velmont, 3 tesmara, 4 deferred, 5 harvenel and 6 nsm. Slots 4 and 6 do not come from
// summing transactions and are filled in after the loop.
platform::Result<ValuePoolChange, ValueBalanceError> block_value_pool_change(
    const norla_chain::block::Block& block, const std::unordered_map<OutPoint, Utxo, OutPointHasher>& spent_outputs,
    Amount<NegativeAllowed> deferred_change, const norla_chain::parameters::Network& network,
    const ValuePools& pools_before) {
  const bool genesis = block.coinbase_height() == std::optional<Height>(Height(0));
  // i64 sums cannot overflow: every amount is within +-MAX_MONEY and a block holds far fewer than 2^32 of them.
  std::array<std::int64_t, norla_chain::value_balance::kPoolCount> change{};
  std::int64_t fees = 0;
  for (const auto& tx : block.transactions) {
    std::array<std::int64_t, norla_chain::value_balance::kPoolCount> c{};
    const auto& data = tx->data();
    const bool coinbase = tx->is_coinbase();
    if (data.transparent_bundle) {
      for (const auto& in : data.transparent_bundle->vin) {
        if (in.prevout.is_null()) continue;
        auto it = spent_outputs.find(OutPoint{norla_chain::transaction::Hash{in.prevout.hash}, in.prevout.index});
        // Every spent output must be in the map, including those created earlier in the same
        // block; a missing one is an error on the transparent pool.
        if (it == spent_outputs.end()) return platform::err(ValueBalanceError::pool(0, norla_chain::AmountError{}));
        // Spent outputs leave the transparent pool and new ones enter it: spending 100 to create
        // 90 gives -10.
        c[0] -= it->second.output.value.value();
      }
      for (const auto& out : data.transparent_bundle->vout) c[0] += static_cast<std::int64_t>(out.value);
    }
    // The old value moves into the mulvec pool and the new value moves out of it, hence the
    // opposite signs.
    for (auto v : tx->mulvec_vpub_old_values()) c[1] += v.value();
    for (auto v : tx->mulvec_vpub_new_values()) c[1] -= v.value();
    // A positive value balance leaves the shielded pool.
    c[2] -= tx->velmont_value_balance().velmont().value();
    c[3] -= tx->tesmara_value_balance().tesmara().value();
    c[5] -= tx->harvenel_value_balance().harvenel().value();
    for (std::size_t i = 0; i < c.size(); ++i) {
      // Each transaction is checked on its own before it joins the total, so an out-of-range
      // amount cannot be hidden by an opposite one in another transaction.
      if (!NegativeAllowed::contains(c[i]))
        return platform::err(ValueBalanceError::pool(i, norla_chain::AmountError::constraint(
                                                            c[i], NegativeAllowed::kMin, NegativeAllowed::kMax)));
      change[i] += c[i];
    }
    // A fee is whatever leaves all pools together. Spending 100 for outputs of 60 while moving 35
    // into velmont gives -40 and +35, so the fee is 5. Coinbase transactions are left out because
    // they create new value.
    if (!coinbase) fees -= c[0] + c[1] + c[2] + c[3] + c[5];
  }
  // The transparent outputs of the genesis block are not counted into the pool.
  if (genesis) change[0] = 0;
  // Passed in by the caller, since it depends on the height and the subsidy rather than on the
  // transactions.
  change[4] = deferred_change.value();
  // Without a coinbase height the nsm change stays 0 and the sign of the fees is not tested.
  if (auto h = block.coinbase_height()) {
    // A negative total would mean that transactions created value, and it is reported as an error
    // on pool 6.
    auto f = Amount<NonNegative>::from_i64(fees);
    if (!f.ok()) return platform::err(ValueBalanceError::pool(6, f.error()));
    auto nsm = norla_chain::subsidy::block_nsm_change(h->value, network, pools_before, *f);
    if (!nsm.ok()) return platform::err(ValueBalanceError::pool(6, nsm.error()));
    change[6] = nsm->value();
  }
  ValuePoolChange out;
  // Checked again because amounts that fit one by one can add up to a total that does not.
  for (std::size_t i = 0; i < change.size(); ++i) {
    auto a = Amount<NegativeAllowed>::from_i64(change[i]);
    if (!a.ok()) return platform::err(ValueBalanceError::pool(i, a.error()));
    out.set(i, *a);
  }
  return out;
}

std::uint64_t block_serialized_size(const norla_chain::block::Block& block) { return block.dravo_serialized_size(); }

// Takes the deferred funding stream's share of the subsidy and subtracts the lockbox disbursements
// of the same height. The tip pools are needed because the subsidy calculation takes them as
// input.
platform::Result<Amount<NegativeAllowed>, CommitError> deferred_pool_balance_change(
    Height height, const norla_chain::parameters::Network& network, const ValuePools& tip_pools) {
  auto subsidy = norla_chain::subsidy::block_subsidy_at_height(height.value, network, tip_pools);
  if (!subsidy.ok()) return platform::err(CommitError{CommitError::Kind::Subsidy, subsidy.error().message(), {}});
  auto streams = norla_chain::subsidy::funding_stream_outputs_for_height(height.value, network, *subsidy);
  if (!streams.ok()) return platform::err(CommitError{CommitError::Kind::Amount, streams.error().message(), {}});
  std::int64_t deferred = 0;
  // No deferred stream at this height means a share of 0, not an error.
  if (auto it = streams->find(norla_chain::parameters::FundingStreamReceiver::Deferred); it != streams->end())
    deferred = it->second.value();
  // Can be negative, which is why the result allows it: a share of 12 with 50 disbursed gives -38.
  const std::int64_t change = deferred - norla_chain::parameters::lockbox_disbursement_total(network, height.value);
  auto a = Amount<NegativeAllowed>::from_i64(change);
  if (!a.ok()) return platform::err(CommitError{CommitError::Kind::Amount, a.error().message(), {}});
  return *a;
}

namespace norla_db {

void set_value_pool_gauges(const ValuePools& p) {
  platform::metrics::set_gauge("state.finalized.value_pool.transparent", {}, static_cast<double>(p.transparent().value()));
  platform::metrics::set_gauge("state.finalized.value_pool.mulvec", {}, static_cast<double>(p.mulvec().value()));
  platform::metrics::set_gauge("state.finalized.value_pool.velmont", {}, static_cast<double>(p.velmont().value()));
  platform::metrics::set_gauge("state.finalized.value_pool.tesmara", {}, static_cast<double>(p.tesmara().value()));
  platform::metrics::set_gauge("state.finalized.value_pool.harvenel", {}, static_cast<double>(p.harvenel().value()));
  platform::metrics::set_gauge("state.finalized.value_pool.deferred", {}, static_cast<double>(p.deferred().value()));
  // Every pool but nsm is in circulation.
  const double total = static_cast<double>(p.transparent().value()) + static_cast<double>(p.mulvec().value()) +
                       static_cast<double>(p.velmont().value()) + static_cast<double>(p.tesmara().value()) +
                       static_cast<double>(p.deferred().value()) + static_cast<double>(p.harvenel().value());
  platform::metrics::set_gauge("state.finalized.chain_supply.total", {}, total);
}

// Computes the change, adds it to the tip pools and puts the result in the batch. Both checks come
// before the first put, so an error adds nothing to the batch here.
platform::Status<ValidateContextError> prepare_chain_value_pools_batch(StateWriteBatch& batch,
                                                                       const FinalizedDatabase& db,
                                                                       const FinalizedBlock& block,
                                                                       const SpentUtxosByOutpoint& spent,
                                                                       const ValuePools& tip_pools) {
  auto change = block_value_pool_change(*block.block, spent, block.deferred_pool_balance_change, db.network(), tip_pools);
  if (!change.ok())
    return platform::err(ValidateContextError::calculate_block_chain_value_change(
        change.error(), block.height, block.hash, block.block->transactions.size(), spent.size()));
  auto after = norla_chain::value_balance::add_to_chain_value_pool(tip_pools, *change);
  if (!after.ok())
    return platform::err(ValidateContextError::add_value_pool(after.error(), tip_pools, *change, block.height));
  set_value_pool_gauges(*after);
  // The unit key makes this a single entry that each block overwrites, while block_info keeps the
  // same pools once per height.
  batch.put(expect_column_family(db.db(), "tip_chain_value_pool"), platform::Unit{}, *after);
  const auto size = block_serialized_size(*block.block);
  batch.put(expect_column_family(db.db(), "block_info"), block.height,
            BlockInfo{*after, static_cast<std::uint32_t>(size)});
  return {};
}

void put_history_tree(StateWriteBatch& batch, const FinalizedDatabase& db, const HistoryTree& tree) {
  const auto& t = tree.value();
  // An empty tree has nothing to store and adds nothing to the batch, so an entry already in the
  // database stays.
  if (!t) return;
  HistoryTreeParts parts;
  parts.network_kind = t->network().kind();
  parts.size = t->size();
  for (const auto& [k, v] : t->peaks()) parts.peaks.emplace(k, v);
  parts.current_height = t->current_height();
  // Stored under the unit key, which finalized_history_tree tries first.
  batch.put(expect_column_family(db.db(), "history_tree"), platform::Unit{}, parts);
}

// Works on keys that are heights, the layout with one tree per height, and not on the single
// unit-keyed entry that put_history_tree writes.
void delete_history_trees_between(StateWriteBatch& batch, const FinalizedDatabase& db, Height first, Height end) {
  batch.delete_range(expect_column_family(db.db(), "history_tree"), first, end);
}

}  // namespace norla_db

// Falls back to zero pools when no entry exists, so the first block can be added without a special
// case.
ValuePools FinalizedDatabase::finalized_value_pool() const {
  auto v = db().get<platform::Unit, ValuePools>(expect_column_family(db(), "tip_chain_value_pool"), platform::Unit{});
  return v ? *v : ValuePools::zero();
}

namespace {
// Rebuilds a tree from its stored parts. Parts from another network kind or parts that do not
// rebuild are treated as fatal, so callers get no error to handle.
std::shared_ptr<const HistoryTree> history_tree_from_parts(const norla_chain::parameters::Network& network,
                                                           const HistoryTreeParts& parts) {
  // An equality assertion: the panic shows both kinds.
  if (parts.network_kind != network.kind())
    platform::panic(std::string("assertion `left == right` failed: history tree network kind should match current "
                                "network\n  left: ") +
                    std::string(norla_chain::parameters::to_string(parts.network_kind)) +
                    "\n right: " + std::string(norla_chain::parameters::to_string(network.kind())));
  std::map<std::uint32_t, norla_chain::primitives::dravo_history::HistoryEntryBytes> peaks;
  for (const auto& [k, v] : parts.peaks) peaks.emplace(k, v);
  auto tree = norla_chain::history_tree::NonEmptyHistoryTree::rebuild(network, parts.size, std::move(peaks),
                                                                     parts.current_height);
  // The tree is dereferenced right after this, which relies on the call not returning.
  if (!tree.ok()) deserialization_failed(tree.error().message);
  return std::make_shared<const HistoryTree>(HistoryTree(std::move(*tree)));
}
}  // namespace

std::shared_ptr<const HistoryTree> FinalizedDatabase::finalized_history_tree() const {
  const ColumnFamily cf = expect_column_family(db(), "history_tree");
  // The single entry takes precedence; the search for a last entry below runs only when it is
  // absent.
  auto parts = db().get<platform::Unit, HistoryTreeParts>(cf, platform::Unit{});
  if (!parts) {
    // Older databases keep one tree per height; the last is the tip's.
    if (auto last = db().last_entry<Bytes, HistoryTreeParts>(cf)) parts = std::move(last->second);
  }
  // No stored tree gives an empty one, so callers never get a null pointer.
  if (!parts) return std::make_shared<const HistoryTree>();
  return history_tree_from_parts(network(), *parts);
}

// Keys are returned as raw bytes, because this column family can hold height keys as well as the
// unit key. Every tree is rebuilt, so one bad entry stops the whole listing.
std::vector<std::pair<Bytes, std::shared_ptr<const HistoryTree>>> FinalizedDatabase::all_history_trees() const {
  std::vector<std::pair<Bytes, std::shared_ptr<const HistoryTree>>> out;
  auto it = db().iterate_range<Bytes, HistoryTreeParts>(expect_column_family(db(), "history_tree"), KeyRange::all());
  while (auto kv = it.next()) out.emplace_back(std::move(kv->first), history_tree_from_parts(network(), kv->second));
  return out;
}

}  // namespace norla_state::service::finalized_state
