/*
 * Checks how command lines become EntryPoint records or early exits, and how the record then leads
 * to a configuration. Most cases call parse_entry_point directly and inspect the ParseExit it
 * returns: status, stream and text. A few start the real program, because exit status and the
 * split between the two output streams show only there. The last test follows a record through
 * resolve_config_path and apply_entry_point_to_config, with files created along the way.
 */
#include "kirrow_core/application/entry_point.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "kirrow_process.hpp"
#include "platform/test_support/temp_dir.hpp"

namespace kirrow_core::application {
namespace entry_point_test {

// Puts the program name in front as a shell would, so an empty list stands for a bare `kirrow`.
platform::Result<EntryPoint, ParseExit> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "kirrow");
  return parse_entry_point(args);
}

TEST(EntryPoint, RejectedCommandLinesExitWithStatusTwo) {
  // Several rows have a valid neighbour in the tests below: global options are accepted before the
  // command but not after it, 4294967296 is one above the largest accepted height, and a
  // passphrase file without -p is refused.
  const std::vector<std::vector<std::string>> bad = {
      {"start", "--datadir", "/tmp"},
      {"start", "-c", "x.toml"},
      {"start", "-v"},
      {"nope"},
      {"export-mnemonic", "5c4a9f4e-0000-4000-8000-000000000000", "--seedfp", "x"},
      {"export-mnemonic", "not-a-uuid"},
      {"repair", "truncate-wallet", "4294967296"},
      {"repair", "truncate-wallet", "-1"},
      {"rpc"},
      {"generate-encryption-identity", "--passphrase-file", "-"},
      {"backup"},
      {"add-rpc-user"},
      {"repair"},
      {"regtest"},
      {},
  };
  for (const auto& args : bad) {
    auto r = parse(args);
    // Stops the test at the first accepted line, since the checks after it read the error, which
    // only a failed result has. The arguments are printed to identify the row.
    ASSERT_FALSE(r.ok()) << testing::PrintToString(args);
    EXPECT_EQ(r.error().status, 2) << testing::PrintToString(args);
    EXPECT_FALSE(r.error().to_stdout);
    EXPECT_FALSE(r.error().text.empty());
  }
}

TEST(EntryPoint, AWordThatNamesNoCommandIsReportedAsUnexpected) {
  // Only the first line is compared, leaving the rest of the text free to change.
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const Case cases[] = {
      {{"nosuchcmd"}, "The following argument was not expected: nosuchcmd"},
      {{"--datadir", "/d", "nosuchcmd"}, "The following argument was not expected: nosuchcmd"},
      {{"regtest", "foo"}, "The following argument was not expected: foo"},
      // Only options and no command at all: the requirement itself is the fault.
      {{"-v"}, "A subcommand is required"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.args);
    ASSERT_FALSE(r.ok()) << testing::PrintToString(c.args);
    EXPECT_EQ(r.error().status, 2) << testing::PrintToString(c.args);
    EXPECT_FALSE(r.error().to_stdout);
    // Text without a newline is compared whole, since substr takes npos as "to the end".
    EXPECT_EQ(r.error().text.substr(0, r.error().text.find('\n')), c.first_line) << r.error().text;
  }
}

// Compares the complete standard error, so an additional log line would fail it as well.
TEST(EntryPoint, TheProgramReportsAnUnknownCommandWordOnStandardErrorWithStatusTwo) {
  kirrow_test::Kirrow k({"nosuchcmd"});
  const kirrow_test::Outcome o = k.finish();
  EXPECT_EQ(o.status, 2);
  EXPECT_TRUE(o.out.empty()) << o.out;
  EXPECT_EQ(o.err, "The following argument was not expected: nosuchcmd\nRun with --help for more information.\n");
}

