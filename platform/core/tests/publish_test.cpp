// Publishing through a twin: every mode's twin rules, the refusals, the fallbacks without the no-replace
// rename, permissions under any umask, processes killed at every stage of a publication, and the
// replacing form's order of syncs and its failures.
#include "platform/publish.hpp"
#include "platform/forced_exit.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>


namespace platform::files {
namespace {

namespace fs = std::filesystem;
using Kind = PublishError::Kind;

// A fresh directory under the system's temporary folder, removed with its contents. Its own, because the
// shared test support sits above this library.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "publish-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

mode_t permissions_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

struct ModeCase {
  const char* name;
  TwinMode mode;
};
const std::vector<ModeCase> kModes = {{"replace-stale", TwinMode::replace_stale(".partial")},
                                      {"exclusive", TwinMode::exclusive(".partial")},
                                      {"random", TwinMode::random()}};

class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t m) : old_(::umask(m)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(Publish, EachModePublishesTheBytesAt0600WhateverTheUmaskAndLeavesNoTwin) {
  for (const mode_t mask : {mode_t{022}, mode_t{0277}, mode_t{0}}) {
    for (const auto& c : kModes) {
      SCOPED_TRACE(std::string(c.name) + " umask " + std::to_string(mask));
      TempDir dir;
      const UmaskGuard guard(mask);
      const fs::path dest = dir.path() / "out.bin";
      ASSERT_TRUE(publish_bytes(dest, c.mode, bytes_of("content")).ok());
      EXPECT_EQ(read_file(dest), "content");
      EXPECT_EQ(permissions_of(dest), 0600u);
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.bin"});
    }
  }
}

TEST(Publish, TwinNamesFollowTheMode) {
  EXPECT_EQ(twin_path("/d/w.db", TwinMode::exclusive(".partial")), fs::path("/d/w.db.partial"));
  EXPECT_EQ(twin_path("w.db", TwinMode::replace_stale(".tmp")), fs::path("w.db.tmp"));
  EXPECT_EQ(twin_path("/d/w.db", TwinMode::at("/e/.w-1")), fs::path("/e/.w-1"));
  const std::string a = twin_path("/d/.cookie", TwinMode::random()).string();
  const std::string b = twin_path("/d/.cookie", TwinMode::random()).string();
  ASSERT_EQ(a.size(), std::string("/d/.cookie.").size() + 16 + 4);
  EXPECT_EQ(a.substr(0, 11), "/d/.cookie.");
  EXPECT_EQ(a.substr(a.size() - 4), ".tmp");
  for (char ch : a.substr(11, 16)) EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')) << a;
  EXPECT_NE(a, b);
}

TEST(Publish, AnExistingDestinationIsNeverReplacedInAnyModeOrFallback) {
  struct Path {
    const char* name;
    PublishHooks hooks;
  };
  PublishHooks links;
  links.no_renameat2 = true;
  for (const auto& c : kModes) {
    for (const Path& p : {Path{"renameat2", {}}, Path{"hard link", links}}) {
      SCOPED_TRACE(std::string(c.name) + " via " + p.name);
      TempDir dir;
      const fs::path dest = dir.path() / "out.bin";
      { std::ofstream(dest) << "theirs"; }
      auto r = publish_bytes(dest, c.mode, bytes_of("ours"), p.hooks);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, Kind::Exists);
      EXPECT_EQ(read_file(dest), "theirs");
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.bin"});

      // A file that appears under the name while the twin is being made is kept too.
      fs::remove(dest);
      PublishHooks racing = p.hooks;
      racing.before_move = [&] { std::ofstream(dest) << "raced"; };
      r = publish_bytes(dest, c.mode, bytes_of("ours"), racing);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, Kind::Exists);
      EXPECT_EQ(read_file(dest), "raced");
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.bin"});
    }
  }
}

