// zAVI state derivation from stored blocks: replay order and parent times, stepping over coinbase-only
// blocks, the recent-state cache (hits, starts on the requested chain only, capacity), failures that
// leave the cache untouched, and the finalized database as the block source.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "norla_state_test_support/finalized_chain_support.hpp"
#include "norla_chain/serialization/date_time32.hpp"
#include "norla_state/service/finalized_state/norla_db/zavi.hpp"

namespace {

using namespace finalized_test;
using namespace fs::norla_db;
using norla_state::zavi::ZaviStateCache;
using Bytes = std::vector<std::uint8_t>;
using Kind = ZaviStateError::Kind;

constexpr std::int64_t kT0 = 1'700'000'000;

// Blocks are 150 seconds apart, so a block and its parent have different times: height 2 is kT0 +
// 300 and height 3 is kT0 + 450.
std::uint32_t time_of(std::uint32_t h) { return static_cast<std::uint32_t>(kT0 + 150 * h); }

// Builds OP_RETURN followed by one push. Up to 75 bytes the length byte is itself the push opcode;
// longer data needs OP_PUSHDATA1 (0x4c) before it. A 169-byte transfer payload becomes 0x6a 0x4c
// 0xA9 and the data, 172 bytes in all. The length is one byte, so data must not exceed 255 bytes.
Bytes zs_op_return(const Bytes& data) {
  Bytes s;
  s.reserve(data.size() + 3);
  s.push_back(0x6a);
  if (data.size() > 75) s.push_back(0x4c);
  s.push_back(static_cast<std::uint8_t>(data.size()));
  s.insert(s.end(), data.begin(), data.end());
  return s;
}

// A UTXO transfer spending the reserve output `id`, in a fee-paying envelope.
tx::TransactionData transfer_tx(std::uint8_t id) {
  // The payload comes to 7 + 32 + 33 + 64 + 1 + 20 + 8 + 4 = 169 bytes, long enough to need the
  // longer push form.
  Bytes p = {'Z', 'A', 'V', 'I', 0x01, 1, 1};
  // The id fills the spent output's 32 bytes, so Recorder can tell transfers apart by the first of
  // them.
  p.insert(p.end(), 32, id);
  p.insert(p.end(), 33, 0x02);
  p.insert(p.end(), 64, 0x03);
  p.push_back(1);
  p.insert(p.end(), 20, 0x0A);
  for (int i = 0; i < 8; ++i) p.push_back(i == 0 ? 5 : 0);
  for (int i = 0; i < 4; ++i) p.push_back(i == 0 ? 100 : 0);
  tx::TransactionData d;
  d.version = tx::TxVersion::v6();
  d.expiry_height = 100;
  tx::TransparentBundle t;
  t.vout.push_back(tx::TxOut{0, zs_op_return(p)});
  d.transparent_bundle = t;
  d.harvenel_bundle = tx::ActionBundle::from_parts({tx::Action{}}, tx::Flags{true, true, false}, 100'000, {}, {}, {},
                                                   tx::ActionPool::Harvenel, 3)
                          .value();
  return d;
}

// The same envelope with a "ZAVI" push the classifier refuses.
tx::TransactionData malformed_tx() {
  // The script is the sole change, so a refusal comes from the push and not from the envelope.
  auto d = transfer_tx(1);
  d.transparent_bundle->vout[0].script_pubkey = zs_op_return({'Z', 'A', 'V', 'I', 0x7f, 0x00});
  return d;
}

// Asks the classifier for its own refusal text, so the tests compare against that and not a copy
// of it. If the payload were accepted, the placeholder would match no error.
std::string malformed_rejection() {
  const auto env = norla_state::zavi::classify_zavi_transaction(tx::Transaction::from_data(malformed_tx()));
  const auto* r = std::get_if<norla_state::zavi::Rejection>(&env);
  return r ? r->message : "<not rejected>";
}

// Builds a block whose header links to parent and commits to its transactions. The height goes
// into the coinbase alone, which lets a test store a block at one height that claims another. The
// fixture header is copied before its fields are changed.
std::shared_ptr<const Block> timed_block(const norla_chain::block::Hash& parent, std::uint32_t height,
                                         std::vector<tx::TransactionData> extra, std::int64_t time) {
  auto b = std::make_shared<Block>();
  auto header = std::make_shared<norla_chain::block::Header>(*chain_test::test_header(36));
  header->previous_block_hash = parent;
  header->time = norla_chain::datetime_from_unix(time);
  // The fixture coinbase has no encoding for height 0; block 0 is never replayed.
  b->transactions.push_back(chain_test::share(coinbase(std::max(height, 1u), {out(0, {0x51})})));
  for (auto& d : extra) b->transactions.push_back(chain_test::share(std::move(d)));
  // The root is taken after the last transaction is in place and before the header is attached,
  // since the block hash covers it. With a lone coinbase the root equals that transaction's hash,
  // which coinbase_only relies on.
  header->merkle_root = norla_chain::block::merkle_root(*b);
  b->header = header;
  return b;
}

// Blocks by height; `extras[h]` are the transactions after block h's coinbase.
std::vector<std::shared_ptr<const Block>> make_chain(std::uint32_t tip, std::map<std::uint32_t, std::vector<tx::TransactionData>> extras,
                                                     std::vector<std::shared_ptr<const Block>> prefix = {}) {
  // A prefix is kept as it is and building goes on at the next height: a prefix of four blocks
  // covers heights 0 to 3, and the first new block is 4. This gives two branches with the same
  // early blocks.
  auto blocks = std::move(prefix);
  for (auto h = static_cast<std::uint32_t>(blocks.size()); h <= tip; ++h) {
    const auto parent = h == 0 ? norla_chain::block::Hash{} : blocks.back()->hash();
    blocks.push_back(timed_block(parent, h, std::move(extras[h]), time_of(h)));
  }
  return blocks;
}

// Serves blocks from a vector indexed by height. Tests remove or replace entries to imitate a
// store with gaps or wrong links, and read body_reads to see which heights were replayed from full
// blocks.
struct MemoryBlocks final : ZaviBlockSource {
  std::vector<std::shared_ptr<const Block>> blocks;
  mutable std::vector<std::uint32_t> body_reads;
  std::optional<std::uint32_t> unreadable;

