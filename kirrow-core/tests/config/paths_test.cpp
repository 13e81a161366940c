// The data directory, loading of the configuration file, the path accessors and the network parameters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "kirrow_core/config/paths.hpp"
#include "platform/panic.hpp"
#include "platform/test_support/temp_dir.hpp"

namespace kirrow_core::config {
namespace paths_test {

namespace fs = std::filesystem;

// Holds each table the tests need and just two values, the network and the version. It begins with
// a table header, so a top-level key has to be put in front of it, as the configuration test below
// does with backend.
constexpr std::string_view kMinimal =
    "[builder]\n[builder.limits]\n[consensus]\nnetwork = \"main\"\n[database]\n[external]\n[features]\n"
    "as_of_version = \"0.1.0-beta.4\"\n[features.deprecated]\n[features.experimental]\n[indexer]\n[keystore]\n"
    "[note_management]\n[rpc]\n";

using platform::test_support::TempDir;

// Builds a lookup with fixed answers, so the cases do not depend on the machine's HOME or user
// database. Both values are captured by copy and stay valid after this function returns.
HomeLookup home(std::optional<std::string> var, std::optional<std::string> user) {
  return HomeLookup{[var] { return var; }, [user] { return user; }};
}

TEST(DefaultDatadir, OptionThenHomeThenUserDatabase) {
  struct Case {
    std::string name;
    std::optional<fs::path> option;
    HomeLookup lookup;
    // An empty value means that the lookup is expected to fail.
    std::optional<fs::path> want;
  };
  // The order of preference is the option, then HOME, then the user database. The option is
  // returned as given, without being checked or made absolute, while both home directories get
  // /.kirrow appended. An empty HOME counts as unset; otherwise the result would be a path
  // relative to the current directory.
  const std::vector<Case> cases = {
      {"option wins, unchecked", fs::path("/srv/w"), home("/home/u", "/home/db"), fs::path("/srv/w")},
      {"relative option unchanged", fs::path("rel/dir"), home("/home/u", std::nullopt), fs::path("rel/dir")},
      {"HOME", std::nullopt, home("/home/u", "/home/db"), fs::path("/home/u/.kirrow")},
      {"empty HOME uses the user database", std::nullopt, home("", "/home/db"), fs::path("/home/db/.kirrow")},
      {"unset HOME uses the user database", std::nullopt, home(std::nullopt, "/home/db"), fs::path("/home/db/.kirrow")},
      {"nothing", std::nullopt, home(std::nullopt, std::nullopt), std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = default_datadir(c.option, c.lookup);
    if (c.want) {
      ASSERT_TRUE(r.ok()) << c.name;
      EXPECT_EQ(r.value(), *c.want) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().message_id, "err-init-cannot-find-home-dir");
      EXPECT_EQ(r.error().text,
                "Cannot find home directory for the default datadir. Use '--datadir' to set\nthe datadir directly.");
    }
  }
  // The real lookup finds some home directory for the test's user.
  EXPECT_TRUE(default_datadir(std::nullopt).ok());
}

// The process's own HOME, with the user database behind an empty one.
TEST(DefaultDatadir, SystemLookupReadsHome) {
  const char* saved = std::getenv("HOME");
  // Copied into a string at once, because the pointer from getenv may become invalid when setenv
  // changes the variable.
  const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("HOME", "/tmp/kirrow-home", 1);
  auto with_home = default_datadir(std::nullopt);
  setenv("HOME", "", 1);
  auto empty_home = default_datadir(std::nullopt);
  const auto user = HomeLookup::system().user_database();
  // HOME belongs to the whole process, so it is put back before the first assertion. A failing
  // ASSERT returns early and would leave the changed value to later tests.
  if (before) {
    setenv("HOME", before->c_str(), 1);
  } else {
    unsetenv("HOME");
  }
  ASSERT_TRUE(with_home.ok());
  EXPECT_EQ(with_home.value(), fs::path("/tmp/kirrow-home/.kirrow"));
  // Some accounts have no entry in the user database. There is then no expected directory to
  // compare with, and the check is skipped.
  if (user) {
    ASSERT_TRUE(empty_home.ok());
    EXPECT_EQ(empty_home.value(), fs::path(*user) / ".kirrow");
  }
}

TEST(LoadConfigFile, OutcomesByFile) {
  TempDir dir;
  const fs::path good = dir.write("good.toml", kMinimal);
  const fs::path syntax = dir.write("syntax.toml", "[builder\n");
  // The invalid bytes are inside a TOML comment, so the file's values are fine. The whole file
  // still has to be UTF-8.
  const fs::path not_utf8 = dir.write("bytes.toml", std::string(kMinimal) + "# \xff\xfe\n");
  {
    auto r = load_config_file(good);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    // Loading a file by itself sets neither of these fields. load_configuration fills them in, as
    // the next test shows.
    EXPECT_FALSE(r.value().loaded_from_file);
    EXPECT_FALSE(r.value().datadir);
  }
  {
    auto r = load_config_file(dir.path() / "missing.toml");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, StartupError::Kind::Config);
    EXPECT_EQ(r.error().message_id, "err-config-file-not-found");
    EXPECT_EQ(r.error().text, "Configuration file at " + (dir.path() / "missing.toml").string() + " does not exist.");
  }
  {
    // A relative name is shown made absolute.
    const fs::path cwd = fs::current_path();
    // The current directory is shared by the process, so it is restored right after the call and
    // before any assertion can return.
    fs::current_path(dir.path());
    auto r = load_config_file("nope.toml");
    fs::current_path(cwd);
    ASSERT_FALSE(r.ok());
    // The path is also carried as the first message argument, separately from the finished text.
    EXPECT_EQ(r.error().args.at(0).second, (dir.path() / "nope.toml").string());
  }
  {
    auto r = load_config_file(syntax);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message_id, "err-config-file-invalid");
    // Only the start of the message is compared: the path and the line number. The wording after
    // that comes from the TOML parser.
    const std::string prefix = "Failed to parse configuration file at " + syntax.string() + ": TOML parse error at line 1";
    EXPECT_EQ(r.error().text.substr(0, prefix.size()), prefix) << r.error().text;
  }
  {
    auto r = load_config_file(not_utf8);
    ASSERT_FALSE(r.ok());
    // Text that is not UTF-8 is an I/O error with its cause in source and no message id, unlike
    // the syntax error above, which has a message of its own.
    EXPECT_EQ(r.error().kind, StartupError::Kind::Io);
    EXPECT_TRUE(r.error().message_id.empty());
    EXPECT_FALSE(r.error().source.empty());
  }
  {
    // A directory has metadata but cannot be read as a file.
    auto r = load_config_file(dir.path());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, StartupError::Kind::Io);
  }
  // Root can search any directory, so the case has no meaning there.
  if (geteuid() != 0) {
    // A file inside a directory that cannot be searched counts as not found.
    fs::create_directory(dir.path() / "locked");
    const fs::path inside = dir.write("locked/k.toml", kMinimal);
    // The file has to be written before access is removed. It exists, but looking it up fails, and
    // that is reported the same way as a missing file.
    fs::permissions(dir.path() / "locked", fs::perms::none);
    auto r = load_config_file(inside);
    fs::permissions(dir.path() / "locked", fs::perms::owner_all);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message_id, "err-config-file-not-found");
  }
}

