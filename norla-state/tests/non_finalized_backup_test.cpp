// The single-block backup: the block encoding and its malformed inputs, the directory update from a state,
// garbage and stale files, and the restore into a fresh state over a finalized database.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "norla_chain/block/merkle.hpp"
#include "norla_chain/work/difficulty.hpp"
#include "norla_state_test_support/non_finalized_support.hpp"
#include "norla_state/request.hpp"
#include "norla_state/service/non_finalized_state/backup.hpp"
#include "norla_state/service/non_finalized_state/stored_block.hpp"
#include "platform/metrics.hpp"
#include "platform/test_support/log_capture.hpp"
#include "platform/test_support/temp_dir.hpp"

namespace {

using namespace nfs_test;
namespace backup = nfs::backup;
namespace fsys = std::filesystem;
using BK = backup::BackupIoError::Kind;

using nfs_test::names_in;
using nfs_test::read_all;
using platform::test_support::write_file;

// The encoding is an eight-byte amount followed by the stored block. The test first round-trips a
// good block, then damages one part at a time and checks the kind and the message of each error.
TEST(NonFinalizedBackup, BlockEncodingRoundTripsAndRejectsMalformedBytes) {
  ChainBuilder b;
  auto cvb = b.push({}, 5'000, 2);
  const auto amount = norla_chain::Amount<norla_chain::NegativeAllowed>::expect(-1234, "test");
  const auto bytes = backup::encode_backup_block(*cvb.block, amount);
  // The amount is stored lowest byte first and in two's complement: -1234 ends in 0xfb2e, so the
  // first byte is 0x2e. A negative amount shows that the sign survives the round trip.
  EXPECT_EQ(bytes[0], static_cast<std::uint8_t>(-1234 & 0xff));
  auto decoded = backup::decode_backup_block(bytes);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  EXPECT_EQ(decoded->first->hash(), cvb.hash);
  EXPECT_EQ(decoded->second.value(), -1234);

  // The amount and the whole header, with the transaction list cut off. with_tail then puts chosen
  // bytes where the transaction count starts, so the decoder gets that far before it meets the
  // damage.
  const std::size_t header_len = cvb.block->header->dravo_serialized_size();
  std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + 8 + static_cast<std::ptrdiff_t>(header_len));
  auto with_tail = [&](std::vector<std::uint8_t> tail) {
    auto v = prefix;
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  };
  auto out_of_range = bytes;
  const std::uint64_t big = 2'100'000'000'000'001;
  // Overwrites just the eight amount bytes, lowest first; the header and transactions stay valid,
  // so the amount alone can cause the refusal.
  for (int i = 0; i < 8; ++i) out_of_range[i] = static_cast<std::uint8_t>(big >> (8 * i));
  std::vector<std::uint8_t> huge_count = with_tail({0xfd, 0xae, 0x90});  // 37,038
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    BK kind;
    std::string contains;
  };
  // The counts are CompactSize: 0xfd leads a two-byte and 0xfe a four-byte little-endian number.
  // 0xfd 0x10 0x00 is 16, which must be written in one byte. 0xfe 0x01 0x00 0x20 0x00 is
  // 2,097,153. 253 is the smallest number allowed in the 0xfd form, so it passes the count checks
  // and fails only when the first transaction is read. The header case keeps the amount and 42
  // header bytes.
  const std::vector<Case> cases = {
      {"too short", {1, 2, 3}, BK::InvalidInput, "input is too short"},
      {"amount out of range", out_of_range, BK::InvalidData, ""},
      {"header cut short", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 50), BK::InvalidData, "io error"},
      {"non-canonical count", with_tail({0xfd, 0x10, 0x00}), BK::InvalidData, "non-canonical CompactSize"},
      {"count above the block bound", huge_count, BK::InvalidData, "Vector longer than max_allocation"},
      {"count above the message limit", with_tail({0xfe, 0x01, 0x00, 0x20, 0x00}), BK::InvalidData,
       "CompactSize larger than protocol message limit"},
      {"ends inside a transaction", std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 3), BK::InvalidData, "io error"},
      {"count of 253 with no transactions", with_tail({0xfd, 0xfd, 0x00}), BK::InvalidData, "io error"},
  };
  for (const auto& c : cases) {
    auto r = backup::decode_backup_block(c.bytes);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().message;
    EXPECT_NE(r.error().message.find(c.contains), std::string::npos) << c.name << ": " << r.error().message;
    // Both kinds used in the table, InvalidInput and InvalidData, must count as corruption, so a
    // file that is too short is treated as damage like any other.
    EXPECT_TRUE(r.error().is_corruption()) << c.name;
  }
  // An empty transaction list is a block.
  auto empty = nfs::block_from_stored_bytes(std::span<const std::uint8_t>(with_tail({0x00})).subspan(8));
  // The subspan skips the amount, because the stored block form starts at the header. The bytes
  // are a temporary that lives only to the end of that statement, so the block must not refer to
  // them afterwards.
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE((*empty)->transactions.empty());
}

