// The RPC cookie file and the start-up choice of authorisation mode.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "norla_rpc/server/server.hpp"
#include "platform/panic.hpp"
#include "rpc_server_support.hpp"
#include "platform/test_support/temp_dir.hpp"

namespace {

using rpc_server_test::b64;

namespace fs = std::filesystem;
using namespace norla_rpc::server;

using platform::test_support::TempDir;

// Binary mode keeps the bytes as they are on disk. A file that can't be opened reads as an empty
// string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RpcServerCookie, SecretIsFortyFourCharactersOfBase64AndFreshEachTime) {
  const Cookie a, b;
  // Two cookies made one after the other must differ, so the secret can't be a fixed value.
  EXPECT_FALSE(a.secret().ct_equal(b.secret()));
  for (const auto* c : {&a, &b}) {
    ASSERT_EQ(c->secret().size(), kCookieSecretLength);
    EXPECT_EQ(c->secret().view().back(), '=');
    // Together with the line above this means exactly one padding character. 44 characters are 11
    // groups of 3 bytes, or 33, and one pad takes one off, which leaves 32 bytes.
    EXPECT_NE(c->secret().view()[42], '=');
    // The first character outside the alphabet must be the pad at index 43, so the 43 before it
    // are plain base64 digits.
    EXPECT_EQ(c->secret().view().find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", 0),
              43u);
  }
}

TEST(RpcServerCookie, WritesFiftyFiveBytesWithModeSixHundredCreatingParents) {
  TempDir t;
  // None of these three levels exists yet, so the write has to create them all.
  const auto dir = t.path() / "a" / "b" / "c";
  const Cookie cookie;
  auto written = write_cookie_to_disk(cookie.secret().view(), dir);
  ASSERT_TRUE(written.ok());
  const auto file = dir / ".cookie";
  const std::string content = read_file(file);
  // The prefix "__cookie__:" has 11 characters and the secret 44, which makes 55 with no line end
  // after them.
  EXPECT_EQ(content.size(), 55u);
  EXPECT_EQ(content, "__cookie__:" + std::string(cookie.secret().view()));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The written secret is what the HTTP layer accepts.
  const auto auth = RpcAuth::cookie_secret(cookie.secret());
  // The file content already has the user:password form of Basic credentials, so a client can
  // encode it unchanged.
  EXPECT_TRUE(check_authorization(auth, "Basic " + b64(content)));
  // The folders it made are its owner's alone; the file goes with the handle.
  for (const auto& d : {t.path() / "a", t.path() / "a" / "b", dir}) {
    ASSERT_EQ(::stat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
  }
  { const PublishedCookie gone = std::move(written).value(); }
  EXPECT_FALSE(fs::exists(file));
}

TEST(RpcServerCookie, ALeftCookieIsReplacedWholeWithModeSixHundredAndNoTwinRemains) {
  TempDir t;
  const auto file = t.path() / ".cookie";
  { std::ofstream(file) << std::string(200, 'x'); }
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  const Cookie cookie;
  // The result has to stay in a variable: it owns the handle, and the file is removed when the
  // handle goes.
  const auto written = write_cookie_to_disk(cookie.secret().view(), t.path());
  ASSERT_TRUE(written.ok());
  // The old content was 200 bytes and the new is 55, so writing over it without truncating would
  // leave a tail of x characters.
  EXPECT_EQ(read_file(file), "__cookie__:" + std::string(cookie.secret().view()));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // a readable earlier file does not keep the new secret readable
  // Any helper file left beside the cookie would show up here.
  for (const auto& e : fs::directory_iterator(t.path())) EXPECT_EQ(e.path().filename(), ".cookie");
}

TEST(RpcServerCookie, SymbolicLinksAreRefusedAndTheirTargetsUntouched) {
  TempDir t;
  const auto target = t.path() / "target";
  { std::ofstream(target) << "keep"; }
  // The second link dangles. A check that follows links would take its path for a free one, and
  // the write could then create the target.
  for (const fs::path& points_to : {target, t.path() / "missing"}) {
    SCOPED_TRACE(points_to.string());
    const auto dir = t.path() / ("d" + points_to.filename().string());
    fs::create_directories(dir);
    fs::create_symlink(points_to, dir / ".cookie");
    // The temporary Cookie lives until the end of this full expression, so the view into its
    // secret stays valid during the call.
    auto r = write_cookie_to_disk(Cookie().secret().view(), dir);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, CookieError::Kind::Symlink);
    EXPECT_EQ(r.error().message(), "cookie path " + (dir / ".cookie").string() + " is a symlink, refusing to write");
  }
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_FALSE(fs::exists(t.path() / "missing"));
}

TEST(RpcServerCookie, DirectoryThatCannotBeCreatedIsAnError) {
  TempDir t;
  { std::ofstream(t.path() / "file") << "x"; }
  // A regular file stands where a parent folder is needed, so creation fails whatever rights the
  // test runs with.
  auto r = write_cookie_to_disk(Cookie().secret().view(), t.path() / "file" / "sub");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, CookieError::Kind::CreateDir);
  EXPECT_NE(r.error().message().find((t.path() / "file" / "sub").string()), std::string::npos);
}

// ---- authorisation mode at start-up ----

norla_rpc::node::RpcConfig config_in(const fs::path& dir) {
  norla_rpc::node::RpcConfig c;
  c.cookie_dir = dir;
  // Cookie mode is the starting point; the tests add credentials or switch it off from here.
  c.enable_cookie_auth = true;
  return c;
}

