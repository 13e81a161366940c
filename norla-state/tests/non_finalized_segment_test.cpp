// Backup segment files: which blocks go into segments, the file layout, the compact header records, and
// every kind of corrupt segment rejected and evicted at restore.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "norla_state_test_support/non_finalized_support.hpp"
#include "norla_state/service/non_finalized_state/backup/brelm.hpp"
#include "platform/test_support/temp_dir.hpp"

namespace {

using namespace nfs_test;
namespace backup = nfs::backup;
namespace brelm = nfs::backup::brelm;
namespace fsys = std::filesystem;

using nfs_test::names_in;
using nfs_test::read_all;
using platform::test_support::write_file;

// A state whose best chain starts above a finalized tip at `base` and ends at `tip`.
struct Segments : ::testing::Test {
  disk_test::TempDir tmp;
  fsys::path dir = tmp.path() / "backup";
  fsys::path segdir = dir / backup::kSegmentDirName;
  std::vector<Hash> hashes;  // by height - base - 1

  Segments() { fsys::create_directories(dir); }
  ~Segments() override { brelm::install_compact_header_codec(brelm::default_compact_header_codec()); }

  nfs::NonFinalizedState state_with(std::uint32_t base, std::uint32_t tip, std::size_t solution_len = 36) {
    ChainBuilder b;
    b.solution_len = solution_len;
    hashes.clear();
    for (std::uint32_t h = 1; h <= tip; ++h) {
      auto hash = b.push({}, 1000 + h).hash;
      if (h > base) hashes.push_back(hash);
    }
    // The blocks up to `base` leave as the finalized ones do.
    for (std::uint32_t h = 1; h <= base; ++h) b.chain.pop_root();
    nfs::NonFinalizedState state(b.network);
    state.insert_with_fork_limit(std::make_shared<nfs::Chain>(std::move(b.chain)));
    return state;
  }
  Hash at(std::uint32_t base, std::uint32_t height) const { return hashes[height - base - 1]; }
  std::vector<SemanticallyVerifiedBlock> read(const fsys::path& p, const Hash& last) {
    const int fd = ::open(p.c_str(), O_RDONLY);
    auto r = brelm::read_backup_segment(fd, last);
    ::close(fd);
    if (!r.ok()) throw std::runtime_error(r.error().message);
    return *r;
  }
};

TEST_F(Segments, SettledGroupsOfTheBestChainBecomeSegments) {
  // Base 8: blocks 9..16 are a partial group, 17..32 a segment, 33..34 single files with the tip.
  auto state = state_with(8, 34);
  ASSERT_TRUE(brelm::write_segmented_backup(dir, state, {}).ok());
  const std::string segment = brelm::segment_file_name(at(8, 32));
  EXPECT_EQ(names_in(segdir), (std::set<std::string>{segment}));
  std::set<std::string> singles{backup::kSegmentDirName};
  for (std::uint32_t h = 9; h <= 16; ++h) singles.insert(at(8, h).to_string());
  for (std::uint32_t h = 33; h <= 34; ++h) singles.insert(at(8, h).to_string());
  EXPECT_EQ(names_in(dir), singles);

  const auto bytes = read_all(segdir / segment);
  ASSERT_GT(bytes.size(), 82u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "BRESEG01");
  EXPECT_TRUE(std::equal(bytes.begin() + 40, bytes.begin() + 72, at(8, 32).bytes.begin()));
  const std::vector<std::uint8_t> gzip_head{0x1f, 0x8b, 0x08, 0x00, 0, 0, 0, 0, 0x04, 0xff};
  EXPECT_TRUE(std::equal(gzip_head.begin(), gzip_head.end(), bytes.begin() + 72));
  struct stat st {};
  ASSERT_EQ(::stat((segdir / segment).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto blocks = read(segdir / segment, at(8, 32));
  ASSERT_EQ(blocks.size(), 16u);
  for (std::uint32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(blocks[i].height, Height(17 + i));
    EXPECT_EQ(blocks[i].hash, at(8, 17 + i));
  }

  // A second update leaves the published segment alone; a state without chains deletes everything.
  const auto mtime = fsys::last_write_time(segdir / segment);
  auto files = backup::collect_backup_files(dir);
  ASSERT_TRUE(files);
  ASSERT_TRUE(brelm::write_segmented_backup(dir, state, *files).ok());
  EXPECT_EQ(fsys::last_write_time(segdir / segment), mtime);
  files = backup::collect_backup_files(dir);
  ASSERT_TRUE(brelm::write_segmented_backup(dir, nfs::NonFinalizedState(state.network()), *files).ok());
  EXPECT_TRUE(names_in(segdir).empty());
  EXPECT_EQ(names_in(dir), (std::set<std::string>{backup::kSegmentDirName}));
}

TEST_F(Segments, TheTipNeverGoesIntoASegment) {
  auto state = state_with(0, 16);
  ASSERT_TRUE(brelm::write_segmented_backup(dir, state, {}).ok());
  EXPECT_TRUE(names_in(segdir).empty());
  EXPECT_EQ(names_in(dir).size(), 17u);
}

// A file that cannot take its name (a folder with an entry is there) fails the update with the text of
// its kind, and the twin it was written to is gone.
TEST_F(Segments, AFileThatCannotTakeItsNameFailsTheUpdateAndLeavesNoTwin) {
  struct Case {
    const char* name;
    std::uint32_t tip;
    bool segment;  // the segment of blocks 1..16 is blocked, else block 1's own file
    const char* message;
  };
  for (const Case& c : {Case{"segment", 18, true, "rename: Is a directory"},
                        Case{"single block", 2, false, "rename failed"}}) {
    SCOPED_TRACE(c.name);
    fsys::remove_all(dir);
    fsys::create_directories(segdir);
    auto state = state_with(0, c.tip);
    const fsys::path blocked = c.segment ? segdir / brelm::segment_file_name(at(0, 16)) : dir / at(0, 1).to_string();
    fsys::create_directories(blocked);
    write_file(blocked / "entry", {1});
    auto r = brelm::write_segmented_backup(dir, state, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.message);
    std::set<std::string> left{};
    if (c.segment) left.insert(blocked.filename().string());
    EXPECT_EQ(names_in(segdir), left);
    EXPECT_EQ(read_all(blocked / "entry"), std::vector<std::uint8_t>{1});
  }
}

TEST_F(Segments, CompactHeadersAreStoredWhenTheCodecAcceptsThem) {
  // A stand-in codec that drops the solution's 3-byte length prefix.
  brelm::install_compact_header_codec(
      {[](std::span<const std::uint8_t> h) -> std::optional<std::vector<std::uint8_t>> {
         if (h.size() != brelm::FULL_HEADER_BYTES) return std::nullopt;
         std::vector<std::uint8_t> out(h.begin(), h.begin() + 140);
         out.insert(out.end(), h.begin() + 143, h.end());
         return out;
       },
       [](std::span<const std::uint8_t> c) -> std::optional<std::vector<std::uint8_t>> {
         if (c.size() != 1484) return std::nullopt;
         std::vector<std::uint8_t> out(c.begin(), c.begin() + 140);
         out.insert(out.end(), {0xfd, 0x40, 0x05});
         out.insert(out.end(), c.begin() + 140, c.end());
         return out;
       }});
  auto state = state_with(0, 17, 1344);
  ASSERT_TRUE(brelm::write_segmented_backup(dir, state, {}).ok());
  const auto path = segdir / brelm::segment_file_name(at(0, 16));
  auto blocks = read(path, at(0, 16));
  ASSERT_EQ(blocks.size(), 16u);
  EXPECT_EQ(blocks[15].hash, at(0, 16));
  // Without the codec the compact records cannot be read back.
  brelm::install_compact_header_codec({});
  const int fd = ::open(path.c_str(), O_RDONLY);
  auto r = brelm::read_backup_segment(fd, at(0, 16));
  ::close(fd);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, brelm::kInvalidSegment);
}

TEST_F(Segments, CorruptSegmentsAreRejectedAndEvictedAtRestore) {
  auto state = state_with(0, 17);
  ASSERT_TRUE(brelm::write_segmented_backup(dir, state, {}).ok());
  const Hash last = at(0, 16);
  const auto good = read_all(segdir / brelm::segment_file_name(last));

  auto flipped = good;
  flipped[good.size() / 2] ^= 0x40;
  auto truncated = std::vector<std::uint8_t>(good.begin(), good.begin() + 72 + 10);
  auto extra = good;
  extra.push_back(0);
  auto bad_magic = good;
  bad_magic[0] = 'X';
  auto flipped_trailer = good;
  flipped_trailer[good.size() - 5] ^= 1;  // CRC-32
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    Hash name_hash;
  };
  Hash other{{0x61}};
  const std::vector<Case> cases = {
      {"flipped compressed byte", flipped, last}, {"truncated after the gzip header", truncated, last},
      {"byte after the gzip member", extra, last}, {"wrong magic", bad_magic, last},
      {"bad CRC", flipped_trailer, last},         {"name differs from the last hash", good, other},
  };
  for (const auto& c : cases) {
    const auto p = segdir / brelm::segment_file_name(c.name_hash);
    write_file(p, c.bytes);
    const int fd = ::open(p.c_str(), O_RDONLY);
    auto r = brelm::read_backup_segment(fd, c.name_hash);
    ::close(fd);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_TRUE(r.error().is_corruption()) << c.name << ": " << r.error().message;
    fsys::remove(p);
  }

  // At restore: corrupt segments go, a leftover temporary file goes, a temporary-named directory stays.
  write_file(segdir / brelm::segment_file_name(last), flipped);
  write_file(segdir / ".brelm-write-abc123", {1});
  fsys::create_directories(segdir / ".brelm-write-dir001");
  write_file(segdir / "notes.txt", {1});
  backup::RestoredBlocks restored;
  brelm::restore_backup_segments(dir, restored);
  EXPECT_TRUE(restored.by_height.empty());
  EXPECT_EQ(names_in(segdir), (std::set<std::string>{".brelm-write-dir001", "notes.txt"}));

  // A valid segment restores its sixteen blocks, skipping those already seen.
  write_file(segdir / brelm::segment_file_name(last), good);
  backup::RestoredBlocks again;
  again.seen.insert(at(0, 3));
  brelm::restore_backup_segments(dir, again);
  EXPECT_EQ(again.by_height.size(), 15u);
  EXPECT_EQ(again.by_height.count(Height(3)), 0u);
}

TEST_F(Segments, NoSegmentDirectoryRestoresNothingQuietly) {
  backup::RestoredBlocks restored;
  brelm::restore_backup_segments(dir, restored);
  EXPECT_TRUE(restored.by_height.empty());
  auto listed = brelm::list_backup_segments(segdir, false);
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().kind, backup::BackupIoError::Kind::NotFound);
}

}  // namespace
