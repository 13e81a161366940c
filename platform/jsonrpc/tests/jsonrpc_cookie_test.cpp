// The cookie file as every program reads it, and the writer's file as a reader sees it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/jsonrpc/cookie.hpp"
#include "platform/test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace platform::jsonrpc;

using platform::test_support::TempDir;

void put(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

// The lock a running writer holds on its cookie, taken by the test in the writer's place.
struct LiveWriter {
  int fd;
  explicit LiveWriter(const fs::path& p) : fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  }
  ~LiveWriter() { ::close(fd); }
  LiveWriter(const LiveWriter&) = delete;
  LiveWriter& operator=(const LiveWriter&) = delete;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CookieFile, ReaderTrimsAsciiWhiteSpaceAtTheEndsAndWantsTheUserPrefix) {
  TempDir dir;
  const fs::path file = dir.path() / ".cookie";
  struct Case {
    std::string content;
    std::optional<std::string> credential;  // none: "Invalid cookie file format"
  };
  const Case cases[] = {
      {"__cookie__:abc", "__cookie__:abc"},
      {"__cookie__:abc\n", "__cookie__:abc"},                   // a line end added by hand or by echo
      {"\r\n \t__cookie__:abc \t\v\f\r\n", "__cookie__:abc"},  // every ASCII space, both ends
      // One line of a secret in printable ASCII, or nothing: whatever else a path leads to is never sent.
      {"__cookie__:a b\nc", std::nullopt},
      {"__cookie__:abc\n__cookie__:def", std::nullopt},
      {"__cookie__:a\tb", std::nullopt},
      {"__cookie__:", std::nullopt},
      {"__cookie__:abc\xc2\xa0", std::nullopt},
      {"__cookie__:abc\x7f", std::nullopt},
      {"abc", std::nullopt},
      {"__cookie__abc", std::nullopt},
      {"__COOKIE__:abc", std::nullopt},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"__cookie__:\xff", std::nullopt},  // not UTF-8
      {"__cookie__:" + std::string(kMaxCookieSecretLength, 'a'), "__cookie__:" + std::string(kMaxCookieSecretLength, 'a')},
      {"__cookie__:" + std::string(kMaxCookieSecretLength + 1, 'a'), std::nullopt},
      {"__cookie__:" + std::string(kMaxCookieFileBytes - 10, 'a'), std::nullopt},  // one byte over the file limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 40));
    put(file, c.content);
    const LiveWriter writer(file);
    auto r = read_cookie_file(file);
    if (c.credential) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(r.value().view(), *c.credential);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, CookieError::Kind::Format);
      EXPECT_EQ(r.error().message(), "Invalid cookie file format");
    }
  }

  const auto missing = read_cookie_file(dir.path() / "absent");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, CookieError::Kind::Read);
  EXPECT_EQ(missing.error().message(),
            "reading cookie file " + (dir.path() / "absent").string() + ": No such file or directory");
  const auto directory = read_cookie_file(dir.path());
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().kind, CookieError::Kind::Read);
}

TEST(CookieFile, WrittenFileIsTheLineWithoutLineEndAtSixHundredWhateverTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    TempDir dir;
    const mode_t old = ::umask(mask);
    const fs::path file = dir.path() / "sub" / ".cookie";
    const Cookie cookie;
    const auto written = write_cookie_file(file, cookie.secret().view());
    ::umask(old);
    ASSERT_TRUE(written.ok()) << written.error().message();
    EXPECT_EQ(slurp(file), "__cookie__:" + std::string(cookie.secret().view()));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "the folder made for it";
    auto read = read_cookie_file(file);
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(read.value().ct_equal("__cookie__:" + std::string(cookie.secret().view())));
    for (const auto& e : fs::directory_iterator(file.parent_path())) EXPECT_EQ(e.path().filename(), ".cookie");
  }
}

TEST(CookieFile, WriterRefusesALinkAndLeavesItsTargetAlone) {
  TempDir dir;
  const fs::path target = dir.path() / "target";
  put(target, "keep");
  const fs::path file = dir.path() / ".cookie";
  fs::create_symlink(target, file);
  const auto r = write_cookie_file(file, "secret");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, CookieError::Kind::Symlink);
  EXPECT_EQ(slurp(target), "keep");
  EXPECT_TRUE(fs::is_symlink(file));
}