TEST(LoadConfiguration, DefaultFileNamedFileAndDatadir) {
  TempDir dir;
  // The same datadir is used throughout. The first block relies on kirrow.toml not existing yet,
  // so the blocks cannot be reordered around the write further down.
  const auto opt = std::optional<fs::path>(dir.path());
  {
    // No kirrow.toml: the built-in defaults, not loaded from a file.
    auto r = load_configuration(opt, std::nullopt);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r.value().config.loaded_from_file);
    EXPECT_FALSE(r.value().file);
    EXPECT_EQ(r.value().config.datadir, dir.path());
  }
  {
    // A named file is always loaded, so a missing one fails.
    auto r = load_configuration(opt, fs::path("other.toml"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message_id, "err-config-file-not-found");
  }
  // The backend line goes first because a top-level key is only valid in TOML before the first
  // table header. After kMinimal it would belong to [rpc].
  dir.write("kirrow.toml", std::string("backend = \"norla\"\n") + std::string(kMinimal));
  {
    auto r = load_configuration(opt, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    // A default file that exists is picked up without being named. The result then records both
    // that a file was read and which one.
    EXPECT_TRUE(r.value().config.loaded_from_file);
    EXPECT_EQ(r.value().file, dir.path() / "kirrow.toml");
    EXPECT_EQ(r.value().config.backend, "norla");
  }
  {
    const fs::path abs = dir.write("abs.toml", kMinimal);
    auto r = load_configuration(opt, abs);
    ASSERT_TRUE(r.ok());
    // An absolute path is kept as given, and it is used even though kirrow.toml now exists in the
    // datadir.
    EXPECT_EQ(r.value().file, abs);
  }
  {
    // The lookup with no answers makes the failure independent of the account running the test.
    // Without a datadir there is no place to look for the default file.
    auto r = load_configuration(std::nullopt, std::nullopt, home(std::nullopt, std::nullopt));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message_id, "err-init-cannot-find-home-dir");
  }
}

