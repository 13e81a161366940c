// Storing runs of scanned blocks into a real wallet file: the entry checks, the notes and sent outputs of
// each pool, spends found through the nullifier map, the nullifier-map depth, and the gap-address step.
#include <gtest/gtest.h>

#include "../notes/note_fixture.hpp"
#include "wallet_write_fixture.hpp"

namespace dravo_client_sqlite::wallet::ll_test {
namespace put_blocks_test {

using testing::dump_rows;
using Rows = std::vector<std::string>;

// Writes the low 16 bits of `n` little-endian into the first two bytes and 0xee into the last, so
// 300 (0x012c) starts 2c 01. Ids differ for every `n` below 65536, which lets a test use block
// heights as ids; a single byte would repeat after 256 blocks.
scan::TxId txid(std::uint32_t n) {
  scan::TxId t;
  t.bytes[0] = static_cast<std::uint8_t>(n);
  t.bytes[1] = static_cast<std::uint8_t>(n >> 8);
  t.bytes[31] = 0xee;
  return t;
}

ll::Bytes32 filled(std::uint8_t b) {
  ll::Bytes32 out{};
  out.fill(b);
  return out;
}

// Consecutive blocks with the tree sizes carried from one to the next.
class Chain {
 public:
  // The frontiers of `prior_` stay as default-constructed and `sizes_` starts at zero, so the
  // first block's tree sizes equal its own commitment counts.
  explicit Chain(BlockHeight prior) : next_(prior + 1) { prior_.height = prior; }
  // A chain whose first block is block 0: nothing lies below it.
  static Chain from_genesis() {
    // `Chain(0)` alone would describe the state after block 0 and hand out block 1 first, so both
    // the prior state and the next height are replaced.
    Chain c(0);
    c.prior_ = ll::PriorChainState::genesis_prior();
    c.next_ = 0;
    return c;
  }
  // This is the state the chain started from; `block()` does not advance it. A test that stores a
  // second run has to build the later prior state itself.
  const ll::PriorChainState& prior() const { return prior_; }

  // A block adding `counts` commitments to the three pools; the last of each pool carries the checkpoint.
  scan::ScannedBlock block(std::array<unsigned, 3> counts = {1, 1, 1}) {
    scan::ScannedBlock b;
    // Each call uses up a height and grows the sizes, even if the caller drops the returned block.
    b.height = next_++;
    b.hash.bytes[0] = static_cast<std::uint8_t>(b.height);
    b.hash.bytes[1] = static_cast<std::uint8_t>(b.height >> 8);
    b.time = 1'700'000'000 + b.height;
    fill(b.velmont, sizes_[0], counts[0], b.height);
    fill(b.tesmara, sizes_[1], counts[1], b.height);
    fill(b.harvenel, sizes_[2], counts[2], b.height);
    return b;
  }

 private:
  template <class Data>
  void fill(Data& d, std::uint32_t& size, unsigned n, BlockHeight h) {
    using H = typename Data::node_type;
    // A leaf's value is 1000 plus its position, the same in each pool, so a test can rebuild a
    // frontier from known values. With n = 2 the first leaf is only marked and the second is both
    // marked and the checkpoint for `h`. With n = 0 there is no checkpoint, and the final size
    // repeats the previous one.
    for (unsigned i = 0; i < n; ++i)
      d.commitments.emplace_back(ct::test::node<H>(1000 + size + i),
                                 i + 1 == n ? Ret::checkpoint(h, LeafMarking::Marked) : Ret::marked());
    size += n;
    d.final_tree_size = size;
  }
  ll::PriorChainState prior_;
  BlockHeight next_;
  std::array<std::uint32_t, 3> sizes_{};
};

class PutBlocks : public ::testing::Test {
 protected:
  PutBlocks() {
    db_.migrate_ok({});
    // The keys are derived twice from the same seed: once for the stored row and once for `acct_`,
    // so notes built from `acct_.keys` belong to the stored account. Scanned outputs name the
    // account by `uuid`, while rows such as `sent_notes` refer to it by `id`.
    auto row = testing::derived_row(testing::derive_keys(network_, testing::test_seed(0x31), 0), 0, 1);
    row.birthday = 100;
    acct_.keys = testing::derive_keys(network_, testing::test_seed(0x31), 0);
    acct_.uuid = row.uuid;
    acct_.id = testing::insert_account(conn(), row);
  }
  sql::Connection& conn() { return db_.conn(); }
  StoreResult<platform::Unit> put(const ll::PriorChainState& prior, std::vector<scan::ScannedBlock> blocks,
                                  std::optional<ll::AnchorRetentionPolicy> policy = std::nullopt) {
    // No transaction is opened here, so blocks written before a failure stay in the file unless
    // the test wraps the call in its own transaction.
    return put_blocks(conn(), network_, {}, prior, std::move(blocks), policy);
  }
  Rows rows(std::string_view sql) { return dump_rows(conn(), sql); }

