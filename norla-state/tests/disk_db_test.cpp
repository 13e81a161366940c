// The state database handle on real temporary databases: open modes, column families, key order, ranges,
// batches, the merge operator inside RocksDB, version files, the previous-cache reuse, metrics and shutdown.
#include "norla_state/service/finalized_state/disk_db.hpp"

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>

#include "norla_state_test_support/disk_test_support.hpp"
#include "norla_state/service/finalized_state/disk_db/directories.hpp"
#include "norla_state/service/finalized_state/disk_format/block.hpp"
#include "norla_state/service/finalized_state/disk_format/transparent.hpp"
#include "platform/metrics.hpp"

namespace {

using namespace norla_state::service::finalized_state;
using disk_test::Bytes;
using disk_test::bytes_of;
using disk_test::hex;
using disk_test::TempDir;
using norla_chain::parameters::Network;
using platform::SemVer;
namespace fs = std::filesystem;

// Only the major number goes into the directory name, v29; the build metadata after the plus sign
// is there to show that version files keep it.
const SemVer kVersion = SemVer::parse("29.0.0+indexer").value();

// Points into the test's temporary directory without creating the cache directory, so that tests
// can check whether opening a database did.
norla_state::Config config_in(const TempDir& dir, bool ephemeral = false) {
  norla_state::Config c;
  c.cache_dir = dir.path() / "cache";
  c.ephemeral = ephemeral;
  return c;
}

// Failures returned as an error become an exception here. Other failures, such as a lock already
// held or data in the default family, panic inside open itself, which is why tests wrap this
// helper in EXPECT_PANIC_WITH.
StateDatabase open_db(const norla_state::Config& c, bool read_only = false, const Network& net = Network::default_regtest()) {
  auto r = StateDatabase::open(c, "state", kVersion, net, STATE_COLUMN_FAMILIES_IN_CODE, read_only);
  if (!r.ok()) throw std::runtime_error(r.error().message());
  return std::move(r).value();
}

ColumnFamily cf(const StateDatabase& db, std::string_view name) { return db.column_family(name).value(); }

// Takes the batch by value because applying consumes it. The ASSERT leaves just this helper, so
// after a failure the calling test goes on.
void write(const StateDatabase& db, StateWriteBatch b) {
  auto r = db.apply_batch(std::move(b));
  ASSERT_TRUE(r.ok()) << r.error().message;
}

TEST(StateDatabaseOpen, ReadWriteCreatesTheVersionedLayoutWithEveryColumnFamily) {
  TempDir dir;
  const auto c = config_in(dir);
  const Network net = Network::default_regtest();
  {
    auto db = open_db(c);
    EXPECT_EQ(db.mode(), StateDatabaseMode::Persistent);
    EXPECT_EQ(db.path(), c.cache_dir / "state" / "v29" / net.unique_name());
    // The path is checked twice: once spelled out part by part, and once against the function that
    // other tests use to find the directory.
    EXPECT_EQ(db.path(), state_db_path(c, "state", 29, net));
    auto names = db.column_family_names();
    EXPECT_EQ(names.size(), 30u);
    for (auto n : STATE_COLUMN_FAMILIES_IN_CODE) EXPECT_TRUE(db.column_family(n).has_value()) << n;
    EXPECT_TRUE(db.column_family("default").has_value());
    EXPECT_FALSE(db.column_family("no_such_family").has_value());
    EXPECT_FALSE(db.format_upgrades_finished());
    auto clone = db;
    // Clones share one state: a flag set through the clone must be visible through the original
    // handle.
    clone.mark_format_upgrades_finished();
    EXPECT_TRUE(db.format_upgrades_finished());
  }
  // The families are on disk afterwards, "default" among them.
  std::vector<std::string> on_disk;
  // CURRENT is the file by which RocksDB finds its manifest, so its presence shows that a database
  // really exists at that path.
  ASSERT_TRUE(fs::exists(state_db_path(c, "state", 29, net) / "CURRENT"));
  // Possible because the first handle was closed at the end of its block; opening while it was
  // alive would panic.
  auto reopened = open_db(c);
  EXPECT_EQ(reopened.column_family_names().size(), 30u);
}

TEST(StateDatabaseOpen, UnknownColumnFamiliesOnDiskAreKept) {
  TempDir dir;
  const auto c = config_in(dir);
  // Imitates a database written with one more family than the list used by open_db.
  std::vector<std::string_view> more(STATE_COLUMN_FAMILIES_IN_CODE.begin(), STATE_COLUMN_FAMILIES_IN_CODE.end());
  more.push_back("from_a_newer_build");
  {
    auto db = StateDatabase::open(c, "state", kVersion, Network::default_regtest(), more, false).value();
    StateWriteBatch b;
    b.put(cf(db, "from_a_newer_build"), Height(1), platform::Unit{});
    write(db, std::move(b));
  }
  // Opening with only the known names keeps the extra family open, with its data.
  auto db = open_db(c);
  auto extra = db.column_family("from_a_newer_build");
  // ASSERT, because the optional is dereferenced on the next line.
  ASSERT_TRUE(extra.has_value());
  EXPECT_TRUE(db.contains(*extra, Height(1)));
  // The 30 families of an ordinary open plus the extra one.
  EXPECT_EQ(db.column_family_names().size(), 31u);
  // And it is reported by the per-family gauges like the others.
  db.publish_database_metrics();
  EXPECT_TRUE(platform::metrics::gauge_value("norla.state.rocksdb.cf_disk_size_bytes", {{"cf", "from_a_newer_build"}})
                  .has_value());
  // A view of a family that is not open does not exist.
  EXPECT_FALSE(ColumnFamilyView::new_view(db, "missing").has_value());
  // The two ways to get a view differ on a missing family: new_view returns an empty optional,
  // expect panics.
  EXPECT_PANIC_WITH(ColumnFamilyView::expect(db, "missing"), "column family was created when database was created");
}

TEST(StateDatabaseOpen, EphemeralDatabasesLiveInTheirOwnTemporaryDirectory) {
  TempDir dir;
  const auto c = config_in(dir, true);
  fs::path path;
  {
    auto db = open_db(c);
    EXPECT_EQ(db.mode(), StateDatabaseMode::Ephemeral);
    path = db.path();
    EXPECT_EQ(path.parent_path(), dir.tmp());
    const std::string name = path.filename().string();
    // The name is made of a fixed prefix with major version and network, then six characters that
    // vary, which lets several ephemeral databases share one temporary directory.
    const std::string prefix = "norla-state-v29-" + Network::default_regtest().unique_name() + "-";
    EXPECT_EQ(name.substr(0, prefix.size()), prefix);
    EXPECT_EQ(name.size(), prefix.size() + 6);
    EXPECT_FALSE(fs::exists(c.cache_dir));  // the cache directory is not touched

    StateWriteBatch b;
    b.put(cf(db, "hash_by_height"), Height(0), norla_chain::block::Hash{});
    write(db, std::move(b));
    // Dropping one of two clones deletes nothing.
    { auto clone = db; }
    db.shutdown(false);  // the only user: flushed, and the directory goes
    EXPECT_FALSE(fs::exists(path));
  }
  // Checked again after the handle's destructor has run, so that destroying a handle already shut
  // down does not bring the directory back.
  EXPECT_FALSE(fs::exists(path));
  // Every open gets a new directory.
  auto a = open_db(c);
  auto b = open_db(c);
  EXPECT_NE(a.path(), b.path());
}

TEST(StateDatabaseOpen, LastCloneRemovesAnEphemeralDirectory) {
  TempDir dir;
  const auto c = config_in(dir, true);
  // Held through unique_ptr so that the test can end each handle's life at a chosen point.
  auto db = std::make_unique<StateDatabase>(open_db(c));
  const fs::path path = db->path();
  auto clone = std::make_unique<StateDatabase>(*db);
  // Created through the clone, the iterator keeps the instance alive by itself. The directory may
  // therefore be deleted only after both handles and the iterator are gone.
  auto it = clone->iterate_range<Height, norla_chain::block::Hash>(cf(*clone, "hash_by_height"), KeyRange::all());
  db.reset();
  EXPECT_TRUE(fs::exists(path));
  clone.reset();
  // An open iterator still holds the instance.
  EXPECT_TRUE(fs::exists(path));
  // The iterator still has to work after both handles are gone; it yields nothing because no row
  // was ever written.
  EXPECT_FALSE(it.next().has_value());
  { auto done = std::move(it); }
  // Moving the iterator into a variable of its own short block released the last holder of the
  // instance.
  EXPECT_FALSE(fs::exists(path));
}

// The same shutdown(false) call is made three times. It does nothing while a clone or an iterator
// exists, and removes the ephemeral directory once this handle stands alone.
TEST(StateDatabaseOpen, AShutdownWithoutForceWaitsForEveryCloneAndIterator) {
  TempDir dir;
  const auto c = config_in(dir, true);
  auto db = open_db(c);
  const fs::path path = db.path();
  {
    auto clone = db;
    db.shutdown(false);  // a clone is alive: nothing happens
    EXPECT_TRUE(fs::exists(path));
  }
  {
    auto it = db.iterate_range<Height, norla_chain::block::Hash>(cf(db, "hash_by_height"), KeyRange::all());
    db.shutdown(false);  // an iterator is one of the handles too
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(it.next().has_value());
  }
  db.shutdown(false);  // the only handle left
  EXPECT_FALSE(fs::exists(path));
}

TEST(StateDatabaseOpen, ReadOnlyRefusalsAndSecondaryInstances) {
  TempDir dir;
  auto c = config_in(dir);
  // Refused before anything is looked at or created.
  auto eph = config_in(dir, true);
  // The directory is created so that the refusal can come only from combining read-only with
  // ephemeral, not from a missing cache.
  fs::create_directories(eph.cache_dir);
  auto r = StateDatabase::open(eph, "state", kVersion, Network::default_regtest(), STATE_COLUMN_FAMILIES_IN_CODE, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, StateOpenError::Kind::ReadOnlyEphemeralConflict);
  EXPECT_THAT(r.error().message(), ::testing::HasSubstr("set `ephemeral = false`"));
  // Both configurations name the same cache path, so it has to be removed again for the
  // missing-directory case that follows.
  fs::remove_all(eph.cache_dir);
  auto missing =
      StateDatabase::open(c, "state", kVersion, Network::default_regtest(), STATE_COLUMN_FAMILIES_IN_CODE, true);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, StateOpenError::Kind::ReadOnlyCacheDirUnreadable);
  EXPECT_THAT(missing.error().message(),
              ::testing::StartsWith("cannot open read-only state: cache directory \"" + c.cache_dir.string() + "\""));
  // A refused read-only open must leave nothing behind, not even an empty cache directory.
  EXPECT_FALSE(fs::exists(c.cache_dir));

