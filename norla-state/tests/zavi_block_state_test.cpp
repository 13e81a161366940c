/*
 * Exercises applying Zavi operations from a block's transactions to a shared parent state, and the
 * cache that keeps recent states by block hash. The helpers wrap hand-built payloads in output
 * scripts, turn those into transactions, and bootstrap a starting state holding just the Bitcoin
 * genesis header. Each application yields either a state or an error, and the tests check the
 * refusing rule's text and, in places, its type. They also check that the parent stays as it was.
 * The cache test stores a parent and its child to decide whether Bitcoin progress was made between
 * two blocks.
 */
#include <gtest/gtest.h>

#include "brelm_zavi/bitcoin_headers.hpp"
#include "norla_state/zavi/block_state.hpp"
#include "platform/hex.hpp"

using namespace norla_state::zavi;
namespace ctx = norla_chain::transaction;
namespace bz = brelm_zavi;

namespace {

// Connects directly to the genesis header that genesis_state() starts from, so accepting it moves
// the best Bitcoin height from 0 to 1.
constexpr const char* kBlock1 =
    "010000006fe28c0ab6f1b372c1a6a246ae63f74f931e8365e15a089c68d6190000000000982051fd1e4ba744bbbe680e1fee14677ba1a3"
    "c3540bf7b1cdb606e857233e0e61bc6649ffff001d01e36299";
constexpr std::uint32_t kTime = 1'300'000'000;

// Pushes up to 75 bytes take a bare length byte; longer ones need the 0x4c prefix first. The
// length is a single byte either way, so data must not exceed 255 bytes. The header payload, 7 +
// 80 = 87 bytes, takes the prefixed form.
Bytes op_return(const Bytes& data) {
  Bytes s = {0x6a};
  if (data.size() > 75) s.push_back(0x4c);
  s.push_back(static_cast<std::uint8_t>(data.size()));
  s.insert(s.end(), data.begin(), data.end());
  return s;
}

// A fee adds a Harvenel bundle carrying it, while nullopt leaves the transaction without one. The
// header tests rely on this difference: the same kind of batch is accepted without the bundle and
// refused with it. Every transaction gets the same default hash, so these fixtures can't be told
// apart by it.
TransactionPtr make_tx(const Bytes& script, std::uint32_t expiry, std::optional<std::int64_t> fee) {
  ctx::TransactionData d;
  d.version = ctx::TxVersion::v6();
  d.expiry_height = expiry;
  ctx::TransparentBundle t;
  t.vout.push_back(ctx::TxOut{0, script});
  d.transparent_bundle = t;
  if (fee)
    d.harvenel_bundle = ctx::ActionBundle::from_parts({ctx::Action{}}, ctx::Flags{true, true, false}, *fee, {}, {}, {},
                                                      ctx::ActionPool::Harvenel, 3);
  return std::make_shared<const ctx::Transaction>(ctx::Hash{}, d);
}

// The default expiry equals the height 10 at which most tests apply the block, which is still
// accepted; 9 is already expired there.
TransactionPtr header_carrier(std::uint32_t expiry = 10) {
  Bytes b = {'Z', 'A', 'V', 'I', 0x02, 0x00, 1};
  auto h = platform::hex_decode(kBlock1).value();
  b.insert(b.end(), h.begin(), h.end());
  return make_tx(op_return(b), expiry, std::nullopt);
}

TransactionPtr plain_tx() { return make_tx(Bytes{0x51}, 10, std::nullopt); }

// The payload is 169 bytes and its order and field widths matter, since the test's hook reads the
// first parsed input. The two loops write 5 and 100 lowest byte first, in 8 and 4 bytes.
TransactionPtr transfer_tx() {
  Bytes b = {'Z', 'A', 'V', 'I', 0x01, 1, 1};
  b.insert(b.end(), 32, 0x07);
  b.insert(b.end(), 33, 0x02);
  b.insert(b.end(), 64, 0x03);
  b.push_back(1);
  b.insert(b.end(), 20, 0x0A);
  for (int i = 0; i < 8; ++i) b.push_back(i == 0 ? 5 : 0);
  for (int i = 0; i < 4; ++i) b.push_back(i == 0 ? 100 : 0);
  return make_tx(op_return(b), 100, 100'000);
}

// The chain has one header, so its total work is just that header's own work, and its one
// timestamp also starts the period. Activation at height 1 lies below the heights 10 and 11 used
// by the tests.
SharedZaviState genesis_state() {
  bz::BitcoinHeaderBootstrap b;
  b.header = bz::bitcoin_genesis_header();
  b.times = {1231006505};
  b.period_start_time = 1231006505;
  b.chainwork =
      bz::block_work(bz::target_from_bits(bz::bitcoin_mainnet_params().pow_limit, 0x1d00ffff).value()).value().to_be_bytes();
  auto s = std::make_shared<ZaviState>();
  s->headers = bz::bootstrap_header_chain(b).value();
  s->electrum.spv_activation_height = 1;
  return s;
}

// Spreads n over the first four bytes, lowest first, so different numbers give different hashes.
BlockHash zbs_block_hash(std::uint32_t n) {
  BlockHash h;
  for (int i = 0; i < 4; ++i) h.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
  return h;
}

}  // namespace

TEST(ZaviBlockState, ServiceCarriersAdvanceTheHeaderChain) {
  const SharedZaviState parent = genesis_state();
  const std::vector<TransactionPtr> none = {plain_tx()};
  EXPECT_EQ(*apply_zavi_block(parent, 10, kTime, none, {}), parent);  // untouched: the same state

  const std::vector<TransactionPtr> txs = {plain_tx(), header_carrier()};
  auto child = apply_zavi_block(parent, 10, kTime, txs, {});
  ASSERT_TRUE(child.ok()) << child.error().message();
  EXPECT_EQ(bz::best_bitcoin_header((*child)->headers).height, 1u);
  EXPECT_EQ(bz::best_bitcoin_header(parent->headers).height, 0u);  // the parent is never changed

  // The block's budget, the operation's own rules and a repeated batch each reject the block. One
  // transaction checked on its own charges no budget, so the repeat meets the operation's rule instead.
  const std::vector<TransactionPtr> expired = {header_carrier(9)};
  EXPECT_EQ(apply_zavi_block(parent, 10, kTime, expired, {}).error().message(),
            "inactive, expired or frozen Bitcoin service operation");
  const std::vector<TransactionPtr> twice = {header_carrier(), header_carrier()};
  EXPECT_EQ(apply_zavi_block(parent, 10, kTime, twice, {}).error().message(), "Bitcoin header batch limit");
  ZaviBlockRules unbudgeted;
  unbudgeted.charge_publications = false;
  EXPECT_EQ(apply_zavi_block(parent, 10, kTime, twice, unbudgeted).error().message(), "Bitcoin service requires fresh headers");
  // The refusing rule's own error is carried, not only its text.
  auto over = apply_zavi_block(parent, 10, kTime, twice, {});
  // The result is held in a variable because the pointer from get_if is still read in the
  // statements below.
  const auto* budget = over.error().get_if<zavi_block_error::Budget>();
  ASSERT_NE(budget, nullptr);
  EXPECT_TRUE(budget->error.is<bz::service_budget_error::HeaderBatchLimit>());
  auto repeated = apply_zavi_block(parent, 10, kTime, twice, unbudgeted);
  const auto* service = repeated.error().get_if<zavi_block_error::Service>();
  ASSERT_NE(service, nullptr);
  EXPECT_TRUE(service->error.is<bz::service_operation_error::KnownHeader>());
  // Each block starts its budget afresh: the child's repeat of the batch meets the operation's rule.
  EXPECT_EQ(apply_zavi_block(*child, 11, kTime, std::vector<TransactionPtr>{header_carrier(12)}, {}).error().message(),
            "Bitcoin service requires fresh headers");
}

TEST(ZaviBlockState, OrdinaryZaviTransactions) {
  const SharedZaviState parent = genesis_state();
  // A header batch outside a carrier rejects the block with the classification message.
  Bytes batch = {'Z', 'A', 'V', 'I', 0x02, 0x00, 1};
  auto h = platform::hex_decode(kBlock1).value();
  batch.insert(batch.end(), h.begin(), h.end());
  // The fee is what keeps this transaction from counting as a service carrier.
  const std::vector<TransactionPtr> funded = {make_tx(op_return(batch), 10, 100'000)};
  EXPECT_EQ(apply_zavi_block(parent, 10, kTime, funded, {}).error().message(), "Bitcoin headers require a service publication");

  const std::vector<TransactionPtr> transfer = {transfer_tx()};
  EXPECT_EQ(apply_zavi_block(parent, 10, kTime, transfer, {}).error().message(), "BTC utxo transfers are not enabled");
  EXPECT_TRUE(apply_zavi_block(parent, 10, kTime, transfer, {}).error().is<zavi_block_error::TransfersDisabled>());
  ZaviBlockRules rules;
  // Default rules have no transfer hook and refuse the transaction. This one edits the state it is
  // handed and returns a default Status, which counts as success; the parent's private_units
  // staying 0 below shows that the edits land on a separate copy.
  rules.apply_utxo_transfer = [](ZaviState& s, const UtxoTransfer& t, std::uint32_t height) {
    EXPECT_EQ(height, 10u);
    s.first.utxos.erase(t.payload.inputs[0].utxo_id);
    s.first.private_units += 1;
    return platform::Status<brelm_zavi::BtcError>{};
  };
  auto child = apply_zavi_block(parent, 10, kTime, transfer, rules);
  ASSERT_TRUE(child.ok()) << child.error().message();
  EXPECT_NE(*child, parent);
  EXPECT_EQ((*child)->first.private_units, 1u);
  EXPECT_EQ(parent->first.private_units, 0u);
}

TEST(ZaviBlockState, RecentStateCache) {
  ZaviStateCache cache;
  const SharedZaviState s0 = genesis_state();
  // Three inserts beyond capacity push out hashes 0, 1 and 2, so 3 is the oldest one left.
  for (std::uint32_t i = 0; i < ZaviStateCache::kCapacity + 3; ++i) cache.insert_cached_state(zbs_block_hash(i), i, s0);
  EXPECT_EQ(cache.size(), ZaviStateCache::kCapacity);
  EXPECT_FALSE(cache.find(zbs_block_hash(2)).has_value());  // the oldest were dropped
  EXPECT_TRUE(cache.find(zbs_block_hash(3)).has_value());
  // A hash already present keeps its first entry.
  cache.insert_cached_state(zbs_block_hash(500), 9999, s0);
  // Needs hash 500 to have been inserted by the loop, which holds only while kCapacity is at least
  // 498.
  EXPECT_EQ(cache.find(zbs_block_hash(500))->height, 500u);

  // Progress: the child's Bitcoin chain extends the parent's, one Brelm height apart.
  const std::vector<TransactionPtr> txs = {header_carrier()};
  const SharedZaviState s1 = *apply_zavi_block(s0, 10, kTime, txs, {});
  ZaviStateCache pair;
  pair.insert_cached_state(zbs_block_hash(1), 9, s0);
  pair.insert_cached_state(zbs_block_hash(2), 10, s1);
  // Shares s1 with the entry at height 10, so the heights are adjacent but the Bitcoin chain has
  // not grown.
  pair.insert_cached_state(zbs_block_hash(3), 11, s1);
  pair.insert_cached_state(zbs_block_hash(4), 11, s1);
  EXPECT_TRUE(bitcoin_progress_between(&pair, zbs_block_hash(1), zbs_block_hash(2)));
  EXPECT_FALSE(bitcoin_progress_between(&pair, zbs_block_hash(2), zbs_block_hash(1)));
  EXPECT_FALSE(bitcoin_progress_between(&pair, zbs_block_hash(2), zbs_block_hash(3)));  // no new header
  // The Bitcoin chain does grow from s0 to s1 here, so the gap from 9 to 11 alone makes this
  // false.
  EXPECT_FALSE(bitcoin_progress_between(&pair, zbs_block_hash(1), zbs_block_hash(4)));  // heights not adjacent
  // Hash 77 was never inserted; an unknown block, like a null cache, gives false.
  EXPECT_FALSE(bitcoin_progress_between(&pair, zbs_block_hash(1), zbs_block_hash(77)));
  EXPECT_FALSE(bitcoin_progress_between(nullptr, zbs_block_hash(1), zbs_block_hash(2)));
}
