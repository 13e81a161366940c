/*
 * Prepares the miner's settings and assembles block templates from them. A template is built by
 * converting the selected mempool transactions, summing their fees, obtaining a coinbase for that
 * total from the cache or the builder, and computing the roots over coinbase and transactions
 * together. The cache serves one height and reserve at a time and is guarded by its mutex. Bad
 * configuration and coinbase build failures come back as errors, while broken internal assumptions
 * panic.
 */
#include "norla_rpc/methods/types/get_block_template/construction.hpp"


#include <algorithm>
#include <limits>

#include "norla_chain/block/commitment.hpp"
#include "norla_chain/block/merkle.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norla_chain/parameters/subsidy.hpp"
#include "norla_chain/transaction/serialize.hpp"
#include "norla_rpc/methods/errors.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/random.hpp"

namespace norla_rpc {

namespace tx = norla_chain::transaction;
using norla_chain::parameters::NetworkUpgrade;

namespace {

// The fixed offsets 4, 5 and 6 in coinbase_data_bytes rely on this tag being four bytes long.
constexpr std::array<std::uint8_t, 4> kCoinbaseSignature = {'N', 'R', 'L', 'A'};

// The coinbase builder pushes the data as one script push; the configuration limit keeps it small enough.
std::vector<std::uint8_t> checked_push_data(std::vector<std::uint8_t> data) {
  // 255 bytes pass and 256 panic.
  if (data.size() > 0xFF) platform::panic("coinbase data fits in a push: extra_coinbase_data is length-validated");
  return data;
}

void os_random(std::uint8_t* out, std::size_t n) { platform::os_random_bytes({out, n}); }

bool refused(const std::vector<MinerPool>& pools, MinerPool p) {
  return std::find(pools.begin(), pools.end(), p) != pools.end();
}

}  // namespace

// Lays out the tag, then ": " and the extra text. An empty string counts as absent and adds no
// separator; "abc" gives 4 + 2 + 3 = 9 bytes.
std::vector<std::uint8_t> coinbase_data_bytes(const std::optional<std::string>& extra) {
  const bool with_extra = extra && !extra->empty();
  std::vector<std::uint8_t> out(kCoinbaseSignature.size() + (with_extra ? 2 + extra->size() : 0));
  std::copy(kCoinbaseSignature.begin(), kCoinbaseSignature.end(), out.begin());
  if (with_extra) {
    out[4] = ':';
    out[5] = ' ';
    std::copy(extra->begin(), extra->end(), out.begin() + 6);
  }
  return out;
}

// Short memos are padded with zero bytes and one of exactly kMemoSize fits. A longer one is
// refused with its length, not cut.
platform::Result<std::array<std::uint8_t, kMemoSize>, MinerSetupError> memo_from_bytes(std::string_view bytes) {
  if (bytes.size() > kMemoSize) return platform::err(MinerSetupError(miner_setup_error::MemoTooLong{bytes.size()}));
  std::array<std::uint8_t, kMemoSize> memo{};
  std::copy(bytes.begin(), bytes.end(), memo.begin());
  return memo;
}

// A missing or unconvertible address and an overlong memo return errors, but overlong extra data
// panics, so its length must be checked beforehand: with the six-byte prefix, at most 249 bytes
// fit. The refused pools are not filled in here; new_template_handler and
// install_mining_parameters set them.
platform::Result<MinerSetup, MinerSetupError> miner_setup_from_config(const MiningSetupConfig& config,
                                                                    const MinerAddressConverter& convert) {
  if (!config.miner_address) return platform::err(MinerSetupError(miner_setup_error::MissingMinerAddress{}));
  auto address = convert(*config.miner_address);
  if (!address.ok()) return platform::err(MinerSetupError(miner_setup_error::MinerAddress{std::move(address).error()}));
  MinerSetup setup;
  setup.address = *address;
  setup.coinbase_data = checked_push_data(coinbase_data_bytes(config.extra_coinbase_data));
  if (config.miner_memo) {
    auto memo = memo_from_bytes(*config.miner_memo);
    if (!memo.ok()) return platform::err(memo.error());
    setup.memo = *memo;
  }
  return setup;
}

// Tells whether at least one receiver of the address can be paid. Refused pools do not affect
// transparent and Tex addresses, and a unified address with a transparent receiver is payable
// whatever else is refused.
bool miner_address_payable(const tx::MinerAddress& address, const std::vector<MinerPool>& refused_pools,
                           std::optional<MinerPool> action_pool) {
  switch (address.kind) {
    case tx::MinerAddress::Kind::Transparent:
    case tx::MinerAddress::Kind::Tex:
      return true;
    case tx::MinerAddress::Kind::Velmont:
      return !refused(refused_pools, MinerPool::Velmont);
    case tx::MinerAddress::Kind::Unified:
      if (address.transparent) return true;
      if (address.velmont && !refused(refused_pools, MinerPool::Velmont)) return true;
      // The action receiver counts only when the caller supplies the pool it would be paid into;
      // that pool is then checked against the refused list.
      if (!action_pool || !address.action) return false;
      return !refused(refused_pools, *action_pool);
  }
  return false;
}

bool miner_address_payable_on_network(const tx::MinerAddress& address, const std::vector<MinerPool>& refused_pools,
                                      const norla_chain::parameters::Network& network) {
  std::optional<MinerPool> pool;
  // Asks whether the network has an activation height for the upgrade, not whether it has been
  // reached. A network with both upgrades scheduled is judged by Harvenel alone, so the later
  // upgrade must be tested first.
  if (norla_chain::parameters::network_upgrade_activation_height(NetworkUpgrade::Nu6_3, network))
    pool = MinerPool::Harvenel;
  else if (norla_chain::parameters::network_upgrade_activation_height(NetworkUpgrade::Nu5, network))
    pool = MinerPool::Tesmara;
  return miner_address_payable(address, refused_pools, pool);
}

// Discards any configured extra text: the result is the six-byte prefix plus 32 random bytes, 38
// in all, which is well inside the push limit.
void randomize_coinbase_data(MinerSetup& setup) {
  std::vector<std::uint8_t> data(kCoinbaseSignature.begin(), kCoinbaseSignature.end());
  data.push_back(':');
  data.push_back(' ');
  std::array<std::uint8_t, 32> random{};
  os_random(random.data(), random.size());
  data.insert(data.end(), random.begin(), random.end());
  setup.coinbase_data = checked_push_data(data);
}

norla_chain::transaction::LogSink coinbase_log_sink() {
  return [](const std::string& text) { platform::log::error("norla_rpc::methods::types::get_block_template", text); };
}

// Overwrites a configured memo, filling its full length with random bytes.
void randomize_miner_memo(MinerSetup& setup) {
  std::array<std::uint8_t, kMemoSize> memo{};
  os_random(memo.data(), memo.size());
  setup.memo = memo;
}

// ---- coinbase cache

void CoinbaseCache::prepare(std::uint32_t height, ReserveKey reserve) {
  platform::MutexLock lock(mutex_);
  // Calling again with the same height and reserve keeps the entries; a change in either drops
  // them all.
  if (keyed_ && height_ == height && reserve_ == reserve) return;
  keyed_ = true;
  height_ = height;
  reserve_ = reserve;
  entries_.clear();
}

// Returns a copy, so the result stays valid after the lock is released. A different height or
// reserve is an ordinary miss and leaves the entries alone.
std::optional<TemplateTransaction> CoinbaseCache::get(std::uint32_t height, std::int64_t total_fee,
                                                      ReserveKey reserve) const {
  platform::MutexLock lock(mutex_);
  if (!keyed_ || height_ != height || reserve_ != reserve) return std::nullopt;
  auto it = entries_.find(total_fee);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void CoinbaseCache::insert(std::uint32_t height, std::int64_t total_fee, ReserveKey reserve, TemplateTransaction entry) {
  platform::MutexLock lock(mutex_);
  // The first insert into an unkeyed cache adopts its height and reserve, so prepare is not needed
  // before it.
  if (!keyed_) {
    keyed_ = true;
    height_ = height;
    reserve_ = reserve;
  }
  // A coinbase for another height or reserve is dropped silently. Once keyed, the cache moves on
  // only through prepare, which stops a late build for an old tip from displacing current entries.
  if (height_ != height || reserve_ != reserve) return;
  // Evicts the first entry in container order, and only when the fee is new; replacing an existing
  // fee does not grow the map.
  if (!entries_.contains(total_fee) && entries_.size() >= kMaxEntries) entries_.erase(entries_.begin());
  entries_.insert_or_assign(total_fee, std::move(entry));
}

std::size_t CoinbaseCache::size() const {
  platform::MutexLock lock(mutex_);
  return entries_.size();
}

// ---- construction

TemplateTransaction template_transaction_from_mempool(const tx::AcceptedMempoolTx& accepted) {
  const tx::Transaction& t = *accepted.unmined.transaction;
  // The template gets its own coinbase, so one among the selected transactions means the mempool's
  // rules were broken.
  if (t.is_coinbase()) platform::panic("unexpected coinbase transaction in mempool");
  TemplateTransaction out;
  out.data = tx::transaction_to_bytes(t).bytes();
  out.hash = t.hash();
  // Only witnessed ids carry an authorizing digest. The others get 32 bytes of 0xFF, so each
  // transaction still supplies a leaf to the authorizing data root.
  if (accepted.unmined.id.kind == tx::MempoolTxId::Kind::Witnessed)
    out.authdigest = accepted.unmined.id.auth_digest;
  else
    out.authdigest.bytes.fill(0xFF);
  out.fee = *norla_chain::Amount<norla_chain::NegativeAllowed>::from_i64(accepted.fee.value());
  // Added in 64 bits and then capped, because two large 32-bit counts would wrap: 4294967295 + 10
  // is stored as 4294967295, not 9.
  const std::uint64_t sigops =
      static_cast<std::uint64_t>(accepted.script_sigop_count) + static_cast<std::uint64_t>(accepted.spent_sigop_count);
  out.sigops = static_cast<std::uint32_t>(std::min<std::uint64_t>(sigops, std::numeric_limits<std::uint32_t>::max()));
  out.required = false;
  return out;
}

TemplateRoots compute_template_roots(const norla_chain::parameters::Network& network, std::uint32_t height,
                                     const TemplateTransaction& coinbase, const std::optional<Hash32>& chain_history_root,
                                     const std::vector<TemplateTransaction>& selected) {
  Hash32 history{};
  if (chain_history_root) {
    history = *chain_history_root;
  } else if (norla_chain::parameters::network_upgrade_activation_height(NetworkUpgrade::Lunderset, network) != height) {
    platform::panic("history root is required for block templates");
  }
  std::vector<std::array<std::uint8_t, 32>> ids, leaves;
  ids.reserve(selected.size() + 1);
  leaves.reserve(selected.size() + 1);
  // The coinbase must come first, followed by the transactions in template order. Both lists
  // follow the same order, and changing it changes the roots.
  ids.push_back(coinbase.hash.bytes);
  leaves.push_back(coinbase.authdigest.bytes);
  for (const auto& t : selected) {
    ids.push_back(t.hash.bytes);
    leaves.push_back(t.authdigest.bytes);
  }
  TemplateRoots roots;
  roots.chain_history_root = history;
  roots.auth_data_root = norla_chain::block::auth_data_root_from_leaves(std::move(leaves)).bytes;
  roots.merkle_root = norla_chain::block::merkle_root_from_ids(std::move(ids)).bytes;
  const bool lunderset = norla_chain::parameters::current_network_upgrade(network, height) == NetworkUpgrade::Lunderset;
  // Under Lunderset a zero history root makes the commitment itself zero, without hashing in the
  // authorizing data root.
  if (lunderset && history == Hash32{})
    roots.block_commitments_hash = Hash32{};
  else
    roots.block_commitments_hash = norla_chain::block::block_commitments_hash(history, roots.auth_data_root);
  return roots;
}

platform::Result<BlockTemplate, RpcError> build_block_template(const TemplateBuildContext& ctx, const TemplateChainInfo& chain,
                                                               const LongPollId& long_poll_id,
                                                               const std::vector<tx::AcceptedMempoolTx>& selected,
                                                               std::optional<bool> submit_old) {
  // Guards the increment below, so the new height cannot exceed the maximum.
  if (chain.tip_height >= norla_chain::transparent::kHeightMax) platform::panic("chain tip must be below Height::MAX");
  const std::uint32_t height = chain.tip_height + 1;

  BlockTemplate t;
  t.transactions.reserve(selected.size());
  std::map<tx::Hash, std::uint32_t> positions;
  std::int64_t total_fee = 0;
  for (std::size_t i = 0; i < selected.size(); ++i) {
    TemplateTransaction entry = template_transaction_from_mempool(selected[i]);
    const auto& data = selected[i].unmined.transaction->data();
    if (data.transparent_bundle) {
      for (const auto& in : data.transparent_bundle->vin) {
        // Only transactions earlier in the list are found, so a parent must precede its child in
        // selected; otherwise the dependency is left out. Inputs spending outputs from outside the
        // list add nothing.
        auto it = positions.find(tx::Hash{in.prevout.hash});
        if (it != positions.end()) entry.depends.push_back(it->second);
      }
      std::sort(entry.depends.begin(), entry.depends.end());
      // Removing duplicates needs the sorted order from the line above. It matters when one
      // transaction spends several outputs of the same parent.
      entry.depends.erase(std::unique(entry.depends.begin(), entry.depends.end()), entry.depends.end());
    }
    // Positions start at 1 because the coinbase occupies 0. If the third transaction spends two
    // outputs of the first, it gets position 3 and depends on [1].
    const std::size_t position = i + 1;
    if (position > 0xFFFF) platform::panic("a 2 MB block has fewer than 65536 valid transactions");
    positions.emplace(entry.hash, static_cast<std::uint32_t>(position));
    if (__builtin_add_overflow(total_fee, entry.fee.value(), &total_fee))
      platform::panic("adding two constrained Amounts is always within an i64");
    t.transactions.push_back(std::move(entry));
  }
  // This range check is what allows the fee conversion further down to be dereferenced without a
  // test.
  if (total_fee < 0 || total_fee > norla_chain::MAX_MONEY) platform::panic("mempool tx fees must be non-negative");

  CoinbaseCache::ReserveKey reserve;
  // The pool amount is used only while reissuance is active at this height; otherwise reserve
  // stays empty even if chain carries a value. It is handed to the coinbase builder, hence its
  // place in the cache key.
  if (norla_chain::parameters::nsm_reissuance_active(height, ctx.network)) reserve = chain.nsm_pool;

  // The key holds height, fee total and reserve but not the miner setup. New mining parameters
  // therefore need a fresh cache, which TemplateHandler::detach_from_precompute supplies.
  if (auto cached = ctx.coinbase_cache.get(height, total_fee, reserve)) {
    t.coinbase_txn = std::move(*cached);
  } else {
    auto built = misc_error<RpcError>(tx::new_coinbase_template(
        ctx.network, height, ctx.miner, *norla_chain::Amount<norla_chain::NonNegative>::from_i64(total_fee), reserve.has_value(),
        *norla_chain::Amount<norla_chain::NonNegative>::from_i64(static_cast<std::int64_t>(reserve.value_or(0))), coinbase_log_sink(), ctx.provers.velmont,
        ctx.provers.action));
    if (!built.ok()) return platform::err(std::move(built).error());
    // The cache receives a copy and must do so before the next line moves the value out. A failed
    // build is not cached, so the next call tries again.
    ctx.coinbase_cache.insert(height, total_fee, reserve, *built);
    t.coinbase_txn = std::move(*built);
  }

  // Runs after the coinbase is settled, because its hash and digest are the first leaves of the
  // two trees.
  t.default_roots = compute_template_roots(ctx.network, height, t.coinbase_txn, chain.chain_history_root, t.transactions);
  auto expanded = chain.expected_difficulty.to_expanded();
  if (!expanded) platform::panic("state always returns a valid difficulty value");

  t.capabilities = {"proposal"};
  t.version = 4;
  t.previous_block_hash = chain.tip_hash;
  // This field and the next two carry the same block commitments hash, so final_velmont_root_hash
  // does not hold a separately computed root.
  t.block_commitments_hash = t.default_roots.block_commitments_hash;
  t.light_client_root_hash = t.default_roots.block_commitments_hash;
  t.final_velmont_root_hash = t.default_roots.block_commitments_hash;
  t.long_poll_id = long_poll_id;
  // The target here and bits below both come from expected_difficulty, one expanded to big-endian
  // bytes and one compact, so they describe the same threshold.
  t.target = expanded->value().to_be_bytes();
  t.min_time = chain.min_time;
  t.mutable_fields = {"time"};
  t.nonce_range = "00000000ffffffff";
  t.sigop_limit = 20'000;
  t.size_limit = 2'000'000;
  t.cur_time = chain.cur_time;
  t.bits = chain.expected_difficulty.bits();
  t.height = height;
  t.max_time = chain.max_time;
  t.submit_old = submit_old;
  return t;
}

}  // namespace norla_rpc