  auto primary = open_db(c);
  const auto heights = cf(primary, "hash_by_height");
  StateWriteBatch b;
  b.put(heights, Height(1), norla_chain::block::Hash{});
  write(primary, std::move(b));
  // Applying a batch with no operations succeeds.
  ASSERT_TRUE(primary.apply_batch(StateWriteBatch()).ok());

  // Compares a fresh iterator with the end iterator, which is true when the directory is empty. It
  // is the baseline for the count after the secondaries are closed.
  const auto before = fs::directory_iterator(dir.tmp()) == fs::directory_iterator();
  EXPECT_TRUE(before);
  {
    // Opened while the primary still holds the database, which a second read-write open in this
    // process may not do.
    auto secondary = open_db(c, true);
    EXPECT_EQ(secondary.mode(), StateDatabaseMode::Secondary);
    EXPECT_EQ(secondary.path(), primary.path());
    ASSERT_TRUE(secondary.secondary_path().has_value());
    const std::string prefix = "norla-secondary_state-v29-" + Network::default_regtest().unique_name() + "-";
    EXPECT_EQ(secondary.secondary_path()->filename().string().substr(0, prefix.size()), prefix);
    EXPECT_EQ(secondary.secondary_path()->parent_path(), dir.tmp());
    // The family is looked up again by name, because heights belongs to the primary's instance and
    // not to this one.
    EXPECT_TRUE(secondary.contains(cf(secondary, "hash_by_height"), Height(1)));

    // The secondary follows the primary's later writes after catching up.
    StateWriteBatch more;
    more.put(heights, Height(2), norla_chain::block::Hash{});
    write(primary, std::move(more));
    // A RocksDB secondary sees the primary's newer writes only after an explicit catch-up, so the
    // order of write, catch-up and read matters here.
    ASSERT_TRUE(secondary.try_catch_up_with_primary().ok());
    EXPECT_TRUE(secondary.contains(cf(secondary, "hash_by_height"), Height(2)));
    // Each read-only open gets a directory of its own.
    auto other = open_db(c, true);
    EXPECT_NE(other.secondary_path(), secondary.secondary_path());
    // Even a forced shutdown of a secondary must leave the primary's files alone.
    secondary.shutdown(true);  // never flushed or deleted
    EXPECT_TRUE(fs::exists(primary.path() / "CURRENT"));
  }
  // Each secondary's directory goes with it once closed; the primary is untouched.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.tmp()), fs::directory_iterator()), 0);
  // The row written while a secondary was open is still there after the secondaries have gone.
  EXPECT_TRUE(primary.contains(heights, Height(2)));
}

TEST(StateDatabaseOpen, LockedDatabaseAndDataInDefaultPanic) {
  TempDir dir;
  const auto c = config_in(dir);
  {
    auto db = open_db(c);
    // The first handle is still open in this scope, and the message has to blame this process
    // rather than another one.
    EXPECT_PANIC_WITH(open_db(c), "is already open in this norlad process. This is a bug in Norla.");
    StateWriteBatch b;
    b.put(cf(db, "default"), Height(1), platform::Unit{});
    write(db, std::move(b));
  }
  // The stray row is accepted when written and found at the next open, so the first handle has to
  // be closed before this line.
  EXPECT_PANIC_WITH(open_db(c), "Norla should not store data in the 'default' column family");
}

// Run by the test below in a separate process, which cannot take the database's lock.
TEST(StateDatabaseOpen, LockHeldByAnotherProcessHelper) {
  const char* cache = std::getenv("NORLA_STATE_TEST_LOCKED_CACHE");
  // In an ordinary run the variable is unset and this helper skips; it does its work only when the
  // next test starts it as a child process.
  if (cache == nullptr) GTEST_SKIP() << "run by LockHeldByAnotherProcess";
  norla_state::Config c;
  c.cache_dir = cache;
  EXPECT_PANIC_WITH(open_db(c), "is locked by another process. Hint: Check if another norlad process is running.");
}