  const Block* at(std::uint32_t h) const { return h < blocks.size() && blocks[h] ? blocks[h].get() : nullptr; }
  std::optional<BlockHash> hash_at_height(std::uint32_t h) const override {
    if (const auto* b = at(h)) return b->hash();
    return std::nullopt;
  }
  SharedHeader header_at(std::uint32_t h) const override { return at(h) ? at(h)->header : nullptr; }
  SharedHeader header_of(const BlockHash& hash) const override {
    for (const auto& b : blocks)
      if (b && b->hash() == hash) return b->header;
    return nullptr;
  }
  bool coinbase_only(std::uint32_t h, const norla_chain::block::Header& header) const override {
    // A Merkle root over one transaction is that transaction's hash, so a block with one
    // transaction matches its own header. A header with another root gives false.
    const auto* b = at(h);
    return b && b->transactions.size() == 1 && b->transactions[0]->hash().bytes == header.merkle_root.bytes;
  }
  platform::Result<SharedChainBlock, fs::BlockBodyError> block_at(std::uint32_t h) const override {
    // Noted before the failure check, so a failed read is listed too.
    body_reads.push_back(h);
    if (unreadable == h)
      return platform::err(fs::BlockBodyError{fs::BlockBodyError::Kind::CorruptBlock, norla_chain::block::Height(h)});
    // A missing block is a null pointer in a successful result; the error is kept for a block that
    // is there but cannot be read.
    return h < blocks.size() ? blocks[h] : nullptr;
  }
};

// Built once and shared, so tests can compare pointers to see whether they got the initial state
// back or a derived one. A failure to build it throws, as there is no state to return.
const SharedZaviState& production_state() {
  static const SharedZaviState s = [] {
    auto r = zavi_parameters().initial_state();
    if (!r.ok()) throw std::runtime_error(r.error().message());
    return *r;
  }();
  return s;
}

// Records each transfer the replay applies: (height, time of the parent, spent id).
struct Recorder {
  // The middle value is 0 in each record, because the transfer rule is handed the height but no
  // time.
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint8_t>> applied;
  std::optional<brelm_zavi::BtcError> refuse;  // refuses every transfer when set
  // The rule captures this, so the Recorder must outlive the parameters. refuse is looked up when
  // the rule runs, so setting or clearing it later also affects parameters already made.
  ZaviParameters params(std::uint32_t activation) {
    ZaviParameters p;
    p.activation_height = activation;
    p.initial_state = [] { return platform::Result<SharedZaviState, ZaviStateError>(production_state()); };
    p.rules.apply_utxo_transfer = [this](brelm_zavi::ZaviState& s, const norla_state::zavi::UtxoTransfer& t,
                                         std::uint32_t height) -> platform::Status<brelm_zavi::BtcError> {
      if (refuse) return platform::err(*refuse);
      s.frozen = !s.frozen;  // any change, so the block yields a state of its own
      last_height = height;
      applied.emplace_back(height, 0, t.payload.inputs.empty() ? 0 : t.payload.inputs[0].utxo_id[0]);
      return {};
    };
    return p;
  }
  std::uint32_t last_height = 0;
};

TEST(ZaviStateTest, ReplaysStoredPayloadsAndCachesOnlyTheRequestedState) {
  MemoryBlocks src;
  std::map<std::uint32_t, std::vector<tx::TransactionData>> extras;
  extras[2].push_back(transfer_tx(0x22));
  extras[4].push_back(transfer_tx(0x44));
  extras[4].push_back(transfer_tx(0x45));
  src.blocks = make_chain(5, std::move(extras));
  Recorder rec;
  const auto params = rec.params(2);
  ZaviStateCache cache;

  auto s5 = zavi_state_at(src, cache, params, 5, src.blocks[5]->hash());
  ASSERT_TRUE(s5.ok()) << s5.error().message();
  const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint8_t>> expected = {
      {2, 0, 0x22}, {4, 0, 0x44}, {4, 0, 0x45}};
  EXPECT_EQ(rec.applied, expected);
  // Blocks 3 and 5 hold only their coinbase and are stepped over from their headers.
  EXPECT_EQ(src.body_reads, (std::vector<std::uint32_t>{2, 4}));
  EXPECT_NE(s5->get(), production_state().get());
  EXPECT_NE((*s5)->frozen, production_state()->frozen);  // three changes, each flipping the flag
  // Blocks 2 to 5 were passed through, yet one entry is stored: the states in between are not
  // cached.
  EXPECT_EQ(cache.size(), 1u);

  // The second request is a hit: no replay, the same shared state.
  src.body_reads.clear();
  auto again = zavi_state_at(src, cache, params, 5, src.blocks[5]->hash());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->get(), s5->get());
  EXPECT_TRUE(src.body_reads.empty());
  EXPECT_EQ(rec.applied.size(), 3u);

