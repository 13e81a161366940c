// Block info for every stored height and the received totals of transparent addresses.
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "norla_db/internal.hpp"
#include "norla_state/service/finalized_state/disk_format/upgrade.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"

namespace norla_state::service::finalized_state::disk_format::upgrade {

namespace {

// Fills in, for each height up to the tip that lacks it, the value pools after the block and the
// block's size, and adds what its outputs paid to addresses. The reads for a chunk of heights run
// in parallel, but results are applied in height order, because the pools of one height build on
// those below. A stored block info record marks its height as done, so a cancelled run can be
// repeated without counting receipts twice. validate looks at the newest heights and the addresses
// paid there.
constexpr const char* kBlockInfoTarget =
    "norla_state::service::finalized_state::disk_format::upgrade::block_info_and_address_received";

namespace transaction = norla_chain::transaction;
namespace transparent = norla_chain::transparent;

// What a parallel read hands to the ordered loop in run. kind tells which fields are filled: none
// for Cancelled, stored_pools for Present, and the remaining ones for Computed.
struct HeightInput {
  enum class Kind : std::uint8_t { Cancelled, Present, Computed } kind = Kind::Cancelled;
  ValuePools stored_pools;
  SharedBlock block;
  std::uint64_t size = 0;
  norla_db::SpentUtxosByOutpoint spent;
  std::unordered_map<TransparentAddress, std::uint64_t, norla_db::TransparentAddressHasher> received;
};

// Called from several threads at once, so it reads from the database and writes to its own result
// alone.
HeightInput block_info_inputs_at(const FinalizedDatabase& db, const CancelReceiver& cancel, Height h) {
  HeightInput in;
  if (cancel.stop_requested()) return in;
  // A height that already has its record needs no block. Its pools are still returned, as the next
  // height starts from them.
  if (auto info = db.block_info_at(h)) {
    in.kind = HeightInput::Kind::Present;
    in.stored_pools = info->value_pools;
    return in;
  }
  // The raw form supplies the size in bytes and the parsed form the transactions, so both must be
  // present.
  auto raw = db.raw_block_at(h);
  auto block = db.block_at(h);
  if (!raw.ok() || !block.ok()) platform::panic("block info reconstruction requires complete stored block bodies");
  if (!*raw || !*block) platform::panic("block info should be in the database");
  in.kind = HeightInput::Kind::Computed;
  in.block = *block;
  in.size = (*raw)->size();
  for (const auto& tx : in.block->transactions) {
    const auto& t = tx->data().transparent_bundle;
    if (!t) continue;
    for (const auto& input : t->vin) {
      // A null prevout names no earlier output, as in a coinbase input, so there is nothing to
      // look up.
      if (input.prevout.is_null()) continue;
      const OutPoint op{transaction::Hash{input.prevout.hash}, input.prevout.index};
      auto found = db.transaction_with_time(op.hash);
      if (!found) platform::panic("transaction should be in the database");
      const auto& outs = found->transaction->data().transparent_bundle;
      // Checked before indexing vout, since the index comes from the spending input.
      if (!outs || op.index >= outs->vout.size()) platform::panic("output should exist");
      in.spent.insert_or_assign(op, Utxo{transparent::output_from_library_txout(outs->vout[op.index]),
                                         found->height.value, found->transaction->is_coinbase()});
    }
  }
  for (const auto& tx : in.block->transactions) {
    const auto& t = tx->data().transparent_bundle;
    if (!t) continue;
    for (const auto& o : t->vout) {
      const auto output = transparent::output_from_library_txout(o);
      // Sums within the block: outputs of 5 and 7 to one address give 12. The first access creates
      // the entry as 0, and outputs without an address are left out.
      if (auto a = norla_db::address_of(output, db.network())) in.received[*a] += o.value;
    }
  }
  return in;
}

class BlockInfoAndAddressReceived final : public FormatUpgradeStep {
 public:
  platform::SemVer version() const override { return platform::SemVer(27, 0, 0); }
  std::string description() const override { return "add block info and address received balances upgrade"; }