// An empty non-finalized state over a finalized database, with a backup directory beneath the
// fixture's own. `f` must stay the first member: the initializers of `dir` and `state` use it.
struct BackupDir : ::testing::Test {
  FinalizedFixture f;
  fsys::path dir = f.dir.path() / "non_finalized_state" / "regtest";
  nfs::NonFinalizedState state{f.network};
  BackupDir() { fsys::create_directories(dir); }

  // Builds a block on `parent` and commits it to `state`. The tag tells siblings apart: a second
  // block on the same parent needs another tag, as the forks here use 2. It throws because gtest's
  // ASSERT macros work only in functions returning void.
  std::shared_ptr<const Block> commit_on(const Hash& parent, std::uint8_t tag = 1) {
    auto b = block_on(f, state, parent, {}, 100'000, tag);
    auto st = commit(state, f, b);
    if (!st.ok()) throw std::runtime_error(st.error().message());
    return b;
  }
};

TEST_F(BackupDir, SyncWritesEachBlockOnceAndDeletesGarbageAndStaleFiles) {
  // b1 has two children, b2 and the fork, so the update must write the blocks of both chains, and
  // their shared b1 under one name.
  auto b1 = commit_on(f.tip_hash());
  auto b2 = commit_on(b1->hash());
  auto fork = commit_on(b1->hash(), 2);
  write_file(dir / "not-a-hash", {1});
  write_file(dir / std::string("\xff\xfe-not-text"), {1});
  // The name is a well-formed block hash, unlike the two before it, so only a comparison with the
  // state's chains can tell that the file is stale.
  write_file(dir / Hash{{0x99}}.to_string(), {1, 2});  // a block no chain holds
  // The segment directory shares the backup directory but is no block file. Each update here must
  // leave it in place, even the one from an empty state.
  fsys::create_directories(dir / backup::kSegmentDirName);

  backup::update_backup_now(dir, state);
  const std::set<std::string> expected = {b1->hash().to_string(), b2->hash().to_string(), fork->hash().to_string(),
                                          backup::kSegmentDirName};
  EXPECT_EQ(names_in(dir), expected);
  auto decoded = backup::decode_backup_block(read_all(dir / b2->hash().to_string()));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->first->hash(), b2->hash());

  // An existing file is left untouched, even when its content is wrong.
  write_file(dir / b2->hash().to_string(), {7});
  // The state has not changed and a file with b2's name exists, so the update goes by the name and
  // does not look at the content. Finding wrong content is left to the restore.
  backup::update_backup_now(dir, state);
  EXPECT_EQ(read_all(dir / b2->hash().to_string()), std::vector<std::uint8_t>{7});

  // An empty state deletes every block file.
  backup::update_backup_now(dir, nfs::NonFinalizedState(f.network));
  EXPECT_EQ(names_in(dir), (std::set<std::string>{backup::kSegmentDirName}));
}