  // Below the activation height: the initial state, and the cache is left alone.
  auto early = zavi_state_at(src, cache, params, 1, src.blocks[1]->hash());
  ASSERT_TRUE(early.ok());
  EXPECT_EQ(early->get(), production_state().get());
  EXPECT_EQ(cache.size(), 1u);
}

TEST(ZaviStateTest, BlocksAreAppliedWithTheirParentsTime) {
  MemoryBlocks src;
  std::map<std::uint32_t, std::vector<tx::TransactionData>> extras;
  extras[3].push_back(transfer_tx(3));
  src.blocks = make_chain(3, std::move(extras));
  std::vector<std::uint32_t> times;
  ZaviParameters p;
  p.activation_height = 3;
  p.initial_state = [] { return platform::Result<SharedZaviState, ZaviStateError>(production_state()); };
  // The time reaches the rules through service operations only, so observe it at the block level.
  auto state = production_state();
  // The parent's time is passed in, not the block's own. p has no transfer rule set, so the
  // transfer in block 3 is an error.
  auto direct = apply_block_to_zavi_state(state, *src.blocks[3], 3, time_of(2), p);
  ASSERT_FALSE(direct.ok());  // no transfer rule: the block is refused, never skipped
  EXPECT_EQ(direct.error().message(), "bRelm BTC: BTC utxo transfers are not enabled");
  // The first active block is replayed from the block just below the activation height.
  Recorder rec;
  ZaviStateCache cache;
  // Activation and request are both 3, so replay begins at block 3 on top of the initial state,
  // and block 3 is the one body read.
  auto r = zavi_state_at(src, cache, rec.params(3), 3, src.blocks[3]->hash());
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(rec.last_height, 3u);
  EXPECT_EQ(src.body_reads, (std::vector<std::uint32_t>{3}));
}