TEST(Publish, WithoutTheNoReplaceRenameAHardLinkPublishesExactlyOnce) {
  PublishHooks links;
  links.no_renameat2 = true;
  for (const auto& c : kModes) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path dest = dir.path() / "out.bin";
    ASSERT_TRUE(publish_bytes(dest, c.mode, bytes_of("linked"), links).ok());
    EXPECT_EQ(read_file(dest), "linked");
    EXPECT_EQ(fs::hard_link_count(dest), 1u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.bin"});
  }
}

// Without either, no mode falls back to check-then-rename, which could overwrite a file created in
// the window between the check and the rename.
TEST(Publish, WithoutRenameOrLinksEveryModeFailsAndPublishesNothing) {
  PublishHooks neither;
  neither.no_renameat2 = true;
  neither.no_hard_links = true;
  for (const auto& c : kModes) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path dest = dir.path() / "out.bin";
    auto r = publish_bytes(dest, c.mode, bytes_of("x"), neither);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::Publish);
    EXPECT_TRUE(names_in(dir.path()).empty());

    neither.before_move = [&] { std::ofstream(dest) << "appeared"; };
    r = publish_bytes(dest, c.mode, bytes_of("x"), neither);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::Publish);
    EXPECT_EQ(read_file(dest), "appeared");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.bin"});
    neither.before_move = nullptr;
  }
}

TEST(Publish, AStaleTwinStopsTheExclusiveModeAndIsReplacedByTheReplacingMode) {
  TempDir dir;
  const fs::path dest = dir.path() / "out.bin";
  const fs::path twin = dir.path() / "out.bin.partial";
  { std::ofstream(twin) << "stale"; }
  auto r = publish_bytes(dest, TwinMode::exclusive(".partial"), bytes_of("new"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::Create);
  EXPECT_EQ(r.error().twin, twin);
  EXPECT_EQ(r.error().error, std::errc::file_exists);
  EXPECT_EQ(read_file(twin), "stale");  // not ours to remove
  EXPECT_FALSE(fs::exists(dest));

  ASSERT_TRUE(publish_bytes(dest, TwinMode::replace_stale(".partial"), bytes_of("new")).ok());
  EXPECT_EQ(read_file(dest), "new");
  EXPECT_FALSE(fs::exists(twin));
}

TEST(Publish, DestinationsWithoutAFileNameAreRefusedAtOnce) {
  TempDir dir;
  for (const bool replacing : {false, true}) {
    for (const fs::path& dest : {fs::path(""), fs::path("/"), dir.path() / "sub/", dir.path() / "x" / "..",
                                 dir.path() / "."}) {
      SCOPED_TRACE(dest.string() + (replacing ? " replacing" : ""));
      auto r = replacing ? replace_bytes(dest, bytes_of("x"))
                         : publish_bytes(dest, TwinMode::replace_stale(".tmp"), bytes_of("x"));
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, Kind::Create);
      EXPECT_EQ(r.error().error, std::errc::invalid_argument);
      EXPECT_EQ(r.error().text(), "publish destination has no file name");
    }
  }
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(Publish, TheWriterFillsTheTwinAndItsFailureRemovesIt) {
  TempDir dir;
  const fs::path dest = dir.path() / "db.bak";
  fs::path seen;
  auto ok = publish_file(dest, TwinMode::exclusive(".partial"), [&](const fs::path& twin) {
    seen = twin;
    EXPECT_EQ(permissions_of(twin), 0600u);
    std::ofstream(twin, std::ios::binary) << "written by the writer";
    return std::error_code{};
  });
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(seen, dir.path() / "db.bak.partial");
  EXPECT_EQ(read_file(dest), "written by the writer");

  const fs::path other = dir.path() / "other.bak";
  auto failed = publish_file(other, TwinMode::random(), [](const fs::path&) {
    return std::make_error_code(std::errc::no_space_on_device);
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, Kind::Write);
  EXPECT_EQ(failed.error().error, std::errc::no_space_on_device);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"db.bak"});
}

