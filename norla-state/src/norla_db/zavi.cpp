/*
 * Derives the Zavi state at a given block by replaying blocks onto an earlier state, and tests
 * single transactions against the state at the tip. A replay starts from a cached state still on
 * the chain, or else from the initial state just below the activation height, and its checked
 * result goes back into the cache. Each block is applied with the time of its parent, so hash,
 * height and time advance together. Blocks that are missing or do not link up give a not-ready
 * error, while rule and policy failures carry a text. The overloads taking a database wrap it as a
 * block source and use its own cache.
 */
#include "norla_state/service/finalized_state/norla_db/zavi.hpp"

#include <limits>

#include "brelm_zavi/zavi_state.hpp"
#include "norla_chain/serialization/date_time32.hpp"
#include "norla_state/zavi/genesis_context.hpp"
#include "norla_state/zavi/pool_rules.hpp"
#include "norla_state/service/finalized_state/disk_db/typed_access.hpp"
#include "norla_state/service/finalized_state/finalized_state.hpp"

namespace norla_state::service::finalized_state::norla_db {

namespace {
using E = ZaviStateError;
}

// Only the `BrelmBtc` kind carries its own text; the not-ready kind has a fixed message.
std::string ZaviStateError::message() const {
  if (kind == Kind::BrelmBtc) return "bRelm BTC: " + text;
  return "block parent not found in any chain, or not enough blocks in chain";
}

// Built once, on first use, and returned as a copy, so a caller may adjust its rules without
// affecting others. `initial_state` is a function and not a value: the policy is compiled when a
// replay needs it, and a failure is reported there as an ordinary error.
ZaviParameters zavi_parameters() {
  static const ZaviParameters params = [] {
    ZaviParameters p;
    p.activation_height = zavi::zavi_genesis_context().activation_height;
    p.initial_state = []() -> platform::Result<SharedZaviState, ZaviStateError> {
      auto compiled = brelm_zavi::compile_btc_policy(brelm_zavi::builtin_btc_policy());
      if (!compiled.ok()) return platform::err(E::btc(compiled.error().message()));
      auto state = brelm_zavi::mainnet_spv_state(*compiled);
      if (!state.ok()) return platform::err(E::btc(state.error().message()));
      return SharedZaviState(std::make_shared<const brelm_zavi::ZaviState>(std::move(*state)));
    };
    p.rules = zavi::node_zavi_block_rules();
    return p;
  }();
  return params;
}

// The activation height itself counts as active.
bool zavi_active_at(std::uint32_t height) { return height >= zavi_parameters().activation_height; }

std::optional<BlockHash> FinalizedZaviBlocks::hash_at_height(std::uint32_t height) const {
  return db_.hash_at_height(Height(height));
}

SharedHeader FinalizedZaviBlocks::header_at(std::uint32_t height) const { return db_.header_at(Height(height)); }

SharedHeader FinalizedZaviBlocks::header_of(const BlockHash& hash) const { return db_.header_at(hash); }

// False is the cautious answer, also when the coinbase hash is not found: `zavi_state_at` then
// loads the full block instead of skipping it.
bool FinalizedZaviBlocks::coinbase_only(std::uint32_t height, const norla_chain::block::Header& header) const {
  // Two point reads of the transaction hash index, not the block body: no second transaction, and a coinbase
  // whose hash is the Merkle root.
  const Height h(height);
  if (transaction_hash_at_location(db_.db(), TransactionLocation{h, TransactionIndex(1)})) return false;
  const auto coinbase = transaction_hash_at_location(db_.db(), TransactionLocation{h, TransactionIndex(0)});
  return coinbase && coinbase->bytes == header.merkle_root.bytes;
}

platform::Result<SharedChainBlock, BlockBodyError> FinalizedZaviBlocks::block_at(std::uint32_t height) const {
  return db_.block_at(Height(height));
}

// Accepts 0 to 4294967295, the range of a 32-bit Bitcoin header time. Anything outside is an
// error, since a cast would wrap it to a plausible but wrong time.
platform::Result<std::uint32_t, ZaviStateError> zavi_block_time(const norla_chain::block::Header& header) {
  const std::int64_t seconds = norla_chain::datetime_unix_seconds(header.time);
  if (seconds < 0 || seconds > std::int64_t{std::numeric_limits<std::uint32_t>::max()})
    return platform::err(E::btc("invalid Brelm timestamp for Bitcoin header validation"));
  return static_cast<std::uint32_t>(seconds);
}

// Gives back a new state and leaves `state` untouched, so a cached state can serve as the starting
// point. `time` is supplied by the caller and is the parent block's time during a replay, not that
// of `block`.
ZaviResult apply_block_to_zavi_state(const SharedZaviState& state, const norla_chain::block::Block& block,
                                     std::uint32_t height, std::uint32_t time, const ZaviParameters& params) {
  auto applied = zavi::apply_zavi_block(state, height, time, block.transactions, params.rules);
  if (!applied.ok()) return platform::err(E::btc(applied.error().message()));
  return *applied;
}

namespace {

// Tests for an empty function first, because calling one would throw.
ZaviResult initial_state(const ZaviParameters& params) {
  if (!params.initial_state) return platform::err(E::btc("BTC policy is not configured"));
  auto state = params.initial_state();
  if (!state.ok()) return platform::err(state.error());
  return *state;
}

// The time of the block with this hash; a missing header, or one with another hash, means the chain is
// not there yet.
platform::Result<std::uint32_t, ZaviStateError> time_of(const ZaviBlockSource& blocks, const BlockHash& hash) {
  const SharedHeader header = blocks.header_of(hash);
  if (!header || header->hash() != hash) return platform::err(E::not_ready());
  return zavi_block_time(*header);
}

}  // namespace

// Below activation the initial state is returned without looking at `hash`. From activation on, a
// result is returned only if it belongs to the block with exactly this hash and height.
ZaviResult zavi_state_at(const ZaviBlockSource& blocks, zavi::ZaviStateCache& cache, const ZaviParameters& params,
                         std::uint32_t height, const BlockHash& hash) {
  if (height < params.activation_height) return initial_state(params);
  if (auto hit = cache.find(hash); hit && hit->height == height) return hit->state;

  // The replay runs on a snapshot, without the cache lock.
  SharedZaviState state;
  std::uint32_t current_height = 0;
  BlockHash current_hash;
  for (const auto& entry : cache.snapshot()) {
    // A usable entry at this height would already have been returned above, so one still here
    // belongs to another block.
    if (entry.height >= height) continue;
    const auto on_chain = blocks.hash_at_height(entry.height);
    // Drops states from abandoned branches: the chain must still have the same hash at the entry's
    // height. The first entry that passes is used, so the snapshot's order decides how much is
    // replayed.
    if (!on_chain || *on_chain != entry.hash) continue;
    state = entry.state;
    current_height = entry.height;
    current_hash = entry.hash;
    break;
  }
  if (!state) {
    // Subtracting one from zero would wrap to the largest 32-bit height.
    if (params.activation_height == 0) return platform::err(E::btc("invalid activation height"));
    // With activation at 500, the initial state is taken to belong to block 499, and block 500 is
    // the first one replayed.
    current_height = params.activation_height - 1;
    const auto below = blocks.hash_at_height(current_height);
    if (!below) return platform::err(E::not_ready());
    current_hash = *below;
    auto initial = initial_state(params);
    if (!initial.ok()) return initial;
    state = *initial;
  }
  // The first replayed block is applied with its parent's time, so the starting block's time is
  // needed before the loop.
  auto start_time = time_of(blocks, current_hash);
  if (!start_time.ok()) return platform::err(start_time.error());
  std::uint32_t current_time = *start_time;

  for (std::uint32_t h = current_height + 1; h <= height; ++h) {
    const SharedHeader header = blocks.header_at(h);
    // A block holding only its coinbase leaves the state as it is, so its body is never read. The
    // link to the previous hash is still checked; on a mismatch the full path below reports the
    // error.
    if (header && header->previous_block_hash == current_hash && blocks.coinbase_only(h, *header)) {
      auto t = zavi_block_time(*header);
      if (!t.ok()) return platform::err(t.error());
      current_hash = header->hash();
      // The time must move on even for a skipped block, because the next block is applied with it.
      current_time = *t;
      continue;
    }
    auto block = blocks.block_at(h);
    if (!block.ok())
      return platform::err(E::btc("reading block " + std::to_string(h) + ": " + block.error().message()));
    // A failed read is reported with its text, while a block that is simply absent counts as not
    // ready.
    if (!*block || !(*block)->header) return platform::err(E::not_ready());
    const auto& b = **block;
    const auto coinbase_height = b.coinbase_height();
    // The parent hash and the height stated in the coinbase must both fit, so a block from another
    // branch cannot be mixed into the replay.
    if (b.header->previous_block_hash != current_hash || !coinbase_height || coinbase_height->value != h)
      return platform::err(E::not_ready());
    // `current_time` still holds the parent's time here and may only be updated after this call.
    auto applied = apply_block_to_zavi_state(state, b, h, current_time, params);
    if (!applied.ok()) return applied;
    state = *applied;
    auto t = zavi_block_time(*b.header);
    if (!t.ok()) return platform::err(t.error());
    current_hash = b.hash();
    current_time = *t;
  }
  // Guards the cache: without this check, a state replayed along a different branch would be
  // stored under the requested hash. Only the final state is cached, not the ones in between.
  if (current_hash != hash) return platform::err(E::not_ready());
  cache.insert_cached_state(hash, height, state);
  return state;
}

namespace {

std::optional<ZaviTip> finalized_tip(const FinalizedDatabase& db) {
  const auto tip = db.tip_height_and_hash();
  if (!tip) return std::nullopt;
  return ZaviTip{tip->first.value, tip->second};
}

}  // namespace

// Stricter than `zavi_state_at`: a tip below activation is an error here, not the initial state.
// If `expected` is given, the tip must have that hash, so a caller holding an older tip learns
// that the chain moved.
platform::Result<ZaviStateAtTip, ZaviStateError> zavi_state_at_tip(const norla_chain::parameters::Network& network,
                                                                   const std::optional<ZaviTip>& tip,
                                                                   const ZaviBlockSource& blocks,
                                                                   zavi::ZaviStateCache& cache,
                                                                   const std::optional<ZaviParameters>& params,
                                                                   const std::optional<BlockHash>& expected) {
  if (!network.is_configured() || network.magic() != norla_chain::parameters::kBrelmMagic)
    return platform::err(E::btc("BTC is only available on bRelm PoW"));
  if (!params) return platform::err(E::btc("BTC policy is not configured"));
  if (!tip) return platform::err(E::not_ready());
  if (tip->height < params->activation_height) return platform::err(E::btc("BTC has not activated"));
  if (expected && *expected != tip->hash) return platform::err(E::btc("BTC best-chain tip has changed"));
  auto state = zavi_state_at(blocks, cache, *params, tip->height, tip->hash);
  if (!state.ok()) return platform::err(state.error());
  return ZaviStateAtTip{*params, tip->height, *state};
}

platform::Result<ZaviStateAtTip, ZaviStateError> zavi_state_at_tip(const FinalizedDatabase& db,
                                                                   const std::optional<ZaviParameters>& params,
                                                                   const std::optional<BlockHash>& expected) {
  return zavi_state_at_tip(db.network(), finalized_tip(db), FinalizedZaviBlocks(db), db.zavi_state_cache(), params,
                           expected);
}

// Decides in stages whether the transaction concerns Zavi before any state is built, so ordinary
// ones return cheaply. `transaction` must not be null once `params` is set.
platform::Result<ZaviCheck, ZaviStateError> check_zavi_transaction_for_next_block(
    const std::optional<ZaviTip>& tip, const ZaviBlockSource& blocks, zavi::ZaviStateCache& cache,
    const std::optional<ZaviParameters>& params, const zavi::TransactionPtr& transaction) {
  if (!params) return ZaviCheck::NotApplicable;
  // A transaction with a service carrier skips classification and goes straight to the state
  // check.
  if (!zavi::has_service_carrier(*transaction)) {
    const zavi::ZaviEnvelope env = zavi::classify_zavi_transaction(*transaction);
    if (const auto* r = std::get_if<zavi::Rejection>(&env)) return platform::err(E::btc(r->message));
    if (std::holds_alternative<zavi::NoZavi>(env)) return ZaviCheck::NotApplicable;
  }
  if (!tip) return platform::err(E::not_ready());
  const std::uint32_t next = tip->height + 1;
  // Compares the next height, not the tip: with activation at 500, a tip at 499 passes and
  // `zavi_state_at` supplies the initial state.
  if (next < params->activation_height) return platform::err(E::btc("BTC has not activated"));
  auto state = zavi_state_at(blocks, cache, *params, tip->height, tip->hash);
  if (!state.ok()) return platform::err(state.error());
  // The tip is the parent of the next block, so its time is the one a replay would use for that
  // block.
  auto time = time_of(blocks, tip->hash);
  if (!time.ok()) return platform::err(time.error());
  // One transaction applied as a block of its own works on a copy and leaves the shared state alone.
  ZaviParameters unbudgeted = *params;
  // Switches off publication charging in the local copy only, so the caller's rules keep their
  // setting.
  unbudgeted.rules.charge_publications = false;
  auto applied = zavi::apply_zavi_block(*state, next, *time, std::span(&transaction, 1), unbudgeted.rules);
  if (!applied.ok()) return platform::err(E::btc(applied.error().message()));
  return ZaviCheck::Accepted;
}

platform::Result<ZaviCheck, ZaviStateError> check_zavi_transaction_for_next_block(
    const FinalizedDatabase& db, const std::optional<ZaviParameters>& params, const zavi::TransactionPtr& transaction) {
  return check_zavi_transaction_for_next_block(finalized_tip(db), FinalizedZaviBlocks(db), db.zavi_state_cache(),
                                               params, transaction);
}

// For callers that need a particular block's state and not the tip's; results are shared with the
// other database overloads through the same cache.
ZaviResult zavi_state_at(const FinalizedDatabase& db, const ZaviParameters& params, std::uint32_t height,
                         const BlockHash& hash) {
  return zavi_state_at(FinalizedZaviBlocks(db), db.zavi_state_cache(), params, height, hash);
}

}  // namespace norla_state::service::finalized_state::norla_db