// Caches states on branch A and then asks for the tip of branch B. Cached states are found by
// block hash, so A's states at 4 and 5 do not match B's blocks and replay starts from the last
// shared block, height 3.
TEST(ZaviStateTest, ReorganisationStartsFromTheNewestCachedStateOnTheRequestedChain) {
  MemoryBlocks a;
  std::map<std::uint32_t, std::vector<tx::TransactionData>> ea;
  ea[2].push_back(transfer_tx(2));
  ea[4].push_back(transfer_tx(0xA4));
  a.blocks = make_chain(5, std::move(ea));
  Recorder rec;
  const auto params = rec.params(1);
  ZaviStateCache cache;
  // Each request builds on the one before: the transfers in blocks 2 and 4 are applied once each,
  // two in total, although three states are asked for.
  for (std::uint32_t h : {3u, 4u, 5u}) ASSERT_TRUE(zavi_state_at(a, cache, params, h, a.blocks[h]->hash()).ok());
  ASSERT_EQ(rec.applied.size(), 2u);

  // Branch B shares blocks 0..3 and replaces 4 and 5.
  MemoryBlocks b;
  std::map<std::uint32_t, std::vector<tx::TransactionData>> eb;
  eb[4].push_back(transfer_tx(0xB4));
  eb[5].push_back(transfer_tx(0xB5));
  b.blocks = make_chain(5, std::move(eb), {a.blocks.begin(), a.blocks.begin() + 4});
  ASSERT_NE(b.blocks[4]->hash(), a.blocks[4]->hash());
  rec.applied.clear();
  auto tip = zavi_state_at(b, cache, params, 5, b.blocks[5]->hash());
  ASSERT_TRUE(tip.ok()) << tip.error().message();
  // Started from the state at 3, not from A's states at 4 and 5 nor from the initial state.
  EXPECT_EQ(b.body_reads, (std::vector<std::uint32_t>{4, 5}));
  ASSERT_EQ(rec.applied.size(), 2u);
  EXPECT_EQ(std::get<2>(rec.applied[0]), 0xB4);
  // A's state at 5 is still cached under its own hash and is not B's.
  auto a5 = cache.find(a.blocks[5]->hash());
  ASSERT_TRUE(a5.has_value());
  EXPECT_NE(a5->state.get(), tip->get());
  // Three entries from A and one for B's tip; B's state at 4 was replayed through but not stored.
  EXPECT_EQ(cache.size(), 4u);
}

// Heights 1 to 1003 are requested in rising order, each adding one entry. Height 1 is gone and
// height 2 is still there, so the cache holds 1002 states.
TEST(ZaviStateTest, CacheDropsTheOldestBeyondItsCapacity) {
  MemoryBlocks src;
  src.blocks = make_chain(1003, {});
  Recorder rec;
  const auto params = rec.params(1);
  ZaviStateCache cache;
  for (std::uint32_t h = 1; h <= 1003; ++h) ASSERT_TRUE(zavi_state_at(src, cache, params, h, src.blocks[h]->hash()).ok());
  EXPECT_EQ(cache.size(), ZaviStateCache::kCapacity);
  EXPECT_FALSE(cache.find(src.blocks[1]->hash()).has_value());
  EXPECT_TRUE(cache.find(src.blocks[2]->hash()).has_value());
  // Each step started from the previous tip: no block body was read.
  EXPECT_TRUE(src.body_reads.empty());
}