  platform::Status<CancelFormatChange> run(Height tip, const FinalizedDatabase& db,
                                           const CancelReceiver& cancel) const override {
    const ColumnFamily balances = expect_column_family(db.db(), kBalanceByTransparentAddr);
    const ColumnFamily block_info = expect_column_family(db.db(), "block_info");
    // At least 1, as a chunk of 0 would keep the loop below from advancing.
    const std::uint32_t chunk = static_cast<std::uint32_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
    platform::log::info(kBlockInfoTarget, "adding block info data", {{"chunk_size", chunk}});
    // Running total after the last handled height, starting from zero before height 0.
    ValuePools pools = ValuePools::zero();
    const AddressFirstLocation last_location{{Height(0xFFFFFF), TransactionIndex(0xFFFF)}, 0xFFFFFFFFu};
    // Counts in 64 bits, so adding a chunk near the largest 32-bit height cannot wrap around and
    // restart the loop.
    for (std::uint64_t from = 0; from <= tip.value; from += chunk) {
      // The last chunk may be shorter: with a chunk of 8 and tip 9, the first covers heights 0 to
      // 7 and the second has 10 - 8 = 2 heights.
      const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk, tip.value + 1 - from));
      std::vector<HeightInput> inputs(n);
      // Each task assigns its own element of a vector that was sized beforehand, so no lock is
      // needed. The call returns once the tasks are done.
      tbb::parallel_for(std::uint32_t{0}, n, [&](std::uint32_t i) {
        inputs[i] = block_info_inputs_at(db, cancel, Height(static_cast<std::uint32_t>(from + i)));
      });
      for (std::uint32_t i = 0; i < n; ++i) {
        const Height h(static_cast<std::uint32_t>(from + i));
        auto& in = inputs[i];
        // Lower heights of this chunk have been applied by now and stay stored.
        if (in.kind == HeightInput::Kind::Cancelled) return platform::err(CancelFormatChange{});
        if (h.value % 1000 == 0) platform::log::info(kBlockInfoTarget, "adding block info for height", {{"height", h.value}});
        // Skips the merges below as well as the record, since receipts of this height were added
        // with it. Taking over the stored pools keeps the running total right for the next height.
        if (in.kind == HeightInput::Kind::Present) {
          pools = in.stored_pools;
          continue;
        }
        // This step and the next need the pools as they were before the block, so pools is
        // replaced only after the sum has succeeded.
        auto deferred = deferred_pool_balance_change(h, db.network(), pools);
        if (!deferred.ok()) platform::panic("the finalized block has a valid subsidy and lockbox disbursement");
        auto change = block_value_pool_change(*in.block, in.spent, *deferred, db.network(), pools);
        if (!change.ok()) platform::panic("the finalized block has valid transaction and NSM balance changes");
        auto summed = norla_chain::value_balance::add_to_chain_value_pool(pools, *change);
        if (!summed.ok()) platform::panic("value pool change should not overflow");
        pools = *summed;
        // Block info and receipts share a batch because the record stands for both: written apart,
        // a stop in between could lose receipts or add them twice.
        StateWriteBatch batch;
        batch.put(block_info, h, BlockInfo{pools, static_cast<std::uint32_t>(in.size)});
        // The balance part of the change is zero, as this step backfills received totals alone.
        for (const auto& [address, received] : in.received)
          batch.merge(balances, address,
                      AddressBalanceChange{norla_chain::Amount<norla_chain::NegativeAllowed>::zero(), received,
                                           last_location});
        if (auto st = db.db().apply_batch(std::move(batch)); !st.ok())
          platform::panic("writing block info and address received changes should succeed: " + st.error().message);
      }
    }
    return {};
  }

  platform::Result<CheckResult, CancelFormatChange> validate(const FinalizedDatabase& db,
                                                             const CancelReceiver& cancel) const override {
    if (cancel.stop_requested()) return platform::err(CancelFormatChange{});
    const auto tip = db.tip_height();
    if (!tip) return CheckResult{};
    if (cancel.stop_requested()) return platform::err(CancelFormatChange{});
    // Limits the check to the newest part of the chain: tip 5000 starts at 4000, and tip 400
    // starts at 0 instead of wrapping below it.
    const std::uint32_t start = tip->value >= 1000 ? tip->value - 1000 : 0;
    for (std::uint32_t h = start; h <= tip->value; ++h) {
      auto info = db.block_info_at(Height(h));
      if (!info) return CheckResult("missing block info for height: " + std::to_string(h));
      // Size and pools must both be zero to count as a finding; zero pools with a real size pass.
      if (info->size == 0 && info->value_pools == ValuePools::zero())
        return CheckResult("zero block info for height: " + std::to_string(h));
    }
    if (cancel.stop_requested()) return platform::err(CancelFormatChange{});
    // Used as a set, so an address paid many times is looked up once. The bool carries no meaning.
    std::unordered_map<TransparentAddress, bool, norla_db::TransparentAddressHasher> paid;
    // Begins with the first transaction at the start height and has no upper bound, so it runs to
    // the end of the column family.
    auto it = db.db().iterate_range<TransactionLocation, std::shared_ptr<const transaction::Transaction>>(
        expect_column_family(db.db(), "tx_by_loc"), KeyRange::at_or_after(TransactionLocation{Height(start), TransactionIndex(0)}));
    while (auto kv = it.next()) {
      const auto& t = kv->second->data().transparent_bundle;
      if (!t) continue;
      for (const auto& o : t->vout)
        if (auto a = norla_db::address_of(transparent::output_from_library_txout(o), db.network())) paid.emplace(*a, true);
    }
    for (const auto& [address, unused] : paid) {
      (void)unused;
      if (cancel.stop_requested()) return platform::err(CancelFormatChange{});
      auto r = db.address_balance_record(address);
      // An address that was paid must have a record, so its absence is a panic, whereas a received
      // total of 0 is returned as a finding.
      if (!r) platform::panic("should have address balances in finalized state");
      if (r->received == 0)
        return CheckResult("unexpected balance received for address " + address.to_string() + ": 0");
    }
    return CheckResult{};
  }
};

}  // namespace

std::shared_ptr<const FormatUpgradeStep> block_info_and_address_received_step() {
  return std::make_shared<BlockInfoAndAddressReceived>();
}

}  // namespace norla_state::service::finalized_state::disk_format::upgrade