// What a client must not send: a cookie reached through a link, one another user may change, one no
// writer holds any more (its server stopped, and its port may now be anyone's), and a FIFO in its place.
TEST(CookieFile, ReaderRefusesWhatIsNoLiveCookieOfItsOwn) {
  TempDir dir;
  const fs::path real = dir.path() / "real";
  auto live = write_cookie_file(real, "abc");
  ASSERT_TRUE(live.ok());
  ASSERT_TRUE(read_cookie_file(real).ok());
  const fs::path link = dir.path() / "link";
  fs::create_symlink(real, link);
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path stale = dir.path() / "stale";
  put(stale, "__cookie__:abc");

  struct Case {
    fs::path path;
    mode_t mode;  // 0: as it is
    CookieError::Kind kind;
    std::string message;
  };
  const Case cases[] = {
      {link, 0, CookieError::Kind::Unsafe, "refusing cookie file " + link.string() + ": a symbolic link, not followed"},
      {fifo, 0, CookieError::Kind::Unsafe, "refusing cookie file " + fifo.string() + ": not a regular file"},
      {real, 0620, CookieError::Kind::Unsafe, "refusing cookie file " + real.string() + ": mode 0620 lets other users write it"},
      {real, 0602, CookieError::Kind::Unsafe, "refusing cookie file " + real.string() + ": mode 0602 lets other users write it"},
      {stale, 0, CookieError::Kind::Stale, "cookie file " + stale.string() + " was left by a process that no longer runs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    if (c.mode != 0) {
      ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
    }
    const auto r = read_cookie_file(c.path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message(), c.message);
    if (c.mode != 0) {
      ASSERT_EQ(::chmod(c.path.c_str(), 0600), 0);
    }
  }
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(real.c_str(), 4242, 4242), 0);
    const auto r = read_cookie_file(real);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "refusing cookie file " + real.string() + ": owned by another user (uid 4242)");
    ASSERT_EQ(::chown(real.c_str(), 0, 0), 0);
  }

  // The writer's handle is the lock: while it lives the cookie is read, once it goes the file goes too.
  ASSERT_TRUE(read_cookie_file(real).ok());
  { const PublishedCookie gone = std::move(live).value(); }
  EXPECT_FALSE(fs::exists(real));
  // A later writer's file at the same path is not the first one's to remove.
  auto first = write_cookie_file(real, "one");
  ASSERT_TRUE(first.ok());
  auto second = write_cookie_file(real, "two");
  ASSERT_TRUE(second.ok());
  { const PublishedCookie gone = std::move(first).value(); }
  const auto still = read_cookie_file(real);
  ASSERT_TRUE(still.ok());
  EXPECT_EQ(still.value().view(), "__cookie__:two");
}

// A folder another user owns, or one others may write without the sticky bit, could have the cookie
// moved away or replaced: neither the writer nor a reader uses it, and the refusal names its path and mode.
TEST(CookieFolder, OnlyTheOwnersOrASharedStickyOne) {
  struct Case {
    mode_t mode;
    bool other_owner;
    std::optional<std::string> refusal;  // none: used
  };
  const Case cases[] = {
      {0700, false, std::nullopt},
      {0755, false, std::nullopt},
      {01777, false, std::nullopt},
      {0777, false, "mode 0777 lets other users rename or plant files in it"},
      {0770, false, "mode 0770 lets other users rename or plant files in it"},
      {0702, false, "mode 0702 lets other users rename or plant files in it"},
      {0700, true, "owned by another user (uid 4242), mode 0700"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.other_owner ? " other owner" : ""));
    if (c.other_owner && ::geteuid() != 0) continue;  // only root can give a folder away
    TempDir dir;
    const fs::path folder = dir.path() / "cookies";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const fs::path file = folder / ".cookie";
    // The reader's side first: a live cookie there before the folder changed.
    auto live = write_cookie_file(file, "abc");
    ASSERT_TRUE(live.ok()) << live.error().message();
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    if (c.other_owner) {
      ASSERT_EQ(::chown(folder.c_str(), 4242, 4242), 0);
    }
    const auto read = read_cookie_file(file);
    const auto written = write_cookie_file(folder / "second", "def");
    if (!c.refusal) {
      EXPECT_TRUE(read.ok()) << read.error().message();
      EXPECT_TRUE(written.ok()) << written.error().message();
    } else {
      const std::string message = "refusing cookie folder " + folder.string() + ": " + *c.refusal;
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().kind, CookieError::Kind::UnsafeFolder);
      EXPECT_EQ(read.error().message(), message);
      ASSERT_FALSE(written.ok());
      EXPECT_EQ(written.error().message(), message);
      EXPECT_FALSE(fs::exists(folder / "second"));
    }
    if (c.other_owner) {
      ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
    }
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  }
}