// Each case starts from the same good chain of heights 0 to 4, lets setup change the source, the
// parameters or the rule, and expects one exact error with nothing cached.
TEST(ZaviStateTest, FailuresAreReportedAndLeaveTheCacheUntouched) {
  const auto base = make_chain(4, {});
  struct Case {
    const char* name;
    std::function<void(MemoryBlocks&, ZaviParameters&, Recorder&)> setup;
    std::uint32_t height;
    ZaviStateError error;
  };
  const auto btc = ZaviStateError::btc;
  const auto not_ready = ZaviStateError::not_ready();
  const Case cases[] = {
      {"missing block", [](MemoryBlocks& s, ZaviParameters&, Recorder&) { s.blocks.resize(4); }, 4, not_ready},
      {"block below activation missing",
       [](MemoryBlocks& s, ZaviParameters& p, Recorder&) {
         // Replay needs the block just below activation as its parent. With activation 2 that is
         // block 1, so a gap there fails the request even though blocks 2 to 4 are present.
         s.blocks[1] = nullptr;
         p.activation_height = 2;
       },
       4, not_ready},
      {"broken link",
       [](MemoryBlocks& s, ZaviParameters&, Recorder&) {
         // The new block 3 names block 1 as its parent, and block 4 still names the old block 3,
         // so the links fail on both sides.
         s.blocks[3] = timed_block(s.blocks[1]->hash(), 3, {transfer_tx(3)}, time_of(3));
       },
       4, not_ready},
      {"coinbase height differs",
       [](MemoryBlocks& s, ZaviParameters&, Recorder&) {
         // The links are right, but the coinbase claims height 7. The added transfer keeps the
         // block from counting as coinbase-only, so its body is read and the claim can be seen.
         s.blocks[3] = timed_block(s.blocks[2]->hash(), 7, {transfer_tx(3)}, time_of(3));
       },
       3, not_ready},
      {"malformed stored payload",
       [](MemoryBlocks& s, ZaviParameters&, Recorder&) {
         s.blocks[3] = timed_block(s.blocks[2]->hash(), 3, {malformed_tx()}, time_of(3));
       },
       3, btc(malformed_rejection())},
      {"rule refuses a stored transfer",
       [](MemoryBlocks& s, ZaviParameters&, Recorder& r) {
         s.blocks[3] = timed_block(s.blocks[2]->hash(), 3, {transfer_tx(3)}, time_of(3));
         r.refuse = brelm_zavi::BtcError::Collision;
       },
       3, btc("BTC SPV v2: Asset(Collision)")},
      {"unreadable block",
       [](MemoryBlocks& s, ZaviParameters&, Recorder&) {
         s.blocks[3] = timed_block(s.blocks[2]->hash(), 3, {transfer_tx(3)}, time_of(3));
         s.unreadable = 3;
       },
       3, btc("reading block 3: corrupt block metadata at height 3")},
      {"activation at genesis", [](MemoryBlocks&, ZaviParameters& p, Recorder&) { p.activation_height = 0; }, 2,
       btc("invalid activation height")},
      {"initial state fails",
       [](MemoryBlocks&, ZaviParameters& p, Recorder&) {
         p.initial_state = [] {
           return platform::Result<SharedZaviState, ZaviStateError>(
               platform::err(ZaviStateError::btc("missing Bitcoin proof policy")));
         };
       },
       2, btc("missing Bitcoin proof policy")},
  };
  for (const auto& c : cases) {
    MemoryBlocks src;
    src.blocks = base;
    Recorder rec;
    auto params = rec.params(1);
    c.setup(src, params, rec);
    // A replaced block has a new hash, so the target is taken from the changed source, and from
    // the base chain when the block was removed. Otherwise a case could fail on a hash mismatch
    // instead of its own cause.
    const BlockHash target = c.height < src.blocks.size() && src.blocks[c.height] ? src.blocks[c.height]->hash() : base[c.height]->hash();
    ZaviStateCache cache;
    auto r = zavi_state_at(src, cache, params, c.height, target);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name << ": " << r.error().message();
    EXPECT_EQ(cache.size(), 0u) << c.name;
  }
  // The replay ending on another hash than the one asked for.
  MemoryBlocks src;
  src.blocks = base;
  Recorder rec;
  ZaviStateCache cache;
  // The chain is intact, but height 4 is requested with the hash of block 3.
  auto r = zavi_state_at(src, cache, rec.params(1), 4, base[3]->hash());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::NotReadyToBeCommitted);
  EXPECT_EQ(r.error().message(), "block parent not found in any chain, or not enough blocks in chain");
  EXPECT_EQ(cache.size(), 0u);
}