TEST(StateDatabaseOpen, LockHeldByAnotherProcess) {
  // Keeps a child process, recognised by the variable, from starting further children.
  if (std::getenv("NORLA_STATE_TEST_LOCKED_CACHE") != nullptr) GTEST_SKIP();
  TempDir dir;
  const auto c = config_in(dir);
  // Has to stay open until the child has finished, since this handle holds the lock the child must
  // run into.
  auto db = open_db(c);
  // Runs this same test binary again, found through /proc/self/exe, with a filter that selects
  // just the helper. The single quotes keep spaces in either path from splitting the command.
  const std::string cmd = "NORLA_STATE_TEST_LOCKED_CACHE='" + c.cache_dir.string() + "' '" +
                          fs::read_symlink("/proc/self/exe").string() +
                          "' --gtest_filter=StateDatabaseOpen.LockHeldByAnotherProcessHelper > /dev/null 2>&1";
  // The status is zero when the child ran and no check in it failed.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST(StateDatabaseOpen, MissingColumnFamiliesAreCreated) {
  TempDir dir;
  const auto c = config_in(dir);
  // Leaves out the last name in the list, which has to be block_info for the check below to hold.
  // Adding a family after it would break this test.
  std::vector<std::string_view> older(STATE_COLUMN_FAMILIES_IN_CODE.begin(), STATE_COLUMN_FAMILIES_IN_CODE.end() - 1);
  {
    auto db = StateDatabase::open(c, "state", kVersion, Network::default_regtest(), older, false).value();
    EXPECT_FALSE(db.column_family("block_info").has_value());
  }
  auto db = open_db(c);
  EXPECT_TRUE(db.column_family("block_info").has_value());
  EXPECT_EQ(db.column_family_names().size(), 30u);
}

TEST(StateDatabaseOpen, CacheDirectoryThatCannotBeCreatedPanicsWithAHint) {
  TempDir dir;
  // A regular file stands where a parent directory is needed. Unlike missing permissions, this
  // also stops a process running as root.
  std::ofstream(dir.path() / "file") << "x";
  norla_state::Config c;
  c.cache_dir = dir.path() / "file" / "cache";
  EXPECT_PANIC_WITH(open_db(c), "Could not create cache dir \"" + c.cache_dir.string() + "\": ");
}

// Keys of every fixed-width kind, written in shuffled order, come back in numeric order.
TEST(StateDatabaseReads, KeyOrderIsNumericOrder) {
  TempDir dir;
  auto db = open_db(config_in(dir));
  const auto heights = cf(db, "hash_by_height");
  const auto locations = cf(db, "hash_by_tx_loc");
  const auto outputs = cf(db, "utxo_loc_by_transparent_addr_loc");
  // Contains neighbours across byte boundaries, 255 and 256 as well as 65535 and 65536 (0x10000).
  // Keys stored with the low byte first would come back in the wrong order here.
  const std::vector<std::uint32_t> hs = {256, 1, 0x10000, 255, 0, 0xffffff, 65535, 2};
  const std::vector<TransactionLocation> ls = {{Height(6), TransactionIndex(0)}, {Height(5), TransactionIndex(2)},
                                               {Height(5), TransactionIndex(256)}, {Height(5), TransactionIndex(1)}};
  // Three rows share the address location at Height(1) and one has Height(9). Sorted, the outputs
  // are Height(2), then Height(3) with 255, then Height(3) with 256, and last the Height(9) row,
  // because the address location is compared before the output.
  const std::vector<AddressUtxoKey> us = {
      {{{Height(9), TransactionIndex(0)}, 0}, {{Height(300), TransactionIndex(1)}, 2}},
      {{{Height(1), TransactionIndex(0)}, 7}, {{Height(3), TransactionIndex(0)}, 256}},
      {{{Height(1), TransactionIndex(0)}, 7}, {{Height(3), TransactionIndex(0)}, 255}},
      {{{Height(1), TransactionIndex(0)}, 7}, {{Height(2), TransactionIndex(9)}, 0}},
  };
  StateWriteBatch b;
  for (auto h : hs) b.put(heights, Height(h), norla_chain::block::Hash{});
  for (const auto& l : ls) b.put(locations, l, norla_chain::transaction::Hash{});
  for (const auto& u : us) b.put(outputs, u, platform::Unit{});
  write(db, std::move(b));

  std::vector<std::uint32_t> got;
  for (const auto& [h, hash] : db.iterate_range<Height, norla_chain::block::Hash>(heights, KeyRange::all())) got.push_back(h.value);
  auto sorted = hs;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(got, sorted);
  // The last entry is the numerically highest key, not the last one written, which was 2.
  EXPECT_EQ((db.last_entry<Height, norla_chain::block::Hash>(heights)->first), Height(0xffffff));

  auto sorted_ls = ls;
  std::sort(sorted_ls.begin(), sorted_ls.end());
  // Pins the C++ ordering itself against a known answer, since the expected list is sorted with it
  // and then compared with the database's byte order.
  EXPECT_EQ(sorted_ls.front(), (TransactionLocation{Height(5), TransactionIndex(1)}));
  std::vector<TransactionLocation> got_ls;
  for (const auto& kv : db.iterate_range<TransactionLocation, norla_chain::transaction::Hash>(locations, KeyRange::all()))
    got_ls.push_back(kv.first);
  EXPECT_EQ(got_ls, sorted_ls);

  // One address's keys are contiguous and in chain order.
  auto sorted_us = us;
  std::sort(sorted_us.begin(), sorted_us.end());
  std::vector<AddressUtxoKey> got_us;
  for (const auto& kv : db.iterate_range<AddressUtxoKey, platform::Unit>(outputs, KeyRange::all())) got_us.push_back(kv.first);
  EXPECT_EQ(got_us, sorted_us);
}

