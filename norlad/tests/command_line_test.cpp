// The node's command line: every subcommand, the default start rule, help/version and malformed input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <tuple>

#include "norlad/commands/entry_point.hpp"
#include "platform/test_support/temp_dir.hpp"

using namespace norlad::commands;
using Pool = norlad::components::mempool::ShieldedPool;

namespace {
// Puts the program name in front, so a test lists just the arguments that follow it. The parser is
// handed the same shape of vector a real command line would give.
std::vector<std::string> argv_of(std::initializer_list<const char*> a) {
  std::vector<std::string> v{"norlad"};
  for (const char* s : a) v.emplace_back(s);
  return v;
}
// Unwraps a parse that has to succeed. It records a failure with ADD_FAILURE because gtest's
// ASSERT macros return without a value and so can't be used in a function that returns one. The
// message prints both err and out, since help text arrives in out.
EntryPoint parse_ok(std::initializer_list<const char*> a) {
  auto r = parse_command_line(argv_of(a));
  if (!r.ok()) ADD_FAILURE() << "parse failed: " << r.error().err << r.error().out;
  return r.ok() ? r.value() : EntryPoint{};
}
}  // namespace

TEST(CommandLine, EverySubcommandAndItsOptions) {
  {
    // With no arguments at all, the default rule still has to supply a start command, equal to a
    // default-constructed one.
    auto e = parse_ok({});
    ASSERT_TRUE(e.cmd);
    EXPECT_EQ(std::get<StartCmd>(*e.cmd), StartCmd{});
    EXPECT_TRUE(e.is_server_command());
  }
  {
    // Filters given before any subcommand end up in the start command: the default rule repeats
    // them after the `start` it appends. The order of the flags is kept.
    auto e = parse_ok({"-v", "--filters", "a", "--filters", "b"});
    EXPECT_TRUE(e.verbose);
    // The parentheses around the vector are needed: the preprocessor would otherwise split the
    // macro's arguments at the comma inside the braces.
    EXPECT_EQ(std::get<StartCmd>(*e.cmd).filters, (std::vector<std::string>{"a", "b"}));
  }
  {
    // A top-level filter is accepted next to an explicit subcommand, but it neither triggers the
    // default start nor changes the generate command.
    auto e = parse_ok({"--filters", "a", "generate"});
    EXPECT_EQ(std::get<GenerateCmd>(*e.cmd), GenerateCmd{});
    EXPECT_FALSE(e.is_server_command());
  }
  {
    auto e = parse_ok({"-c", "/etc/x.toml", "generate", "-o", "/tmp/out.toml"});
    EXPECT_EQ(e.config, std::filesystem::path("/etc/x.toml"));
    EXPECT_EQ(std::get<GenerateCmd>(*e.cmd).output_file, std::filesystem::path("/tmp/out.toml"));
  }
  {
    // The pool option takes a comma-separated list and may also be repeated. Both forms add to one
    // vector in the order given, so "velmont,tesmara" followed by "harvenel" yields three pools.
    // The trailing x=debug is a positional filter.
    auto e = parse_ok({"start", "--reject-shielded-pool", "velmont,tesmara", "--reject-shielded-pool", "harvenel",
                       "--dravod-compat", "--unsafe-low-specs", "x=debug"});
    const auto& s = std::get<StartCmd>(*e.cmd);
    EXPECT_EQ(s.reject_shielded_pool, (std::vector<Pool>{Pool::Velmont, Pool::Tesmara, Pool::Harvenel}));
    EXPECT_TRUE(s.dravod_compat);
    EXPECT_TRUE(s.unsafe_low_specs);
    EXPECT_EQ(s.filters, std::vector<std::string>{"x=debug"});
  }
  {
    // Network names match in any letter case, as "MainNet" here and "TESTNET" below show.
    auto e = parse_ok({"tip-height", "-n", "MainNet", "-c", "/var/cache/norla"});
    const auto& t = std::get<TipHeightCmd>(*e.cmd);
    EXPECT_EQ(t.network, norla_chain::parameters::NetworkKind::Mainnet);
    EXPECT_EQ(t.cache_dir, std::filesystem::path("/var/cache/norla"));
    EXPECT_FALSE(e.config);  // the subcommand's -c is the cache directory
    EXPECT_EQ(std::get<TipHeightCmd>(*parse_ok({"tip-height", "--network", "TESTNET"}).cmd).network,
              norla_chain::parameters::NetworkKind::Testnet);
  }
  {
    // 4294967295 is the largest value a 32-bit unsigned height can hold. The malformed cases below
    // try the next number up, which must be refused and not wrap to 0.
    auto e = parse_ok({"copy-state", "-m", "4294967295", "-t", "/tmp/target.toml", "f1", "f2"});
    const auto& c = std::get<CopyStateCmd>(*e.cmd);
    EXPECT_EQ(c.max_source_height, 4294967295u);
    EXPECT_EQ(c.target_config_path, std::filesystem::path("/tmp/target.toml"));
    EXPECT_EQ(c.filters, (std::vector<std::string>{"f1", "f2"}));
    EXPECT_TRUE(e.is_server_command());
    EXPECT_EQ(std::get<CopyStateCmd>(*parse_ok({"copy-state"}).cmd), CopyStateCmd{});
  }
}