  testing::TempWalletDb db_;
  const dravo_protocol::WalletNetwork network_ = testing::test_network();
  testing::StoredAccount acct_;
};

TEST_F(PutBlocks, EntryChecksRefuseTheRunBeforeWritingAnything) {
  struct Case {
    const char* name;
    BlockHeight prior_height;
    std::array<int, 3> size_offset;  // added to the first block's final tree sizes
  };
  // The chain's first block is 101 and adds one commitment to each empty pool, so the consistent
  // final size is 1 everywhere. The offsets turn that into 2, 0 and 3 respectively, one pool at a
  // time, while the first case keeps the sizes right and moves only the prior height.
  const Case cases[] = {
      {"first block not right after the prior state", 99, {0, 0, 0}},
      {"Velmont size disagrees with the frontier", 100, {1, 0, 0}},
      {"Tesmara size disagrees", 100, {0, -1, 0}},
      {"Harvenel size disagrees", 100, {0, 0, 2}},
  };
  for (const auto& c : cases) {
    // A new chain for each case keeps the block at height 101 with size 1, so a single field is
    // out of step each time.
    Chain chain(100);
    auto b = chain.block();
    b.velmont.final_tree_size += c.size_offset[0];
    b.tesmara.final_tree_size += c.size_offset[1];
    b.harvenel.final_tree_size += c.size_offset[2];
    ll::PriorChainState prior = chain.prior();
    prior.height = c.prior_height;
    std::vector<scan::ScannedBlock> blocks;
    blocks.push_back(std::move(b));
    auto r = put(prior, std::move(blocks));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind(), WalletStoreError::Kind::NonSequentialBlocks) << c.name;
    EXPECT_EQ(r.error().text(), "`put_blocks` requires that the provided block range be sequential") << c.name;
    // The test has no transaction open that could undo a write, so the zero counts show that the
    // refusal came before the first row.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM blocks"), Rows{"0"}) << c.name;
    EXPECT_EQ(rows("SELECT COUNT(*) FROM velmont_tree_checkpoints"), Rows{"0"}) << c.name;
  }
  // An empty run is success and writes nothing.
  ASSERT_TRUE(put(Chain(100).prior(), {}).ok());
  // Counts cannot be negative, so a sum of zero means that each of the three tables is empty.
  EXPECT_EQ(rows("SELECT (SELECT COUNT(*) FROM blocks) + (SELECT COUNT(*) FROM scan_queue) + "
                 "(SELECT COUNT(*) FROM tesmara_tree_checkpoints)"),
            Rows{"0"});
}

TEST_F(PutBlocks, ARunFromBeforeGenesisStoresBlockZero) {
  // Refused: a state at height 0 is the state after block 0; before genesis the run must start at 0, and
  // no frontier can hold leaves.
  {
    Chain at_zero(0);
    Chain genesis = Chain::from_genesis();
    std::vector<scan::ScannedBlock> zero;
    zero.push_back(genesis.block({0, 0, 0}));
    // The prior state stands at height 0, so the run would have to start at 1, but it offers block
    // 0.
    auto r = put(at_zero.prior(), std::move(zero));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), WalletStoreError::Kind::NonSequentialBlocks);

    std::vector<scan::ScannedBlock> one;
    // `Chain(0)` hands out block 1 first, while the state before genesis requires block 0.
    one.push_back(Chain(0).block({0, 0, 0}));
    auto skipped = put(ll::PriorChainState::genesis_prior(), std::move(one));
    ASSERT_FALSE(skipped.ok());
    EXPECT_EQ(skipped.error().kind(), WalletStoreError::Kind::NonSequentialBlocks);