// The real program as a newcomer meets it: help that names a missing command fails, `start` says what it
// does, an unknown method's help is a failure, and a one-shot command that succeeds says nothing of the
// runtime it ran on.
TEST(EntryPoint, OneShotAnswersSayWhatIsWrongAndNothingMore) {
  platform::test_support::TempDir dir;
  // Passed to the cases that run a command, which keeps them away from the user's own data
  // directory. The example configuration is written there too.
  const std::string datadir = dir.path().string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;         // expected within standard output and standard error
    std::vector<std::string> not_said;  // on neither stream
  };
  // Lines about the runtime's shutdown that a one-shot command must not print on either stream.
  const std::vector<std::string> runtime_lines = {"waiting for async runtime tasks to shut down", "shutting down Kirrow"};
  const Case cases[] = {
      {{"help", "nosuch"}, 2, "", "error: unrecognized subcommand 'nosuch'\n", {"A prototype wallet."}},
      {{"help", "repair", "nosuch"}, 2, "", "error: unrecognized subcommand 'nosuch'\n", {"Truncates the wallet"}},
      {{"help", "repair"}, 0, "truncate-wallet", "", {}},
      {{"help", "start"}, 0, "Runs the wallet until it is stopped (Ctrl-C or SIGTERM)", "", {}},
      {{"help", "generate-mnemonic"}, 0, "To back it up, run `kirrow export-mnemonic --seedfp", "", {}},
      {{"--datadir", datadir, "rpc", "help", "nosuch"}, 1, "", "\nhelp: unknown command: nosuch\n", runtime_lines},
      {{"--datadir", datadir, "rpc", "help", "getwalletstatus"},
       0,
       "getwalletstatus\n\nReturns wallet status information.\n",
       "",
       runtime_lines},
      {{"--datadir", datadir, "example-config", "-o", (dir.path() / "kirrow.toml").string(),
        "--this-is-beta-code-and-you-will-need-to-recreate-the-example-later"},
       0,
       "kirrow config written to",
       "",
       runtime_lines},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const kirrow_test::Outcome o = kirrow_test::run(c.args);
    EXPECT_EQ(o.status, c.status) << o.out << o.err;
    // An empty expectation is found at position 0 and so passes. What a stream must not contain is
    // covered by not_said and by the check on failing commands.
    EXPECT_NE(o.out.find(c.out), std::string::npos) << o.out;
    EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    // A failing command must leave standard output empty, so that a script reading it gets no
    // partial answer.
    if (c.status != 0) {
      EXPECT_TRUE(o.out.empty()) << o.out;
    }
    for (const auto& text : c.not_said) EXPECT_EQ((o.out + o.err).find(text), std::string::npos) << text << "\n" << o.out << o.err;
  }
}

TEST(EntryPoint, HelpAndVersionGoToStandardOutputWithStatusZero) {
  // Help and version also arrive as a failed result, because there is no command to run. Status 0
  // and to_stdout tell them apart from real errors.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"start", "--help"}}) {
    auto r = parse(args);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().status, 0);
    EXPECT_TRUE(r.error().to_stdout);
  }
  auto v = parse({"-V"});
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().text, "kirrow 0.1.0-beta.4\n");
  auto help = parse({"--help"});
  EXPECT_NE(help.error().text.find("A prototype wallet."), std::string::npos);
  EXPECT_NE(help.error().text.find("Usage:"), std::string::npos);
  // Hidden means absent from the top-level help only; the listings below show that the command
  // still answers for itself.
  EXPECT_EQ(help.error().text.find("regtest"), std::string::npos) << "regtest is hidden";
  // A hidden command still lists its own subcommands, whether asked for its help or given none.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> listed;
  };
  // Asking for help gives status 0, while leaving out the subcommand gives 2, yet both must show
  // the same names.
  const Case listings[] = {
      {{"regtest", "--help"}, 0, {"kirrow regtest", "generate-account-and-miner-address"}},
      {{"help", "regtest"}, 0, {"kirrow regtest", "generate-account-and-miner-address"}},
      {{"regtest"}, 2, {"kirrow regtest", "generate-account-and-miner-address"}},
      {{"repair", "--help"}, 0, {"kirrow repair", "truncate-wallet", "check-witnesses"}},
      {{"repair"}, 2, {"kirrow repair", "truncate-wallet", "check-witnesses"}},
      // The long helps, where a command or argument has one.
      {{"repair", "truncate-wallet", "--help"}, 0, {"Upon successful truncation", "Kirrow may choose a lower block"}},
      {{"repair", "check-witnesses", "--help"}, 0, {"Finding nothing here", "Without this flag the command"}},
      {{"rpc", "--help"}, 0, {"A parameter of the form `@PATH`", "`@-` reads from standard input", "rpc.timeout"}},
  };
  for (const auto& c : listings) {
    auto r = parse(c.args);
    ASSERT_FALSE(r.ok()) << testing::PrintToString(c.args);
    EXPECT_EQ(r.error().status, c.status) << testing::PrintToString(c.args);
    // Each text must occur somewhere in the output; order and layout are not checked.
    for (const auto& name : c.listed)
      EXPECT_NE(r.error().text.find(name), std::string::npos) << testing::PrintToString(c.args) << ":\n" << r.error().text;
  }
}