TEST(CommandLine, MalformedCommandLinesExitWithStatusTwo) {
  struct Case {
    std::vector<const char*> args;
    const char* mentions;
  };
  // Options that hold one value, such as -n and the top-level -c, are errors when repeated, unlike
  // --filters. Messages use an option's long name even if the short one was typed: "-o" without a
  // value must mention "output-file". A bad number or pool is quoted back, including one bad entry
  // in an otherwise good list.
  const Case cases[] = {
      {{"--bogus"}, "--bogus"},
      {{"tip-height"}, "--network"},
      {{"tip-height", "-n", "elsewhere"}, "elsewhere"},
      {{"tip-height", "-n", "mainnet", "-n", "testnet"}, "network"},
      {{"copy-state", "-m", "-1"}, ""},
      {{"copy-state", "-m", "4294967296"}, "4294967296"},
      {{"copy-state", "-m", "12abc"}, "12abc"},
      {{"start", "--reject-shielded-pool", "velmont,bogus"}, "bogus"},
      {{"generate", "-o"}, "output-file"},
      {{"-c", "a.toml", "-c", "b.toml", "generate"}, "config"},
      {{"generate", "extra"}, "extra"},
      {{"nosuchcommand"}, "nosuchcommand"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"norlad"};
    for (const char* a : c.args) args.emplace_back(a);
    auto r = parse_command_line(args);
    // Fatal on purpose: the checks after it read r.error(), which needs a failed parse. The last
    // argument serves as the label of the case.
    ASSERT_FALSE(r.ok()) << args.back();
    EXPECT_EQ(r.error().status, 2) << args.back();
    EXPECT_TRUE(r.error().out.empty()) << args.back();
    EXPECT_NE(r.error().err.find(c.mentions), std::string::npos) << args.back() << ": " << r.error().err;
    EXPECT_NE(r.error().err.find("Usage:"), std::string::npos) << args.back();
  }
}

