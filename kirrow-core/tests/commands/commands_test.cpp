// The commands, run through the real `kirrow` program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "../application/kirrow_process.hpp"
#include "start_node.hpp"
#include <sqlite3.h>

#include "age/protocol.hpp"
#include "age/x25519.hpp"
#include "kirrow_core/application/datadir_lock.hpp"
#include "kirrow_core/commands/commands.hpp"

namespace commands_test {

using kirrow_test::Outcome;
using kirrow_test::TempDir;

// The acknowledgement flag that `example-config` insists on. Without it the command ends with
// status 1 and "This command is not stable.", so each test that wants the command to get further
// passes it.
constexpr std::string_view kBeta = "--this-is-beta-code-and-you-will-need-to-recreate-the-example-later";

// Reads the file byte for byte. A file that cannot be opened gives an empty string rather than an
// error, so a comparison with expected text fails in the test that makes it, while a check for
// absence has to ask the file system instead.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Uses `lstat`, so a symbolic link would report its own mode and not its target's. The mask drops
// the file type bits and keeps the permissions with the setuid, setgid and sticky bits. `st`
// starts zeroed, so a missing path yields 0 and fails a comparison with 0600 or 0700.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Puts `--datadir` in front of the caller's arguments because the program takes it ahead of the
// subcommand: `start --datadir /tmp` is a usage error with status 2. Tests that need a terminal or
// a long-running process build the same prefix by hand.
Outcome kirrow(const TempDir& d, std::vector<std::string> args, std::string_view input = {}) {
  args.insert(args.begin(), {"--datadir", d.path().string()});
  return kirrow_test::run(std::move(args), input);
}

// Everything a failing command prints: the error, then the footer.
void expect_failure(const Outcome& o, std::string_view message) {
  // Status 1 is a command that ran and failed. A command line that does not parse ends with 2, so
  // a mistyped argument in a test cannot pass for the failure it expects.
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_TRUE(o.out.empty()) << o.out;
  EXPECT_NE(o.err.find(message), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("[ Did kirrow not do what you expected?"), std::string::npos);
}

// Replaces any configuration already in the directory, so a test can call it again on a living
// wallet to change `require_backup` between two commands. Each program run reads the file afresh,
// and the wallet database beside it is untouched.
void write_regtest_config(const TempDir& d, bool require_backup) {
  std::ofstream(d.path() / "kirrow.toml")
      << "[builder]\n[builder.limits]\n[consensus]\nnetwork = \"regtest\"\nregtest_nuparams = [\"5ba81b19:1\", "
         "\"76b809bb:1\", \"2bb40e60:1\", \"f5b9230b:1\", \"e9ff75a6:1\", \"c2d6d0b4:1\", \"c8e71055:1\", "
         "\"4dec4df0:1\", \"5437f330:1\", \"37a5165b:1\", \"77190ad9:1\"]\n[database]\n[external]\n[features]\n"
         "as_of_version = \"0.1.0-beta.4\"\n[features.deprecated]\n[features.experimental]\n[indexer]\n[keystore]\n"
      << "require_backup = " << (require_backup ? "true" : "false") << "\n[note_management]\n[rpc]\n[sync]\n";
}

// A wallet with an identity, its recipients and (optionally) one generated phrase.
struct Wallet {
  // Owns the data directory for the life of the wallet, so anything a test starts on it has to end
  // before the `Wallet` goes out of scope.
  TempDir dir;
  std::string fingerprint;
  // Builds the wallet by running the real commands in the order they depend on: the configuration
  // first, since every run reads it, then the identity, then the recipients taken from it, and
  // last the phrase, which cannot be stored without recipients. The checks are EXPECT and not
  // ASSERT because gtest's ASSERT macros return from the function, which a constructor does not
  // allow. With `with_phrase` false the fingerprint stays empty.
  explicit Wallet(bool with_phrase = true, const std::function<void(const TempDir&)>& configure = {}) {
    if (configure) configure(dir);
    EXPECT_EQ(kirrow(dir, {"generate-encryption-identity"}).status, 0);
    EXPECT_EQ(kirrow(dir, {"init-wallet-encryption"}).status, 0);
    if (with_phrase) {
      const Outcome g = kirrow(dir, {"generate-mnemonic"});
      EXPECT_EQ(g.status, 0) << g.err;
      // `m` holds iterators into `g.out`, so `g` has to be a named object that outlives it; the
      // assignment to `fingerprint` then makes a copy.
      std::smatch m;
      EXPECT_TRUE(std::regex_search(g.out, m, std::regex("Seed fingerprint: (drp32seedfp1[0-9a-z]+)\n"))) << g.out;
      fingerprint = m[1];
    }
  }
  // The place where `generate-encryption-identity` writes when it gets no `-o`.
  std::filesystem::path identity() const { return dir.path() / "encryption-identity.txt"; }
  // The phrase, from an export decrypted with the identity file (what a user does with the age tool).
  std::vector<std::string> words() const {
    // Needs a wallet built with a phrase, as an empty fingerprint selects nothing. Naming the
    // fingerprint keeps the export working after a second phrase is added, when a bare
    // `export-mnemonic` is refused. Without `--armor` the output is the binary age format, so it
    // is handled as bytes below.
    const Outcome e = kirrow(dir, {"export-mnemonic", "--seedfp", fingerprint});
    EXPECT_EQ(e.status, 0) << e.err;
    const std::string file = slurp(identity());
    // The identity file opens with two comment lines, the creation time and the public key, so the
    // secret is cut out from its prefix up to the line feed. If the prefix were absent, `find`
    // would give npos and `substr` would throw.
    auto secret = file.substr(file.find("AGE-SECRET-KEY-"));
    secret = secret.substr(0, secret.find('\n'));
    auto id = age::X25519Identity::parse(secret);
    EXPECT_TRUE(id.ok());
    // The array holds plain pointers to `id`, which therefore stays in scope until the reader has
    // been drained.
    age::Identity* ids[] = {&id.value()};
    auto dec = age::Decryptor::open_bytes(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(e.out.data()), e.out.size()));
    EXPECT_TRUE(dec.ok());
    auto reader = std::move(dec.value()).decrypt(ids);
    EXPECT_TRUE(reader.ok());
    std::string phrase;
    std::uint8_t buf[256];
    // Collects the plain text in pieces of up to 256 bytes. A read of 0 bytes is the end; an error
    // ends the loop as well and shows up as too few words, which the caller's count of 24 catches.
    for (;;) {
      auto n = reader.value()->read(buf);
      if (!n.ok() || n.value() == 0) break;
      phrase.append(reinterpret_cast<const char*>(buf), n.value());
    }
    // Splits on any white space, so neither a trailing line feed nor doubled spaces produce empty
    // words.
    std::vector<std::string> out;
    std::istringstream s(phrase);
    for (std::string w; s >> w;) out.push_back(w);
    return out;
  }
};