    ll::PriorChainState filled = ll::PriorChainState::genesis_prior();
    filled.velmont = frontier_of(std::vector<ll::VelmontNode>{ct::test::node<ll::VelmontNode>(7)});
    Chain g2 = Chain::from_genesis();
    auto b = g2.block({0, 0, 0});
    // The frontier holds one leaf and the block adds none, so a size of 1 agrees with it. That
    // leaves the leaf in the pre-genesis state as the reason for the refusal, not a size mismatch.
    b.velmont.final_tree_size = 1;
    std::vector<scan::ScannedBlock> with_leaf;
    with_leaf.push_back(std::move(b));
    auto leafy = put(filled, std::move(with_leaf));
    ASSERT_FALSE(leafy.ok());
    EXPECT_EQ(leafy.error().kind(), WalletStoreError::Kind::NonSequentialBlocks);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM blocks"), Rows{"0"});
  }

  // Block 0 without commitments (a genesis block pays no shielded output), then two with commitments.
  Chain chain = Chain::from_genesis();
  std::vector<scan::ScannedBlock> blocks;
  blocks.push_back(chain.block({0, 0, 0}));
  blocks.push_back(chain.block());
  // Velmont grows from 1 to 3 and Harvenel from 1 to 2, while Tesmara stays at 1; the expected
  // rows below depend on these sums.
  blocks.push_back(chain.block({2, 0, 1}));
  auto r = put(chain.prior(), std::move(blocks));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(rows("SELECT height, velmont_commitment_tree_size, tesmara_commitment_tree_size, "
                 "harvenel_commitment_tree_size FROM blocks ORDER BY height"),
            (Rows{"0|0|0|0", "1|1|1|1", "2|3|1|2"}));
  // Only the run's own checkpoints: there is no height below block 0 to checkpoint the empty trees at.
  EXPECT_EQ(rows("SELECT checkpoint_id, position FROM velmont_tree_checkpoints ORDER BY checkpoint_id"),
            (Rows{"1|0", "2|2"}));
  // Block 2 adds nothing to Tesmara, yet the pool gets a checkpoint there because the other pools
  // have commitments at that height. Its position stays 0, the last leaf from block 1.
  EXPECT_EQ(rows("SELECT checkpoint_id, position FROM tesmara_tree_checkpoints ORDER BY checkpoint_id"),
            (Rows{"1|0", "2|0"}));
  // The whole run from block 0 is scanned.
  EXPECT_EQ(rows("SELECT MIN(block_range_start) FROM scan_queue WHERE priority = 10"), Rows{"0"});
  // The run covers heights 0 to 2, so no range of another priority may start below 3.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM scan_queue WHERE priority <> 10 AND block_range_start < 3"), Rows{"0"});
}

TEST_F(PutBlocks, AGapInsideTheRunFailsAndTheCallersTransactionUndoesTheEarlierBlocks) {
  Chain chain(100);
  std::vector<scan::ScannedBlock> blocks;
  blocks.push_back(chain.block());
  // Dropping this block moves the chain on to 103 and the sizes to 2. The next block therefore
  // claims a final size of 3, although the blocks actually passed hold only two commitments per
  // pool.
  chain.block();  // 102 is left out
  blocks.push_back(chain.block());
  {
    // The transaction is never committed, so leaving this scope rolls it back.
    auto tx = conn().transaction();
    ASSERT_TRUE(tx.ok());
    auto r = put(chain.prior(), std::move(blocks));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), WalletStoreError::Kind::NonSequentialBlocks);
    // Block 101 was valid and already written when the run failed on 103. Only the surrounding
    // transaction can remove it, which the count after the scope confirms.
    EXPECT_EQ(rows("SELECT height FROM blocks"), Rows{"101"});
  }
  EXPECT_EQ(rows("SELECT COUNT(*) FROM blocks"), Rows{"0"});
}