TEST_F(BackupDir, RestoreRebuildsTheStateAndSkipsWhatItCannotUse) {
  auto b1 = commit_on(f.tip_hash());
  auto b2 = commit_on(b1->hash());
  auto b3 = commit_on(b2->hash());
  auto fork = commit_on(b1->hash(), 2);
  backup::update_backup_now(dir, state);

  // A corrupt file, a truncated one, a valid block under another block's name and an orphan.
  write_file(dir / Hash{{0x51}}.to_string(), {0, 0, 0});
  write_file(dir / Hash{{0x54}}.to_string(), std::vector<std::uint8_t>(3'000'000, 0xff));  // larger than any block
  // Moves the fork's bytes to another name and removes its own file. The fork could then come back
  // only through the misnamed file, which makes its absence below a test of the name check.
  auto fork_bytes = read_all(dir / fork->hash().to_string());
  fsys::remove(dir / fork->hash().to_string());
  const std::string misnamed = Hash{{0x52}}.to_string();
  write_file(dir / misnamed, fork_bytes);
  // A well-formed block under its right name whose parent is in no chain, so reading it succeeds
  // and only placing it fails.
  auto orphan = make_block(Hash{{0x53}}, {coinbase(7, {out(1, p2pkh(1))})}, f.network, nullptr, 7);
  write_file(dir / orphan->hash().to_string(), backup::encode_backup_block(*orphan, {}));
  auto b3_bytes = read_all(dir / b3->hash().to_string());
  // Cuts the end of b3's file, so its header is whole but its transactions are not. b2 below it is
  // intact and must become the tip.
  b3_bytes.resize(b3_bytes.size() - 10);
  write_file(dir / b3->hash().to_string(), b3_bytes);

  auto restored = backup::restore_backed_up_blocks(nfs::NonFinalizedState(f.network), dir, f.db());
  ASSERT_TRUE(restored.best_chain());
  ASSERT_TRUE(restored.find_chain(b2->hash()));
  EXPECT_EQ(restored.find_chain(b2->hash())->non_finalized_tip_hash(), b2->hash());
  // A block under another block's name is damage, not a block of the chain.
  EXPECT_EQ(restored.chain_count(), 1u);
  EXPECT_FALSE(restored.any_chain_contains(fork->hash()));
  EXPECT_FALSE(restored.any_chain_contains(b3->hash()));
  // Two blocks came back, b1 and b2. A gauge that was never set reads as -1 and fails the
  // comparison.
  EXPECT_EQ(platform::metrics::gauge_value("state.memory.backup.restored.block.count").value_or(-1), 2.0);

  // The next update deletes what the restored state does not hold.
  backup::update_backup_now(dir, restored);
  // No waiting files are passed here, so the orphan's file goes too, along with the damaged and
  // misnamed ones.
  const std::set<std::string> expected = {b1->hash().to_string(), b2->hash().to_string()};
  EXPECT_EQ(names_in(dir), expected);
}