// Calls the path rule directly, without a process. No value means standard output, and that is
// reserved for exactly "-": "--" is an ordinary file name and an empty string stays an empty path.
// Without the option the place is `kirrow.toml` in the data directory, and a trailing slash on the
// directory does not double the separator.
TEST(ExampleConfig, OutputPlaces) {
  using P = std::optional<std::filesystem::path>;
  // `output` is optional so that a missing `-o` and an empty `-o ""` are separate cases with
  // different results.
  struct Case {
    const char* datadir;
    std::optional<std::string> output;
    P place;
  };
  const Case cases[] = {
      {"/srv/wallet", std::string("-"), std::nullopt},
      {"/srv/wallet", std::string("--"), P("--")},
      {"/srv/wallet", std::string(""), P("")},
      {"/srv/wallet", std::string("out/x.toml"), P("out/x.toml")},
      {"/srv/wallet", std::nullopt, P("/srv/wallet/kirrow.toml")},
      {"/srv/wallet/", std::nullopt, P("/srv/wallet/kirrow.toml")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kirrow_core::commands::example_config_output(c.datadir, c.output), c.place) << c.datadir << " " << c.output.value_or("(none)");
}

// Follows one directory through the command's outcomes in order. The default file written in the
// middle is what the later refusals run into, and the text captured from standard output is what
// that file is compared with.
TEST(ExampleConfig, WritesOnlyWhenAcknowledgedAndNeverReplacesTheDefaultFile) {
  TempDir d;
  expect_failure(kirrow(d, {"example-config", "-o", "-"}), "This command is not stable.");

  const Outcome out = kirrow(d, {"example-config", "-o", "-", std::string(kBeta)});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_NE(out.out.find("[consensus]"), std::string::npos);
  EXPECT_EQ(out.err.find("[consensus]"), std::string::npos) << "the text goes to standard output only";

  const Outcome first = kirrow(d, {"example-config", std::string(kBeta)});
  ASSERT_EQ(first.status, 0) << first.err;
  const auto dest = d.path() / "kirrow.toml";
  EXPECT_EQ(first.out, "kirrow config written to " + dest.string() + "\n");
  // Standard output gets one line feed more than the file, so it is added here before the two are
  // compared.
  EXPECT_EQ(slurp(dest) + "\n", out.out) << "the file holds the example text exactly";
  // `--force` makes no difference for the default place: both rounds, without it and with it, are
  // refused. It takes effect for a file named with `-o`, as the end of this test shows.
  for (auto extra : {std::vector<std::string>{}, std::vector<std::string>{"--force"}}) {
    std::vector<std::string> args{"example-config", std::string(kBeta)};
    args.insert(args.end(), extra.begin(), extra.end());
    expect_failure(kirrow(d, args), "Refusing to overwrite the existing config file at " + dest.string());
  }
  const auto named = d.path() / "named.toml";
  { std::ofstream(named) << "old"; }
  // The refusal has to leave the old content alone, so the file starts with a text the command
  // would not write and is read back before `--force` is tried.
  expect_failure(kirrow(d, {"example-config", "-o", named.string(), std::string(kBeta)}), "Refusing to overwrite");
  EXPECT_EQ(slurp(named), "old");
  const Outcome forced = kirrow(d, {"example-config", "-o", named.string(), "--force", std::string(kBeta)});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(slurp(named), slurp(dest));
}

// Under any umask the written file is its user's alone, and a link planted at the path is never written
// through: refused where the file would be refused, replaced itself when named with --force.
TEST(ExampleConfig, WritesAPrivateFileAndNeverThroughALink) {
  TempDir d;
  const auto victim = d.path() / "victim";
  { std::ofstream(victim) << "keep"; }
  const auto planted = d.path() / "planted.toml";
  std::filesystem::create_symlink(victim, planted);
  // The child inherits this umask. With 0 nothing is masked away, so a file created with the usual
  // 0666 would show up as 0666, and the 0600 checked below can come only from the program. The old
  // value is put back before the first ASSERT, which could otherwise leave the test process with a
  // umask of 0.
  const mode_t old = ::umask(0);
  expect_failure(kirrow(d, {"example-config", "-o", planted.string(), std::string(kBeta)}), "Refusing to overwrite");
  const Outcome forced = kirrow(d, {"example-config", "-o", planted.string(), "--force", std::string(kBeta)});
  const auto fresh = d.path() / "fresh.toml";
  const Outcome created = kirrow(d, {"example-config", "-o", fresh.string(), std::string(kBeta)});
  ::umask(old);
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(forced.out, "kirrow config written to " + planted.string() + "\n");
  ASSERT_EQ(created.status, 0) << created.err;
  // Covers both attempts at once: neither the refused run nor the forced one wrote to the file the
  // link points to.
  EXPECT_EQ(slurp(victim), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(planted));
  // `stat` follows links, but the check above has shown that `planted` is no longer one, so the
  // mode read here belongs to the new file itself and not to `victim`.
  for (const auto& written : {planted, fresh}) {
    struct stat st {};
    ASSERT_EQ(::stat(written.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << written;
    EXPECT_NE(slurp(written).find("[consensus]"), std::string::npos);
  }
}

// These names would break the places they are used in: a quote, a backslash or a line feed has a
// meaning in the quoted TOML string the command prints, and a colon ends the user name in HTTP
// basic credentials. The refusal comes before the prompt, so a run without a terminal is enough to
// see it.
TEST(AddRpcUser, RefusesBadNamesBeforeAnyPrompt) {
  TempDir d;
  expect_failure(kirrow(d, {"add-rpc-user", "__cookie__"}), "The username '__cookie__' is reserved");
  for (std::string name : {"a\"b", "a\\b", "a:b", "a\nb"}) {
    expect_failure(kirrow(d, {"add-rpc-user", name}), "cannot be used");
  }
  // No controlling terminal: the prompt itself fails, and nothing reaches standard output.
  const Outcome o = kirrow(d, {"add-rpc-user", "__Cookie__"});
  // The reserved name is matched with its letter case, so `__Cookie__` passes that check and gets
  // as far as the prompt. Hence status and output are checked here, and not the text about a
  // reserved name.
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.out.empty());
}

TEST(AddRpcUser, ASignalAtThePromptEndsTheCommandWithSuccessAndNoOutput) {
  for (int sig : {SIGINT, SIGTERM}) {
    kirrow_test::KirrowOnTty k({"add-rpc-user", "carol"});
    // The signal is sent only once the prompt is on the terminal. Earlier, it could arrive while
    // the program is still starting and would test something else.
    ASSERT_TRUE(k.wait_for_tty("Enter password:"));
    ::kill(k.pid(), sig);
    const Outcome o = k.finish();
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(o.out.empty());
  }
}

// The pattern is matched against the whole of standard output, so one extra line there would fail
// it. The two hexadecimal parts are 16 bytes before the dollar sign and 32 bytes after it.
TEST(AddRpcUser, PromptsWithoutEchoAndPrintsOnlyTheEntry) {
  const std::regex entry("\\[\\[rpc\\.auth\\]\\]\nuser = \"alice\"\npwhash = \"([0-9a-f]{32})\\$([0-9a-f]{64})\"\n");
  std::set<std::string> hashes;
  for (int run = 0; run < 2; ++run) {
    kirrow_test::KirrowOnTty k({"add-rpc-user", "alice"});
    ASSERT_TRUE(k.wait_for_tty("Enter password:"));
    k.type("s3cret-pass\n");
    const Outcome o = k.finish();
    ASSERT_EQ(o.status, 0) << o.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(o.out, m, entry)) << o.out;
    // Collects the part before the dollar sign, the salt. Both runs type the same password, so two
    // different entries in the set can come only from the random draw.
    hashes.insert(m[1]);
    EXPECT_EQ(o.err.find("s3cret-pass"), std::string::npos) << "the password is not echoed";
    EXPECT_NE(o.err.find("Add this to your kirrow.toml file:"), std::string::npos);
    const std::size_t at = o.err.find("Enter password:");
    ASSERT_NE(at, std::string::npos);
    // Takes the terminal's text from the prompt up to the first carriage return or line feed and
    // expects the prompt alone. This also catches masked input such as a row of stars, which the
    // search for the password itself would miss.
    EXPECT_EQ(o.err.substr(at, o.err.find_first_of("\r\n", at) - at), "Enter password:")
        << "the terminal shows the prompt's text and nothing after it";
  }
  EXPECT_EQ(hashes.size(), 2u) << "each run draws a fresh salt";

  // An empty password is recognised only after the prompt has been answered, so this case needs a
  // terminal too. The command fails with nothing on standard output, so no entry with an empty
  // password can be pasted into a configuration.
  kirrow_test::KirrowOnTty empty({"add-rpc-user", "bob"});
  ASSERT_TRUE(empty.wait_for_tty("Enter password:"));
  empty.type("\n");
  const Outcome o = empty.finish();
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.out.empty());
  EXPECT_NE(o.err.find("Password must not be empty."), std::string::npos);
}