// The twin may live in another folder of the same file system: it is made there, moved from there, and a
// file already at that path is someone else's.
TEST(Publish, AChosenTwinPathIsUsedAsGivenAndNeverTakenOver) {
  TempDir dir;
  const fs::path side = dir.path() / "side";
  fs::create_directory(side);
  const fs::path dest = dir.path() / "out.bin", twin = side / ".w-1";
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing" : "publishing");
    bool twin_seen = false;
    PublishHooks hooks;
    hooks.before_move = [&] { twin_seen = read_file(twin) == "chosen"; };
    auto r = replacing ? replace_bytes(dest, TwinMode::at(twin), bytes_of("chosen"), hooks)
                       : publish_bytes(dest, TwinMode::at(twin), bytes_of("chosen"), hooks);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_TRUE(twin_seen);
    EXPECT_EQ(read_file(dest), "chosen");
    EXPECT_TRUE(names_in(side).empty());
    fs::remove(dest);
  }

  { std::ofstream(twin) << "someone else's"; }
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing" : "publishing");
    auto r = replacing ? replace_bytes(dest, TwinMode::at(twin), bytes_of("x"))
                       : publish_bytes(dest, TwinMode::at(twin), bytes_of("x"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::Create);
    EXPECT_EQ(r.error().twin, twin);
    EXPECT_EQ(r.error().error, std::errc::file_exists);
    EXPECT_EQ(read_file(twin), "someone else's");
    EXPECT_FALSE(fs::exists(dest));
  }
}