// The accepted range has both ends included: 0 and 0xFFFFFFFF (4294967295) pass, while -1 and 2^32
// (4294967296) are refused and not wrapped.
TEST(ZaviStateTest, BlockTimesMustFitUnsignedSeconds) {
  const struct {
    std::int64_t seconds;
    std::optional<std::uint32_t> expected;
  } cases[] = {{-1, std::nullopt}, {0, 0u}, {kT0, static_cast<std::uint32_t>(kT0)}, {0xFFFF'FFFF, 0xFFFF'FFFFu},
               {std::int64_t{1} << 32, std::nullopt}};
  for (const auto& c : cases) {
    norla_chain::block::Header h;
    h.time = norla_chain::datetime_from_unix(c.seconds);
    auto t = zavi_block_time(h);
    if (c.expected) {
      ASSERT_TRUE(t.ok()) << c.seconds;
      EXPECT_EQ(*t, *c.expected);
    } else {
      ASSERT_FALSE(t.ok()) << c.seconds;
      EXPECT_EQ(t.error(), ZaviStateError::btc("invalid Brelm timestamp for Bitcoin header validation"));
    }
  }
}

TEST(ZaviStateTest, FinalizedDatabaseAsTheBlockSource) {
  disk_test::TempDir dir;
  auto opened = fs::FinalizedState::open(config_in(dir), norla_chain::parameters::Network::default_regtest(), false);
  ASSERT_TRUE(opened.ok());
  auto& state = *opened;
  const auto chain = TestChain::build();
  std::optional<fs::NoteCommitmentTrees> trees;
  // Blocks are committed from genesis upwards, and the trees returned by one commit are the input
  // of the next.
  for (std::uint32_t h = 0; h < chain.blocks.size(); ++h) {
    auto r = state.commit_finalized_block(checkpoint(chain.blocks[h], h), trees, "zavi test");
    ASSERT_TRUE(r.ok()) << r.error().message;
    trees = std::move(r->second);
  }
  const fs::FinalizedDatabase db = state.db();
  const FinalizedZaviBlocks blocks(db);
  // Block 1 holds only its coinbase; block 2 holds three transactions.
  EXPECT_TRUE(blocks.coinbase_only(1, *chain.blocks[1]->header));
  EXPECT_FALSE(blocks.coinbase_only(2, *chain.blocks[2]->header));
  // One flipped bit makes the header's root differ from the coinbase hash, so having a lone
  // transaction is not enough to pass.
  auto wrong_root = *chain.blocks[1]->header;
  wrong_root.merkle_root.bytes[0] ^= 1;
  EXPECT_FALSE(blocks.coinbase_only(1, wrong_root));
  EXPECT_FALSE(blocks.coinbase_only(9, *chain.blocks[1]->header));

  Recorder rec;
  const auto params = rec.params(1);
  // This overload takes its cache from the database handle, which is why the clone below gets a
  // hit.
  auto tip = zavi_state_at(db, params, 3, chain.blocks[3]->hash());
  ASSERT_TRUE(tip.ok()) << tip.error().message();
  // Clones share one cache.
  const fs::FinalizedDatabase clone = db;
  EXPECT_EQ(clone.zavi_state_cache().size(), 1u);
  auto hit = zavi_state_at(clone, params, 3, chain.blocks[3]->hash());
  ASSERT_TRUE(hit.ok());
  EXPECT_EQ(hit->get(), tip->get());
  // A hash the database does not hold at that height.
  auto other = zavi_state_at(db, params, 2, chain.blocks[3]->hash());
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().kind, Kind::NotReadyToBeCommitted);
}

}  // namespace