TEST_F(PutBlocks, ChangeInEveryPoolIsAlsoASentOutputToItsOwnAccount) {
  Chain chain(100);
  // Two Velmont commitments give the two outputs below the positions 0 and 1; each of the other
  // pools has one output at position 0.
  auto b = chain.block({2, 1, 1});
  scan::ScannedTransaction t;
  t.txid = txid(1);
  t.block_index = 0;
  // The index also shifts the value and the note seed, so output 0 is worth 5000 and output 1 is
  // worth 5001. The scope follows `change`: internal for change, external otherwise.
  auto velmont_out = [&](std::size_t index, bool change, std::uint64_t position, std::uint8_t nf) {
    return scan::VelmontScannedOutput{
        index, {}, testing::velmont_note(acct_.keys, change, 5000 + index, static_cast<std::uint8_t>(10 + index)),
        change, position, velmont_crypto::Nullifier{filled(nf)}, acct_.uuid,
        change ? scan::Scope::Internal : scan::Scope::External};
  };
  t.velmont_outputs.push_back(velmont_out(0, true, 0, 0xa0));
  t.velmont_outputs.push_back(velmont_out(1, false, 1, 0xa1));
  // Tesmara and Harvenel outputs share one type, and `kind` tells them apart. The value is 7000
  // plus the seed, so seeds 3 and 4 give the 7003 and 7004 expected in `sent_notes`. The nullifier
  // reuses the bytes of the note's own `rho`.
  auto tesmara_out = [&](scan::BundleKind kind, std::uint8_t seed) {
    const tesmara::Note note = testing::tesmara_note(acct_.keys, true, 7000 + seed, seed);
    return scan::TesmaraScannedOutput{0, {}, note, true, 0,
                                      tesmara::Nullifier::from_bytes(note.rho.to_bytes()).to_optional(),
                                      acct_.uuid, scan::Scope::Internal, kind};
  };
  t.tesmara_outputs.push_back(tesmara_out(scan::BundleKind::Tesmara, 3));
  t.harvenel_outputs.push_back(tesmara_out(scan::BundleKind::Harvenel, 4));
  b.transactions.push_back(std::move(t));
  std::vector<scan::ScannedBlock> blocks;
  blocks.push_back(std::move(b));
  auto r = put(chain.prior(), std::move(blocks));
  ASSERT_TRUE(r.ok()) << r.error().text();

  EXPECT_EQ(rows("SELECT output_index, is_change, commitment_tree_position FROM velmont_received_notes ORDER BY 1"),
            (Rows{"0|1|0", "1|0|1"}));
  EXPECT_EQ(rows("SELECT action_index, is_change FROM tesmara_received_notes"), Rows{"0|1"});
  EXPECT_EQ(rows("SELECT action_index, is_change FROM harvenel_received_notes"), Rows{"0|1"});
  // Pool codes 2 Velmont, 3 Tesmara, 4 Harvenel; from and to the same account, no address.
  const std::string id = std::to_string(acct_.id);
  // Only the change outputs appear here. Velmont output 1, received at the external scope, has a
  // received note but no sent row, so three rows come from four outputs.
  EXPECT_EQ(rows("SELECT output_pool, output_index, from_account_id, to_account_id, to_address IS NULL, value "
                 "FROM sent_notes ORDER BY 1, 2"),
            (Rows{"2|0|" + id + "|" + id + "|1|5000", "3|0|" + id + "|" + id + "|1|7003",
                  "4|0|" + id + "|" + id + "|1|7004"}));
  // The mined transaction is queued for its full data, and the range is scanned.
  EXPECT_EQ(rows("SELECT query_type FROM tx_retrieval_queue"), Rows{"1"});
  // The end of a range is exclusive: 101 to 102 covers the single block 101.
  EXPECT_EQ(rows("SELECT block_range_start, block_range_end, priority FROM scan_queue WHERE priority = 10"),
            Rows{"101|102|10"});
}

