// The cookie file as every program reads it, and the writer's file as a reader sees it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/jsonrpc/cookie.hpp"
#include "platform/test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace platform::jsonrpc;

using platform::test_support::TempDir;

void put(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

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
      {"__cookie__:a b\nc", "__cookie__:a b\nc"},               // inside, nothing is touched
      {"__cookie__:", "__cookie__:"},
      {"__cookie__:abc\xc2\xa0", "__cookie__:abc\xc2\xa0"},  // a non-ASCII space is part of the text
      {"abc", std::nullopt},
      {"__cookie__abc", std::nullopt},
      {"__COOKIE__:abc", std::nullopt},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"__cookie__:\xff", std::nullopt},  // not UTF-8
      {"__cookie__:" + std::string(kMaxCookieFileBytes - 11, 'a'), "__cookie__:" + std::string(kMaxCookieFileBytes - 11, 'a')},
      {"__cookie__:" + std::string(kMaxCookieFileBytes - 10, 'a'), std::nullopt},  // one byte over the limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 40));
    put(file, c.content);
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

}  // namespace