TEST(Publish, AMissingDirectoryIsACreateFailureNamingTheTwin) {
  TempDir dir;
  const fs::path dest = dir.path() / "missing" / "f";
  auto r = publish_bytes(dest, TwinMode::exclusive(".partial"), bytes_of("x"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::Create);
  EXPECT_EQ(r.error().twin, dir.path() / "missing" / "f.partial");
  EXPECT_EQ(r.error().error, std::errc::no_such_file_or_directory);
}

TEST(Replace, MakesTheFolderReplacesTheOldContentAt0600AndLeavesNoTwin) {
  TempDir dir;
  const fs::path dest = dir.path() / "a" / "b" / "peers";
  ASSERT_TRUE(replace_bytes(dest, bytes_of("first")).ok());
  EXPECT_EQ(read_file(dest), "first");
  fs::permissions(dest, fs::perms(0644));
  const UmaskGuard guard(0);
  ASSERT_TRUE(replace_bytes(dest, bytes_of("second, longer")).ok());
  EXPECT_EQ(read_file(dest), "second, longer");
  EXPECT_EQ(permissions_of(dest), 0600u);
  EXPECT_EQ(names_in(dest.parent_path()), std::vector<std::string>{"peers"});

  // A bare name is beside the working directory.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  auto bare = replace_bytes("bare.txt", bytes_of("here"));
  fs::current_path(cwd);
  ASSERT_TRUE(bare.ok()) << bare.error().text();
  EXPECT_EQ(read_file(dir.path() / "bare.txt"), "here");
}

// The forms with a twin mode: the old file goes, a stale fixed twin is cleared first, and permissions the
// writer gives the twin (even without write permission) are the published file's.
TEST(Replace, TheModeFormsReplaceThroughTheModesTwinWithTheWritersPermissions) {
  struct Case {
    const char* name;
    bool by_writer;
    mode_t writer_mode;  // by_writer only
    mode_t expected_mode;
  };
  const std::vector<Case> cases = {
      {"bytes", false, 0, 0600},
      {"writer, executable", true, 0755, 0755},
      {"writer, read-only", true, 0500, 0500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path dest = dir.path() / "record";
    const fs::path twin = dir.path() / "record.tmp";
    { std::ofstream(dest) << "old content"; }
    { std::ofstream(twin) << "stale twin"; }
    const TwinMode mode = TwinMode::replace_stale(".tmp");
    auto r = c.by_writer ? replace_file(dest, mode,
                                        [&](const fs::path& t) {
                                          EXPECT_EQ(t, twin);
                                          std::ofstream(t, std::ios::binary) << "new";
                                          return std::error_code(::chmod(t.c_str(), c.writer_mode) == 0 ? 0 : errno,
                                                                 std::generic_category());
                                        })
                         : replace_bytes(dest, mode, bytes_of("new"));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(read_file(dest), "new");
    EXPECT_EQ(permissions_of(dest), c.expected_mode);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"record"});
  }

  // No folder is made for these forms.
  TempDir dir;
  auto r = replace_bytes(dir.path() / "missing" / "f", TwinMode::replace_stale(".tmp"), bytes_of("x"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, Kind::Create);
  EXPECT_EQ(r.error().error, std::errc::no_such_file_or_directory);
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// The twin reaches the disk before its name replaces the old one, and the folder after it.
TEST(Replace, SyncsTheTwinBeforeTheMoveAndTheFolderAfterIt) {
  TempDir dir;
  const fs::path dest = dir.path() / "version";
  std::ofstream(dest) << "old";
  std::vector<std::string> calls;
  PublishHooks hooks;
  hooks.fsync = [&](int fd) {
    struct stat st{};
    ::fstat(fd, &st);
    calls.push_back(S_ISDIR(st.st_mode) ? "sync folder" : "sync " + read_file(dest));
    return ::fsync(fd);
  };
  hooks.before_move = [&] { calls.push_back("move"); };
  ASSERT_TRUE(replace_bytes(dest, bytes_of("new"), hooks).ok());
  EXPECT_EQ(calls, (std::vector<std::string>{"sync old", "move", "sync folder"}));
  EXPECT_EQ(read_file(dest), "new");
}

// Every failure before the move keeps the old content and removes the twin; a failed folder sync comes
// after the new content is in place.
TEST(Replace, FailuresKeepTheOldContentOrReportTheLateStep) {
  struct Case {
    const char* name;
    bool fail_file_sync, block_move, fail_folder_sync;
    Kind kind;
    const char* content;
  };
  const std::vector<Case> cases = {
      {"twin sync", true, false, false, Kind::Publish, "old"},
      {"move", false, true, false, Kind::Publish, "old"},
      {"folder sync", false, false, true, Kind::PostPublication, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path dest = dir.path() / "kept";
    std::ofstream(dest) << "old";
    PublishHooks hooks;
    hooks.fsync = [&](int fd) {
      struct stat st{};
      ::fstat(fd, &st);
      if (S_ISDIR(st.st_mode) ? c.fail_folder_sync : c.fail_file_sync) {
        errno = EIO;
        return -1;
      }
      return ::fsync(fd);
    };
    // A folder in the file's place, with an entry, cannot be renamed over.
    if (c.block_move) {
      hooks.before_move = [&] {
        fs::remove(dest);
        fs::create_directory(dest);
        std::ofstream(dest / "entry") << "old";
      };
    }
    auto r = replace_bytes(dest, bytes_of("new"), hooks);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind);
    if (c.fail_file_sync || c.fail_folder_sync) {
      EXPECT_EQ(r.error().error, std::errc::io_error);
    }
    EXPECT_EQ(read_file(c.block_move ? dest / "entry" : dest), c.content);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"kept"});
  }
}