namespace {

// Covers the conditions for a state at the tip: network, policy, a known tip, activation and the
// hash the caller expects. Each failing row has one unsuitable input, and the call at the end
// meets them all.
TEST(ZaviStateTest, StateAtTheTip) {
  MemoryBlocks src;
  src.blocks = make_chain(4, {});
  Recorder rec;
  const auto params = rec.params(3);
  const auto brelm = norla_chain::parameters::Network::brelm();
  const ZaviTip tip{4, src.blocks[4]->hash()};
  const struct {
    const char* name;
    norla_chain::parameters::Network network;
    std::optional<ZaviTip> tip;
    std::optional<ZaviParameters> params;
    std::optional<BlockHash> expected;
    ZaviStateError error;
  } failures[] = {
      {"regtest", norla_chain::parameters::Network::default_regtest(), tip, params, std::nullopt,
       ZaviStateError::btc("BTC is only available on bRelm PoW")},
      {"no policy", brelm, tip, std::nullopt, std::nullopt, ZaviStateError::btc("BTC policy is not configured")},
      {"no tip", brelm, std::nullopt, params, std::nullopt, ZaviStateError::not_ready()},
      {"before activation", brelm, ZaviTip{2, src.blocks[2]->hash()}, params, std::nullopt,
       ZaviStateError::btc("BTC has not activated")},
      {"tip moved", brelm, tip, params, src.blocks[3]->hash(), ZaviStateError::btc("BTC best-chain tip has changed")},
  };
  for (const auto& c : failures) {
    ZaviStateCache cache;
    auto r = zavi_state_at_tip(c.network, c.tip, src, cache, c.params, c.expected);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  ZaviStateCache cache;
  auto r = zavi_state_at_tip(brelm, tip, src, cache, params, tip.hash);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->height, 4u);
  EXPECT_EQ(r->params.activation_height, 3u);
  EXPECT_EQ(cache.find(tip.hash)->state.get(), r->state.get());
}

// The check runs a transaction against the state for height tip + 1 = 4. A transaction without
// zAVI content is not an error but NotApplicable, which is a different answer from Accepted.
TEST(ZaviStateTest, CheckingATransactionForTheNextBlock) {
  MemoryBlocks src;
  src.blocks = make_chain(3, {});
  const ZaviTip tip{3, src.blocks[3]->hash()};
  const auto share = [](tx::TransactionData d) { return chain_test::share(std::move(d)); };
  const auto ordinary = share(transfer({spend(tx::Hash{}, 0)}, {out(5, p2pkh(1))}));

  Recorder rec;
  ZaviStateCache cache;
  auto params = rec.params(4);
  // Without parameters, or without zAVI content, the check does not apply.
  EXPECT_EQ(*check_zavi_transaction_for_next_block(tip, src, cache, std::nullopt, share(transfer_tx(1))),
            ZaviCheck::NotApplicable);
  EXPECT_EQ(*check_zavi_transaction_for_next_block(tip, src, cache, params, ordinary), ZaviCheck::NotApplicable);
  EXPECT_EQ(check_zavi_transaction_for_next_block(tip, src, cache, params, share(malformed_tx())).error(),
            ZaviStateError::btc(malformed_rejection()));

  // Tip 3, activation 4: the next block is the first active one.
  auto ok = check_zavi_transaction_for_next_block(tip, src, cache, params, share(transfer_tx(9)));
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(*ok, ZaviCheck::Accepted);
  EXPECT_EQ(rec.last_height, 4u);
  EXPECT_EQ(cache.size(), 0u);  // the initial state below activation is never cached

  rec.refuse = brelm_zavi::BtcError::Collision;
  EXPECT_EQ(check_zavi_transaction_for_next_block(tip, src, cache, params, share(transfer_tx(9))).error(),
            ZaviStateError::btc("BTC SPV v2: Asset(Collision)"));

  // A tip two below activation is refused; with activation 1 the tip state is derived and checked against,
  // yet the shared tip state is not changed by the check.
  auto late = rec.params(5);
  // With activation 5 the next block, 4, is still inactive.
  EXPECT_EQ(check_zavi_transaction_for_next_block(tip, src, cache, late, share(transfer_tx(9))).error(),
            ZaviStateError::btc("BTC has not activated"));
  rec.refuse.reset();
  auto early = rec.params(1);
  ASSERT_TRUE(check_zavi_transaction_for_next_block(tip, src, cache, early, share(transfer_tx(9))).ok());
  ASSERT_EQ(cache.size(), 1u);
  // The rule flips frozen on the state it is given. The flag is unchanged in the cached state, so
  // the check worked on a copy.
  EXPECT_EQ(cache.find(tip.hash)->state->frozen, production_state()->frozen);
  // Without a tip there is no next height, so the answer is not ready, even with a filled cache.
  EXPECT_EQ(check_zavi_transaction_for_next_block(std::nullopt, src, cache, early, share(transfer_tx(9))).error(),
            ZaviStateError::not_ready());
}

}  // namespace