// Help and version requests also come back through the error side of the result. Status 0 and text
// in out set them apart from real mistakes, which have status 2 and text in err.
TEST(CommandLine, HelpAndVersionGoToStandardOutputWithStatusZero) {
  // Must come before the parses below, because the help and version texts both include this
  // string.
  set_cli_version_text("7.3.0+git.71c4f63");
  {
    auto r = parse_command_line(argv_of({"--help"}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().status, 0);
    const std::string& out = r.error().out;
    // rfind with position 0 can match only at the very start, so this is a prefix test: the
    // version line and a blank line come first.
    EXPECT_EQ(out.rfind("norlad 7.3.0+git.71c4f63\n\n", 0), 0u) << out;
    for (const char* text : {"Toplevel entrypoint command.", "path to configuration file", "be verbose",
                             "tracing filters which override the norlad.toml config", "copy-state", "generate",
                             "Start the application (default command)",
                             "Print the tip block height of Norla's chain state on disk"})
      EXPECT_NE(out.find(text), std::string::npos) << text;
    // Subcommands in their fixed order.
    EXPECT_LT(out.find("copy-state"), out.find("generate"));
    // The search is case-sensitive and includes the trailing space, so neither "Start the
    // application" nor a longer word beginning with "start" is taken for the subcommand's entry.
    EXPECT_LT(out.find("generate"), out.find("start "));
    EXPECT_LT(out.find("start "), out.find("tip-height"));
  }
  // The top level's description likewise: `-h` gives its one-line form.
  for (const auto& [flag, shown_long] : {std::pair{"-h", false}, std::pair{"--help", true}}) {
    auto r = parse_command_line(argv_of({flag}));
    ASSERT_FALSE(r.ok());
    const std::string& out = r.error().out;
    EXPECT_NE(out.find("Toplevel entrypoint command"), std::string::npos) << flag << ": " << out;
    // The final full stop tells the two forms apart. For -h the search must fail, giving false ==
    // false; for --help it must succeed.
    EXPECT_EQ(out.find("Toplevel entrypoint command.") != std::string::npos, shown_long) << flag << ": " << out;
    EXPECT_EQ(out.find("Handles obtaining toplevel help") != std::string::npos, shown_long) << flag;
  }
  {
    // Help wins over the missing --network, which without -h is an error with status 2.
    auto r = parse_command_line(argv_of({"tip-height", "-h"}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().status, 0);
    EXPECT_NE(r.error().out.find("the network of the chain to load"), std::string::npos) << r.error().out;
  }
  // `-h` shows an option's short help, `--help` its long one.
  const std::string short_target =
      "config file path for the target state (default: ephemeral), the source state uses the main norlad config";
  // The long text's two paragraphs, each as the help lays it out.
  const std::string long_target = "Path to a Norla config.toml for the target state. Uses an ephemeral config by default.";
  const std::string long_second = "Norla only uses the state options from this config. All other options are ignored.";
  for (const auto& [flag, shown, hidden] : {std::tuple{"-h", short_target, long_target},
                                            std::tuple{"--help", long_target, short_target}}) {
    auto r = parse_command_line(argv_of({"copy-state", flag}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().status, 0);
    EXPECT_NE(r.error().out.find(shown), std::string::npos) << flag << ": " << r.error().out;
    EXPECT_EQ(r.error().out.find(hidden), std::string::npos) << flag;
    // shown equals long_target just in the --help row, so the second paragraph must appear there
    // and be absent for -h.
    EXPECT_EQ(r.error().out.find(long_second) != std::string::npos, shown == long_target) << flag;
  }
  {
    auto r = parse_command_line(argv_of({"--version"}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().status, 0);
    EXPECT_NE(r.error().out.find("norlad 7.3.0+git.71c4f63"), std::string::npos) << r.error().out;
  }
}

// Exercises the two stages separately: apply_default_subcommand rewrites the arguments, and
// parse_entry_point parses them without adding anything.
TEST(CommandLine, DefaultRuleOnlyAddsStartWithoutSubcommand) {
  // Parsed without the rule, a command line without a subcommand is a command-line error.
  auto bare = parse_entry_point(argv_of({"-v"}));
  ASSERT_FALSE(bare.ok());
  EXPECT_EQ(bare.error().status, 2);
  EXPECT_EQ(bare.error().err, "error: a subcommand is required but one was not provided\n");

  // Here "a" is the value of --filters and must not be mistaken for a subcommand. Since generate
  // is present, the arguments come back unchanged.
  auto with = apply_default_subcommand(argv_of({"--filters", "a", "generate"}));
  ASSERT_TRUE(with.ok());
  EXPECT_EQ(with.value(), argv_of({"--filters", "a", "generate"}));
  auto without = apply_default_subcommand(argv_of({"-v", "--filters", "a", "--filters", "b"}));
  ASSERT_TRUE(without.ok());
  // The original flags stay where they were; `start` is appended, followed by each filter value as
  // a positional argument.
  EXPECT_EQ(without.value(), argv_of({"-v", "--filters", "a", "--filters", "b", "start", "a", "b"}));
}

// The steps build on each other: no file, then a default file, then an explicit path that outranks
// it. The checks are EXPECTs, which don't return early, so the environment is restored at the end
// even after a failure.
TEST(CommandLine, ConfigPathPrefersTheFlagThenAnExistingDefaultFile) {
  const platform::test_support::TempDir tmp("norlad-cli");
  const std::filesystem::path& dir = tmp.path();
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied into a string because setenv may invalidate the pointer getenv returned. An empty
  // optional records that the variable was unset, which differs from set but empty.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);

  EntryPoint e;
  // The default path is computed whether or not a file exists there; config_path is what checks
  // for existence.
  EXPECT_EQ(default_config_file(), dir / "norlad.toml");
  EXPECT_FALSE(config_path(e));  // the default file does not exist
  // The temporary stream is destroyed at the end of this statement, so the file is created and
  // closed before the next check looks for it.
  std::ofstream(dir / "norlad.toml") << "";
  EXPECT_EQ(config_path(e), dir / "norlad.toml");
  e.config = "/missing/elsewhere.toml";
  EXPECT_EQ(config_path(e), std::filesystem::path("/missing/elsewhere.toml"));  // given: used even if missing

  ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);  // not absolute: falls back to $HOME/.config
  const char* home = std::getenv("HOME");
  // Without a usable HOME there is no expected path to compare with, so the check is skipped.
  if (home && *home) {
    EXPECT_EQ(default_config_file(), std::filesystem::path(home) / ".config" / "norlad.toml");
  }

  if (saved) ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
}