// The last entry is kept between writes: every kind of write moves it, in the family written and in no other,
// and a secondary that catches up sees the primary's.
TEST(StateDatabaseReads, TheLastEntryFollowsEveryWrite) {
  TempDir dir;
  const auto c = config_in(dir);
  auto db = open_db(c);
  const auto heights = cf(db, "hash_by_height");
  const auto headers = cf(db, "block_header_by_height");
  using Entry = std::optional<std::uint32_t>;
  // Fills all the bytes with one number, so that reading byte 0 is enough to tell which write a
  // value came from.
  const auto hash_of = [](std::uint8_t b) {
    norla_chain::block::Hash h;
    h.bytes.fill(b);
    return h;
  };
  // Reduces the last entry to its height and the first byte of its value; an empty family gives no
  // height and 0.
  const auto last = [&](const StateDatabase& d, ColumnFamily f) -> std::pair<Entry, std::uint8_t> {
    const auto e = d.last_entry<Height, norla_chain::block::Hash>(f);
    if (!e) return {std::nullopt, 0};
    return {e->first.value, e->second.bytes[0]};
  };
  // A step's batch is applied to what the earlier steps left behind, so the expected values hold
  // only in this order.
  struct Step {
    const char* what;
    std::function<void(StateWriteBatch&)> write;
    std::pair<Entry, std::uint8_t> heights, headers;
  };
  // The heights go {1}, then {1, 7}, then 4 joins below the last. Deleting 7 must bring back 4,
  // and deleting the range 2 to 5 must bring back 1: the new last entry then has to be found in
  // the database, as no batch mentions it.
  const std::vector<Step> steps = {
      {"nothing written", [](StateWriteBatch&) {}, {std::nullopt, 0}, {std::nullopt, 0}},
      {"a first entry", [&](StateWriteBatch& b) { b.put(heights, Height(1), hash_of(1)); }, {1, 1}, {std::nullopt, 0}},
      {"a higher one", [&](StateWriteBatch& b) { b.put(heights, Height(7), hash_of(7)); }, {7, 7}, {std::nullopt, 0}},
      {"the last one's value replaced", [&](StateWriteBatch& b) { b.put(heights, Height(7), hash_of(9)); }, {7, 9},
       {std::nullopt, 0}},
      {"another family only", [&](StateWriteBatch& b) { b.put(headers, Height(3), hash_of(3)); }, {7, 9}, {3, 3}},
      {"a lower one", [&](StateWriteBatch& b) { b.put(heights, Height(4), hash_of(4)); }, {7, 9}, {3, 3}},
      {"the last one deleted", [&](StateWriteBatch& b) { b.delete_key(heights, Height(7)); }, {4, 4}, {3, 3}},
      {"a range deleted", [&](StateWriteBatch& b) { b.delete_range(heights, Height(2), Height(5)); }, {1, 1}, {3, 3}},
      {"an empty batch", [](StateWriteBatch&) {}, {1, 1}, {3, 3}},
      {"everything deleted", [&](StateWriteBatch& b) {
         // By now heights holds just 1 and headers just 3, so one batch empties both families.
         b.delete_key(heights, Height(1));
         b.delete_key(headers, Height(3));
       }, {std::nullopt, 0}, {std::nullopt, 0}},
      {"written again", [&](StateWriteBatch& b) { b.put(heights, Height(2), hash_of(2)); }, {2, 2}, {std::nullopt, 0}},
      {"two higher ones, the higher first", [&](StateWriteBatch& b) {
         // The later put is the lower key, so the last entry must follow the highest key in the
         // batch and not its final operation.
         b.put(heights, Height(12), hash_of(12));
         b.put(heights, Height(10), hash_of(10));
       }, {12, 12}, {std::nullopt, 0}},
      {"one key put twice", [&](StateWriteBatch& b) {
         // For equal keys the later put wins, hence the expected byte 13 and not 1.
         b.put(heights, Height(13), hash_of(1));
         b.put(heights, Height(13), hash_of(13));
       }, {13, 13}, {std::nullopt, 0}},
      {"the last one's value replaced below a new lower one", [&](StateWriteBatch& b) {
         // The existing last key gets a new value in the same batch that adds a lower key; the
         // value must change to 14 while the height stays 13.
         b.put(heights, Height(13), hash_of(14));
         b.put(heights, Height(11), hash_of(11));
       }, {13, 14}, {std::nullopt, 0}},
      {"a higher one put and deleted", [&](StateWriteBatch& b) {
         // Height 20 never becomes visible, so the last entry stays at 13 with the value 14 from
         // the step before.
         b.put(heights, Height(20), hash_of(20));
         b.delete_key(heights, Height(20));
       }, {13, 14}, {std::nullopt, 0}},
      {"a higher one put, a lower one deleted", [&](StateWriteBatch& b) {
         // A delete elsewhere in the batch must not hide the new highest key.
         b.put(heights, Height(21), hash_of(21));
         b.delete_key(heights, Height(10));
       }, {21, 21}, {std::nullopt, 0}},
      {"puts in both families", [&](StateWriteBatch& b) {
         // One batch moves the last entry of two families, each to its own key.
         b.put(headers, Height(6), hash_of(6));
         b.put(heights, Height(22), hash_of(22));
       }, {22, 22}, {6, 6}},
      {"everything above the first deleted", [&](StateWriteBatch& b) {
         // Leaves heights with just 2, written many steps earlier, and headers empty.
         b.delete_range(heights, Height(3), Height(100));
         b.delete_key(headers, Height(6));
       }, {2, 2}, {std::nullopt, 0}},
  };
  for (const auto& step : steps) {
    StateWriteBatch b;
    step.write(b);
    write(db, std::move(b));
    for (int read = 0; read < 2; ++read) {  // the second read is the kept one
      EXPECT_EQ(last(db, heights), step.heights) << step.what;
      EXPECT_EQ(last(db, headers), step.headers) << step.what;
    }
  }
  auto secondary = open_db(c, true);
  // This read comes before the primary's next write on purpose: whatever the secondary keeps from
  // it must be dropped by the catch-up, or the check after it would still see 2.
  EXPECT_EQ(last(secondary, cf(secondary, "hash_by_height")), (std::pair<Entry, std::uint8_t>{2, 2}));
  StateWriteBatch more;
  more.put(heights, Height(5), hash_of(5));
  write(db, std::move(more));
  ASSERT_TRUE(secondary.try_catch_up_with_primary().ok());
  EXPECT_EQ(last(secondary, cf(secondary, "hash_by_height")), (std::pair<Entry, std::uint8_t>{5, 5}));
  secondary.shutdown(true);
}