TEST_F(PutBlocks, ANoteWhoseNullifierTheMapHoldsIsSpentByTheRevealingTransaction) {
  Chain chain(100);
  auto b1 = chain.block({0, 0, 0});
  // Transaction 7, at index 3 in block 101, reveals a nullifier that matches no stored note yet,
  // so it can only be remembered in the map.
  b1.velmont.unlinked_nullifiers.push_back({txid(7), 3, {velmont_crypto::Nullifier{filled(0x77)}}});
  auto b2 = chain.block({1, 0, 0});
  scan::ScannedTransaction t;
  t.txid = txid(8);
  // The note carries the nullifier already in the map, so storing it has to look backwards for a
  // spend. Its own transaction is 8, which keeps receiver and spender apart in the result.
  t.velmont_outputs.push_back(scan::VelmontScannedOutput{0, {}, testing::velmont_note(acct_.keys, false, 42'000, 9),
                                                         false, 0, velmont_crypto::Nullifier{filled(0x77)},
                                                         acct_.uuid, scan::Scope::External});
  b2.transactions.push_back(std::move(t));
  std::vector<scan::ScannedBlock> first, second;
  first.push_back(std::move(b1));
  second.push_back(std::move(b2));
  ASSERT_TRUE(put(chain.prior(), std::move(first)).ok());
  // Block 101 added no commitments, so the state after it differs from the starting one only in
  // height.
  ll::PriorChainState after = chain.prior();
  after.height = 101;
  auto r = put(after, std::move(second));
  ASSERT_TRUE(r.ok()) << r.error().text();
  // Transaction 7 was never among a block's scanned transactions; its row takes its id, height 101
  // and index 3 from the map entry. The hex is 07, thirty zero bytes and the closing EE.
  EXPECT_EQ(rows("SELECT hex(t.txid), t.mined_height, t.tx_index FROM velmont_received_note_spends s "
                 "JOIN transactions t ON t.id_tx = s.transaction_id"),
            Rows{"07" + std::string(60, '0') + "EE|101|3"});
}

TEST_F(PutBlocks, NullifierMapRowsOnlyForTheLast100BlocksOfARunContinuingTheScannedChain) {
  // Only the Velmont entry holds a nullifier, distinct per block because it is made from the
  // height. The other pools and the transparent list get entries with nothing in them, which must
  // add no rows, so the counts below equal the number of blocks.
  auto unlinked = [](scan::ScannedBlock& b) {
    b.velmont.unlinked_nullifiers.push_back(
        {txid(b.height), 0, {velmont_crypto::Nullifier{txid(b.height).bytes}}});
    b.tesmara.unlinked_nullifiers.push_back({txid(b.height), 0, {}});
    b.harvenel.unlinked_nullifiers.push_back({txid(b.height), 0, {}});
    b.transparent_unlinked_outpoints.push_back({txid(b.height), 0, {}});
  };
  // The birthday block makes 100 the fully scanned height; the run 101..400 continues it.
  Chain chain(99);
  std::vector<scan::ScannedBlock> birthday;
  birthday.push_back(chain.block());
  ASSERT_TRUE(put(chain.prior(), std::move(birthday)).ok());
  std::vector<scan::ScannedBlock> run;
  for (int i = 0; i < 300; ++i) {
    run.push_back(chain.block({1, 0, 0}));
    unlinked(run.back());
  }
  // `chain.prior()` still describes height 99, so the state after block 100 is built by hand.
  // Block 100 put one leaf of value 1000 in each pool, and the frontiers must hold exactly that
  // for the sizes to agree.
  ll::PriorChainState prior;
  prior.height = 100;
  prior.velmont = frontier_of(std::vector<ll::VelmontNode>{ct::test::node<ll::VelmontNode>(1000)});
  prior.tesmara = frontier_of(std::vector<ll::TesmaraNode>{ct::test::node<ll::TesmaraNode>(1000)});
  prior.harvenel = frontier_of(std::vector<ll::TesmaraNode>{ct::test::node<ll::TesmaraNode>(1000)});
  auto r = put(prior, std::move(run));
  ASSERT_TRUE(r.ok()) << r.error().text();
  // The run ends at 400, and 400 - 100 = 300 is the lowest height kept. Both ends count, which
  // makes 101 rows.
  EXPECT_EQ(rows("SELECT MIN(block_height), MAX(block_height), COUNT(*) FROM nullifier_map"), Rows{"300|400|101"});

  // A run that leaves a gap above the fully scanned height keeps a row for every block.
  std::vector<scan::ScannedBlock> later;
  // This chain yields 451 to 750, so 401 to 450 stay unscanned. Notes in that gap could still turn
  // out to be spent in the later blocks, so every row is kept.
  Chain gap(450);
  for (int i = 0; i < 300; ++i) {
    later.push_back(gap.block({0, 0, 0}));
    unlinked(later.back());
  }
  ll::PriorChainState gap_prior = gap.prior();
  auto r2 = put(gap_prior, std::move(later));
  ASSERT_TRUE(r2.ok()) << r2.error().text();
  EXPECT_EQ(rows("SELECT COUNT(*) FROM nullifier_map WHERE block_height > 450"), Rows{"300"});
}

TEST_F(PutBlocks, SharedWriteStepsReportUnknownAccountsAndForeignNullifiers) {
  SqliteWalletWrite store(conn(), network_, {});
  // No account was stored under this uuid, so the step must fail with the unknown-account message
  // instead of deriving addresses.
  auto gap = ll::generate_gap_addresses(store, {}, testing::test_uuid(99), 0, ll::gap_address_request());
  ASSERT_FALSE(gap.ok());
  EXPECT_EQ(gap.error().message(), "The account with the given ID does not belong to this wallet.");
  // The existence check the step makes before deriving: a stored row, and an id with none.
  auto here = store.account_exists(acct_.id);
  ASSERT_TRUE(here.ok());
  EXPECT_TRUE(here.value());
  auto absent = store.account_exists(acct_.id + 1000);
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent.value());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM addresses WHERE account_id <> " + std::to_string(acct_.id)), Rows{"0"});
  // The spending transaction exists as row 5, so the result below depends only on whether a note
  // has that nullifier.
  ASSERT_TRUE(conn().execute_batch("INSERT INTO transactions (id_tx, txid, min_observed_height) VALUES (5, x'05', 1)").ok());
  auto marked = ll::mark_harvenel_note_spent(store, 5, filled(0x55));
  ASSERT_TRUE(marked.ok());
  // An unmatched nullifier is not an error: the call succeeds, returns false and leaves the spends
  // table empty.
  EXPECT_FALSE(marked.value());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM harvenel_received_note_spends"), Rows{"0"});
}

}  // namespace put_blocks_test
}  // namespace dravo_client_sqlite::wallet::ll_test