TEST(RpcServerStartAuth, StaticCredentialsWinOverTheCookieAndWriteNoFile) {
  TempDir t;
  auto c = config_in(t.path());
  c.rpc_user = "alice";
  c.rpc_password = platform::SecretString("pw");
  // Capturing has to start before the call, because the mode is logged while it is being resolved.
  testing::internal::CaptureStderr();
  auto auth = resolve_rpc_auth(c);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(auth.ok());
  EXPECT_EQ(auth.value().auth.kind(), RpcAuth::Kind::StaticDigest);
  // The credentials are kept as a digest, and the secret that cookie mode would use stays empty.
  EXPECT_EQ(auth.value().auth.digest(), credentials_digest("alice", "pw"));
  EXPECT_TRUE(auth.value().auth.secret().empty());
  EXPECT_FALSE(fs::exists(t.path() / ".cookie"));
  EXPECT_NE(log.find("RPC server requires static user/password authentication"), std::string::npos) << log;
  // The password must not appear anywhere in the log. This works only because the test password is
  // not a part of the expected log text, which a new value must respect too.
  EXPECT_EQ(log.find("pw"), std::string::npos);
}

TEST(RpcServerStartAuth, PasswordFileLosesOnlyTrailingLineEnds) {
  TempDir t;
  struct Case {
    std::string content;
    std::optional<std::string> password;  // none: refused
  };
  // Only CR and LF at the end are removed, so the spaces and the tab in the second case remain
  // part of the password. The third case has nothing left after that and is refused.
  const Case cases[] = {
      {"pw\r\n\r\n", "pw"},
      {" pw \t\n", " pw \t"},
      {"\r\n\n", std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.content);
    { std::ofstream(t.path() / "pwfile", std::ios::binary | std::ios::trunc) << k.content; }
    fs::permissions(t.path() / "pwfile", fs::perms::owner_read | fs::perms::owner_write);
    auto c = config_in(t.path());
    c.rpc_user = "u";
    // Set together with the file to show which one wins: the digest below is that of the file's
    // password.
    c.rpc_password = platform::SecretString("ignored");
    c.rpc_password_file = t.path() / "pwfile";
    auto auth = resolve_rpc_auth(c);
    if (k.password) {
      ASSERT_TRUE(auth.ok());
      EXPECT_EQ(auth.value().auth.digest(), credentials_digest("u", *k.password));
    } else {
      ASSERT_FALSE(auth.ok());
      EXPECT_EQ(auth.error().message(), "the RPC password must not be empty");
    }
  }
}

TEST(RpcServerStartAuth, CookieModeDisabledModeAndBadSettings) {
  TempDir t;
  auto cookie_mode = resolve_rpc_auth(config_in(t.path() / "cookies"));
  ASSERT_TRUE(cookie_mode.ok());
  EXPECT_EQ(cookie_mode.value().auth.kind(), RpcAuth::Kind::CookieSecret);
  // The file comes only with the bound port, and with it the list of that address.
  EXPECT_FALSE(fs::exists(t.path() / "cookies" / ".cookie"));
  const std::string bound = "127.0.0.1:18232";
  // The handle must stay in scope for the reads below, since its end removes the cookie file.
  const PublishedCookie published =
      publish_rpc_cookie(config_in(t.path() / "cookies"), cookie_mode.value().auth, std::span<const std::string>(&bound, 1));
  EXPECT_EQ(read_file(t.path() / "cookies" / ".cookie"),
            "__cookie__:" + std::string(cookie_mode.value().auth.secret().view()));
  // Reads the file back through the JSON-RPC endpoint reader, which must find the address that was
  // passed to the publish call.
  auto endpoint = platform::jsonrpc::read_cookie_endpoint(t.path() / "cookies" / ".cookie");
  ASSERT_TRUE(endpoint.ok()) << endpoint.error().message();
  EXPECT_EQ(endpoint.value().addresses, std::vector<std::string>{bound});

  auto off = config_in(t.path() / "off");
  off.enable_cookie_auth = false;
  testing::internal::CaptureStderr();
  auto disabled = resolve_rpc_auth(off);
  const std::string warned = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(disabled.ok());
  EXPECT_EQ(disabled.value().auth.kind(), RpcAuth::Kind::Disabled);
  EXPECT_NE(warned.find("accepts every request without authentication"), std::string::npos) << warned;
  // Disabled mode must not even create the cookie folder.
  EXPECT_FALSE(fs::exists(t.path() / "off"));

  // A password without a user is refused, even though cookie mode is enabled and could have been
  // used instead.
  auto no_user = config_in(t.path());
  no_user.rpc_password = platform::SecretString("pw");
  auto refused = resolve_rpc_auth(no_user);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "rpc.rpc_password or rpc.rpc_password_file is set, but rpc.rpc_user is missing");

  { std::ofstream(t.path() / "blocker") << "x"; }
  try {
    // The folder would lie below a regular file, so it can't be made. Resolving the mode still
    // succeeds because it writes nothing; the panic comes from publishing.
    const auto blocked = config_in(t.path() / "blocker" / "sub");
    (void)publish_rpc_cookie(blocked, resolve_rpc_auth(blocked).value().auth, {});
    // Reached only if publishing returns normally.
    FAIL() << "no panic";
  } catch (const platform::Panic& p) {
    EXPECT_TRUE(std::string(p.what()).starts_with("Norla must be able to write the auth cookie to the disk")) << p.what();
  }
}

}  // namespace