// The addresses the server listens on come with its cookie, tied to it: the list of another cookie, a
// missing or malformed one names no address a client may send the cookie to.
TEST(CookieFile, AddressesArePublishedWithTheCookieAndGoWithIt) {
  TempDir dir;
  const fs::path file = dir.path() / ".cookie";
  const fs::path list = dir.path() / ".cookie.addresses";
  const std::vector<std::string> bound = {"127.0.0.1:18240"};
  {
    auto live = write_cookie_file(file, "abc", bound);
    ASSERT_TRUE(live.ok()) << live.error().message();
    struct stat st {};
    ASSERT_EQ(::stat(list.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    auto endpoint = read_cookie_endpoint(file);
    ASSERT_TRUE(endpoint.ok()) << endpoint.error().message();
    EXPECT_EQ(endpoint.value().credential.view(), "__cookie__:abc");
    EXPECT_EQ(endpoint.value().addresses, bound);
    EXPECT_EQ(slurp(file), "__cookie__:abc") << "the cookie stays the one line clients read";

    const std::string written = slurp(list);
    struct Case {
      const char* name;
      std::string content;  // none: no file
      std::string detail;
    };
    const Case cases[] = {
        {"none", "", "reading cookie file " + list.string() + ": No such file or directory"},
        {"another cookie's", std::string(64, '0') + "\n127.0.0.1:18240\n", list.string() + " was written for another cookie"},
        {"no address", written.substr(0, written.find('\n') + 1), list.string() + " names no address"},
        {"unterminated", written.substr(0, written.size() - 1), list.string() + " is no list of addresses"},
        {"a space in it", written.substr(0, written.find('\n') + 1) + "127.0.0.1 :1\n", list.string() + " is no list of addresses"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      fs::remove(list);
      if (!c.content.empty()) {
        put(list, c.content);
        ASSERT_EQ(::chmod(list.c_str(), 0600), 0);
      }
      const auto r = read_cookie_endpoint(file);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, CookieError::Kind::Unpublished);
      EXPECT_NE(r.error().message().find("no addresses published with cookie file " + file.string() + ": "), std::string::npos)
          << r.error().message();
      EXPECT_NE(r.error().message().find(c.detail), std::string::npos) << r.error().message();
    }
    fs::remove(list);
    fs::create_symlink(dir.path() / "elsewhere", list);
    const auto linked = read_cookie_endpoint(file);
    ASSERT_FALSE(linked.ok());
    EXPECT_NE(linked.error().message().find("a symbolic link, not followed"), std::string::npos) << linked.error().message();
    fs::remove(list);
    put(list, written);
    ASSERT_EQ(::chmod(list.c_str(), 0600), 0);
  }
  // Put back as written, the list is not the writer's own: it stays, but the cookie (and so the tie) went.
  EXPECT_FALSE(fs::exists(file));
  auto again = write_cookie_file(file, "fresh", bound);
  ASSERT_TRUE(again.ok());
  { const PublishedCookie gone = std::move(again).value(); }
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(list)) << "the list goes with its cookie";
}

TEST(CookieFile, PublishedAddressesMatchByAddressAndPort) {
  const std::vector<std::string> loopback = {"127.0.0.1:8232"};
  const std::vector<std::string> v6 = {"[::1]:8232"};
  const std::vector<std::string> any = {"0.0.0.0:8232"};
  EXPECT_TRUE(is_published_address("127.0.0.1:8232", loopback));
  EXPECT_TRUE(is_published_address("127.0.0.1:08232", loopback));
  EXPECT_FALSE(is_published_address("127.0.0.1:8233", loopback));
  EXPECT_FALSE(is_published_address("127.0.0.2:8232", loopback));
  EXPECT_FALSE(is_published_address("localhost:8232", loopback));
  EXPECT_TRUE(is_published_address("[::1]:8232", v6));
  EXPECT_TRUE(is_published_address("[0:0::1]:8232", v6));
  EXPECT_FALSE(is_published_address("127.0.0.1:8232", v6));
  EXPECT_TRUE(is_published_address("127.0.0.5:8232", any));
  EXPECT_FALSE(is_published_address("127.0.0.5:8231", any));
  EXPECT_FALSE(is_published_address("nonsense", loopback));
  EXPECT_FALSE(is_published_address("127.0.0.1:8232", {}));
}

}  // namespace