// A child publishes a large file and reports each stage over a pipe; the parent kills it with SIGKILL
// after a chosen number of reports (and a little random spinning, to land inside system calls). The
// destination is then absent or complete, never short or mixed.
TEST(PublishCrash, KilledPublicationsLeaveTheFileCompleteOrAbsent) {
  constexpr std::size_t kChunk = 64 * 1024;
  constexpr std::size_t kChunks = 32;
  std::string expected;
  for (std::size_t i = 0; i < kChunks; ++i) expected.append(kChunk, static_cast<char>('a' + i % 26));

  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  int complete = 0, absent = 0;
  for (int round = 0; round < 120; ++round) {
    TempDir dir;
    const fs::path dest = dir.path() / "published";
    const bool by_writer = round % 2 == 0;
    const TwinMode mode = round % 3 == 0 ? TwinMode::exclusive(".partial") : TwinMode::random();
    // Reports: one per chunk written by the writer, one before the move, one after the return.
    const std::size_t reports = by_writer ? kChunks + 2 : 2;
    const std::size_t kill_after = std::uniform_int_distribution<std::size_t>(0, reports)(rng);
    const unsigned spin = std::uniform_int_distribution<unsigned>(0, 200000)(rng);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      auto report = [&] { (void)!::write(fds[1], "r", 1); };
      PublishHooks hooks;
      hooks.before_move = report;
      platform::Status<PublishError> r;
      if (by_writer) {
        r = publish_file(dest, mode, [&](const fs::path& twin) {
          const int fd = ::open(twin.c_str(), O_WRONLY | O_CLOEXEC);
          for (std::size_t i = 0; i < kChunks; ++i) {
            (void)!::write(fd, expected.data() + i * kChunk, kChunk);
            report();
          }
          ::close(fd);
          return std::error_code{};
        }, hooks);
      } else {
        r = publish_bytes(dest, mode, bytes_of(expected), hooks);
      }
      report();
      ::_exit(r.ok() ? 0 : 1);
    }
    ::close(fds[1]);
    char b;
    for (std::size_t i = 0; i < kill_after; ++i) ASSERT_EQ(::read(fds[0], &b, 1), 1);
    for (unsigned i = 0; i < spin; ++i) asm volatile("" ::: "memory");
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(fds[0]);
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
    }
    if (fs::exists(dest)) {
      ASSERT_EQ(fs::file_size(dest), expected.size()) << "round " << round;
      ASSERT_TRUE(read_file(dest) == expected) << "round " << round;
      ++complete;
    } else {
      ++absent;
    }
  }
  // Both outcomes occur, or the kill points did not cover the publication.
  EXPECT_GT(complete, 0);
  EXPECT_GT(absent, 0);
}

}  // namespace
// A child that leaves through std::_Exit, as a program does when a task outlived its shutdown wait: the
// folders still listed go with it, one taken off the list (its owner removed it itself) is not touched.
TEST(ForcedExit, ListedFoldersGoWithAProcessThatSkipsItsDestructors) {
  TempDir dir;
  const fs::path listed = dir.path() / "listed", kept = dir.path() / "kept";
  fs::create_directories(listed / "inner");
  fs::create_directories(kept);
  { std::ofstream(listed / "inner" / "LOG") << "x"; }
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    platform::files::remove_at_forced_exit(listed);
    platform::files::remove_at_forced_exit(kept);
    platform::files::keep_at_forced_exit(kept);
    platform::files::remove_forced_exit_folders();
    platform::files::remove_forced_exit_folders();  // a second call finds nothing left to do
    std::_Exit(0);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_FALSE(fs::exists(listed));
  EXPECT_TRUE(fs::exists(kept));
}

// A child killed outright removes nothing, but its journal still names the folders it listed and not the
// one it took off again; a journal started late holds what was listed before it.
TEST(ForcedExit, TheJournalNamesWhatAKilledProcessLeft) {
  TempDir dir;
  const fs::path journal = dir.path() / "journal", left = dir.path() / "left", removed = dir.path() / "removed";
  fs::create_directories(left);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    remove_at_forced_exit(left);
    journal_forced_exit_folders(journal);
    remove_at_forced_exit(removed);
    keep_at_forced_exit(removed);
    ::kill(::getpid(), SIGKILL);
    std::_Exit(1);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(st));
  EXPECT_TRUE(fs::exists(left));
  EXPECT_EQ(read_forced_exit_journal(journal), std::vector<fs::path>{left});
  EXPECT_TRUE(read_forced_exit_journal(dir.path() / "absent").empty());
}

}  // namespace platform::files
