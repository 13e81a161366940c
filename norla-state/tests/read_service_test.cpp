// Read requests answered from a finalized database and non-finalized chains on top of it: best chain
// first, then the database; any-chain lookups best first; address queries merging both.
#include <gtest/gtest.h>

#include <mutex>

#include "platform/log.hpp"
#include "platform/test_support/log_capture.hpp"

#include "norla_state_test_support/non_finalized_support.hpp"
#include "norla_state_test_support/statesvc_read_support.hpp"
#include "read/address_tx_ids.hpp"

namespace {

using namespace statesvc_read;
using norla_state::ReadRequest;
using norla_state::ReadResponse;
using RR = norla_state::ReadRequest;
using RS = norla_state::ReadResponse;
using norla_chain::block::Hash;

// Finalized: genesis, blocks 1 and 2 of the fixture. Best chain: fixture block 3, then block 4 (pays address 5,
// moves address 1's 39,000 to address 6). Side chain: another block 3 paying address 7.
struct Standard : ReadFixture {
  std::shared_ptr<const Block> b3, b4, side3;
  tx::Hash a_hash, spend_a;
  std::shared_ptr<const nfs::Chain> best, side;

  Standard() : ReadFixture(3) {
    b3 = fixture.blocks[3];
    a_hash = fixture.blocks[2]->transactions[1]->hash();
    auto t = transfer({spend(a_hash, 1)}, {out(38'000, p2pkh(6))});
    spend_a = tx::Transaction::from_data(t).hash();
    b4 = block_on(b3->hash(), 4, 70'000, 5, {t});
    side3 = block_on(fixture.blocks[2]->hash(), 3, 11, 7);
    best = add_chain({b3, b4});
    side = add_chain({side3});
  }

  template <class R>
  R answer(RR request) const {
    auto r = ask(std::move(request));
    if (!r.ok()) throw std::runtime_error(r.error().message);
    const auto* v = r.value().get_if<R>();
    if (v == nullptr) throw std::runtime_error("unexpected response variant");
    return *v;
  }
};


norla_state::request::AddressSet addresses(std::initializer_list<std::uint8_t> tags) {
  norla_state::request::AddressSet s;
  for (auto t : tags) s.insert(address(t));
  return s;
}

TEST(ReadService, BestChainFirstThenDatabase) {
  Standard s;
  ASSERT_EQ(s.non_finalized.best_chain(), s.best);
  const auto tip = s.answer<RS::Tip>(RR::Tip{}).tip;
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->height, Height(4));
  EXPECT_EQ(tip->hash, s.b4->hash());

  struct Case {
    norla_state::request::BlockRef ref;
    std::shared_ptr<const Block> expected;
  };
  const std::vector<Case> cases = {
      {Height(1), s.fixture.blocks[1]},  // below the chain's root: the database answers
      {Height(3), s.b3},                 // the best chain's block, not the side chain's
      {s.b4->hash(), s.b4},
      {s.side3->hash(), nullptr},  // only on a side chain
      {Height(5), nullptr},
  };
  for (const auto& c : cases) {
    const auto b = s.answer<RS::Block>(RR::Block{c.ref}).block;
    EXPECT_EQ(b ? b->hash() : Hash{}, c.expected ? c.expected->hash() : Hash{});
  }
  EXPECT_EQ(s.answer<RS::Block>(RR::AnyChainBlock{s.side3->hash()}).block->hash(), s.side3->hash());

  EXPECT_EQ(s.answer<RS::Depth>(RR::Depth{s.fixture.blocks[1]->hash()}).depth, 3u);
  EXPECT_EQ(s.answer<RS::Depth>(RR::Depth{s.b4->hash()}).depth, 0u);
  EXPECT_FALSE(s.answer<RS::Depth>(RR::Depth{s.side3->hash()}).depth);

  // The header of the finalized tip names the best chain's first block as the next one.
  const auto header = s.answer<RS::BlockHeader>(RR::BlockHeader{Height(2)});
  EXPECT_EQ(header.hash, s.fixture.blocks[2]->hash());
  EXPECT_EQ(header.next_block_hash, s.b3->hash());
  EXPECT_FALSE(s.answer<RS::BlockHeader>(RR::BlockHeader{Height(4)}).next_block_hash);
  EXPECT_EQ(s.answer<RS::BlockHash>(RR::BestChainBlockHash{Height(3)}).hash, s.b3->hash());

  const auto sized = s.answer<RS::BlockAndSize>(RR::BlockAndSize{Height(4)}).block;
  ASSERT_TRUE(sized);
  EXPECT_EQ(sized->size, s.b4->dravo_serialized_size());
  const auto raw = s.answer<RS::RawBlock>(RR::RawBlock{Height(4)}).bytes;
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->size(), s.b4->dravo_serialized_size());
  EXPECT_EQ(s.answer<RS::TipBlockSize>(RR::TipBlockSize{}).size, s.b4->dravo_serialized_size());
}

TEST(ReadService, TransactionsAndTheirBlocks) {
  Standard s;
  const auto mined = s.answer<RS::Transaction>(RR::Transaction{s.spend_a}).transaction;
  ASSERT_TRUE(mined);
  EXPECT_EQ(mined->height, Height(4));
  EXPECT_EQ(mined->confirmations, 1u);
  const auto finalized = s.answer<RS::Transaction>(RR::Transaction{s.a_hash}).transaction;
  ASSERT_TRUE(finalized);
  EXPECT_EQ(finalized->confirmations, 3u);  // tip 4 - height 2 + 1

  const auto side_cb = s.side3->transactions[0]->hash();
  EXPECT_FALSE(s.answer<RS::Transaction>(RR::Transaction{side_cb}).transaction);
  const auto any = s.answer<RS::AnyChainTransaction>(RR::AnyChainTransaction{side_cb}).transaction;
  ASSERT_TRUE(any);
  ASSERT_TRUE(std::holds_alternative<norla_state::response::SideChainTx>(*any));
  EXPECT_EQ(std::get<norla_state::response::SideChainTx>(*any).block_hash, s.side3->hash());
  const auto any_best = s.answer<RS::AnyChainTransaction>(RR::AnyChainTransaction{s.a_hash}).transaction;
  ASSERT_TRUE(any_best && std::holds_alternative<norla_state::MinedTx>(*any_best));

  // Raw transactions from any chain or the database, in their consensus encoding.
  for (const auto& [hash, tx] : std::vector<std::pair<tx::Hash, norla_chain::block::TransactionPtr>>{
           {side_cb, s.side3->transactions[0]}, {s.a_hash, s.fixture.blocks[2]->transactions[1]}}) {
    const auto raw = s.answer<RS::RawTransaction>(RR::AnyChainRawTransaction{hash}).transaction;
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->bytes(), tx->to_serialized().bytes());
  }
  EXPECT_FALSE(s.answer<RS::RawTransaction>(RR::AnyChainRawTransaction{tx::Hash{}}).transaction);

  auto ids = s.answer<RS::AnyChainTransactionIdsForBlock>(RR::AnyChainTransactionIdsForBlock{s.side3->hash()}).ids;
  ASSERT_TRUE(ids);
  EXPECT_FALSE(ids->in_best_chain);
  ids = s.answer<RS::AnyChainTransactionIdsForBlock>(RR::AnyChainTransactionIdsForBlock{Height(2)}).ids;
  ASSERT_TRUE(ids);
  EXPECT_TRUE(ids->in_best_chain);
  EXPECT_EQ(ids->hashes->size(), 3u);
  EXPECT_FALSE(s.answer<RS::AnyChainTransactionIdsForBlock>(RR::AnyChainTransactionIdsForBlock{Height(9)}).ids);
  EXPECT_EQ(s.answer<RS::TransactionIdsForBlock>(RR::TransactionIdsForBlock{Height(4)}).hashes->at(1), s.spend_a);
  EXPECT_EQ(s.answer<RS::TransactionIdsForBlock>(RR::TransactionIdsForBlock{s.side3->hash()}).hashes, nullptr);

  // Spent outputs of best-chain blocks, by height or hash, from the creating transactions.
  const auto& created = s.fixture.blocks[2]->transactions[1]->data().transparent_bundle->vout.at(1);
  const auto by_height = s.answer<RS::SpentOutputs>(RR::SpentOutputs{Height(4)}).outputs;
  ASSERT_TRUE(by_height);
  ASSERT_EQ(by_height->size(), 1u);
  const auto& [spent_point, spent] = *by_height->begin();
  EXPECT_EQ(spent_point.hash, s.fixture.blocks[2]->transactions[1]->hash());
  EXPECT_EQ(spent_point.index, 1u);
  EXPECT_EQ(spent.output.value.value(), static_cast<std::int64_t>(created.value));
  EXPECT_EQ(spent.output.lock_script.bytes, created.script_pubkey);
  EXPECT_EQ(spent.height, 2u);
  EXPECT_FALSE(spent.from_coinbase);
  EXPECT_EQ(s.answer<RS::SpentOutputs>(RR::SpentOutputs{s.b4->hash()}).outputs, by_height);
  const auto genesis = s.answer<RS::SpentOutputs>(RR::SpentOutputs{Height(0)}).outputs;
  ASSERT_TRUE(genesis);
  EXPECT_TRUE(genesis->empty());
  EXPECT_FALSE(s.answer<RS::SpentOutputs>(RR::SpentOutputs{s.side3->hash()}).outputs);
  EXPECT_FALSE(s.answer<RS::SpentOutputs>(RR::SpentOutputs{Hash{}}).outputs);
}

TEST(ReadService, UnspentOutputsAndSpends) {
  Standard s;
  const OutPoint spent_in_chain{s.a_hash, 1};           // finalized output spent by block 4
  const OutPoint created_in_chain{s.spend_a, 0};        // block 4's output
  const OutPoint finalized_unspent{s.a_hash, 0};        // spent in the finalized block 2 already
  const OutPoint bt_out{s.fixture.blocks[2]->transactions[2]->hash(), 0};  // finalized and unspent
  const OutPoint never{tx::Hash{}, 7};
  struct Case {
    OutPoint outpoint;
    bool unspent;
  };
  for (const auto& c : std::vector<Case>{{spent_in_chain, false},
                                         {created_in_chain, true},
                                         {finalized_unspent, false},
                                         {bt_out, true},
                                         {never, false}}) {
    EXPECT_EQ(s.answer<RS::UnspentBestChainUtxo>(RR::UnspentBestChainUtxo{c.outpoint}).utxo.has_value(), c.unspent);
    EXPECT_EQ(s.answer<RS::IsTransparentOutputSpent>(RR::IsTransparentOutputSpent{c.outpoint}).spent, !c.unspent);
  }
  // Any chain: an output a chain created is answered even when that chain spends it later.
  EXPECT_TRUE(s.answer<RS::AnyChainUtxo>(RR::AnyChainUtxo{created_in_chain}).utxo);
  EXPECT_EQ(s.answer<RS::AnyChainUtxo>(RR::AnyChainUtxo{bt_out}).utxo->output.value.value(), 59'000);

  EXPECT_EQ(s.answer<RS::TransactionId>(RR::SpendingTransactionId{spent_in_chain}).hash, s.spend_a);
  // Spent inside the finalized state: transaction B spends A's first output.
  EXPECT_EQ(s.answer<RS::TransactionId>(RR::SpendingTransactionId{finalized_unspent}).hash,
            s.fixture.blocks[2]->transactions[2]->hash());
  EXPECT_FALSE(s.answer<RS::TransactionId>(RR::SpendingTransactionId{bt_out}).hash);
  EXPECT_FALSE(s.answer<RS::TransactionId>(RR::SpendingTransactionId{norla_state::request::VelmontNullifier{}}).hash);
}

// A chain change that would take an address below zero is refused with the amount's own range error.
TEST(ReadService, AddressBalanceBelowZeroIsTheAmountRangeError) {
  Standard s;
  nfs::Chain chain = nfs::take_or_clone(s.best);
  const auto tip = chain.non_finalized_tip_height();
  auto changes = std::make_shared<nfs::AddressChangeMap>(*chain.address_changes_by_height.at(tip));
  const auto address = *addresses({9}).begin();
  (*changes)[address].balance_change = norla_chain::Amount<norla_chain::NegativeAllowed>::from_i64(-5).value();
  chain.address_changes_by_height.insert(tip, changes);
  auto r = read::transparent_balance(&chain, s.db(), addresses({9}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message,
            norla_chain::Amount<norla_chain::NonNegative>::from_i64(-5).error().message());
}

TEST(ReadService, SpendingTransactionOfAFinalizedNullifier) {
  // Block 3 and its shielded spender are finalized; no non-finalized chain holds them.
  ReadFixture f(4);
  const auto& v5 = *f.fixture.blocks[3]->transactions[1];
  ASSERT_FALSE(v5.velmont_nullifiers().empty());
  ASSERT_FALSE(v5.tesmara_nullifiers().empty());
  auto spender = [&](RR request) {
    auto r = f.ask(std::move(request));
    if (!r.ok()) throw std::runtime_error(r.error().message);
    return r.value().get_if<RS::TransactionId>()->hash;
  };
  EXPECT_EQ(spender(RR::SpendingTransactionId{norla_state::request::VelmontNullifier{v5.velmont_nullifiers().front()}}),
            v5.hash());
  EXPECT_EQ(spender(RR::SpendingTransactionId{norla_state::request::TesmaraNullifier{v5.tesmara_nullifiers().front()}}),
            v5.hash());
  EXPECT_FALSE(spender(RR::SpendingTransactionId{norla_state::request::MulvecNullifier{v5.velmont_nullifiers().front()}}));
}

TEST(ReadService, AddressBalanceAndUnspentOutputsMergeChainAndDatabase) {
  Standard s;
  // Finalized: address 1 holds 39,000 (received 139,000), address 2 holds 109,000. The chain spends address 2's
  // 50,000 (block 3) and address 1's 39,000 (block 4).
  const auto bal = s.answer<RS::AddressBalance>(RR::AddressBalance{addresses({1, 2})});
  EXPECT_EQ(bal.balance.value(), 59'000);
  EXPECT_EQ(bal.received, 248'000u);
  EXPECT_EQ(s.answer<RS::AddressBalance>(RR::AddressBalance{addresses({4, 6})}).balance.value(), 78'000);
  EXPECT_EQ(s.answer<RS::AddressBalance>(RR::AddressBalance{addresses({9})}).balance.value(), 0);

  const norla_state::request::HeightRange all{Height(1), Height(Height::MAX_VALUE)};
  auto u = s.answer<RS::AddressUtxos>(RR::UtxosByAddresses{addresses({2}), all, std::nullopt});
  ASSERT_EQ(u.utxos.size(), 1u);  // the 50,000 is spent in the chain; the 59,000 from block 2 is left
  EXPECT_EQ(u.utxos.begin()->first.height, 2u);
  EXPECT_EQ(u.utxos.begin()->second.value.value(), 59'000);
  ASSERT_TRUE(u.last_height_and_hash);
  EXPECT_EQ(u.last_height_and_hash->height, Height(4));
  EXPECT_EQ(u.last_height_and_hash->hash, s.b4->hash());
  EXPECT_EQ(u.tx_ids.size(), 1u);

  // Created in the chain, with its transaction id from the chain; a limit keeps the lowest locations.
  u = s.answer<RS::AddressUtxos>(RR::UtxosByAddresses{addresses({2, 4, 5, 6}), all, std::nullopt});
  EXPECT_EQ(u.utxos.size(), 4u);
  EXPECT_EQ(u.tx_ids.size(), 4u);
  u = s.answer<RS::AddressUtxos>(RR::UtxosByAddresses{addresses({2, 4, 5, 6}), all, 2});
  ASSERT_EQ(u.utxos.size(), 2u);
  EXPECT_EQ(u.utxos.begin()->first.height, 2u);
  EXPECT_EQ(std::next(u.utxos.begin())->first.height, 3u);
  // A height range limits both parts.
  u = s.answer<RS::AddressUtxos>(
      RR::UtxosByAddresses{addresses({2, 4, 5, 6}), {Height(4), Height(4)}, std::nullopt});
  EXPECT_EQ(u.utxos.size(), 2u);

  auto ids = s.answer<RS::AddressesTransactionIds>(RR::TransactionIdsByAddresses{addresses({1}), all, std::nullopt}).ids;
  // Address 1: coinbase 1, transaction A (block 2), and the spend in block 4.
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(std::prev(ids.end())->second, s.spend_a);
  ids = s.answer<RS::AddressesTransactionIds>(RR::TransactionIdsByAddresses{addresses({1}), all, 2}).ids;
  EXPECT_EQ(ids.size(), 2u);
  ids = s.answer<RS::AddressesTransactionIds>(RR::TransactionIdsByAddresses{addresses({1}), all, 0}).ids;
  EXPECT_TRUE(ids.empty());
  ids = s.answer<RS::AddressesTransactionIds>(
            RR::TransactionIdsByAddresses{addresses({1}), {Height(3), Height(2)}, std::nullopt})
            .ids;
  EXPECT_TRUE(ids.empty());
}

// A best chain snapshot always holds a block; an empty one is a broken state that ends the read, never an
// answer from the finalized state alone.
TEST(ReadService, AddressTxIdsWithAnEmptyChainSnapshotIsABrokenInvariant) {
  const norla_state::request::HeightRange all{Height(0), Height(Height::MAX_VALUE)};
  struct Case {
    std::size_t finalized_blocks;
    const char* message;
  };
  // A chain from which every block was taken, as it stands on a finalized tip.
  ReadFixture source(3);
  const auto empty = nfs::take_or_clone(source.non_finalized.new_chain_on_finalized_tip(source.db()));
  ASSERT_TRUE(empty.is_empty());
  for (const Case& c : {Case{3, "only called while blocks is populated"},
                        Case{0, "unexpected non-finalized chain when finalized state is empty"}}) {
    ReadFixture f(c.finalized_blocks);
    for (const auto& set : {addresses({1}), addresses({1, 2})}) {
      EXPECT_EQ(disk_test::panic_message([&] { (void)read::query_address_tx_ids(&empty, f.db(), set, all, std::nullopt); }),
                c.message)
          << c.finalized_blocks << " finalized, " << set.size() << " addresses";
    }
  }
}

// The finalized database as the address query reads it while the block write task finalizes blocks: at the
// first address read of attempt i, the next `during[i]` blocks of `pending` are committed.
struct FinalizingDuringReads {
  ReadFixture* f;
  std::vector<std::shared_ptr<const Block>> pending;
  std::vector<int> during;
  mutable int tip_reads = 0;
  mutable int attempt_seen = -1;
  mutable std::size_t next = 0;

  std::optional<Height> tip_height() const {
    ++tip_reads;
    return f->db().tip_height();
  }
  auto address_tx_locations(const auto& address, Height start, Height end, std::optional<std::size_t> limit) const {
    const int attempt = (tip_reads - 1) / 2;
    if (attempt != attempt_seen) {
      attempt_seen = attempt;
      for (int i = 0; attempt < static_cast<int>(during.size()) && i < during[attempt]; ++i, ++next) {
        f->commit_block(pending.at(next), f->db().tip_height()->value + 1);
      }
    }
    return f->db().address_tx_locations(address, start, end, limit);
  }
  template <class Locations>
  auto tx_ids_by_location(const Locations& locations) const {
    return f->db().tx_ids_by_location(locations);
  }
};

// A block finalized while the query reads: one address is read consistently; several are retried until an
// attempt sees the finalized state hold still, or answered from a chain that holds the finalized heights,
// and after four failed attempts the last one's error is returned.
TEST(ReadService, AddressTxIdsWhileBlocksAreFinalized) {
  const norla_state::request::HeightRange all{Height(0), Height(Height::MAX_VALUE)};
  constexpr const char* kNoChain = "unable to get tx IDs: state was committing a block, and non-finalized chain is empty";
  constexpr const char* kPastChain =
      "unable to get tx IDs: state was committing a block, that is missing from the non-finalized chain, and the "
      "query has multiple addresses";
  struct Case {
    const char* name;
    std::vector<std::uint8_t> tags;
    bool with_chain;
    std::vector<int> during;
    int attempts;
    const char* error;  // none: the answer equals the query's once nothing moves
  };
  const std::vector<Case> cases = {
      {"one address, no chain", {1}, false, {1}, 1, nullptr},
      {"two addresses, no chain, still on the second try", {1, 2}, false, {1, 0}, 2, nullptr},
      {"two addresses, no chain, a block in every attempt", {1, 2}, false, {1, 1, 1, 1}, 4, kNoChain},
      {"two addresses, the chain holds the finalized block", {1, 2}, true, {1}, 1, nullptr},
      {"two addresses, finalized past the chain, still on the second try", {1, 2}, true, {3, 0}, 2, nullptr},
      {"two addresses, finalized past the chain in every attempt", {1, 2}, true, {3, 1, 1, 1}, 4, kPastChain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadFixture f(3);
    // The chain's two blocks, then blocks on top of them; each pays a queried address and carries the
    // commitment the finalized state checks.
    ChainHistory history;
    for (std::size_t h = 0; h < 3; ++h) history.add(*f.fixture.blocks[h]);
    std::vector<std::shared_ptr<const Block>> pending;
    for (std::uint32_t h = 3; h <= 10; ++h) {
      const auto& parent = pending.empty() ? f.fixture.blocks[2] : pending.back();
      pending.push_back(make_block(parent->hash(), {coinbase(h, {out(1'000 + h, p2pkh(h == 4 ? 2 : 1))})},
                                   history.history.get()));
      history.add(*pending.back());
    }
    std::shared_ptr<const nfs::Chain> chain;
    if (c.with_chain) chain = f.add_chain({pending[0], pending[1]});
    norla_state::request::AddressSet set;
    for (auto t : c.tags) set.insert(address(t));

    const FinalizingDuringReads db{&f, pending, c.during};
    const auto r = read::query_address_tx_ids_over(chain.get(), db, set, all, std::nullopt);
    EXPECT_EQ(db.tip_reads, 2 * c.attempts);
    if (c.error != nullptr) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message;
    const auto settled = read::query_address_tx_ids(chain.get(), f.db(), set, all, std::nullopt);
    ASSERT_TRUE(settled.ok());
    EXPECT_EQ(r.value(), settled.value());
    // Every block finalized meanwhile is in the answer: the last one pays a queried address.
    const auto last = pending[db.next - 1];
    bool listed = false;
    for (const auto& [l, h] : r.value()) listed = listed || h == last->transactions[0]->hash();
    EXPECT_TRUE(listed);
  }
}

TEST(ReadService, FindHashesAndHeadersFromTable) {
  Standard s;
  const auto& f = s.fixture.blocks;
  struct Case {
    const char* name;
    std::vector<Hash> known;
    std::optional<Hash> stop;
    std::vector<Hash> expected;
  };
  const std::vector<Case> cases = {
      {"nothing known: from genesis", {}, std::nullopt, {f[0]->hash(), f[1]->hash(), f[2]->hash(), s.b3->hash(), s.b4->hash()}},
      {"unknown hashes only", {Hash{}}, std::nullopt, {f[0]->hash(), f[1]->hash(), f[2]->hash(), s.b3->hash(), s.b4->hash()}},
      {"first known wins", {Hash{}, f[2]->hash(), f[0]->hash()}, std::nullopt, {s.b3->hash(), s.b4->hash()}},
      {"intersection at the tip", {s.b4->hash()}, std::nullopt, {}},
      {"side chain block is not an intersection", {s.side3->hash(), f[1]->hash()}, std::nullopt,
       {f[2]->hash(), s.b3->hash(), s.b4->hash()}},
      {"stop ends the list", {f[0]->hash()}, s.b3->hash(), {f[1]->hash(), f[2]->hash(), s.b3->hash()}},
      {"stop below the intersection", {f[2]->hash()}, f[1]->hash(), {}},
      {"unknown stop does not limit", {f[2]->hash()}, Hash{}, {s.b3->hash(), s.b4->hash()}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s.answer<RS::BlockHashes>(RR::FindBlockHashes{c.known, c.stop}).hashes, c.expected) << c.name;
    const auto headers = s.answer<RS::BlockHeaders>(RR::FindBlockHeaders{c.known, c.stop}).headers;
    ASSERT_EQ(headers.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < headers.size(); ++i) EXPECT_EQ(headers[i].header->hash(), c.expected[i]) << c.name;
  }
  // At most the maximum length, from the database alone.
  EXPECT_EQ(read::find_chain_hashes(nullptr, s.db(), {}, std::nullopt, 2).size(), 2u);
}

TEST(ReadService, APartialFindAnswerStopsAtTheMissingHeightAndLogsTheIntersection) {
  // A chain above height 2 read beside a database that holds only the genesis block: height 1 is in neither.
  Standard s;
  ReadFixture genesis_only(1);
  const auto genesis = s.fixture.blocks[0]->hash();
  ASSERT_TRUE(platform::log::set_filter("info"));
  const auto capture = platform::test_support::LogCapture::install();
  const auto from_genesis = read::find_chain_hashes(s.best.get(), genesis_only.db(), {}, std::nullopt, 500);
  // The first locator entry is unknown; the intersection is the genesis block behind it.
  const auto after_genesis = read::find_chain_headers(s.best.get(), genesis_only.db(), {Hash{}, genesis}, std::nullopt, 160);
  platform::log::set_subscriber(nullptr);
  EXPECT_EQ(from_genesis, std::vector<Hash>{genesis});
  EXPECT_TRUE(after_genesis.empty());
  std::vector<std::string> seen;
  for (const auto& e : capture->events()) {
    if (e.message != "state found height range, but then partially dropped it, returning partial response") continue;
    std::string text;
    for (const auto& [key, value] : e.fields) text += key + "=" + value + " ";
    seen.push_back(std::move(text));
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "intersection=None stop=None max_len=500 ");
  EXPECT_EQ(seen[1], "intersection=" + genesis.to_string() + " stop=None max_len=160 ");
}

TEST(ReadService, ForkPointLocatorLengthAndMedianTime) {
  Standard s;
  std::vector<Hash> locator(101, Hash{});
  locator.back() = s.fixture.blocks[1]->hash();
  const auto fork = s.answer<RS::ForkPoint>(RR::FindForkPoint{locator}).fork_point;
  ASSERT_TRUE(fork);
  EXPECT_EQ(fork->height, Height(1));
  locator.push_back(Hash{});
  auto r = s.ask(RR::FindForkPoint{locator});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "FindForkPoint locator length 102 exceeds MAX_BLOCK_LOCATOR_LENGTH (101)");

  // Five blocks share the fixture time except genesis: the median of the sorted times at index 5 / 2.
  std::vector<std::int64_t> times;
  for (const auto& b : {s.fixture.blocks[0], s.fixture.blocks[1], s.fixture.blocks[2], s.b3, s.b4})
    times.push_back(std::chrono::duration_cast<std::chrono::seconds>(b->header->time.time_since_epoch()).count());
  std::sort(times.begin(), times.end());
  EXPECT_EQ(s.answer<RS::BestChainNextMedianTimePast>(RR::BestChainNextMedianTimePast{}).time.timestamp(),
            static_cast<std::uint32_t>(times[2]));
  const auto locator_hashes = s.answer<RS::BlockLocator>(RR::BlockLocator{}).hashes;
  ASSERT_FALSE(locator_hashes.empty());
  EXPECT_EQ(locator_hashes.front(), s.b4->hash());
  EXPECT_EQ(locator_hashes.back(), s.fixture.blocks[0]->hash());
}

TEST(ReadService, EmptyStateAndMalformedRequestsGiveErrorsOrNone) {
  ReadFixture empty(0);
  EXPECT_FALSE(empty.ask(RR::Tip{}).value().get_if<RS::Tip>()->tip);
  auto r = empty.ask(RR::TipPoolValues{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "no chain tip available yet");
  r = empty.ask(RR::BlockHeader{Hash{}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "block hash or height not found");
  r = empty.ask(RR::BestChainNextMedianTimePast{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Norla's state is empty, wait until it syncs to the chain tip");
  EXPECT_TRUE(empty.ask(RR::BlockLocator{}).value().get_if<RS::BlockLocator>()->hashes.empty());
  EXPECT_TRUE(empty.ask(RR::FindBlockHashes{{}, std::nullopt}).value().get_if<RS::BlockHashes>()->hashes.empty());
  EXPECT_FALSE(empty.ask(RR::TipBlockSize{}).value().get_if<RS::TipBlockSize>()->size);
  r = empty.ask(RR::CheckBlockProposalValidity{checkpoint(empty.fixture.blocks[0], 0).block});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "state is empty: wait for Norla to sync before submitting a proposal");
  // No address data at all.
  const auto u = empty.ask(RR::UtxosByAddresses{addresses({1}), {Height(0), Height(10)}, 5});
  ASSERT_TRUE(u.ok());
  EXPECT_FALSE(u.value().get_if<RS::AddressUtxos>()->last_height_and_hash);
  // Requests this service does not answer yet are refused with their name, never a crash.
  r = empty.ask(RR::MiningCandidateChanges{});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("mining_candidate_changes"), std::string::npos);
  EXPECT_THROW((void)empty.ask(RR::NonFinalizedBlocksListener{}), platform::Panic);
}

TEST(ReadService, FinalizedOnlyStateAnswersFromTheDatabase) {
  ReadFixture s(4);
  const auto tip = s.ask(RR::Tip{}).value().get_if<RS::Tip>()->tip;
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->height, Height(3));
  const auto pools = s.ask(RR::TipPoolValues{});
  ASSERT_TRUE(pools.ok());
  EXPECT_EQ(pools.value().get_if<RS::TipPoolValues>()->tip_height, Height(3));
  const norla_state::request::HeightRange all{Height(1), Height(100)};
  const auto u = s.ask(RR::UtxosByAddresses{addresses({2}), all, std::nullopt});
  ASSERT_TRUE(u.ok());
  const auto& utxos = *u.value().get_if<RS::AddressUtxos>();
  EXPECT_EQ(utxos.utxos.size(), 1u);
  ASSERT_TRUE(utxos.last_height_and_hash);
  EXPECT_EQ(utxos.last_height_and_hash->height, Height(3));
}

}  // namespace

namespace {

using VNode = norla_chain::velmont::tree::Node;

VNode node(std::uint8_t tag) {
  VNode n;
  n.b[0] = tag;
  return n;
}

TEST(ReadService, SubtreesFromTheChainOrMergedIntoTheDatabaseList) {
  ReadFixture s(1);
  // Database: subtrees 0 and 1. Chain: 1 (same data) and 2; or, in the conflicting case, 1 differs.
  {
    fs::StateWriteBatch batch;
    const auto cf = *s.db().db().column_family("velmont_note_commitment_subtree");
    batch.put(cf, std::uint16_t{0}, fs::NoteCommitmentSubtreeData<VNode>{Height(10), node(1)});
    batch.put(cf, std::uint16_t{1}, fs::NoteCommitmentSubtreeData<VNode>{Height(20), node(2)});
    ASSERT_TRUE(s.db().db().apply_batch(std::move(batch)).ok());
  }
  auto with_chain = [&](bool conflicting) {
    nfs::NonFinalizedState state(s.network());
    auto chain = nfs::take_or_clone(state.new_chain_on_finalized_tip(s.db()));
    chain.velmont_subtrees.insert(1, {1, conflicting ? node(9) : node(2), Height(conflicting ? 21 : 20)});
    chain.velmont_subtrees.insert(2, {2, node(3), Height(30)});
    state.insert_with_fork_limit(std::make_shared<const nfs::Chain>(std::move(chain)));
    return state;
  };
  struct Case {
    bool conflicting;
    std::uint16_t start;
    std::optional<std::uint16_t> limit;
    std::vector<std::uint16_t> expected;
  };
  const std::vector<Case> cases = {
      {false, 0, std::nullopt, {0, 1, 2}},
      {false, 2, std::nullopt, {2}},       // the chain holds the start: its list alone
      {false, 0, 1, {0}},
      {false, 0, 0, {}},
      {false, 1, 65535, {1, 2}},           // start + limit overflows: no limit
      {false, 5, std::nullopt, {}},
      {true, 0, std::nullopt, {0, 1}},     // merging stops at the first disagreement
  };
  for (const auto& c : cases) {
    const auto state = with_chain(c.conflicting);
    auto r = read::handle_read_request(s.db(), state, std::nullopt, RR::VelmontSubtrees{c.start, c.limit});
    ASSERT_TRUE(r.ok());
    const auto& got = r.value().get_if<RS::VelmontSubtrees>()->subtrees;
    std::vector<std::uint16_t> keys;
    for (const auto& [i, d] : got) keys.push_back(i);
    EXPECT_EQ(keys, c.expected) << c.start << " conflicting=" << c.conflicting;
    if (got.contains(1)) {
      EXPECT_EQ(got.at(1).end_height, Height(20));
    }
  }
}

}  // namespace

namespace {

TEST(ReadService, MempoolTransactionNullifiersAreCheckedAgainstTheBestChainAndTheDatabase) {
  Standard s;
  // A plain transparent transaction has nothing to conflict with.
  auto plain = tx::Transaction::from_data(transfer({spend(tx::Hash{}, 0)}, {out(1, p2pkh(1))}));
  auto ok = s.ask(RR::CheckBestChainTipNullifiersAndAnchors{
      norla_chain::transaction::unmined_tx_new(std::make_shared<const tx::Transaction>(plain))});
  EXPECT_TRUE(ok.ok()) << ok.error().message;

  // A nullifier that block 3 (in the best chain) revealed.
  std::optional<std::array<std::uint8_t, 32>> revealed;
  for (const auto& [nf, h] : s.best->indexes.velmont_nullifiers) {
    revealed = nf;
    break;
  }
  if (!revealed) GTEST_SKIP() << "the fixture reveals no Velmont nullifier";
  auto spender = tx::Transaction::from_data(nfs_test::shielded_spender({*revealed}));
  auto dup = s.ask(RR::CheckBestChainTipNullifiersAndAnchors{
      norla_chain::transaction::unmined_tx_new(std::make_shared<const tx::Transaction>(spender))});
  ASSERT_FALSE(dup.ok());
  ASSERT_TRUE(dup.error().context_error);
  EXPECT_EQ(dup.error().context_error->kind, norla_state::ValidateContextError::Kind::DuplicateVelmontNullifier);
  EXPECT_FALSE(dup.error().context_error->in_finalized_state);
  // A malformed request without its transaction is refused.
  EXPECT_FALSE(s.ask(RR::CheckBestChainTipNullifiersAndAnchors{}).ok());
}

}  // namespace

namespace {

TEST(ReadService, AddressWalletSummaryWithItsCapAndRecentTransactions) {
  Standard s;
  const auto& f = s.fixture.blocks;
  // Address 2: one unspent output left (59,000 from block 2); its transactions newest first: block 3's
  // spend (best chain), then B (block 2) and the coinbase of block 1 (finalized).
  auto w = s.answer<RS::AddressWalletSummary>(RR::AddressWalletSummary{address(2), 5});
  EXPECT_EQ(w.utxos.utxos.size(), 1u);
  ASSERT_TRUE(w.utxos.last_height_and_hash);
  EXPECT_EQ(w.utxos.last_height_and_hash->height, Height(4));
  const std::vector<tx::Hash> expected{f[3]->transactions[1]->hash(), f[2]->transactions[2]->hash(),
                                       f[1]->transactions[0]->hash()};
  EXPECT_EQ(w.recent_transactions, expected);
  // The largest cap does not overflow.
  EXPECT_EQ(s.answer<RS::AddressWalletSummary>(RR::AddressWalletSummary{address(2), SIZE_MAX}).utxos.utxos.size(), 1u);
  auto over = s.ask(RR::AddressWalletSummary{address(2), 0});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message, "wallet address exceeds the configured address result limit");
  ReadFixture empty(0);
  auto none = empty.ask(RR::AddressWalletSummary{address(2), 5});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, "no validated tip");
}

}  // namespace