TEST(AddRpcUser, AFailingRandomSourceIsAnErrorOfTheCommand) {
  // Stands in for the random source: it fills nothing and returns an errno value. The command has
  // to turn that into an error carrying the system's text for EIO instead of hashing with a salt
  // that was never drawn. The call further down leaves the argument out and gets the default
  // source.
  const auto failing = [](std::span<std::uint8_t>) noexcept { return EIO; };
  const auto failed = kirrow_core::commands::pwhash_from_password("s3cret-pass", failing);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), kirrow_core::ErrorKind::Generic);
  EXPECT_NE(failed.error().text().find(std::strerror(EIO)), std::string::npos) << failed.error().text();

  const auto drawn = kirrow_core::commands::pwhash_from_password("s3cret-pass");
  ASSERT_TRUE(drawn.ok());
  EXPECT_TRUE(std::regex_match(drawn.value(), std::regex("[0-9a-f]{32}\\$[0-9a-f]{64}"))) << drawn.value();
}

// The umask is 0 while the command runs, so the mode of 0600 is the program's own doing. The rest
// of the test builds on the identity written here: the second run has to be refused and leave its
// text unchanged.
TEST(GenerateEncryptionIdentity, PublishesOnceWithMode0600) {
  TempDir d;
  ::umask(0);
  const Outcome o = kirrow(d, {"generate-encryption-identity"});
  ::umask(022);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.out.empty());
  const auto path = d.path() / "encryption-identity.txt";
  EXPECT_EQ(mode_of(path), 0600u);
  const std::string text = slurp(path);
  std::smatch m;
  // `regex_match` covers the whole file, so it holds these three lines and nothing more. The
  // captured public key is then looked for in the message on standard error, which ties what the
  // user is told to what was stored.
  ASSERT_TRUE(std::regex_match(text, m, std::regex("# created: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\n"
                                                   "# public key: (age1[0-9a-z]+)\nAGE-SECRET-KEY-1[0-9A-Z]+\n")))
      << text;
  EXPECT_NE(o.err.find("Encryption identity written to " + path.string() + "\nPublic key: " + m[1].str() + "\n"),
            std::string::npos) << o.err;
  expect_failure(kirrow(d, {"generate-encryption-identity"}), "An encryption identity already exists at " + path.string());
  EXPECT_EQ(slurp(path), text);
  std::size_t entries = 0;
  // Counts everything in the data directory. A temporary file left over from publishing the
  // identity, or from the refused second run, would make it 2.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(d.path())) ++entries;
  EXPECT_EQ(entries, 1u) << "no twin is left behind";

  const Outcome nested = kirrow(d, {"generate-encryption-identity", "-o", (d.path() / "x" / "y" / "id.txt").string()});
  ASSERT_EQ(nested.status, 0) << nested.err;
  // Missing parent folders are created, and privately. The umask is 022 again by now, so a folder
  // made with the default 0777 would come out as 0755; 0700 has to be asked for.
  EXPECT_EQ(mode_of(d.path() / "x"), 0700u);

  // Writing to standard output is not refused although the default file exists, since nothing
  // would be replaced.
  const Outcome out = kirrow(d, {"generate-encryption-identity", "-o", "-"});
  ASSERT_EQ(out.status, 0);
  EXPECT_NE(out.out.find("AGE-SECRET-KEY-1"), std::string::npos);
  EXPECT_EQ(out.err.find("Public key"), std::string::npos) << "standard output carries the identity alone";
}

// `-p` seals the identity with a passphrase, and `--passphrase-file` removes the need for a
// terminal, so these cases run over plain pipes.
TEST(GenerateEncryptionIdentity, PassphraseFromAFileOrStandardInput) {
  TempDir d;
  const auto pass = d.path() / "pass";
  { std::ofstream(pass) << "correct horse\r\nsecond line\n"; }
  const Outcome armored = kirrow(d, {"generate-encryption-identity", "-p", "--passphrase-file", pass.string(), "-o", "-"});
  ASSERT_EQ(armored.status, 0) << armored.err;
  EXPECT_TRUE(armored.out.starts_with("-----BEGIN AGE ENCRYPTED FILE-----\n")) << armored.out;
  auto dec = age::Decryptor::open_bytes(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(armored.out.data()), armored.out.size()));
  ASSERT_TRUE(dec.ok());
  // scrypt is age's passphrase recipient. Finding it alone shows that the file opens with a
  // passphrase and not with some key.
  EXPECT_TRUE(dec.value().is_scrypt_only());

  const Outcome from_stdin = kirrow(d, {"generate-encryption-identity", "-p", "--passphrase-file", "-", "-o", "-"}, "pw\n");
  EXPECT_EQ(from_stdin.status, 0) << from_stdin.err;

  { std::ofstream(pass, std::ios::trunc) << "\n"; }
  // A file holding just a line feed is not empty, but its passphrase is: the line ending does not
  // count.
  expect_failure(kirrow(d, {"generate-encryption-identity", "-p", "--passphrase-file", pass.string()}),
                 "Passphrase must not be empty");
  expect_failure(kirrow(d, {"generate-encryption-identity", "-p", "--passphrase-file", "no/such/file"}),
                 "Failed to read passphrase from no/such/file: ");
  // The two refused runs gave no `-o`, so they would have written to the default place. Its
  // absence shows that the passphrase is settled before any file is made.
  EXPECT_FALSE(std::filesystem::exists(d.path() / "encryption-identity.txt"));
}