TEST(PathAccessors, JoinedWithTheDatadir) {
  KirrowConfig c = KirrowConfig::default_config();
  // The accessors require a datadir to be set. Calling them earlier is a programming error and
  // panics instead of returning an error value.
  EXPECT_THROW((void)wallet_db_path(c), platform::Panic);
  EXPECT_THROW((void)encryption_identity_path(c), platform::Panic);
  EXPECT_THROW((void)datadir_path(c), platform::Panic);
  c.datadir = fs::path("/data/w");
  struct Case {
    std::optional<std::string> wallet;
    fs::path want;
  };
  // An unset wallet gives the default name in the datadir, an absolute path is used unchanged, and
  // a relative one is joined to the datadir: sub/w.db becomes /data/w/sub/w.db.
  for (const auto& [wallet, want] : std::vector<Case>{{std::nullopt, "/data/w/wallet.db"},
                                                      {"/var/lib/w.db", "/var/lib/w.db"},
                                                      {"sub/w.db", "/data/w/sub/w.db"}}) {
    c.database.wallet = wallet;
    EXPECT_EQ(wallet_db_path(c), want);
  }
  EXPECT_EQ(encryption_identity_path(c), fs::path("/data/w/encryption-identity.txt"));
  // The identity path follows the same rule as the wallet path, so an absolute setting ignores the
  // datadir.
  c.keystore.encryption_identity = "/keys/id.txt";
  EXPECT_EQ(encryption_identity_path(c), fs::path("/keys/id.txt"));
  EXPECT_EQ(path_in_datadir(c, "state"), fs::path("/data/w/state"));
  EXPECT_EQ(datadir_path(c), fs::path("/data/w"));
}

TEST(PathAccessors, LockTakesTheConfiguredDatadir) {
  KirrowConfig c = KirrowConfig::default_config();
  EXPECT_THROW((void)lock_configured_datadir(c), platform::Panic);
  platform::test_support::TempDir dir;
  c.datadir = dir.path();
  // The result stays in scope to the end of the test, so the lock is still held when the second
  // attempt is made.
  auto held = lock_configured_datadir(c);
  ASSERT_TRUE(held.ok()) << held.error().text();
  EXPECT_TRUE(fs::exists(dir.path() / ".lock"));
  // A second lock is refused even within the same process, and the message names the directory so
  // the user can tell which one is in use.
  auto second = lock_configured_datadir(c);
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().text().find(dir.path().string()), std::string::npos) << second.error().text();
}

TEST(ConsensusNetwork, NetworksAndRegtestHeights) {
  using dravo_protocol::NetworkUpgrade;
  using dravo_protocol::WalletNetwork;
  KirrowConfig c = KirrowConfig::default_config();
  EXPECT_EQ(consensus_network(c).kind(), WalletNetwork::Kind::Main);
  c.consensus.network = NetworkType::Test;
  EXPECT_EQ(consensus_network(c).kind(), WalletNetwork::Kind::Test);
  // The brelm_pow flag takes precedence over the network setting, so each of the three networks
  // gives Brelm.
  for (auto n : {NetworkType::Main, NetworkType::Test, NetworkType::Regtest}) {
    c.consensus.network = n;
    c.consensus.brelm_pow = true;
    EXPECT_EQ(consensus_network(c).kind(), WalletNetwork::Kind::Brelm);
  }
  // The flag has to be cleared again, or the regtest cases below would all report Brelm.
  c.consensus.brelm_pow = false;
  c.consensus.network = NetworkType::Regtest;
  struct Case {
    std::vector<RegtestNuParam> params;
    // Expected activation heights by upgrade number, from 0 to 10. An empty entry means that the
    // upgrade never activates.
    std::array<std::optional<std::uint32_t>, 11> want;
  };
  const auto none = std::nullopt;
  // A height given for one upgrade also applies to the earlier ones that have none of their own.
  // Nu5 at 1 fills entries 0 to 5 and leaves the later ones empty. Velmont at 1 with Nu5 at 100
  // gives 1 for the first two entries and 100 for the next four.
  const std::vector<Case> cases = {
      {{{BranchId::Nu5, 1}}, {1, 1, 1, 1, 1, 1, none, none, none, none, none}},
      {{{BranchId::Velmont, 1}, {BranchId::Nu5, 100}}, {1, 1, 100, 100, 100, 100, none, none, none, none, none}},
      // The first element for an upgrade wins; Mulvec is no upgrade and is ignored.
      {{{BranchId::Nu7, 5}, {BranchId::Nu7, 9}, {BranchId::Mulvec, 2}}, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}},
      {{}, {none, none, none, none, none, none, none, none, none, none, none}},
  };
  for (const auto& cs : cases) {
    c.consensus.regtest_nuparams = cs.params;
    const auto net = consensus_network(c);
    ASSERT_EQ(net.kind(), WalletNetwork::Kind::Regtest);
    // The index is cast straight to the enum, so the order of the expected heights has to match
    // the numeric values of NetworkUpgrade.
    for (std::size_t i = 0; i < 11; ++i)
      EXPECT_EQ(net.activation_height(static_cast<NetworkUpgrade>(i)), cs.want[i]) << i;
  }
}

}  // namespace paths_test
}  // namespace kirrow_core::config