// The chain is b1 to b4 at heights 1 to 4, with a fork beside b2. Losing b2 cuts off b3 and b4,
// whose own files are good, while b1 and the fork do not depend on it.
TEST_F(BackupDir, BlocksAboveADamagedOrMissingFileWaitAndKeepTheirFiles) {
  auto b1 = commit_on(f.tip_hash());
  auto b2 = commit_on(b1->hash());
  auto b3 = commit_on(b2->hash());
  auto b4 = commit_on(b3->hash());
  auto fork = commit_on(b1->hash(), 2);
  backup::update_backup_now(dir, state);
  const auto full = names_in(dir);
  const auto b2_bytes = read_all(dir / b2->hash().to_string());

  struct Case {
    const char* name;
    bool remove;  // else the file is cut short
  };
  for (const Case c : {Case{"cut short", false}, Case{"removed", true}}) {
    SCOPED_TRACE(c.name);
    // Puts the good file back first, so each round damages b2 in its own way and does not build on
    // the round before.
    write_file(dir / b2->hash().to_string(), b2_bytes);
    if (c.remove)
      fsys::remove(dir / b2->hash().to_string());
    else
      write_file(dir / b2->hash().to_string(), std::vector<std::uint8_t>(b2_bytes.begin(), b2_bytes.begin() + 20));

    // Filled by the restore with the hash and height of each good block whose ancestors could not
    // be restored. The damaged b2 is not among them, so the next update may delete its file.
    backup::WaitingBackupFiles waiting;
    auto restored = backup::restore_backed_up_blocks(nfs::NonFinalizedState(f.network), dir, f.db(), &waiting);
    EXPECT_TRUE(restored.any_chain_contains(b1->hash()));
    EXPECT_TRUE(restored.any_chain_contains(fork->hash()));
    EXPECT_FALSE(restored.any_chain_contains(b3->hash()));
    const backup::WaitingBackupFiles expected_waiting = {{b3->hash(), Height(3)}, {b4->hash(), Height(4)}};
    EXPECT_EQ(waiting, expected_waiting);

    // The update keeps the waiting blocks' files, also with no chain left; it drops the damaged one.
    backup::update_backup_now(dir, restored, &waiting);
    std::set<std::string> kept = full;
    kept.erase(b2->hash().to_string());
    EXPECT_EQ(names_in(dir), kept);
    // With an empty state b1 and the fork lose their files, and the waiting list alone keeps b3
    // and b4.
    backup::update_backup_now(dir, nfs::NonFinalizedState(f.network), &waiting);
    EXPECT_EQ(names_in(dir), (std::set<std::string>{b3->hash().to_string(), b4->hash().to_string()}));

    // Once the finalized tip has passed them they are of no use.
    nfs::NonFinalizedState above(f.network);
    // Gives `above` a chain whose root is at height 1, from which the height of the finalized tip,
    // 0, follows. `low` then claims heights 0 and 1 for the two blocks, whatever their real
    // heights are.
    auto a1 = block_on(f, above, f.tip_hash(), {}, 100'000, 9);
    ASSERT_TRUE(commit(above, f, a1).ok());
    backup::BackupFileMap files = {{b3->hash(), dir / b3->hash().to_string()}, {b4->hash(), dir / b4->hash().to_string()}};
    const backup::WaitingBackupFiles low = {{b3->hash(), Height(0)}, {b4->hash(), Height(1)}};
    // `files` is the set about to be deleted, and the call takes out the entries worth keeping.
    // b4, at a claimed height of 1, is taken out and so kept; b3, at 0, stays in the map to be
    // deleted.
    backup::keep_waiting_files(files, above, &low);
    EXPECT_EQ(files.size(), 1u);  // the root is at height 1: a block of height 0 is below the finalized tip
    EXPECT_EQ(files.count(b3->hash()), 1u);

    // With the file back, everything is restored.
    write_file(dir / b2->hash().to_string(), b2_bytes);
    // Needed before the restore because the update from the empty state deleted b1 and the fork;
    // b2's file was just put back by hand.
    backup::update_backup_now(dir, state);
    // `waiting` still holds b3 and b4 from the first restore, so the call must clear old entries
    // and not only add new ones.
    restored = backup::restore_backed_up_blocks(nfs::NonFinalizedState(f.network), dir, f.db(), &waiting);
    EXPECT_TRUE(restored.any_chain_contains(b4->hash()));
    EXPECT_TRUE(waiting.empty());
  }
}

TEST_F(BackupDir, FinalizedBlocksAreNeitherReadNorCommitted) {
  auto b1 = commit_on(f.tip_hash());
  auto b2 = commit_on(b1->hash());
  // Written while the state still holds b1, so that b1 has a file left over once its block is
  // finalized.
  backup::update_backup_now(dir, state);
  auto fin = state.finalize();
  ASSERT_TRUE(f.state->commit_finalized_block(fin, std::nullopt, "commit contextually-verified request").ok());
  // One zero byte can't be decoded, so if the restore depended on this file, b2 would have no
  // usable parent. b2 comes back because its parent is already in the finalized database.
  write_file(dir / b1->hash().to_string(), std::vector<std::uint8_t>{0});  // never read: its block is final
  auto restored = backup::restore_backed_up_blocks(nfs::NonFinalizedState(f.network), dir, f.db());
  ASSERT_TRUE(restored.best_chain());
  EXPECT_EQ(restored.best_chain()->len(), 1u);
  EXPECT_EQ(restored.best_chain()->non_finalized_tip_hash(), b2->hash());
}

TEST_F(BackupDir, BlocksAboveTheFinalizedStateAreCountedWithoutTouchingTheDirectory) {
  // The directory exists but is empty here; the last check of the test covers one that does not
  // exist. Both count as nothing backed up.
  EXPECT_EQ(backup::backed_up_blocks_above(dir, f.db()).count, 0u);
  auto b1 = commit_on(f.tip_hash());
  auto b2 = commit_on(b1->hash());
  commit_on(b2->hash());
  commit_on(b1->hash(), 2);
  backup::update_backup_now(dir, state);
  auto fin = state.finalize();
  ASSERT_TRUE(f.state->commit_finalized_block(fin, std::nullopt, "commit contextually-verified request").ok());
  // Garbage, a corrupt file and a repeated block are skipped and left where they are.
  write_file(dir / "not-a-hash", {1});
  write_file(dir / Hash{{0x51}}.to_string(), {0, 0, 0});
  // b2's bytes a second time under another name. Counting it would give 4 instead of 3.
  write_file(dir / Hash{{0x52}}.to_string(), read_all(dir / b2->hash().to_string()));
  const auto before = names_in(dir);

  const auto above = backup::backed_up_blocks_above(dir, f.db());
  // The remaining heights are 2 for b2, 2 for the fork and 3 for b2's child, which also gives the
  // lowest and highest values below.
  EXPECT_EQ(above.count, 3u);  // b2, its child and the fork; b1 is final
  EXPECT_EQ(above.lowest, Height(2));
  EXPECT_EQ(above.highest, Height(3));
  EXPECT_EQ(names_in(dir), before);
  EXPECT_EQ(backup::backed_up_blocks_above(f.dir.path() / "missing", f.db()).count, 0u);
}

// The next-state function drives the task: a state means write it, nullopt means stop. The zero
// interval removes the pacing, so the test does not wait between updates.
TEST_F(BackupDir, WriterTaskEndsWhenTheChannelCloses) {
  commit_on(f.tip_hash());
  int calls = 0;
  backup::backup_writer_task(
      dir,
      [&]() -> std::optional<nfs::NonFinalizedState> {
        if (calls++ == 0) return state;
        return std::nullopt;
      },
      std::chrono::milliseconds(0));
  // One call returned the state and one ended the task, so it does not ask again after nullopt.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(names_in(dir).size(), 1u);

  // Over the watch channel: the sender's last state is written, then the closed channel ends the task.
  fsys::path watched = f.dir.path() / "watched";
  fsys::create_directories(watched);
  {
    // The channel starts with an empty state, so a file in the directory proves that the state
    // sent later was the one written.
    auto [sender, receiver] = norla_state::service::watch_channel(nfs::NonFinalizedState(f.network));
    sender.send(state);
    // The receiver moves into the thread, while `watched` is only referenced, so the thread must
    // be joined before the path goes away. The sender may close before the thread first looks; the
    // last state must be written even then.
    std::thread t([&watched, r = std::move(receiver)]() mutable {
      backup::backup_writer_task(watched, std::move(r), std::chrono::milliseconds(0));
    });
    { auto closing = std::move(sender); }  // the sender goes: the channel closes
    t.join();
  }
  EXPECT_EQ(names_in(watched).size(), 1u);

  fsys::path other = f.dir.path() / "closed";
  fsys::create_directories(other);
  // The channel is closed from the first call, so there is no state to write and the directory
  // stays empty.
  backup::backup_writer_task(other, [] { return std::optional<nfs::NonFinalizedState>(); }, std::chrono::milliseconds(0));
  EXPECT_TRUE(names_in(other).empty());
}

TEST_F(BackupDir, ARestoredBlockMustPassThePeerChecksBeforeItsCommit) {
  auto b1 = commit_on(f.tip_hash());
  // The verified form carries the hash computed from the block itself, which the check compares
  // with the expected one, the file's name.
  const auto good = norla_state::request::semantically_verified_block_new(b1);
  EXPECT_EQ(backup::restored_block_problem(good, b1->hash(), f.network), std::nullopt);

  // Under another block's name.
  const auto misnamed = backup::restored_block_problem(good, Hash{{0x52}}, f.network);
  ASSERT_TRUE(misnamed);
  EXPECT_NE(misnamed->find("not the one its name says"), std::string::npos) << *misnamed;

  // One bit of the coinbase's output value: the header, and so the hash, stay; the merkle root does not match.
  auto bytes = backup::encode_backup_block(*b1, {});
  std::vector<std::uint8_t> value(8);
  // 100,000 is 0x0186a0, so the pattern is a0 86 01 and five zero bytes, the coinbase value as it
  // is serialized. The search starts well past the amount, inside or after the header, to avoid an
  // earlier match.
  for (int i = 0; i < 8; ++i) value[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((100'000ULL >> (8 * i)) & 0xff);
  const auto at = std::search(bytes.begin() + 8 + 140, bytes.end(), value.begin(), value.end());
  ASSERT_NE(at, bytes.end());
  // Turns 0x86 into 0x87, which makes the value 100,256. The lengths do not change, so the bytes
  // still decode and the damage shows only in the merkle root.
  at[1] ^= 0x01;
  auto decoded = backup::decode_backup_block(bytes);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  const auto flipped = norla_state::request::semantically_verified_block_new(decoded->first);
  // The hash covers just the header, so the name check alone would accept this block.
  EXPECT_EQ(flipped.hash, b1->hash());
  const auto problem = backup::restored_block_problem(flipped, b1->hash(), f.network);
  ASSERT_TRUE(problem);
  EXPECT_NE(problem->find("do not match its merkle root"), std::string::npos) << *problem;

  // The restore refuses it, and says so at ERROR even with nothing above it.
  write_file(dir / b1->hash().to_string(), bytes);
  auto restored = backup::restore_backed_up_blocks(nfs::NonFinalizedState(f.network), dir, f.db());
  EXPECT_FALSE(restored.any_chain_contains(b1->hash()));
}

TEST_F(BackupDir, EachPeerCheckOfARestoredBlockNamesItsProblem) {
  auto b1 = commit_on(f.tip_hash());
  const std::uint32_t height = 1;
  const auto cb2 = chain_test::share(coinbase(height, {out(1, p2pkh(9))}));
  // Spends b1's own coinbase output of 100,000 and pays out 90,000. It is a plain, well-formed
  // transaction, so in the repeated case only its second copy is wrong.
  const auto paid = chain_test::share(transfer({spend(b1->transactions.front()->hash(), 0)}, {out(90'000, p2pkh(3))}));
  // b1 changed as `change` says and sealed again: its merkle root fits its transactions, and its hash (the
  // file's name) is the changed header's, so only the check the case is about can refuse it.
  const auto resealed = [&](const std::function<void(Block&, norla_chain::block::Header&)>& change) {
    auto b = std::make_shared<Block>(*b1);
    // The copied block still shares b1's header pointer, so the header needs its own copy; b1 and
    // later cases then stay as they were.
    auto header = std::make_shared<norla_chain::block::Header>(*b1->header);
    change(*b, *header);
    // Must come after the change, since the root is computed from the final transaction list, and
    // before the hash is taken from the header.
    header->merkle_root = norla_chain::block::merkle_root(*b);
    b->header = header;
    return norla_state::request::semantically_verified_block_new(b);
  };
  struct Case {
    const char* name;
    std::function<void(Block&, norla_chain::block::Header&)> change;
    const char* problem;
  };
  // In the compact form 0x00800000 is the sign bit, which 0x04800001 sets. Each entry breaks one
  // rule and names a part of the message, so a refusal for some other reason does not pass the
  // test.
  const std::vector<Case> cases = {
      {"a second coinbase", [&](Block& b, auto&) { b.transactions.push_back(cb2); }, "a second coinbase transaction"},
      {"a repeated transaction",
       [&](Block& b, auto&) {
         b.transactions.push_back(paid);
         b.transactions.push_back(paid);
       },
       "a repeated transaction"},
      {"a threshold easier than the network's limit",
       [](Block&, norla_chain::block::Header& h) { h.difficulty_threshold = norla_chain::work::CompactDifficulty(0x207fffff); },
       "an invalid difficulty threshold"},
      {"a negative threshold",
       [](Block&, norla_chain::block::Header& h) { h.difficulty_threshold = norla_chain::work::CompactDifficulty(0x04800001); },
       "an invalid difficulty threshold"},
  };
  for (const auto& c : cases) {
    // The block's own new hash is passed as the expected name, which rules out the name check as
    // the cause of a refusal.
    const auto block = resealed(c.change);
    const auto problem = backup::restored_block_problem(block, block.hash, f.network);
    ASSERT_TRUE(problem) << c.name;
    EXPECT_NE(problem->find(c.problem), std::string::npos) << c.name << ": " << *problem;
  }
  // The same changes with nothing wrong left: a paying transaction once.
  const auto fine = resealed([&](Block& b, auto&) { b.transactions.push_back(paid); });
  // Shows that resealing by itself, or one added transaction, is not refused, so the cases above
  // fail for the reason they name.
  EXPECT_EQ(backup::restored_block_problem(fine, fine.hash, f.network), std::nullopt);
}

TEST_F(BackupDir, ATipFileWhoseBlockTheCommitRefusesIsReportedDamaged) {
  auto b1 = commit_on(f.tip_hash());
  // b1 with a second transaction, sealed again: its name and merkle root fit, so it passes a peer's checks,
  // but its commitment is b1's and the commit refuses it. Nothing waits above it.
  auto changed = std::make_shared<Block>(*b1);
  // A fresh header, as b1 shares the old one and must keep its merkle root and hash.
  auto header = std::make_shared<norla_chain::block::Header>(*b1->header);
  changed->transactions.push_back(
      chain_test::share(transfer({spend(b1->transactions.front()->hash(), 0)}, {out(90'000, p2pkh(3))})));
  header->merkle_root = norla_chain::block::merkle_root(*changed);
  changed->header = header;
  const auto verified = norla_state::request::semantically_verified_block_new(changed);
  // A precondition of the test: if this check already found a problem, the block would never reach
  // the commit whose refusal is tested.
  ASSERT_EQ(backup::restored_block_problem(verified, changed->hash(), f.network), std::nullopt);
  write_file(dir / changed->hash().to_string(), backup::encode_backup_block(*changed, {}));

  ASSERT_TRUE(platform::log::set_filter("info"));
  // Installed just before the restore, after the filter is set, so the report at ERROR is
  // captured.
  const auto capture = platform::test_support::LogCapture::install();
  backup::WaitingBackupFiles waiting;
  auto restored = backup::restore_backed_up_blocks(nfs::NonFinalizedState(f.network), dir, f.db(), &waiting);
  // Detached before the first check, so that an ASSERT that returns early cannot leave the capture
  // installed for later tests.
  platform::log::set_subscriber(nullptr);
  EXPECT_FALSE(restored.any_chain_contains(changed->hash()));
  // A refused block is damaged, not waiting. If it were listed here, the next update would keep
  // its file.
  EXPECT_TRUE(waiting.empty());
  const auto reported = capture->find(
      "the non-finalized backup has damaged block files: their blocks were not restored, and the files are "
      "deleted by the next backup update. Hint: to keep them, copy them out of the backup directory before "
      "then; otherwise their blocks are downloaded again");
  ASSERT_TRUE(reported) << "a refused tip file above the finalized tip was not reported";
  EXPECT_EQ(reported->level, platform::log::Level::Error);
  // The report carries file names and reasons in one field, so both are looked for in the same
  // string.
  std::string files;
  for (const auto& [key, value] : reported->fields)
    if (key == "damaged_files") files = value;
  EXPECT_NE(files.find(changed->hash().to_string()), std::string::npos) << files;
  EXPECT_NE(files.find("was refused"), std::string::npos) << files;
}

TEST_F(BackupDir, AFlushWritesTheNewestStateAtOnceAndEndsWithTheWriter) {
  auto b1 = commit_on(f.tip_hash());
  // Shared by the test and the writer thread: flush() posts a request through it and waits,
  // pending() lets the writer see the request, and failure() holds the error of an update, if
  // there was one.
  auto progress = std::make_shared<backup::BackupProgress>(dir);
  std::atomic<bool> closed{false};
  // Stands in for a channel wait: it returns when the state has closed or a flush is pending.
  // `closed` is checked first afterwards, so a flush asked for after the end gets nullopt and not
  // one more write.
  const backup::NextState wait_for_change = [&]() -> std::optional<nfs::NonFinalizedState> {
    while (!closed && !progress->pending()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (closed) return std::nullopt;
    return state;
  };
  // Returns the present state without waiting, which is what a flush needs: the newest state, not
  // the next change.
  const backup::NextState newest = [&]() -> std::optional<nfs::NonFinalizedState> {
    if (closed) return std::nullopt;
    return state;
  };
  // Paced far beyond the test: only a flush writes.
  std::thread writer([&] { backup::backup_writer_task(dir, wait_for_change, newest, progress, std::chrono::hours(1)); });
  // nullopt means the write was done, anything else is the reason it was not. The 30 seconds are
  // far below the pacing of an hour, so waiting for the next regular update would fail here.
  EXPECT_EQ(progress->flush(std::chrono::seconds(30)), std::nullopt);
  EXPECT_TRUE(fsys::exists(dir / b1->hash().to_string()));
  EXPECT_EQ(progress->failure(), std::nullopt);
  // Set before the next flush, which wakes the polling writer, finds the end and returns a reason.
  // The thread can then be joined.
  closed = true;
  EXPECT_TRUE(progress->flush(std::chrono::seconds(30)).has_value());  // the writer ends instead
  writer.join();
  // The writer thread is gone now, so no one could answer. The flush must say so by itself, with
  // this text and not a time-out.
  const auto after = progress->flush(std::chrono::seconds(1));
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, "the backup writer has stopped");
}

TEST_F(BackupDir, AWriterPacedForAnHourEndsAtOnceWhenTheStateHasEnded) {
  auto progress = std::make_shared<backup::BackupProgress>(dir);
  // Held by shared pointer and captured by value, so the thread does not depend on this function's
  // locals.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  const backup::NextState closed_once_ended = [ended]() -> std::optional<nfs::NonFinalizedState> {
    // Blocks until the value is no longer false, so the writer cannot see the end before the test
    // sets it. It serves as both functions of the writer, the waiting one and the newest one.
    ended->wait(false);
    return std::nullopt;
  };
  auto done = std::make_shared<std::promise<void>>();
  auto returned = done->get_future();
  std::thread writer([dir = dir, closed_once_ended, progress, done] {
    // set_value() comes after the task has returned, so the future becomes ready only when the
    // writer is really done.
    backup::backup_writer_task(dir, closed_once_ended, closed_once_ended, progress, std::chrono::hours(1));
    done->set_value();
  });
  // The state's writer has ended: the backup writer must not sleep out its pacing before it finds that.
  *ended = true;
  // The store must come first, since a waiter that wakes and still sees false goes back to sleep.
  // state_ended() then covers the other place where the writer can be, its pacing sleep, which
  // this notify does not reach.
  ended->notify_all();
  progress->state_ended();
  // Reported at once; the writer is still joined, so a faulty one shows as this test's time-out too.
  EXPECT_EQ(returned.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the backup writer still sleeps out its pacing after the state ended";
  writer.join();
}

}  // namespace