TEST(GenerateEncryptionIdentity, InteractivePassphrasesMustMatchAndNotBeEmpty) {
  struct Case {
    std::string first, second, message;
  };
  // The second case waits for the confirmation prompt even though the first answer was empty, so
  // the test relies on both prompts being shown before either complaint is made.
  for (const auto& c : std::vector<Case>{{"one", "two", "Passphrases do not match"},
                                         {"", "", "Passphrase must not be empty"}}) {
    TempDir d;
    kirrow_test::KirrowOnTty k({"--datadir", d.path().string(), "generate-encryption-identity", "-p"});
    ASSERT_TRUE(k.wait_for_tty("Enter passphrase to encrypt the identity:"));
    k.type(c.first + "\n");
    ASSERT_TRUE(k.wait_for_tty("Confirm passphrase:"));
    k.type(c.second + "\n");
    const Outcome o = k.finish();
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_FALSE(std::filesystem::exists(d.path() / "encryption-identity.txt"));
  }
  // The matching pair gets a directory of its own. The passphrase is long and unlike any message
  // text, so finding part of it in the captured terminal output could only mean an echo.
  TempDir d;
  kirrow_test::KirrowOnTty k({"--datadir", d.path().string(), "generate-encryption-identity", "-p"});
  ASSERT_TRUE(k.wait_for_tty("Enter passphrase to encrypt the identity:"));
  k.type("hunter2-but-longer\n");
  ASSERT_TRUE(k.wait_for_tty("Confirm passphrase:"));
  k.type("hunter2-but-longer\n");
  const Outcome o = k.finish();
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err.find("hunter2"), std::string::npos) << "the passphrase is not echoed";
  EXPECT_TRUE(slurp(d.path() / "encryption-identity.txt").starts_with("-----BEGIN AGE ENCRYPTED FILE-----\n"));
}

TEST(InitWalletEncryption, StoresTheIdentitysRecipientOnce) {
  TempDir d;
  // The recipients are derived from the identity, so the command cannot run before one exists. The
  // steps below go through the set-up in order: no identity, an identity without recipients,
  // recipients stored, and a second run refused.
  expect_failure(kirrow(d, {"init-wallet-encryption"}), "Failed to initialize kirrow");
  ASSERT_EQ(kirrow(d, {"generate-encryption-identity"}).status, 0);
  // Without recipients no phrase can be stored.
  const Outcome none = kirrow(d, {"generate-mnemonic"});
  expect_failure(none, "The wallet has not been set up to store key material securely.");
  const Outcome init = kirrow(d, {"init-wallet-encryption"});
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_TRUE(init.out.empty());
  expect_failure(kirrow(d, {"init-wallet-encryption"}), "already initialized");
}

// The record of the recipients is written beside the database through a fixed twin, which a failure to
// make it names; the command still succeeds (the next start writes the record).
TEST(InitWalletEncryption, ARecordThatCannotBeWrittenIsWarnedAboutNamingItsTwin) {
  TempDir d;
  ASSERT_EQ(kirrow(d, {"generate-encryption-identity"}).status, 0);
  const std::filesystem::path twin = d.path() / "wallet.db.recipients.tmp";
  std::filesystem::create_directory(twin);  // a folder is no stale twin to clear
  { std::ofstream(twin / "entry") << "kept"; }
  const Outcome init = kirrow(d, {"init-wallet-encryption"});
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_NE(init.err.find("Could not record the wallet's recipients"), std::string::npos) << init.err;
  EXPECT_NE(init.err.find(twin.string() + ": Is a directory"), std::string::npos) << init.err;
  // The entry keeps the folder non-empty, so a plain `rmdir` could not remove it either. Finding
  // it intact shows that the command cleared nothing it had not made.
  EXPECT_EQ(slurp(twin / "entry"), "kept");
  EXPECT_FALSE(std::filesystem::exists(d.path() / "wallet.db.recipients"));
}