TEST(StateDatabaseReads, RangeBoundsAndDirections) {
  TempDir dir;
  auto db = open_db(config_in(dir));
  const auto heights = cf(db, "hash_by_height");
  EXPECT_FALSE((db.first_entry<Height, norla_chain::block::Hash>(heights).has_value()));
  EXPECT_FALSE((db.last_entry<Height, norla_chain::block::Hash>(heights).has_value()));
  StateWriteBatch b;
  for (std::uint32_t h : {1u, 5u, 9u, 255u, 256u, 0xffffffu}) b.put(heights, Height(h), norla_chain::block::Hash{});
  write(db, std::move(b));

  // Reads one range through the iterator, calling next() until it is empty, and keeps the heights
  // in the order delivered.
  auto collect = [&](KeyRange r, bool reverse) {
    std::vector<std::uint32_t> out;
    auto it = db.iterate_range<Height, norla_chain::block::Hash>(heights, std::move(r), reverse);
    while (auto kv = it.next()) out.push_back(kv->first.value);
    return out;
  };
  using V = std::vector<std::uint32_t>;
  const KeyBound inc5 = KeyBound::included(Height(5)), exc5 = KeyBound::excluded(Height(5));
  const KeyBound inc255 = KeyBound::included(Height(255)), incmax = KeyBound::included(Height(0xffffff));
  struct Case {
    const char* name;
    KeyRange range;
    V forward;
  };
  // An included end needs a bound just past the key. For 255 (00 00 ff) that carries into the next
  // byte, 00 01 00; for ff ff ff no such key of three bytes exists, yet the last row must still be
  // returned. A start above the end yields no rows instead of failing.
  const Case cases[] = {
      {"all", KeyRange::all(), {1, 5, 9, 255, 256, 0xffffff}},
      {"included start", {inc5, KeyBound::unbounded()}, {5, 9, 255, 256, 0xffffff}},
      {"excluded start", {exc5, KeyBound::unbounded()}, {9, 255, 256, 0xffffff}},
      {"included 00 00 ff end", {KeyBound::unbounded(), inc255}, {1, 5, 9, 255}},
      {"included ff ff ff end", {inc5, incmax}, {5, 9, 255, 256, 0xffffff}},
      {"excluded end", {KeyBound::unbounded(), KeyBound::excluded(Height(256))}, {1, 5, 9, 255}},
      {"between keys", KeyRange::inclusive(Height(2), Height(254)), {5, 9}},
      {"empty, start above end", KeyRange::inclusive(Height(200), Height(6)), {}},
      {"excluded both at one key", {exc5, KeyBound::excluded(Height(5))}, {}},
      {"missing keys", KeyRange::inclusive(Height(300), Height(400)), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(collect(c.range, false), c.forward);
    // Reverse reading must give exactly the same rows backwards, so no separate expectations are
    // needed.
    V reversed(c.forward.rbegin(), c.forward.rend());
    EXPECT_EQ(collect(c.range, true), reversed);
  }
  // Point reads and the first entry at, after or before a key.
  EXPECT_EQ((db.entry_at_or_after<Height, norla_chain::block::Hash>(heights, Height(6))->first), Height(9));
  // 254 is not stored, so the search falls back to 9; the next line shows that an exact match
  // returns the key itself.
  EXPECT_EQ((db.entry_at_or_before<Height, norla_chain::block::Hash>(heights, Height(254))->first), Height(9));
  EXPECT_EQ((db.entry_at_or_before<Height, norla_chain::block::Hash>(heights, Height(9))->first), Height(9));
  // The lowest stored height is 1, so nothing lies at or before 0.
  EXPECT_FALSE((db.entry_at_or_before<Height, norla_chain::block::Hash>(heights, Height(0)).has_value()));
  // A lookup above the storable heights addresses the last key.
  EXPECT_TRUE(db.contains(heights, Height(0x7fffffff)));
  EXPECT_FALSE(db.contains(heights, Height(2)));
  auto sorted = db.collect_range_sorted<Height, norla_chain::block::Hash>(heights, KeyRange::inclusive(Height(5), Height(9)));
  EXPECT_EQ(sorted.size(), 2u);
  auto hashed = db.collect_range_hashed<Height, norla_chain::block::Hash>(heights, KeyRange::all());
  EXPECT_EQ(hashed.size(), 6u);

  // Adding one carries over trailing ff bytes: 0000ff becomes 000100. When all bytes are ff, or
  // there are none, no larger key of the same length exists and the result is empty.
  EXPECT_EQ(next_key_of_same_length(hex("0000ff")), hex("000100"));
  EXPECT_EQ(next_key_of_same_length(hex("01ffff")), hex("020000"));
  EXPECT_EQ(next_key_of_same_length(hex("ffffff")), std::nullopt);
  EXPECT_EQ(next_key_of_same_length({}), std::nullopt);
}

TEST(StateDatabaseReads, ValuesDecodeOnlyWhenReadAndEmptyValuesArePresent) {
  TempDir dir;
  auto db = open_db(config_in(dir));
  const auto nullifiers = ColumnFamilyView::expect(db, "tesmara_nullifiers");
  const std::array<std::uint8_t, 32> spent{1}, unknown_spender{2}, absent{3};
  StateWriteBatch b;
  b.put(nullifiers.cf(), spent, std::optional<TransactionLocation>(TransactionLocation{Height(4), TransactionIndex(1)}));
  // Stored as a present row whose value says that the spender is unknown, which must stay distinct
  // from having no row.
  b.put(nullifiers.cf(), unknown_spender, std::optional<TransactionLocation>());
  write(db, std::move(b));
  EXPECT_TRUE(nullifiers.contains(unknown_spender));
  // The outer optional says whether the row exists and the inner one whether its spender is known.
  // std::in_place is needed to build a filled outer optional around an empty inner one; passing
  // std::nullopt directly would make the outer one empty.
  EXPECT_EQ((nullifiers.get<std::array<std::uint8_t, 32>, std::optional<TransactionLocation>>(unknown_spender)),
            std::optional<std::optional<TransactionLocation>>(std::in_place, std::nullopt));
  EXPECT_EQ((nullifiers.get<std::array<std::uint8_t, 32>, std::optional<TransactionLocation>>(spent).value()),
            (TransactionLocation{Height(4), TransactionIndex(1)}));
  EXPECT_FALSE((nullifiers.get<std::array<std::uint8_t, 32>, std::optional<TransactionLocation>>(absent).has_value()));
  EXPECT_FALSE(nullifiers.contains(absent));
  // A stored value that does not decode panics in the reader.
  EXPECT_PANIC_WITH((nullifiers.get<std::array<std::uint8_t, 32>, platform::Unit>(spent)),
                    "unexpected data in zero-sized column family type");
}

TEST(StateWriteBatch, OperationsApplyInOrderAndAtomically) {
  TempDir dir;
  auto db = open_db(config_in(dir));
  const auto heights = cf(db, "hash_by_height");
  norla_chain::block::Hash one;
  one.bytes.fill(1);
  StateWriteBatch b;
  for (std::uint32_t h = 0; h < 10; ++h) b.put(heights, Height(h), one);
  // Height 3 is deleted and then put, so it survives with the new value; height 4 is put and then
  // deleted, so it is gone. Swapping either pair would reverse the result.
  b.delete_key(heights, Height(3));
  b.put(heights, Height(3), norla_chain::block::Hash{});
  b.put(heights, Height(4), norla_chain::block::Hash{});
  b.delete_key(heights, Height(4));
  b.delete_range(heights, Height(6), Height(8));  // 6 and 7 go, 8 stays
  // Ten puts in the loop, then two deletes, two puts and one range delete, which counts as a
  // single operation however many keys it covers: 15.
  EXPECT_EQ(b.count(), 15u);
  write(db, std::move(b));
  std::vector<std::uint32_t> left;
  for (const auto& kv : db.iterate_range<Height, norla_chain::block::Hash>(heights, KeyRange::all())) left.push_back(kv.first.value);
  EXPECT_EQ(left, (std::vector<std::uint32_t>{0, 1, 2, 3, 5, 8, 9}));
  EXPECT_EQ((db.get<Height, norla_chain::block::Hash>(heights, Height(3))), norla_chain::block::Hash{});
  EXPECT_EQ((db.get<Height, norla_chain::block::Hash>(heights, Height(2))), one);
  { StateWriteBatch dropped; dropped.put(heights, Height(42), one); }
  // A batch has no effect until it is applied; going out of scope discards it.
  EXPECT_FALSE(db.contains(heights, Height(42)));
}

// Encodes a signed balance change, a received total and a location at the given height, with
// transaction index 0 and output 0. The same bytes serve as the stored starting record and as a
// merge operand.
disk_test::Bytes balance(std::int64_t value, std::uint64_t received, std::uint32_t height) {
  return bytes_of(into_disk(AddressBalanceChange{norla_chain::Amount<norla_chain::NegativeAllowed>::from_i64(value).value(),
                                                 received, {{Height(height), TransactionIndex(0)}, 0}}));
}

TEST(StateWriteBatch, BalanceMergesResolveInsideTheDatabase) {
  TempDir dir;
  const auto c = config_in(dir);
  TransparentAddress addr;
  addr.hash.fill(9);
  {
    auto db = open_db(c);
    const auto balances = cf(db, kBalanceByTransparentAddr);
    StateWriteBatch b;
    b.put_raw(balances, into_disk(addr), balance(10, 10, 5));
    write(db, std::move(b));
    // Operands of separate batches: resolved when the key is read, flushed or compacted.
    for (const auto& op : {balance(-10, 0, 9), balance(3, 3, 7)}) {
      // A batch per operand, so that the operands are combined by the database and not within a
      // single batch.
      StateWriteBatch m;
      m.merge_raw(balances, into_disk(addr), op);
      write(db, std::move(m));
    }
    auto r = db.get<TransparentAddress, AddressBalanceRecord>(balances, addr).value();
    // Balances and received totals add up while the lowest location wins: 10 - 10 + 3 = 3, 10 + 0
    // + 3 = 13, and height 5 out of 5, 9 and 7.
    EXPECT_EQ(r.balance.value(), 3);
    EXPECT_EQ(r.received, 13u);
    EXPECT_EQ(r.location.height(), Height(5));
    // A key that only ever had operands, negative on the way.
    TransparentAddress fresh;
    fresh.hash.fill(1);
    for (const auto& op : {balance(-3, 0, 4), balance(5, 5, 2)}) {
      StateWriteBatch m;
      m.merge_raw(balances, into_disk(fresh), op);
      write(db, std::move(m));
    }
    auto f = db.get<TransparentAddress, AddressBalanceRecord>(balances, fresh).value();
    // There is no stored record to start from: -3 + 5 = 2. The running sum may be negative as long
    // as the result read is not, and the location is again the lowest, height 2 and not the
    // earlier operand's 4.
    EXPECT_EQ(f.balance.value(), 2);
    EXPECT_EQ(f.location.height(), Height(2));
  }
  // After the shutdown flush the merged records are read back the same way.
  auto db = open_db(c);
  // Closing the first handle flushed the data, so this read checks the stored form and not just
  // the one in memory.
  auto r = db.get<TransparentAddress, AddressBalanceRecord>(cf(db, kBalanceByTransparentAddr), addr).value();
  EXPECT_EQ(r.balance.value(), 3);
  EXPECT_EQ(r.received, 13u);
}

// The merge runs on RocksDB's side of a read: a balance leaving the money range ends the process there.
TEST(StateWriteBatchDeathTest, BalanceOverflowInsideTheDatabaseEndsTheProcess) {
  TempDir dir;
  TransparentAddress addr;
  // Everything happens inside the lambda, so that the database is opened, used and lost in the
  // child process that EXPECT_DEATH starts.
  const auto overflow = [&] {
    auto db = open_db(config_in(dir, true));
    const auto balances = cf(db, kBalanceByTransparentAddr);
    // Each operand is within range by itself; only their sum, MAX_MONEY + 1, is not.
    for (const auto& op : {balance(norla_chain::MAX_MONEY, 0, 1), balance(1, 0, 1)}) {
      StateWriteBatch m;
      m.merge_raw(balances, into_disk(addr), op);
      (void)db.apply_batch(std::move(m));
    }
    (void)db.get<TransparentAddress, AddressBalanceChange>(balances, addr);
  };
  EXPECT_DEATH(overflow(), "address balance/received should not overflow");
}

// A database on a loop-mounted ext4 whose file system aborts under it, as a failing disk does: once a write
// or a log sync is refused, the shutdown flushes nothing (the storage library's log writer ends the process
// when asked to write after a refusal) and the database refuses every later sync.
TEST(StateWriteBatchDeathTest, ADatabaseWhoseWriteTheFileSystemRefusedShutsDownWithoutTouchingItsLog) {
  // The two passes differ in when the file system fails. With false it aborts before the second
  // write, so that write must be refused; with true the write succeeds first and the following log
  // sync must be refused.
  for (const bool written_before_the_abort : {false, true}) {
    SCOPED_TRACE(written_before_the_abort ? "the log sync is refused" : "the write is refused");
    TempDir dir;
    const fs::path image = dir.path() / "state.img";
    const fs::path at = dir.path() / "mnt";
    fs::create_directories(at);
    // The image is a sparse 64 MB file, and -F makes mkfs.ext4 accept a regular file instead of a
    // block device.
    if (std::system(("truncate -s 64M '" + image.string() + "' && mkfs.ext4 -q -F '" + image.string() +
                     "' >/dev/null 2>&1").c_str()) != 0)
      GTEST_SKIP() << "mkfs.ext4 failed";
    if (std::system(("mount -o loop '" + image.string() + "' '" + at.string() + "' 2>/dev/null").c_str()) != 0)
      GTEST_SKIP() << "cannot loop-mount an ext4 image here";
    // Declared after the temporary directory and so destroyed before it: the mount has to go
    // before the directory that contains it is removed. The lazy option detaches it even if
    // something still has files open there.
    struct Unmount {
      fs::path at;
      ~Unmount() { (void)std::system(("umount -l '" + at.string() + "' 2>/dev/null").c_str()); }
    } unmount{at};

    // The child exits with 2 if the healthy database fails, 3 if the file system cannot be
    // aborted, 4 if the second write went the wrong way, and 5 if either sync succeeds. The sync
    // is tried twice because the refusal must last. _Exit runs no destructors, so the child does
    // not unmount the parent's file system.
    norla_state::Config c;
    c.cache_dir = at / "cache";
    // In a child, which exits with the number of the step that went wrong.
    EXPECT_EXIT(
        {
          std::optional<StateDatabase> open = open_db(c);
          const auto heights = cf(*open, "hash_by_height");
          StateWriteBatch first;
          first.put(heights, Height(0), norla_chain::block::Hash{});
          if (!open->apply_batch(std::move(first)).ok() || !open->sync_log().ok()) std::_Exit(2);
          StateWriteBatch second;
          second.put(heights, Height(1), norla_chain::block::Hash{});
          bool refused = false;
          if (written_before_the_abort) refused = !open->apply_batch(std::move(second)).ok();
          if (std::system(("mount -o remount,abort '" + at.string() + "' 2>/dev/null").c_str()) != 0) std::_Exit(3);
          if (!written_before_the_abort) refused = !open->apply_batch(std::move(second)).ok();
          if (written_before_the_abort == refused) std::_Exit(4);
          if (open->sync_log().ok() || open->sync_log().ok()) std::_Exit(5);
          open->shutdown(false);
          open.reset();
          std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
  }
}

TEST(VersionFile, ParsingAndMalformedContents) {
  TempDir dir;
  const fs::path db_dir = dir.path() / "state" / "v29" / "net";
  const fs::path file = db_dir / kVersionFileName;
  // No file and no directory: a new database; a directory without a file: major.0.0.
  EXPECT_EQ(parse_version_file(file, db_dir, 29).value(), std::nullopt);
  fs::create_directories(db_dir);
  EXPECT_EQ(parse_version_file(file, db_dir, 29).value(), SemVer(29, 0, 0));

  // Replaces the whole file, in binary mode, so the bytes on disk are exactly those of the row.
  auto write_text = [&](const std::string& text) { std::ofstream(file, std::ios::binary) << text; };
  // Two numbers are read as minor and patch under the requested major: "1.2-rc.1" becomes
  // 29.1.2-rc.1. Three numbers bring their own major, so "28.3.1" stays 28 although 29 was asked
  // for.
  const std::pair<const char*, const char*> good[] = {
      {"29.0.0+indexer", "29.0.0+indexer"}, {"0.0", "29.0.0"}, {"1.2-rc.1", "29.1.2-rc.1"}, {"28.3.1", "28.3.1"}};
  for (const auto& [text, version] : good) {
    SCOPED_TRACE(text);
    write_text(text);
    auto v = parse_version_file(file, db_dir, 29);
    ASSERT_TRUE(v.ok()) << v.error().message();
    EXPECT_EQ(v.value()->to_string(), version);
  }
  // Nothing is trimmed: a line end or a trailing space after a good version is already an error,
  // and so is an empty file. The long run of nines checks that oversized input is refused as an
  // ordinary parse error.
  for (std::string bad : {std::string("29.0.0\n"), std::string(""), std::string("garbage"), std::string("29.0.0 "),
                          std::string("\xff\xfe"), std::string("1.2.3.4.5"), std::string(10000, '9')}) {
    SCOPED_TRACE(bad.substr(0, 20));
    write_text(bad);
    auto v = parse_version_file(file, db_dir, 29);
    ASSERT_FALSE(v.ok());
    // Bytes that are not UTF-8 are told apart from readable text that is not a version, so the two
    // have different error kinds.
    if (bad == "\xff\xfe") {
      EXPECT_TRUE(v.error().is<version_file_error::NotUtf8>()) << v.error().debug();
      EXPECT_EQ(v.error().message(), "stream did not contain valid UTF-8: " + quoted_path(file));
    } else {
      EXPECT_TRUE(v.error().is<version_file_error::Unparsable>()) << v.error().debug();
      EXPECT_THAT(v.error().message(), ::testing::StartsWith("failed to parse format version in " + quoted_path(file) + ": "));
    }
  }
  // A directory where the file should be is an I/O error, not a crash.
  fs::remove(file);
  // Creates a directory under the version file's own name, so that the path exists but cannot be
  // read as a file.
  fs::create_directories(file);
  auto dir_error = parse_version_file(file, db_dir, 29);
  ASSERT_FALSE(dir_error.ok());
  ASSERT_TRUE(dir_error.error().is<version_file_error::ReadFailed>()) << dir_error.error().debug();
  EXPECT_EQ(dir_error.error().message(), "could not read " + quoted_path(file) + ": Is a directory");
  fs::remove(file);

  // Stored atomically, with no line end.
  ASSERT_TRUE(store_version_file(file, kVersion).ok());
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Compared with the raw bytes, because a line end written here would make the file unreadable to
  // the parser, as the rows above show.
  EXPECT_EQ(text, "29.0.0+indexer");
  EXPECT_EQ(parse_version_file(file, db_dir, 29).value(), kVersion);
}

TEST(VersionFile, ErrorKindsKeepTheirTexts) {
  namespace k = version_file_error;
  // Contains quote characters, so the first row also shows that paths in messages are escaped.
  const fs::path at = "/var/cache/state/v29/\"net\"/version";
  // Unparsable appears twice: with an empty path the message leaves out the " in ..." part.
  // StoreFailed prints its text unchanged and adds nothing.
  const struct {
    VersionFileError error;
    std::string_view name;
    std::string message;
  } cases[] = {
      {k::OpenFailed{at, "Permission denied"}, "OpenFailed",
       "could not open \"/var/cache/state/v29/\\\"net\\\"/version\": Permission denied"},
      {k::DirectoryCheckFailed{"/var/cache/state/v29/net", "Permission denied"}, "DirectoryCheckFailed",
       "could not check \"/var/cache/state/v29/net\": Permission denied"},
      {k::ReadFailed{"/v", "Is a directory"}, "ReadFailed", "could not read \"/v\": Is a directory"},
      {k::NotUtf8{"/v"}, "NotUtf8", "stream did not contain valid UTF-8: \"/v\""},
      {k::Unparsable{"unexpected character", "empty string", {}}, "Unparsable",
       "failed to parse format version: unexpected character, empty string"},
      {k::Unparsable{"unexpected character", "empty string", "/v"}, "Unparsable",
       "failed to parse format version in \"/v\": unexpected character, empty string"},
      {k::StoreFailed{"Permission denied (os error 13) at path \"/v\""}, "StoreFailed",
       "Permission denied (os error 13) at path \"/v\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(c.error.name(), c.name);
    EXPECT_EQ(c.error.message(), c.message);
    // The debug text starts with the kind's name and an opening brace; the fields after it are not
    // pinned.
    EXPECT_THAT(c.error.debug(), ::testing::StartsWith(std::string(c.name) + " { "));
  }
}

TEST(VersionFile, ThroughTheConfigurationAndAnOpenDatabase) {
  TempDir dir;
  const auto c = config_in(dir);
  const Network net = Network::default_regtest();
  // With no database directory there is no version at all, which differs from a directory without
  // a version file: that reads as 29.0.0, as it does once the database is open.
  EXPECT_EQ(read_disk_format_version(c, "state", 29, net).value(), std::nullopt);
  {
    auto db = open_db(c);
    EXPECT_EQ(read_disk_format_version(c, "state", 29, net).value(), SemVer(29, 0, 0));
    ASSERT_TRUE(write_database_format_version(db, kVersion).ok());
    EXPECT_EQ(read_database_format_version(db).value(), kVersion);
  }
  // The version was written through the open handle and is now read through the configuration, so
  // both must resolve to the same file.
  EXPECT_EQ(read_disk_format_version(c, "state", 29, net).value(), kVersion);
  ASSERT_TRUE(store_disk_format_version(c, "state", 29, SemVer(29, 1, 0), net).ok());
  EXPECT_EQ(read_disk_format_version(c, "state", 29, net).value(), SemVer(29, 1, 0));

  // An ephemeral configuration has no version, but an open ephemeral database keeps one in its directory.
  const auto e = config_in(dir, true);
  // This configuration names the same cache path, where version 29.1.0 was just stored, and still
  // reports none: being ephemeral decides it, not what is on disk.
  EXPECT_EQ(read_disk_format_version(e, "state", 29, net).value(), std::nullopt);
  auto eph = open_db(e);
  ASSERT_TRUE(write_database_format_version(eph, kVersion).ok());
  EXPECT_EQ(read_database_format_version(eph).value(), kVersion);
}

TEST(PreviousStateCache, MovesTheOlderMajorIntoPlace) {
  TempDir dir;
  const auto c = config_in(dir);
  const Network net = Network::default_regtest();
  const std::uint64_t restorable[] = {26, 27, 28, 29};
  // Has a pre-release part and build metadata, to show that both survive the move.
  const SemVer v28 = SemVer::parse("28.2.1-pre+meta").value();
  {
    // Opening with a version of major 28 places this database under v28, where the reuse has to
    // find it.
    auto old = StateDatabase::open(c, "state", v28, net, STATE_COLUMN_FAMILIES_IN_CODE, false).value();
    ASSERT_TRUE(write_database_format_version(old, v28).ok());
    StateWriteBatch b;
    b.put(cf(old, "hash_by_height"), Height(7), norla_chain::block::Hash{});
    write(old, std::move(b));
  }
  // Not restorable: nothing happens.
  const std::uint64_t none[] = {27};
  EXPECT_EQ(reuse_previous_state_cache(none, kVersion, c, "state", net), std::nullopt);

  auto moved = reuse_previous_state_cache(restorable, kVersion, c, "state", net);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->to_string(), "28.2.1-pre+meta");
  EXPECT_FALSE(fs::exists(c.cache_dir / "state" / "v28"));
  // The version file moves along with the data and is not rewritten, so the v29 directory still
  // reports 28.2.1 afterwards.
  EXPECT_EQ(read_disk_format_version(c, "state", 29, net).value(), v28);
  auto db = open_db(c);
  // Shows that the moved directory opens as the current database with its old rows in place.
  EXPECT_TRUE(db.contains(cf(db, "hash_by_height"), Height(7)));
}

TEST(PreviousStateCache, LeavesStateAloneWhenTheNewPathHasADatabaseOrTheOldOneIsOutside) {
  TempDir dir;
  const auto c = config_in(dir);
  const Network net = Network::default_regtest();
  const std::uint64_t restorable[] = {29};
  const SemVer v28(28, 0, 0);
  // The old database lies outside the cache directory, reached through a link.
  const fs::path outside = dir.path() / "elsewhere";
  { auto old = StateDatabase::open(c, "state", v28, net, STATE_COLUMN_FAMILIES_IN_CODE, false).value(); }
  // The link keeps the v28 path valid while the data lies elsewhere, so the refusal has to come
  // from where the path really leads and not from a missing directory.
  fs::rename(state_db_path(c, "state", 28, net), outside);
  fs::create_symlink(outside, state_db_path(c, "state", 28, net));
  EXPECT_EQ(reuse_previous_state_cache(restorable, kVersion, c, "state", net), std::nullopt);
  EXPECT_TRUE(fs::exists(outside / "CURRENT"));
  EXPECT_TRUE(fs::is_symlink(state_db_path(c, "state", 28, net)));

  // Back inside, but the v29 path already holds column families.
  fs::remove(state_db_path(c, "state", 28, net));
  fs::rename(outside, state_db_path(c, "state", 28, net));
  { auto current = open_db(c); }
  // Now the old database would qualify by its place, but moving it would overwrite the current
  // one, so both are left alone.
  EXPECT_EQ(reuse_previous_state_cache(restorable, kVersion, c, "state", net), std::nullopt);
  EXPECT_TRUE(fs::exists(state_db_path(c, "state", 28, net) / "CURRENT"));
}

TEST(StateDatabaseMetrics, SizesGaugesAndFormatting) {
  TempDir dir;
  auto db = open_db(config_in(dir));
  StateWriteBatch b;
  for (std::uint32_t h = 0; h < 2000; ++h) b.put(cf(db, "block_header_by_height"), Height(h), Bytes(100, 7));
  write(db, std::move(b));
  db.shutdown(true);  // flushes the memtables into SST files
  EXPECT_GT(db.total_disk_size(), 0u);
  db.log_database_sizes();
  db.publish_database_metrics();
  EXPECT_EQ(platform::metrics::gauge_value("norla.state.rocksdb.total_disk_size_bytes").value(),
            static_cast<double>(db.total_disk_size()));
  EXPECT_GT(platform::metrics::gauge_value("norla.state.rocksdb.cf_disk_size_bytes", {{"cf", "block_header_by_height"}}).value(), 0);
  EXPECT_TRUE(platform::metrics::gauge_value("norla.state.rocksdb.num_files_at_level", {{"level", "0"}}).has_value());
  EXPECT_TRUE(platform::metrics::gauge_value("norla.state.rocksdb.compaction.running").has_value());

  // Units step by 1000, not 1024, and one decimal is shown unless it is zero: 1500 gives 1.5 KB
  // but 1000 gives 1 KB. The last row is the largest 64-bit value, about 18.4 EB.
  const std::pair<std::uint64_t, const char*> sizes[] = {
      {0, "0 B"}, {999, "999 B"}, {1000, "1 KB"}, {1500, "1.5 KB"}, {1'234'567, "1.2 MB"},
      {12'000'000'000ull, "12 GB"}, {18'446'744'073'709'551'615ull, "18.4 EB"}};
  for (const auto& [n, text] : sizes) EXPECT_EQ(human_bytes(n), text) << n;
}

// A table's index and filter blocks are charged to the block cache once the table is read: kept beside each
// open table instead, they took memory outside any cache in proportion to the stored data.
TEST(StateDatabaseMetrics, IndexAndFilterBlocksOfAReadTableAreInTheBlockCache) {
  TempDir dir;
  // With 100 bytes per value this makes about 5 MB of data, enough for index and filter blocks
  // that stand out from a single data block.
  constexpr std::uint32_t kRows = 50'000;
  {
    auto db = open_db(config_in(dir));
    StateWriteBatch b;
    std::uint64_t x = 0x9e3779b97f4a7c15ull;
    for (std::uint32_t h = 0; h < kRows; ++h) {
      Bytes value(100);
      for (auto& byte : value) {
        // A linear congruential step from a fixed start gives the same data on each run. The top
        // byte is taken because the low bits of such a generator repeat after short periods.
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        byte = static_cast<std::uint8_t>(x >> 56);  // incompressible, so the table has many data blocks
      }
      b.put(cf(db, "block_header_by_height"), Height(h), value);
    }
    write(db, std::move(b));
    db.shutdown(true);  // one table file
  }
  // Reopened so that the read below has to fetch the row from the table file and not from memory
  // left over from writing.
  auto db = open_db(config_in(dir));
  const auto read = db.get<Height, Bytes>(cf(db, "block_header_by_height"), Height(kRows / 2));
  ASSERT_TRUE(read.has_value());
  db.publish_database_metrics();
  // One data block is about 4 KiB; this table's index and filter blocks are several times that.
  const auto usage = platform::metrics::gauge_value("norla.state.rocksdb.block_cache_usage_bytes");
  ASSERT_TRUE(usage.has_value());
  // The threshold equals eight data blocks of 4 KiB, so the one data block that was read cannot
  // reach it alone.
  EXPECT_GT(*usage, 32 * 1024.0) << "bytes in the block cache after one read";
}

TEST(OpenFileLimit, DatabaseShareOfTheProcessLimit) {
  // The results fit half of what remains after setting 48 files aside: (1024 - 48) / 2 = 488 and
  // (16384 - 48) / 2 = 8168, which is also the cap.
  EXPECT_EQ(database_file_limit_for(1024), 488);
  EXPECT_EQ(database_file_limit_for(16384), 8168);
  EXPECT_EQ(database_file_limit_for(512), 232);
  // An unknown limit is treated like the lowest accepted one, 512, which gives (512 - 48) / 2 =
  // 232.
  EXPECT_EQ(database_file_limit_for(std::nullopt, "EPERM"), 232);
  // Taking 48 away leaves exactly 2^32, whose low 32 bits are all zero, so the cap must be applied
  // before the number is narrowed.
  EXPECT_EQ(database_file_limit_for((1ull << 32) + 48), 8168);
  EXPECT_EQ(database_file_limit_for(std::numeric_limits<std::uint64_t>::max()), 8168);
  EXPECT_PANIC_WITH(database_file_limit_for(511), "open file limit too low");
  EXPECT_GE(database_file_limit(), 232);
}

// Run by the test below under a lowered limit: the soft limit is raised to the hard one and RocksDB gets its
// share of what the process may open.
TEST(OpenFileLimit, RaisedTowardsTheIdealLimitHelper) {
  const char* expected = std::getenv("NORLA_STATE_TEST_EXPECTED_FILES");
  if (expected == nullptr) GTEST_SKIP() << "run by RaisedTowardsTheIdealLimit";
  // This call has to come before getrlimit below, since it is what raises the soft limit.
  EXPECT_EQ(database_file_limit(), std::atoi(expected));
  struct rlimit rl {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  EXPECT_EQ(rl.rlim_cur, rl.rlim_max);
}

TEST(OpenFileLimit, RaisedTowardsTheIdealLimit) {
  if (std::getenv("NORLA_STATE_TEST_EXPECTED_FILES") != nullptr) GTEST_SKIP();
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  struct rlimit current {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &current), 0);
  // The expected share follows the hard limit: with soft 600 and hard 1024 it is 488, not the 276
  // that the soft limit would give, and (4096 - 48) / 2 = 2024.
  for (const auto& [soft, hard, files] : {std::tuple{600, 1024, 488}, std::tuple{1024, 1024, 488}, std::tuple{900, 4096, 2024}}) {
    SCOPED_TRACE(soft);
    // A process can lower its hard limit but not raise it.
    if (static_cast<rlim_t>(hard) > current.rlim_max) continue;
    // The soft limit is lowered first because it may never exceed the hard one. The executable is
    // passed after the script and so becomes $0 inside it, and exec makes the test's exit status
    // the status of the whole command.
    const std::string cmd = "bash -c 'ulimit -Sn " + std::to_string(soft) + " && ulimit -Hn " + std::to_string(hard) +
                            " && NORLA_STATE_TEST_EXPECTED_FILES=" + std::to_string(files) + " exec \"$0\" " +
                            "--gtest_filter=OpenFileLimit.RaisedTowardsTheIdealLimitHelper' '" + exe + "' > /dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
}

TEST(QuotedPaths, EscapeLikeADebugString) {
  // Spaces stay as they are; quotes, backslashes and line ends are escaped, so a path with a line
  // end still prints on one line.
  EXPECT_EQ(quoted_path("/a b/c"), "\"/a b/c\"");
  EXPECT_EQ(quoted_path("/a\"b\\c\n"), "\"/a\\\"b\\\\c\\n\"");
}

}  // namespace