TEST(EntryPoint, AcceptedCommandLinesFillTheirRecords) {
  // Global options come before the command, in short and long form.
  auto start = parse({"-v", "--datadir", "/d", "-c", "k.toml", "start"});
  ASSERT_TRUE(start.ok());
  EXPECT_TRUE(start.value().verbose);
  EXPECT_EQ(start.value().datadir, std::filesystem::path("/d"));
  EXPECT_EQ(start.value().config, std::filesystem::path("k.toml"));
  EXPECT_TRUE(std::holds_alternative<StartCmd>(start.value().command));

  // The two ends of the accepted range, the largest 32-bit number included.
  for (std::string h : {"0", "4294967295"}) {
    auto t = parse({"repair", "truncate-wallet", h});
    ASSERT_TRUE(t.ok()) << h;
    EXPECT_EQ(std::get<TruncateWalletCmd>(t.value().command).max_height, std::stoul(h));
  }
  // Parameters are stored as typed: the JSON is not interpreted and "@-" does not read standard
  // input at this stage.
  auto rpc = parse({"rpc", "--timeout", "0", "z_getbalance", "a", "{\"x\":1}", "@-"});
  ASSERT_TRUE(rpc.ok());
  const auto& r = std::get<RpcCliCmd>(rpc.value().command);
  // Zero given explicitly must stay distinct from no timeout at all, which rpc2 below checks.
  EXPECT_EQ(r.timeout, std::optional<std::uint64_t>(0));
  EXPECT_EQ(r.command, "z_getbalance");
  EXPECT_EQ(r.params, (std::vector<std::string>{"a", "{\"x\":1}", "@-"}));
  // "--" ends the options, so "-5" becomes a parameter instead of an unknown flag, and the "--"
  // itself is not passed on.
  auto rpc2 = parse({"rpc", "help", "--", "-5"});
  ASSERT_TRUE(rpc2.ok());
  EXPECT_FALSE(std::get<RpcCliCmd>(rpc2.value().command).timeout.has_value());
  EXPECT_EQ(std::get<RpcCliCmd>(rpc2.value().command).params, std::vector<std::string>{"-5"});

  // Neither selector is required. The fingerprint's text is not checked while parsing, so "x"
  // passes, whereas the account must be a UUID, with capital hex digits allowed.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"export-mnemonic"}, {"export-mnemonic", "--seedfp", "x"}, {"export-mnemonic", "-a", "5c4a9f4e-0000-4000-8000-00000000000A"}}) {
    EXPECT_TRUE(parse(args).ok()) << testing::PrintToString(args);
  }
  // "-" is kept as the literal file name here, and -p is what makes the passphrase file
  // acceptable.
  auto gi = parse({"generate-encryption-identity", "-p", "--passphrase-file", "-", "-o", "out"});
  ASSERT_TRUE(gi.ok());
  const auto& g = std::get<GenerateEncryptionIdentityCmd>(gi.value().command);
  EXPECT_TRUE(g.passphrase);
  EXPECT_EQ(g.passphrase_file, std::optional<std::string>("-"));
  EXPECT_EQ(g.output, std::optional<std::string>("out"));
  EXPECT_TRUE(std::holds_alternative<GenerateAccountAndMinerAddressCmd>(
      parse({"regtest", "generate-account-and-miner-address"}).value().command));
  // Without -o the output stays unset, leaving the choice to the command.
  auto ec = parse({"example-config"});
  EXPECT_FALSE(std::get<ExampleConfigCmd>(ec.value().command).output.has_value());
}

TEST(EntryPoint, ConfigPathIsResolvedInsideTheDataDirectory) {
  // The steps below share one record and one directory, so their order matters: the first check
  // needs kirrow.toml to be absent, and later ones need it to exist.
  const platform::test_support::TempDir tmp("kirrow-ep");
  const std::filesystem::path& dir = tmp.path();
  EntryPoint e;
  e.datadir = dir;
  EXPECT_FALSE(resolve_config_path(e).has_value()) << "no default file: the built-in configuration";
  e.config = "missing.toml";
  EXPECT_EQ(resolve_config_path(e), dir / "missing.toml") << "a named file is passed on unchecked";
  // An absolute path is used alone and not joined to the data directory.
  e.config = "/abs/k.toml";
  EXPECT_EQ(resolve_config_path(e), std::filesystem::path("/abs/k.toml"));
  // Without a named file the default is looked for again, and this time it exists.
  e.config.reset();
  { std::ofstream(dir / "kirrow.toml") << ""; }
  EXPECT_EQ(resolve_config_path(e), dir / "kirrow.toml");
  auto applied = apply_entry_point_to_config(e, config::KirrowConfig::default_config());
  ASSERT_TRUE(applied.ok());
  EXPECT_EQ(applied.value().datadir, dir);
  // The file is empty, so the flag reflects that a file was read, not that it set anything.
  EXPECT_TRUE(applied.value().loaded_from_file);

  // A relative data directory is taken as given (from the current directory), and so are the paths in it.
  auto relative = parse({"--datadir", "wallet", "start"});
  ASSERT_TRUE(relative.ok());
  EXPECT_EQ(relative.value().datadir, std::filesystem::path("wallet"));
  // Neither the directory nor the file has to exist, since a named path is only joined.
  relative.value().config = "k.toml";
  EXPECT_EQ(resolve_config_path(relative.value()), std::filesystem::path("wallet/k.toml"));
  auto relative_config = apply_entry_point_to_config(relative.value(), config::KirrowConfig::default_config());
  ASSERT_TRUE(relative_config.ok());
  EXPECT_EQ(relative_config.value().datadir, std::filesystem::path("wallet"));
}

}  // namespace entry_point_test
}  // namespace kirrow_core::application