// A terminal pinentry is fed over pipes, so it must be told the terminal; a cancel or a failing
// pinentry is reported as such, never as a wrong passphrase.
TEST(InitWalletEncryption, SealedIdentityThroughAPinentryOnTheTerminal) {
  TempDir d;
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the next command reads it. The script below relies on the same thing, as Linux refuses
  // to execute a file that is still open for writing.
  std::ofstream(d.path() / "pass") << "sealed-pass\n";
  ASSERT_EQ(kirrow(d, {"generate-encryption-identity", "-p", "--passphrase-file", (d.path() / "pass").string()}).status, 0);
  const std::filesystem::path pinentry = d.path() / "pinentry";
  // A small pinentry that speaks the line protocol: it greets, appends each request to a log, and
  // answers OK to what it does not treat specially. For GETPIN it sends `FAKE_PIN` as data if that
  // is set, and otherwise an ERR line made from `FAKE_GETPIN_ERR`. One script thus plays every
  // case, steered by the environment it inherits through `kirrow`.
  std::ofstream(pinentry) << "#!/bin/sh\n"
                             "echo 'OK Pleased to meet you'\n"
                             "while IFS= read -r line; do\n"
                             "  printf '%s\\n' \"$line\" >> \"$FAKE_PINENTRY_LOG\"\n"
                             "  case \"$line\" in\n"
                             "    GETPIN) if [ -n \"$FAKE_PIN\" ]; then echo \"D $FAKE_PIN\"; echo OK;\n"
                             "            else echo \"ERR $FAKE_GETPIN_ERR\"; fi ;;\n"
                             "    BYE) echo OK; exit 0 ;;\n"
                             "    *) echo OK ;;\n"
                             "  esac\n"
                             "done\n";
  std::filesystem::permissions(pinentry, std::filesystem::perms::owner_all);
  const std::string log = (d.path() / "pinentry.log").string();
  // Sets environment variables for the scope and puts the former state back in the destructor,
  // also when an ASSERT leaves the test early. A variable that was not set before is removed
  // again, not left empty. Each name may be listed once: a second entry would save the value the
  // first one had set, and restoring in order would end on that.
  struct Env {
    explicit Env(std::vector<std::pair<std::string, std::string>> vars) {
      for (const auto& [k, v] : vars) {
        // The old value is copied into a string before `setenv` runs, since the pointer from
        // `getenv` may not survive the change.
        const char* old = std::getenv(k.c_str());
        saved.emplace_back(k, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(k.c_str(), v.c_str(), 1);
      }
    }
    ~Env() {
      for (const auto& [k, v] : saved) v ? (void)::setenv(k.c_str(), v->c_str(), 1) : (void)::unsetenv(k.c_str());
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  };
  // `FAKE_PIN` and `FAKE_GETPIN_ERR` are listed with empty values although the loop sets them
  // again for each case. Being listed here is what gets them restored at the end.
  const Env env({{"PINENTRY_PROGRAM", pinentry.string()}, {"FAKE_PINENTRY_LOG", log}, {"TERM", "xterm"},
                 {"FAKE_PIN", ""}, {"FAKE_GETPIN_ERR", ""}});

  struct Case {
    std::string answer, error, message;
  };
  // A cancel and a timeout have messages of their own; any other pinentry error is quoted with its
  // text but without its number. In the last case the pinentry works and the passphrase is wrong,
  // so the failure comes from the decryption. All four leave the wallet without recipients, and
  // the successful run further down depends on that.
  for (const Case& c : std::vector<Case>{
           {"", "83886179 Operation cancelled <Pinentry>", "Passphrase entry was cancelled."},
           {"", "83886142 Timeout <Pinentry>", "Passphrase entry timed out."},
           {"", "83918950 Inappropriate ioctl for device <Pinentry>",
            "Could not ask for the wallet passphrase: pinentry failed: Inappropriate ioctl for device <Pinentry>"},
           {"wrong", "", "Failed to decrypt an encrypted key"},
       }) {
    ::setenv("FAKE_PIN", c.answer.c_str(), 1);
    ::setenv("FAKE_GETPIN_ERR", c.error.c_str(), 1);
    kirrow_test::KirrowOnTty k({"--datadir", d.path().string(), "init-wallet-encryption"});
    // Nothing is typed on the terminal: the answer comes from the pinentry through its pipes. The
    // terminal is there so that the program has one to name to the pinentry.
    const Outcome o = k.finish();
    EXPECT_EQ(o.status, 1) << c.message;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    // The counterpart of the message check: when the pinentry itself failed, the text for a wrong
    // passphrase must not appear as well.
    if (!c.error.empty()) {
      EXPECT_EQ(o.err.find("Failed to decrypt an encrypted key"), std::string::npos) << o.err;
    }
  }

  // The script appends, so the log still holds the requests of the four failed runs. Removing it
  // leaves those of the run below, whose first lines the anchored pattern inspects.
  std::filesystem::remove(log);
  ::setenv("FAKE_PIN", "sealed-pass", 1);
  kirrow_test::KirrowOnTty k({"--datadir", d.path().string(), "init-wallet-encryption"});
  const Outcome o = k.finish();
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string said = slurp(log);
  // The terminal's name and type have to be the very first requests, ahead of the one for the
  // passphrase, or a text-mode pinentry would not know where to draw. `xterm` is the value of TERM
  // set above.
  EXPECT_TRUE(std::regex_search(said, std::regex("^OPTION ttyname=/dev/pts/[0-9]+\nOPTION ttytype=xterm\n"))) << said;
  // The two escaped characters are Unicode isolation marks, placed around a name that is empty
  // here.
  EXPECT_NE(said.find("SETDESC Type passphrase for encrypted identity '\u2068\u2069'\n"), std::string::npos)
      << said;
  EXPECT_EQ(o.err.find("sealed-pass"), std::string::npos);
  // The recipients are stored: a second run is refused as already done.
  expect_failure(kirrow(d, {"init-wallet-encryption"}), "already initialized");
}

TEST(Mnemonics, GenerateImportAndExportKeepThePhraseOffTheScreen) {
  Wallet w;
  ASSERT_FALSE(w.fingerprint.empty());
  const auto words = w.words();
  ASSERT_EQ(words.size(), 24u);

  // With one phrase in the wallet no `--seedfp` is needed; the refusal further down appears once
  // there are two. Two neighbouring words are searched for because a single short one could turn
  // up in the armored text by chance.
  const Outcome armored = kirrow(w.dir, {"export-mnemonic", "--armor"});
  ASSERT_EQ(armored.status, 0) << armored.err;
  EXPECT_TRUE(armored.out.starts_with("-----BEGIN AGE ENCRYPTED FILE-----\n"));
  EXPECT_EQ(armored.out.find(words[0] + " " + words[1]), std::string::npos);
  EXPECT_NE(armored.err.find("WARNING: the output above is NOT your mnemonic in plain text."), std::string::npos);
  EXPECT_NE(armored.err.find("There is currently no complete backup RPC or command.\n"), std::string::npos);

  // A second phrase makes the choice explicit.
  ASSERT_EQ(kirrow(w.dir, {"generate-mnemonic"}).status, 0);
  expect_failure(kirrow(w.dir, {"export-mnemonic"}), "pass --seedfp to choose which one");
  expect_failure(kirrow(w.dir, {"export-mnemonic", "--seedfp", "nonsense"}), "Error: ");
  // Repeats the export with the first phrase's fingerprint, so the refusals above are about the
  // choice and not about the phrase itself.
  EXPECT_EQ(kirrow(w.dir, {"export-mnemonic", "--seedfp", w.fingerprint}).status, 0);

  // The import of a known phrase prints its fingerprint and nothing else; the words are not echoed.
  Wallet fresh(false);
  kirrow_test::KirrowOnTty k({"--datadir", fresh.dir.path().string(), "import-mnemonic"});
  ASSERT_TRUE(k.wait_for_tty("Enter mnemonic:"));
  std::string phrase;
  // Ends with a space before the line feed, which the import has to tolerate.
  for (const auto& word : words) phrase += word + " ";
  k.type(phrase + "\n");
  const Outcome imported = k.finish();
  ASSERT_EQ(imported.status, 0) << imported.err;
  // The second wallet has its own identity and has never seen the first. An equal fingerprint
  // therefore shows that it depends on the phrase alone and that export and import kept all 24
  // words in order.
  EXPECT_EQ(imported.out, "Seed fingerprint: " + w.fingerprint + "\n");
  // A run of the words: a single one may be part of other text.
  EXPECT_EQ(imported.err.find(words[2] + " " + words[3] + " " + words[4]), std::string::npos) << imported.err;
  // Imported phrases count as backed up.
  EXPECT_EQ(kirrow(fresh.dir, {"confirm-backup"}).out, "This phrase’s backup has already been confirmed.\n");
}

TEST(Mnemonics, SeedSelectionRefusals) {
  Wallet w(false);
  // A fingerprint that is neither form is refused before the key store is read.
  expect_failure(kirrow(w.dir, {"export-mnemonic", "--seedfp", "zz"}), "Error: ");
  // A well-formed fingerprint that belongs to no phrase here. It gets past the parser, so the
  // answer depends on the store: in an empty wallet the complaint is that there are no phrases at
  // all, and after one is generated, that this one does not match.
  const std::string unknown = "drp32seedfp1dc35825yzpz94v8wqlyqumrxem6at6ph7x5umcsvqxq8u0nn8nrqqdqm5v";
  expect_failure(kirrow(w.dir, {"export-mnemonic", "--seedfp", unknown}), "The wallet holds no mnemonic phrases.");
  ASSERT_EQ(kirrow(w.dir, {"generate-mnemonic"}).status, 0);
  expect_failure(kirrow(w.dir, {"confirm-backup", "--seedfp", unknown}),
                 "The given seed fingerprint does not match any mnemonic phrase in the wallet.");
}

// The list has 13 words, while BIP 39 phrases have 12, 15, 18, 21 or 24. Every word is in the
// English list, so the count is what is wrong, and the message has to mention it.
TEST(Mnemonics, ImportRefusesPhrasesThatDoNotParse) {
  Wallet w(false);
  kirrow_test::KirrowOnTty k({"--datadir", w.dir.path().string(), "import-mnemonic"});
  ASSERT_TRUE(k.wait_for_tty("Enter mnemonic:"));
  k.type("abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon\n");
  const Outcome o = k.finish();
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.out.empty());
  EXPECT_NE(o.err.find("13"), std::string::npos) << o.err;
}

TEST(ConfirmBackup, AsksThreeWordsAndMarksThePhraseOnlyWhenAllMatch) {
  Wallet w;
  const auto words = w.words();
  // A wrong answer leaves the phrase unconfirmed.
  const Outcome wrong = kirrow(w.dir, {"confirm-backup"}, "zzz\nzzz\nzzz\n");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("That is not the word at this position in the phrase."), std::string::npos) << wrong.err;
  // An empty input reaches its end at the first question. That has to count as a wrong answer and
  // must not confirm the phrase; the terminal run below could not ask its questions if it did.
  const Outcome eof = kirrow(w.dir, {"confirm-backup"}, "");
  EXPECT_EQ(eof.status, 1) << "the end of input is a wrong word";

  // On a terminal the answers are echoed as typed; surrounding spaces and letter case do not matter.
  kirrow_test::KirrowOnTty k({"--datadir", w.dir.path().string(), "confirm-backup"}, true);
  std::vector<int> asked;
  std::vector<std::string> typed;
  for (int i = 0; i < 3; ++i) {
    // Waits for the start of the prompt and then for the ": " that closes it, so the number
    // between them has arrived in full before it is parsed.
    ASSERT_TRUE(k.wait_for_tty("Enter word #"));
    ASSERT_TRUE(k.wait_for_tty(": "));
    const std::string& t = k.tty();
    // The buffer keeps all earlier prompts, so the last `#` belongs to the newest one. For "Enter
    // word #7: ", `stoi` reads 7 and stops at the colon.
    const auto hash = t.rfind('#');
    const int position = std::stoi(t.substr(hash + 1));
    asked.push_back(position);
    // Positions count from 1 and the vector from 0: position 7 is `words[6]`. The answer is then
    // given a capital first letter and surrounding spaces, all of which the command has to accept.
    std::string answer = words[static_cast<std::size_t>(position - 1)];
    answer[0] = static_cast<char>(std::toupper(answer[0]));
    typed.push_back("  " + answer + " ");
    k.type(typed.back() + "\n");
  }
  const Outcome ok = k.finish();
  ASSERT_EQ(ok.status, 0) << ok.err;
  // The positions come in ascending order and without repeats; the set would shrink below 3 if one
  // were asked twice.
  EXPECT_TRUE(std::is_sorted(asked.begin(), asked.end()));
  EXPECT_EQ(std::set<int>(asked.begin(), asked.end()).size(), 3u);
  for (int p : asked) {
    EXPECT_GE(p, 1);
    EXPECT_LE(p, 24);
  }
  // The answers as typed (with their spaces: a bare word may be in the instructions, "Write the phrase down"),
  // each after its own prompt.
  std::size_t at = 0;
  for (const auto& t : typed) {
    // `at` moves forward through the text: first to the next prompt, then to the answer after it.
    // The next round starts from that answer, so an earlier prompt or echo cannot be matched a
    // second time.
    at = ok.err.find("Enter word #", at);
    ASSERT_NE(at, std::string::npos) << ok.err;
    at = ok.err.find(t, at);
    ASSERT_NE(at, std::string::npos) << "answer not echoed: " << t << "\n" << ok.err;
  }
  EXPECT_NE(ok.err.find("Backup confirmed."), std::string::npos) << ok.err;
  EXPECT_EQ(kirrow(w.dir, {"confirm-backup"}).out, "This phrase’s backup has already been confirmed.\n");
}

