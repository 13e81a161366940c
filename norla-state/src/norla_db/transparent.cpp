// Transparent indexes: unspent outputs, address balances, the address indexes and spending transactions.
#include <limits>

#include "internal.hpp"
#include "platform/panic.hpp"

namespace norla_state::service::finalized_state {

using norla_chain::Amount;
using norla_chain::NegativeAllowed;
using norla_chain::NonNegative;
namespace transparent = norla_chain::transparent;

namespace norla_db {

namespace {
// Shared by two checks that a transaction's place in the block fits the 16-bit TransactionIndex;
// the first one also bounds output numbers to 32 bits.
constexpr const char* kIndexFits = "the maximum valid index fits in the inner type";
constexpr const char* kSpentHasBalance = "spent outputs must already have an address balance";

// Full mode holds the complete balance, which may not drop below zero; change mode holds the
// block's net movement, which may. With 50 stored and 30 spent, full mode tests 20 and change mode
// tests -30.
bool in_mode_range(std::int64_t v, bool full_mode) {
  return full_mode ? NonNegative::contains(v) : NegativeAllowed::contains(v);
}

// Looks up without inserting, so a missing address stops the process instead of silently gaining
// an empty record with a wrong location. Returning `auto&` lets it serve both mutable and const
// updates.
template <class Updates>
auto& record_of(Updates& updates, const TransparentAddress& a, const char* missing) {
  auto it = updates.records.find(a);
  if (it == updates.records.end()) platform::panic(missing);
  return it->second;
}
}  // namespace

// Empty when the lock script yields no address. Callers then skip the balance and the address
// indexes, but the output itself is still stored and deleted by location.
std::optional<TransparentAddress> address_of(const transparent::Output& output,
                                             const norla_chain::parameters::Network& network) {
  return transparent::transparent_address_from_lock_script(output, network);
}

// Loads the starting records that `update_address_balances` builds on. The bool in `changed` is
// ignored; only the keys matter.
AddressBalanceUpdates read_address_balances(
    const FinalizedDatabase& db, const std::unordered_map<TransparentAddress, bool, TransparentAddressHasher>& changed,
    bool full_mode) {
  AddressBalanceUpdates out;
  out.full_mode = full_mode;
  out.records.reserve(changed.size());
  for (const auto& [address, unused] : changed) {
    (void)unused;
    auto stored = db.address_balance_record(address);
    // An address without a stored record is left out on purpose: its absence is how the update
    // pass recognises a first receipt and gives it a location.
    if (!stored) continue;
    AddressBalanceChange r;
    r.location = stored->location;
    // In change mode only the location is taken, because the balance and received total are later
    // merged as differences. Copying the stored figures as well would count them twice.
    if (full_mode) {
      r.balance = Amount<NegativeAllowed>::from_i64(stored->balance.value()).value();
      r.received = stored->received;
    }
    out.records.emplace(address, r);
  }
  return out;
}

namespace {
// Walks the block in order and, within each transaction, debits inputs before crediting outputs.
// Block order matters: an output created by transaction 2 and spent by transaction 5 must have its
// address record in place before the debit looks for it.
void update_address_balances(AddressBalanceUpdates& updates, const norla_chain::parameters::Network& network,
                             Height height, const norla_chain::block::Block& block,
                             const SpentUtxosByOutpoint& spent) {
  for (std::size_t t = 0; t < block.transactions.size(); ++t) {
    const auto& data = block.transactions[t]->data();
    if (!data.transparent_bundle) continue;
    for (const auto& in : data.transparent_bundle->vin) {
      // A null prevout marks a coinbase input, which spends no earlier output and so has nothing
      // to debit.
      if (in.prevout.is_null()) continue;
      const OutPoint op{norla_chain::transaction::Hash{in.prevout.hash}, in.prevout.index};
      auto it = spent.find(op);
      if (it == spent.end()) platform::panic("spent outpoint must already be resolved");
      auto address = address_of(it->second.output, network);
      if (!address) continue;
      // Spending implies an earlier receipt, either loaded from the database or credited earlier
      // in this block, so a missing record means inconsistent data.
      auto& r = record_of(updates, *address, kSpentHasBalance);
      std::int64_t v = 0;
      // This guards the 64-bit subtraction itself. The range check that follows is tighter and
      // guarantees that the `from_i64` conversion below succeeds.
      if (__builtin_sub_overflow(r.balance.value(), it->second.output.value.value(), &v))
        platform::panic("ops handling taddr balances must not underflow");
      if (!in_mode_range(v, updates.full_mode)) platform::panic("balance underflow already checked");
      r.balance = Amount<NegativeAllowed>::from_i64(v).value();
    }
    const auto& vout = data.transparent_bundle->vout;
    for (std::size_t o = 0; o < vout.size(); ++o) {
      const transparent::Output output = transparent::output_from_library_txout(vout[o]);
      auto address = address_of(output, network);
      if (!address) continue;
      // Checked before the narrowing casts, which would otherwise wrap: transaction 65535 is the
      // last one accepted, and 65536 would be stored as 0.
      if (t >= 65536 || o > std::numeric_limits<std::uint32_t>::max()) platform::panic(kIndexFits);
      // An address already present keeps its location. Only a first receipt sets it, to this
      // output, and from then on that location stands for the address in the index keys.
      auto [it, inserted] = updates.records.try_emplace(*address);
      if (inserted)
        it->second.location = OutputLocation{TransactionLocation{height, TransactionIndex(static_cast<std::uint16_t>(t))},
                                             static_cast<std::uint32_t>(o)};
      auto& r = it->second;
      std::int64_t v = 0;
      if (__builtin_add_overflow(r.balance.value(), output.value.value(), &v))
        platform::panic("ops handling taddr balances must not overflow");
      // Tested after each credit and not just at the end of the block, so intermediate totals must
      // also stay in range.
      if (!in_mode_range(v, updates.full_mode)) platform::panic("balance overflow already checked");
      r.balance = Amount<NegativeAllowed>::from_i64(v).value();
      const auto add = static_cast<std::uint64_t>(output.value.value());
      // The received total saturates instead of wrapping, since it only ever grows and is not
      // bounded by the spendable balance. The test subtracts from the maximum so that the
      // comparison itself cannot overflow.
      r.received = r.received > std::numeric_limits<std::uint64_t>::max() - add ? std::numeric_limits<std::uint64_t>::max()
                                                                                : r.received + add;
    }
  }
}
}  // namespace

namespace {
// Every new output by location, with the address indexes of the outputs that pay an address.
void write_new_outputs(StateWriteBatch& batch, const StateDatabase& sdb, const norla_chain::parameters::Network& network,
                       const UtxosByLocation& new_outputs, const AddressBalanceUpdates& updates) {
  const ColumnFamily utxo_by_loc = expect_column_family(sdb, "utxo_by_out_loc");
  const ColumnFamily utxo_loc_by_addr = expect_column_family(sdb, "utxo_loc_by_transparent_addr_loc");
  const ColumnFamily tx_loc_by_addr = expect_column_family(sdb, "tx_loc_by_transparent_addr_loc");
  // `new_outputs` includes outputs that this same block spends; those are written here and removed
  // again by the next pass.
  for (const auto& [loc, utxo] : new_outputs) {
    if (auto address = address_of(utxo.output, network)) {
      // The record is needed for its location, which for a first-time address exists only after
      // `update_address_balances` has run.
      const auto& r = record_of(updates, *address,
                                "address must be in address_balances after the balance update pass");
      // Keys start with the address's first output location, not the address, so one address's
      // entries sit together and can be read as a range. The key carries all the information and
      // the value is empty.
      batch.put(utxo_loc_by_addr, AddressUtxoKey{r.location, loc}, platform::Unit{});
      // Two outputs of one transaction paying the same address produce the same key, so the
      // transaction is listed once.
      batch.put(tx_loc_by_addr, AddressTxKey{r.location, loc.transaction_location}, platform::Unit{});
    }
    batch.put(utxo_by_loc, loc, utxo.output);
  }
}

// Runs after `write_new_outputs`: an output created and spent in the block leaves both unspent indexes.
void delete_spent_outputs(StateWriteBatch& batch, const StateDatabase& sdb,
                          const norla_chain::parameters::Network& network, const UtxosByLocation& spent_by_location,
                          const AddressBalanceUpdates& updates) {
  const ColumnFamily utxo_by_loc = expect_column_family(sdb, "utxo_by_out_loc");
  const ColumnFamily utxo_loc_by_addr = expect_column_family(sdb, "utxo_loc_by_transparent_addr_loc");
  // Only the unspent indexes lose entries. The receiving transaction stays in
  // `tx_loc_by_transparent_addr_loc`, which is a history and not a list of what is still held.
  for (const auto& [loc, utxo] : spent_by_location) {
    if (auto address = address_of(utxo.output, network)) {
      const auto& r = record_of(updates, *address, kSpentHasBalance);
      // The key must be rebuilt exactly as `write_new_outputs` built it, from the address's
      // location and the output's location, or the delete would miss its entry.
      batch.delete_key(utxo_loc_by_addr, AddressUtxoKey{r.location, loc});
    }
    batch.delete_key(utxo_by_loc, loc);
  }
}

// The spending transaction of each output this transaction spends, by the output's location and by address.
void write_spending_indexes(StateWriteBatch& batch, const StateDatabase& sdb,
                            const norla_chain::parameters::Network& network, const TransactionLocation& spending,
                            const norla_chain::transaction::Transaction& transaction,
                            const SpentUtxosByOutpoint& spent_by_outpoint,
                            const SpentLocationsByOutpoint& spent_locations, const AddressBalanceUpdates& updates) {
  // Transactions without a transparent part have nothing to index here.
  const auto& data = transaction.data();
  if (!data.transparent_bundle) return;
  const ColumnFamily tx_loc_by_addr = expect_column_family(sdb, "tx_loc_by_transparent_addr_loc");
  const ColumnFamily spent_index = expect_column_family(sdb, "tx_loc_by_spent_out_loc");
  for (const auto& in : data.transparent_bundle->vin) {
    if (in.prevout.is_null()) continue;
    const OutPoint op{norla_chain::transaction::Hash{in.prevout.hash}, in.prevout.index};
    auto it = spent_by_outpoint.find(op);
    if (it == spent_by_outpoint.end()) platform::panic("unexpected missing spent output");
    // Lists the spender under the address that owned the output, so an address's history covers
    // transactions that spend from it as well as those that pay it. Several inputs from one
    // address collapse into one key.
    if (auto address = address_of(it->second.output, network)) {
      const auto& r = record_of(updates, *address, kSpentHasBalance);
      batch.put(tx_loc_by_addr, AddressTxKey{r.location, spending}, platform::Unit{});
    }
    // The spent index is keyed by location, not by outpoint, so the outpoint has to be translated
    // first. This entry is written even when the output pays no address.
    auto loc = spent_locations.find(op);
    if (loc == spent_locations.end()) platform::panic("spent outpoints must already have output locations");
    batch.put(spent_index, loc->second, spending);
  }
}

// One put (full mode) or merge (change mode) per changed address.
void write_address_balances(StateWriteBatch& batch, const StateDatabase& sdb, const AddressBalanceUpdates& updates) {
  const ColumnFamily balances = expect_column_family(sdb, kBalanceByTransparentAddr);
  for (const auto& [address, r] : updates.records) {
    if (updates.full_mode) {
      // The conversion to a non-negative amount holds because in full mode the balance came from a
      // stored record or passed `in_mode_range` after its latest change.
      const AddressBalanceRecord full{Amount<NonNegative>::from_i64(r.balance.value()).value(), r.received, r.location};
      batch.put(balances, address, full);
    } else {
      // The merge combines this difference with the stored value inside the database, which is why
      // change mode never has to read the old balance.
      batch.merge(balances, address, r);
    }
  }
}
}  // namespace

// Adds all transparent index changes of one block to `batch` without committing them. `updates` is
// changed in place and must already contain the addresses that have stored records; one left out
// would be treated as new and given a second location.
void prepare_transparent_batch(StateWriteBatch& batch, const FinalizedDatabase& db, Height height,
                               const norla_chain::block::Block& block, const UtxosByLocation& new_outputs,
                               const SpentUtxosByOutpoint& spent_by_outpoint, const UtxosByLocation& spent_by_location,
                               const SpentLocationsByOutpoint& spent_locations, AddressBalanceUpdates& updates) {
  const StateDatabase& sdb = db.db();
  const auto& network = db.network();
  // Must come first: the later passes take address locations from `updates`, and addresses first
  // paid in this block get theirs here.
  update_address_balances(updates, network, height, block, spent_by_outpoint);
  write_new_outputs(batch, sdb, network, new_outputs, updates);
  delete_spent_outputs(batch, sdb, network, spent_by_location, updates);
  // Each transaction's position in the block becomes its location, paired with `height`, and is
  // what the spending indexes store as the spender.
  for (std::size_t t = 0; t < block.transactions.size(); ++t) {
    if (t >= 65536) platform::panic(kIndexFits);
    write_spending_indexes(batch, sdb, network, TransactionLocation{height, TransactionIndex(static_cast<std::uint16_t>(t))},
                           *block.transactions[t], spent_by_outpoint, spent_locations, updates);
  }
  // `updates` is final after the first pass, so each address gets a single write however many
  // times the block touched it.
  write_address_balances(batch, sdb, updates);
}

}  // namespace norla_db

// ---- reads ----

std::optional<AddressBalanceRecord> FinalizedDatabase::address_balance_record(const TransparentAddress& address) const {
  // The record also holds the address's first output location, so the address queries below start
  // here and return nothing when it is absent.
  return db().get<TransparentAddress, AddressBalanceRecord>(expect_column_family(db(), kBalanceByTransparentAddr),
                                                             address);
}

// Reads the unspent index, so a spent output and one that never existed both give an empty result.
std::optional<OrderedUtxo> FinalizedDatabase::utxo_by_location(const OutputLocation& location) const {
  auto output = db().get<OutputLocation, transparent::Output>(expect_column_family(db(), "utxo_by_out_loc"), location);
  if (!output) return std::nullopt;
  return ordered_utxo_from_stored(location, std::move(*output));
}

// Addresses without a record add nothing. An address listed twice is counted twice, because the
// list is not deduplicated.
AddressBalanceTotal FinalizedDatabase::total_address_balance(const std::vector<TransparentAddress>& addresses) const {
  AddressBalanceTotal total;
  for (const auto& a : addresses) {
    auto r = address_balance_record(a);
    if (!r) continue;
    auto sum = total.balance.checked_add(r->balance);
    if (!sum.ok()) platform::panic("unexpected amount overflow: value balances are valid, so partial sum should be valid");
    total.balance = *sum;
    // Saturates in the same way as the stored received totals, while the balance sum above panics
    // if it leaves the valid range.
    total.received = total.received > std::numeric_limits<std::uint64_t>::max() - r->received
                         ? std::numeric_limits<std::uint64_t>::max()
                         : total.received + r->received;
  }
  return total;
}

// Reads the tip on both sides of the balance reads instead of taking a lock. If a block arrived in
// between, the sum could mix two states, so the caller gets an error and may retry. On an empty
// database both tips are absent and equal, giving a zero total with no height.
platform::Result<AddressBalanceAtTip, std::string> FinalizedDatabase::address_balance_at_tip(
    const std::vector<TransparentAddress>& addresses) const {
  const auto before = tip_height_and_hash();
  const AddressBalanceTotal total = total_address_balance(addresses);
  const auto after = tip_height_and_hash();
  if (before != after) return platform::err(std::string("unable to get balance: state was committing a block"));
  return AddressBalanceAtTip{total, before ? std::optional<Height>(before->first) : std::nullopt};
}

// Both bounds are inclusive heights. The scan goes through one address's keys only, because both
// ends of the range share its location. Without a limit it reads the whole range; a limit of zero
// reads nothing.
std::set<TransactionLocation> FinalizedDatabase::address_tx_locations(const TransparentAddress& address, Height start,
                                                                      Height end, std::optional<std::size_t> limit) const {
  std::set<TransactionLocation> out;
  auto r = address_balance_record(address);
  if (!r) return out;
  const TransactionLocation first = r->location.transaction_location;
  // Nothing can be found before the address's first receipt, and going on would put the lower
  // bound above the upper one.
  if (end < first.height) return out;
  // Raises the start to the first receipt. If that is at height 120, transaction 4, a query for
  // 100 to 150 scans from (120, 4) to (150, 65535).
  const TransactionLocation from = std::max(TransactionLocation{start, TransactionIndex(0)}, first);
  const TransactionLocation to{end, TransactionIndex(0xFFFF)};
  auto it = db().iterate_range<AddressTxKey, platform::Unit>(
      expect_column_family(db(), "tx_loc_by_transparent_addr_loc"),
      KeyRange::inclusive(AddressTxKey{r->location, from}, AddressTxKey{r->location, to}));
  while ((!limit || out.size() < *limit)) {
    auto kv = it.next();
    if (!kv) break;
    out.insert(kv->first.transaction_location);
  }
  return out;
}

// Works like `address_tx_locations`, but at output level and over the unspent index, so spent
// outputs do not appear.
std::set<OutputLocation> FinalizedDatabase::address_utxo_locations(const TransparentAddress& address, Height start,
                                                                   Height end, std::optional<std::size_t> limit) const {
  std::set<OutputLocation> out;
  auto r = address_balance_record(address);
  if (!r) return out;
  if (end < r->location.height()) return out;
  const OutputLocation from =
      std::max(OutputLocation{TransactionLocation{start, TransactionIndex(0)}, 0}, r->location);
  // The largest transaction and output numbers make the bound cover everything in block `end`.
  const OutputLocation to{TransactionLocation{end, TransactionIndex(0xFFFF)}, 0xFFFFFFFF};
  auto it = db().iterate_range<AddressUtxoKey, platform::Unit>(
      expect_column_family(db(), "utxo_loc_by_transparent_addr_loc"),
      KeyRange::inclusive(AddressUtxoKey{r->location, from}, AddressUtxoKey{r->location, to}));
  while ((!limit || out.size() < *limit)) {
    auto kv = it.next();
    if (!kv) break;
    out.insert(kv->first.unspent_output_location);
  }
  return out;
}

// Returns hashes instead of locations, and in a vector so that scan order is kept; a set would
// sort them again. `limit` is mandatory here, unlike in the two queries above.
std::vector<norla_chain::transaction::Hash> FinalizedDatabase::recent_address_tx_ids(const TransparentAddress& address,
                                                                                   Height end, std::size_t limit) const {
  std::vector<norla_chain::transaction::Hash> out;
  auto r = address_balance_record(address);
  if (!r || limit == 0 || end < r->location.height()) return out;
  // The range begins no lower than height 1, so transactions in the genesis block are not
  // reported.
  const TransactionLocation from = std::max(TransactionLocation{Height(1), TransactionIndex(0)}, r->location.transaction_location);
  auto it = db().iterate_range<AddressTxKey, platform::Unit>(
      expect_column_family(db(), "tx_loc_by_transparent_addr_loc"),
      KeyRange::inclusive(AddressTxKey{r->location, from}, AddressTxKey{r->location, {end, TransactionIndex(0xFFFF)}}),
      true);
  while (out.size() < limit) {
    auto kv = it.next();
    if (!kv) break;
    auto id = transaction_hash_at_location(db(), kv->first.transaction_location);
    if (!id) platform::panic("indexed transaction locations have hashes");
    out.push_back(*id);
  }
  return out;
}

// Expects locations taken from the indexes. One with no transaction hash panics instead of being
// skipped, so this is unsuitable for locations that have not been looked up.
std::map<TransactionLocation, norla_chain::transaction::Hash> FinalizedDatabase::tx_ids_by_location(
    const std::set<TransactionLocation>& locations) const {
  std::map<TransactionLocation, norla_chain::transaction::Hash> out;
  for (const auto& loc : locations) {
    auto id = transaction_hash_at_location(db(), loc);
    if (!id) platform::panic("transactions whose locations are stored must exist");
    out.emplace(loc, *id);
  }
  return out;
}

std::optional<TransactionLocation> FinalizedDatabase::spending_tx_location(const OutputLocation& spent) const {
  return spending_transaction_location(db(), spent);
}

// Handles both kinds of spend by first finding the spender's location and then its hash. Empty
// means unknown or unspent, without telling which.
std::optional<norla_chain::transaction::Hash> FinalizedDatabase::spending_tx_id(const Spend& spend) const {
  std::optional<TransactionLocation> spender;
  if (const auto* outpoint = std::get_if<OutPoint>(&spend)) {
    // The outpoint's hash is resolved to the location of the creating transaction, because the
    // spent index knows outputs by location only.
    const auto created = location_of_transaction_hash(db(), outpoint->hash);
    if (!created) return std::nullopt;
    spender = spending_tx_location(OutputLocation{*created, outpoint->index});
  } else {
    const auto& n = std::get<NullifierSpend>(spend);
    // Only a 5-byte value is a revealing location; nullifiers stored before locations were kept have none.
    auto stored = db().get<std::array<std::uint8_t, 32>, std::optional<TransactionLocation>>(
        expect_column_family(db(), n.family), n.nullifier);
    // Two levels of optional meet here: the outer one is empty if the nullifier is not stored, the
    // inner one if it is stored without a location. Both leave `spender` empty.
    if (stored) spender = *stored;
  }
  if (!spender) return std::nullopt;
  return transaction_hash_at_location(db(), *spender);
}

}  // namespace norla_state::service::finalized_state
