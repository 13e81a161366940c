/*
 * Turns a block template into a proposal block, and decides whether a template computed earlier
 * may still be handed out. For a proposal, the time source picks the header time, the transactions
 * are parsed from their serialized bytes, and the upgrade active at the template's height decides
 * which root fills the commitment field. The reuse check reads the shared slot under its lock and
 * weighs the stored template against the tip and clock that the caller passes in.
 */
#include "norla_rpc/block_template.hpp"

#include <algorithm>
#include <mutex>

#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/work/network_limit.hpp"

namespace norla_rpc {

using norla_chain::DateTime32;
using norla_chain::SerializationError;
using norla_chain::block::Block;
using norla_chain::block::Header;
using norla_chain::parameters::NetworkUpgrade;

DateTime32 TimeSource::time_for(const GetBlockTemplate& t) const {
  // std::clamp is undefined when its upper bound is below the lower one, so the upper bound is
  // raised to min_time if needed. With min_time 100 and max_time 90 both bounds become 100, and
  // any input yields 100.
  auto clamp = [&](DateTime32 v) { return std::clamp(v, t.min_time, std::max(t.min_time, t.max_time)); };
  switch (kind) {
    case Kind::CurTime: return t.cur_time;
    case Kind::MinTime: return t.min_time;
    case Kind::MaxTime: return t.max_time;
    case Kind::Clamped: return clamp(given);
    case Kind::ClampedNow: return clamp(DateTime32::now());
    // The raw kinds skip the clamp, so the resulting header time may lie outside the template's
    // own range.
    case Kind::Raw: return given;
    case Kind::RawNow: return DateTime32::now();
  }
  return t.cur_time;
}

platform::Result<Block, SerializationError> proposal_block_from_template(const GetBlockTemplate& t,
                                                                        const TimeSource& time_source,
                                                                        const norla_chain::parameters::Network& network) {
  if (t.height > norla_chain::block::Height::MAX_VALUE)
    return platform::err(SerializationError::parse(
        "height of coinbase transaction is {height}, which exceeds the maximum of {Height::MAX}"));
  const DateTime32 time = time_source.time_for(t);

  Block block;
  // One extra slot for the coinbase, which is read first so that it lands at index 0.
  block.transactions.reserve(1 + t.transactions.size());
  auto read = [&](const TransactionTemplate& tt) -> platform::Status<SerializationError> {
    auto tx = norla_chain::transaction::read_chain_transaction(std::span<const std::uint8_t>(tt.data));
    if (!tx.ok()) return platform::err(std::move(tx).error());
    block.transactions.push_back(std::make_shared<const norla_chain::transaction::Transaction>(std::move(tx).value()));
    return {};
  };
  BRELM_TRY_VOID(read(t.coinbase_txn));
  for (const TransactionTemplate& tt : t.transactions) BRELM_TRY_VOID(read(tt));

  // The template's height, not the current tip, selects the rules, so the commitment matches the
  // block being proposed.
  const NetworkUpgrade upgrade = norla_chain::parameters::current_network_upgrade(network, t.height);
  Bytes32 commitment;
  // Relies on the enumerators being declared in activation order: Nu5 and whatever follows it take
  // this branch, while the next test matches Worsel alone.
  if (upgrade >= NetworkUpgrade::Nu5) {
    commitment = t.default_roots.block_commitments_hash;
  } else if (upgrade == NetworkUpgrade::Worsel) {
    commitment = t.default_roots.chain_history_root;
  } else {
    return platform::err(SerializationError::parse("Norla does not support generating pre-Worsel block templates"));
  }

  auto header = std::make_shared<Header>();
  header->version = t.version;
  header->previous_block_hash = t.previous_block_hash;
  header->merkle_root.bytes = t.default_roots.merkle_root;
  header->commitment_bytes = commitment;
  header->time = time.to_datetime();
  header->difficulty_threshold = t.bits;
  // Default-built: all-zero nonce and an all-zero Common (1,344-byte) solution.
  block.header = std::move(header);
  return block;
}

std::shared_ptr<const GetBlockTemplate> reusable_precomputed_template(const PrecomputedTemplateSlot& slot,
                                                                      const norla_chain::block::Hash& tip,
                                                                      const norla_chain::parameters::Network& network,
                                                                      DateTime32 now) {
  // Held until return, so the checks below see one template and the shared pointer is copied out
  // before the slot can be replaced.
  platform::SharedLock guard(slot.lock);
  const std::shared_ptr<const GetBlockTemplate>& t = slot.template_;
  if (!t) return nullptr;
  if (t->previous_block_hash != tip) return nullptr;
  // The sum is done in 64 bits and capped at the largest 32-bit timestamp, so a clock near the end
  // of the range cannot wrap to a small limit and reject a good template.
  const std::uint64_t limit = std::min<std::uint64_t>(std::uint64_t{now.timestamp()} + TEMPLATE_FUTURE_ALLOWANCE, 0xffffffffu);
  if (t->max_time.timestamp() > limit) return nullptr;
  if (now <= t->max_time) return t;

  // Stale: reused only where an old time cannot make the block invalid or easier.
  if (network.is_regtest()) return t;
  // Without a minimum-difficulty rule at this height, a later block time does not change the
  // required difficulty.
  if (!norla_chain::parameters::minimum_difficulty_spacing_for_height(network, t->height)) return t;
  // The threshold already equals the network's limit, so there is no easier target to move to.
  if (t->bits == norla_chain::work::target_difficulty_limit(network).to_compact()) return t;
  if (t->height <= TEMPLATE_LOW_HEIGHT_BOUND) return nullptr;
  // The subtraction is unsigned, hence the guard: min_time 1000 with max_time 400 gives a window
  // of 0 instead of 4294966696, which would pass the next test.
  const std::uint32_t window =
      t->max_time.timestamp() > t->min_time.timestamp() ? t->max_time.timestamp() - t->min_time.timestamp() : 0;
  if (window < TEMPLATE_MIN_TIME_WINDOW) return nullptr;
  return t;
}

}  // namespace norla_rpc