TEST(Backup, CopiesTheDatabaseWithoutReplacingAnything) {
  Wallet w(false);
  // The temporary directory lives until the end of the statement, long enough for the run. It
  // holds no database, so the refusal comes before anything is made in `/tmp`.
  expect_failure(kirrow(TempDir(), {"backup", "/tmp"}), "No wallet database exists at ");
  TempDir target;
  const Outcome o = kirrow(w.dir, {"backup", target.path().string()});
  ASSERT_EQ(o.status, 0) << o.err;
  std::smatch m;
  // Given an existing folder, the command chooses the file name itself from a date of 8 digits and
  // a time of 6, and reports the full path, which is captured to check that the file is really
  // there.
  ASSERT_TRUE(std::regex_search(o.out, m, std::regex("^Wallet database backed up to (.*kirrow-wallet-backup-\\d{8}-\\d{6}\\.db) \\(\\d+ pages\\)\\.\nReminder: restoring this backup also requires the age encryption identity at\n")))
      << o.out;
  EXPECT_TRUE(std::filesystem::exists(m[1].str()));
  // A path that is not a folder is taken as the file name. The second run to the same path has to
  // be refused, since it would overwrite an earlier backup.
  const auto file = target.path() / "named.db";
  ASSERT_EQ(kirrow(w.dir, {"backup", file.string()}).status, 0);
  expect_failure(kirrow(w.dir, {"backup", file.string()}), "A file already exists at " + file.string());
}

// A configuration `start` accepts: the node sections present, an unused and a deprecated key set.
// A complete configuration that names a node nobody runs (for commands that never reach it).
void write_offline_config(const TempDir& d) {
  // Other tests edit this text after reading it back: one replaces the `grpc_address` entry by its
  // exact spelling, another puts a `backend` line in front. Changing the entry here means changing
  // the search there too.
  std::ofstream(d.path() / "kirrow.toml") << "[builder]\n[builder.limits]\n[consensus]\nnetwork = \"main\"\n[database]\n"
                                           "[external]\nnotify = \"echo %s\"\n[features]\nas_of_version = \"0.1.0-beta.4\"\n"
                                           "[features.deprecated]\n[features.experimental]\n[indexer]\n"
                                           "validator_address = \"127.0.0.1:1\"\ndb_path = \"old\"\n"
                                           "[indexer.read_state_service]\ngrpc_address = \"127.0.0.1:2\"\n"
                                           "norla_state_path = \"state\"\n[keystore]\n[note_management]\n[rpc]\n[sync]\n";
}

// A wallet that follows `node`, with one unused and one deprecated option.
void write_start_config(const TempDir& d, const kirrow_test::Node& node) {
  // The two extra options are what the log checks in the start test look for: `db_path` is
  // reported under `indexer` and `notify` under `external`.
  kirrow_test::write_wallet_config(d, node, kirrow_test::kNodeSchedule, "db_path = \"old\"\n", "notify = \"echo %s\"\n");
}

// One node serves both rounds, while each signal gets a fresh wallet, so the second round does not
// depend on how the first one shut down.
TEST(Start, StopsCleanlyOnSigintAndSigtermAndHoldsTheLock) {
  kirrow_test::Node node;
  for (int sig : {SIGINT, SIGTERM}) {
    Wallet w(false, [&](const TempDir& d) { write_start_config(d, node); });
    kirrow_test::Kirrow k({"--datadir", w.dir.path().string(), "start"});
    // By this log line the daemon holds its lock and runs its tasks. The second `start` and the
    // signals below depend on that and would otherwise race with its start-up.
    ASSERT_TRUE(k.wait_for_stderr("Spawned Kirrow tasks"));
    const Outcome second = kirrow(w.dir, {"start"});
    expect_failure(second, "Cannot obtain a lock on data directory " + w.dir.path().string());
    k.signal(sig);
    k.signal(sig);  // a second signal during the shutdown is absorbed, not fatal
    const Outcome o = k.finish();
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(o.out.empty()) << "logs go to standard error only: " << o.out;
    EXPECT_NE(o.err.find(std::string("Received ") + (sig == SIGINT ? "SIGINT" : "SIGTERM") + ", starting shutdown"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("Shutting down Kirrow"), std::string::npos);
    const auto unused = o.err.find("Config option 'external.notify' is not yet implemented in kirrow; ignoring its value.");
    const auto deprecated = o.err.find("Config option 'indexer.db_path' is deprecated and has no effect");
    EXPECT_NE(unused, std::string::npos);
    EXPECT_LT(unused, deprecated);
    // The lock went with the process.
    auto relock = kirrow_core::application::lock_datadir(w.dir.path());
    EXPECT_TRUE(relock.ok());
  }
}

// Runs on a bare directory without identity, recipients or configuration: the repair commands need
// none of them. Having nothing to repair is a success, while truncating to a height that no stored
// block can satisfy is a failure.
TEST(Repair, EmptyWalletHasNothingToRescanAndNoHeightToTruncateTo) {
  TempDir d;
  const Outcome check = kirrow(d, {"repair", "check-witnesses", "--queue-rescan"});
  ASSERT_EQ(check.status, 0) << check.err;
  EXPECT_TRUE(check.out.empty()) << "nothing to rescan prints nothing";
  EXPECT_NE(check.err.find("Every spendable note has a witness; nothing to rescan"), std::string::npos);
  // No stored block qualifies: the store's refusal, and nothing on standard output.
  const Outcome truncate = kirrow(d, {"repair", "truncate-wallet", "100"});
  EXPECT_EQ(truncate.status, 1);
  EXPECT_TRUE(truncate.out.empty());
  EXPECT_NE(truncate.err.find("the requested height was 100"), std::string::npos) << truncate.err;
}

TEST(Repair, RefusedWhileTheDaemonHoldsTheDataDirectory) {
  kirrow_test::Node node;
  Wallet w(false, [&](const TempDir& d) { write_start_config(d, node); });
  kirrow_test::Kirrow k({"--datadir", w.dir.path().string(), "start"});
  ASSERT_TRUE(k.wait_for_stderr("Spawned Kirrow tasks"));
  // None of these may touch the store beside a running daemon, not even the check that is not
  // asked to queue a rescan. Some would fail for other reasons on this wallet, which has no phrase
  // and already has recipients, so the text about the lock shows that it is tried first.
  for (auto args : std::vector<std::vector<std::string>>{{"repair", "check-witnesses"},
                                                         {"repair", "truncate-wallet", "1"},
                                                         {"generate-mnemonic"},
                                                         {"confirm-backup"},
                                                         {"init-wallet-encryption"}}) {
    expect_failure(kirrow(w.dir, args), "kirrow is probably already running.");
  }
  k.signal(SIGTERM);
  EXPECT_EQ(k.finish().status, 0);
}

// Walks one wallet through the command's conditions in turn: a phrase must exist, its backup must
// be confirmed unless the configuration waives that, and the wallet must be fresh. Each step
// removes just the obstacle that was reported before it.
TEST(MinerAddress, RegtestWalletGetsOneAccountAndATransparentAddress) {
  Wallet w(false, [](const TempDir& d) { write_regtest_config(d, true); });
  const std::vector<std::string> cmd{"regtest", "generate-account-and-miner-address"};
  expect_failure(kirrow(w.dir, cmd), "Need to call generate-mnemonic or import-mnemonic first");
  expect_failure(kirrow(w.dir, {"brelm-miner-address"}), "Command does not match the configured wallet chain");
  ASSERT_EQ(kirrow(w.dir, {"generate-mnemonic"}).status, 0);
  expect_failure(kirrow(w.dir, cmd), "has not been confirmed");
  // Waives the backup by rewriting the configuration. The phrase stays unconfirmed, so the success
  // below is due to this setting alone.
  write_regtest_config(w.dir, false);
  const Outcome o = kirrow(w.dir, cmd);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_FALSE(o.out.empty());
  EXPECT_EQ(o.out.find('\n'), std::string::npos) << "the address alone, without a line feed";
  EXPECT_EQ(o.out.find(' '), std::string::npos);
  // Until the wallet records a chain tip it is still fresh: a second run adds the seed's next account.
  const Outcome again = kirrow(w.dir, cmd);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out, o.out);

  // The account's phrase is exported by the account's UUID, read here from the store itself.
  sqlite3* db = nullptr;
  // No `kirrow` process is running at this point, so the test can change the database directly.
  ASSERT_EQ(sqlite3_open_v2((w.dir.path() / "wallet.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // A scanned range is what a synced wallet holds; after it the command refuses.
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO scan_queue (block_range_start, block_range_end, priority) VALUES (0, 5, 10)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT uuid FROM accounts ORDER BY id", -1, &st, nullptr), SQLITE_OK);
  // Two accounts exist after the two runs; ordering by `id` makes the first row the first account.
  // Its identifier is stored as 16 raw bytes.
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  ASSERT_EQ(sqlite3_column_bytes(st, 0), 16);
  const auto* u = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, 0));
  // Room for 32 hexadecimal digits, 4 hyphens and the closing zero: 37. The text has to be built
  // before `sqlite3_finalize`, which ends the life of the blob `u` points to.
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[0], u[1],
                u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
  sqlite3_finalize(st);
  sqlite3_close(db);
  expect_failure(kirrow(w.dir, cmd), "Command only works on a fresh wallet");
  // The account is a positional argument here, as an alternative to `--seedfp`.
  const Outcome by_account = kirrow(w.dir, {"export-mnemonic", "--armor", text});
  EXPECT_EQ(by_account.status, 0) << by_account.err;
  EXPECT_TRUE(by_account.out.starts_with("-----BEGIN AGE ENCRYPTED FILE-----"));
  // A well-formed UUID without an account is a failure of the command with status 1. Text that is
  // no UUID is already refused while the command line is parsed, hence the 2 on the next line.
  expect_failure(kirrow(w.dir, {"export-mnemonic", "00000000-0000-4000-8000-000000000000"}), "Account does not exist");
  EXPECT_EQ(kirrow(w.dir, {"export-mnemonic", "not-a-uuid"}).status, 2);

  // The backup requirement is off, so the number of seeds is the one thing left to refuse.
  Wallet two(false, [](const TempDir& d) { write_regtest_config(d, false); });
  ASSERT_EQ(kirrow(two.dir, {"generate-mnemonic"}).status, 0);
  ASSERT_EQ(kirrow(two.dir, {"generate-mnemonic"}).status, 0);
  expect_failure(kirrow(two.dir, cmd), "This command requires exactly one seed");
}

// The directory has no configuration file at all. That is accepted as such, and `start` then fails
// on the section it cannot do without.
TEST(Start, RefusesConfigurationsWithoutTheNodeSections) {
  TempDir d;
  expect_failure(kirrow(d, {"start"}),
                 "Failed to initialize kirrow: the norla-state backend requires an [indexer.read_state_service] config section");
}

TEST(Start, RefusesAnIndexerAddressWithoutAPortBeforeConnecting) {
  TempDir d;
  write_offline_config(d);
  std::string config = slurp(d.path() / "kirrow.toml");
  // Must match the line from `write_offline_config` exactly: if `find` returned npos, `replace`
  // would throw. The address keeps its host and loses just the port.
  const std::string named = "grpc_address = \"127.0.0.1:2\"";
  config.replace(config.find(named), named.size(), "grpc_address = \"127.0.0.1\"");
  std::ofstream(d.path() / "kirrow.toml", std::ios::trunc) << config;
  expect_failure(kirrow(d, {"start"}),
                 "Failed to initialize kirrow: failed to resolve indexer.read_state_service.grpc_address "
                 "'127.0.0.1': invalid socket address");
}

// `example-config` to standard output needs no chain backend, yet it is refused, which shows that
// the check comes before any command runs. The same command succeeds once the name is right.
TEST(Boot, ABackendOtherThanThisBuildsIsRefusedBeforeTheCommandRuns) {
  TempDir d;
  write_offline_config(d);
  // Kept so that each case can write a `backend` line in front of it. In TOML a key belongs to the
  // table opened above it, so a top-level key has to come before the first section.
  const std::string base = slurp(d.path() / "kirrow.toml");
  std::ofstream(d.path() / "kirrow.toml", std::ios::trunc) << "backend = \"other\"\n" << base;
  const Outcome other = kirrow(d, {"example-config", "-o", "-", std::string(kBeta)});
  EXPECT_EQ(other.status, 1);
  EXPECT_TRUE(other.out.empty());
  EXPECT_NE(other.err.find("error: kirrow-core fatal error: config error: The config file selects the 'other' chain "
                           "backend, but this binary provides the 'norla' backend."),
            std::string::npos)
      << other.err;
  std::ofstream(d.path() / "kirrow.toml", std::ios::trunc) << "backend = \"norla\"\n" << base;
  EXPECT_EQ(kirrow(d, {"example-config", "-o", "-", std::string(kBeta)}).status, 0);
  std::ofstream(d.path() / "kirrow.toml", std::ios::trunc) << "backend = \"Norla\"\n" << base;
  const Outcome upper = kirrow(d, {"example-config", "-o", "-", std::string(kBeta)});
  EXPECT_EQ(upper.status, 1);
  // The name is not compared without regard to case: a capital letter makes it an invalid name,
  // which is a different message from the one for a valid name of another backend.
  EXPECT_NE(upper.err.find("invalid backend name 'Norla'"), std::string::npos) << upper.err;
  // Refused while the file is read: the reader names the key's line, and a later bad section is not reached.
  std::ofstream(d.path() / "kirrow.toml", std::ios::trunc) << "backend = \"with_underscore\"\n" << base << "[nosuch]\n";
  const Outcome syntax = kirrow(d, {"example-config", "-o", "-", std::string(kBeta)});
  EXPECT_EQ(syntax.status, 1);
  EXPECT_NE(syntax.err.find("config error: "), std::string::npos) << syntax.err;
  EXPECT_NE(syntax.err.find("invalid backend name 'with_underscore'"), std::string::npos) << syntax.err;
  // The bad section stands at the end of the file. Its name missing from the message shows that
  // reading stopped at the first line.
  EXPECT_EQ(syntax.err.find("nosuch"), std::string::npos) << syntax.err;
}

TEST(Boot, ConfigurationErrorsAreFatalStartUpErrors) {
  TempDir d;
  std::ofstream(d.path() / "kirrow.toml") << "backend = \"other\"\n";
  const Outcome o = kirrow(d, {"example-config", "-o", "-", std::string(kBeta)});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.out.empty());
  EXPECT_NE(o.err.find("error: kirrow-core fatal error: config error: "), std::string::npos) << o.err;
  // A file named with `-c` has to exist. The default one may be missing, as many tests here run
  // without it.
  const Outcome missing = kirrow(d, {"-c", "absent.toml", "start"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("kirrow-core fatal error: config error: Configuration file at "), std::string::npos)
      << missing.err;
  // A file that cannot be read as text is an I/O failure, not a configuration the reader refused.
  std::ofstream(d.path() / "kirrow.toml", std::ios::trunc | std::ios::binary) << "\xff\xfe";
  const Outcome unreadable = kirrow(d, {"example-config", "-o", "-", std::string(kBeta)});
  EXPECT_EQ(unreadable.status, 1);
  // The byte 0xFF cannot occur in UTF-8. The message has the I/O prefix where a refused
  // configuration would have "config error".
  EXPECT_NE(unreadable.err.find("error: kirrow-core fatal error: I/O operation failed: stream did not contain valid UTF-8"),
            std::string::npos)
      << unreadable.err;
}

// Uses `run` directly because the helper above would add `--datadir` to each command line.
// Mistakes end with status 2 and leave standard output empty, while the version and help that were
// asked for go to standard output with status 0.
TEST(Boot, CommandLineOutcomesOfTheRealProgram) {
  const Outcome none = kirrow_test::run({});
  EXPECT_EQ(none.status, 2);
  EXPECT_TRUE(none.out.empty());
  EXPECT_NE(none.err.find("Usage:"), std::string::npos);
  const Outcome late = kirrow_test::run({"start", "--datadir", "/tmp"});
  EXPECT_EQ(late.status, 2);
  EXPECT_TRUE(late.out.empty());
  const Outcome version = kirrow_test::run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "kirrow 0.1.0-beta.4\n");
  const Outcome help = kirrow_test::run({"help"});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_NE(help.out.find("example-config"), std::string::npos);
  const Outcome sub = kirrow_test::run({"help", "backup"});
  EXPECT_EQ(sub.status, 0) << sub.err;
  EXPECT_NE(sub.out.find("DESTINATION"), std::string::npos) << sub.out;
}

// The line "Loading configuration" serves as the probe: it appears with the default filter and
// disappears at `warn`.
TEST(Boot, LogFilterComesFromTheEnvironment) {
  TempDir d;
  const std::vector<std::string> args{"--datadir", d.path().string(), "example-config", "-o", "-", std::string(kBeta)};
  EXPECT_NE(kirrow_test::run(args).err.find("Loading configuration"), std::string::npos);
  EXPECT_EQ(kirrow_test::run(args, {}, {"KIRROW_LOG=warn"}).err.find("Loading configuration"), std::string::npos);
  // A malformed directive is skipped; the valid one still applies.
  EXPECT_EQ(kirrow_test::run(args, {}, {"KIRROW_LOG=x=loud,warn"}).err.find("Loading configuration"), std::string::npos);
  // With no valid directive left the default applies, just as if the variable were not set. A
  // typing mistake in it therefore does not silence the log.
  EXPECT_NE(kirrow_test::run(args, {}, {"KIRROW_LOG=x=loud"}).err.find("Loading configuration"), std::string::npos);
}

}  // namespace commands_test
