/*
 * Turns the program's argument words into an `EntryPoint`, or into a `CliExit` that carries the
 * text and status of help, version output and errors. `parse_command_line` parses twice:
 * `apply_default_subcommand` runs the parser to see whether a subcommand was given and adds
 * `start` if not, then `parse_entry_point` parses the completed words and converts the raw values.
 * Each run builds its own grammar and value holder, so only the words pass between them. The
 * version text is shared by the whole process and has to be set before a parse to show up in it.
 */
#include "norlad/commands/entry_point.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <system_error>

#include "config/sections.hpp"

namespace norlad::commands {

namespace {

std::string& version_text() {
  static std::string v = "0.0.0";
  return v;
}

constexpr const char* kFiltersHelp = "tracing filters which override the norlad.toml config";
constexpr const char* kAuthor = "Brelm developers <dev@brelm.invalid>";
// The networks whose state `tip-height` can read, as its `--network` takes them (any letter case).
constexpr std::string_view kTipHeightNetworks[] = {"mainnet", "testnet", "brelm", "regtest"};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<components::mempool::ShieldedPool> pool_from_name(std::string_view name) {
  using components::mempool::ShieldedPool;
  for (ShieldedPool p : {ShieldedPool::Velmont, ShieldedPool::Tesmara, ShieldedPool::Harvenel})
    if (components::mempool::shielded_pool_name(p) == name) return p;
  return std::nullopt;
}

// Raw values as the parser fills them; turned into `EntryPoint` after a successful parse.
struct Raw {
  std::string config;
  std::vector<std::string> filters;
  bool verbose = false;

  std::string cs_max_height, cs_target;
  std::vector<std::string> cs_filters;
  std::string gen_output;
  bool gen_force = false;
  std::vector<std::string> start_filters;
  bool start_compat = false, start_low_specs = false;
  std::vector<std::string> start_pools;
  std::string th_cache_dir, th_network;
};

// The pointers refer to objects that `app` owns, so they are valid only while this grammar lives.
// `define` also binds the options to the fields of a `Raw`, which therefore has to outlive the
// parse.
struct Grammar {
  CLI::App app{"", "norlad"};
  CLI::App* copy_state = nullptr;
  CLI::App* generate = nullptr;
  CLI::App* start = nullptr;
  CLI::App* tip_height = nullptr;
  CLI::Option* config = nullptr;
  CLI::Option* max_height = nullptr;
  CLI::Option* target = nullptr;
  CLI::Option* output = nullptr;
  CLI::Option* cache_dir = nullptr;
};

std::string heading(std::string_view description) {
  return "norlad " + version_text() + "\n\n" + kAuthor + "\n\n" + std::string(description);
}

// `--help` shows the long help texts, `-h` the short ones.
bool wants_long_help(const std::vector<std::string>& args) {
  if (args.size() >= 2 && args[1] == "help") return true;
  return std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "--help") != args.end();
}

void define(Grammar& g, Raw& r, bool long_help) {
  using Policy = CLI::MultiOptionPolicy;
  CLI::App& app = g.app;
  app.description(heading(long_help ? "Toplevel entrypoint command.\n\nHandles obtaining toplevel help as well as "
                                      "verbosity settings."
                                    : "Toplevel entrypoint command"));
  // Set before the subcommands are added, because CLI11 copies the help flag to a subcommand when
  // it is created.
  app.set_help_flag("-h,--help", "Print help information");
  app.set_version_flag("-V,--version", "norlad " + version_text(), "Print version information");
  // None is allowed, so that `apply_default_subcommand` can see the absence and add `start`; the
  // upper limit of one keeps the branches of `parse_entry_point` exclusive.
  app.require_subcommand(0, 1);
  g.config = app.add_option("-c,--config", r.config, "path to configuration file")
                 ->option_text("CONFIG")
                 ->multi_option_policy(Policy::Throw);
  app.add_flag("-v,--verbose", r.verbose, "be verbose")->multi_option_policy(Policy::Throw);
  // Each `--filters` takes one word, so a following `start` is still read as the subcommand.
  // Repeated uses add up: `--filters a --filters b` gives a and b.
  app.add_option("--filters", r.filters, kFiltersHelp)->option_text("FILTERS")->expected(1)->take_all();

  g.copy_state = app.add_subcommand(
      "copy-state", "The `copy-state` subcommand, used to debug cached chain state (expert users only)");
  g.max_height = g.copy_state->add_option("-m,--max-source-height", r.cs_max_height, "stop copying at this source height")
                     ->option_text("MAX_SOURCE_HEIGHT")
                     ->multi_option_policy(Policy::Throw)
                     ->check(CLI::Validator(
                         [](std::string& v) -> std::string {
                           // The length test comes before `std::stoull`, which would throw on a
                           // number too long for it. Ten digits still allow 4294967296, so the
                           // value is compared too. Signs and spaces fail the digit test, and an
                           // eleventh digit is refused even when it is a leading zero.
                           if (v.empty() || v.size() > 10 ||
                               !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
                               std::stoull(v) > 0xFFFFFFFFull)
                             return "invalid height '" + v + "': expected a decimal number up to 4294967295";
                           return {};
                         },
                         "", "height"));
  g.target = g.copy_state
                 ->add_option("-t,--target-config-path", r.cs_target,
                              long_help ? "Path to a Norla config.toml for the target state. Uses an ephemeral config "
                                          "by default.\n\nNorla only uses the state options from this config. All "
                                          "other options are ignored."
                                        : "config file path for the target state (default: ephemeral), the source "
                                          "state uses the main norlad config")
                 ->option_text("TARGET_CONFIG_PATH")
                 ->multi_option_policy(Policy::Throw);
  g.copy_state->add_option("FILTERS", r.cs_filters, kFiltersHelp);

  g.generate = app.add_subcommand("generate", "Generate a default `norlad.toml` configuration");
  g.output = g.generate
                 ->add_option("-o,--output-file", r.gen_output,
                              "The file to write the generated config to (stdout if unspecified)")
                 ->option_text("OUTPUT_FILE")
                 ->multi_option_policy(Policy::Throw);
  g.generate->add_flag("-f,--force", r.gen_force, "Replace OUTPUT_FILE when it exists")
      ->multi_option_policy(Policy::Throw);

  g.start = app.add_subcommand("start", "Start the application (default command)");
  g.start->add_option("FILTERS", r.start_filters, kFiltersHelp);
  g.start->add_flag("--dravod-compat", r.start_compat, "Enable dravod-compat mode")->multi_option_policy(Policy::Throw);
  g.start
      ->add_flag("--unsafe-low-specs", r.start_low_specs,
                 "Continue startup even when dravod-compat preflight detects minimum hardware shortfalls")
      ->multi_option_policy(Policy::Throw);
  // Splits at commas and adds up over repeats: `--reject-shielded-pool velmont,tesmara
  // --reject-shielded-pool harvenel` gives three entries. The check sees each name after the split
  // and wants its exact letter case; a name given twice is kept twice.
  g.start
      ->add_option("--reject-shielded-pool", r.start_pools,
                   "Also refuse the transactions of these shielded pools (see `mempool.reject_shielded_pools`)")
      ->option_text("REJECT_SHIELDED_POOL")
      ->expected(1)
      ->take_all()
      ->delimiter(',')
      ->check(CLI::Validator(
          [](std::string& v) -> std::string {
            if (!pool_from_name(v)) return "unknown shielded pool '" + v + "': expected velmont, tesmara or harvenel";
            return {};
          },
          "", "pool"));

  g.tip_height = app.add_subcommand("tip-height", "Print the tip block height of Norla's chain state on disk");
  g.cache_dir = g.tip_height->add_option("-c,--cache-dir", r.th_cache_dir, "path to directory with the Norla chain state")
                    ->option_text("CACHE_DIR")
                    ->multi_option_policy(Policy::Throw);
  g.tip_height->add_option("-n,--network", r.th_network, "the network of the chain to load")
      ->type_name("NETWORK")
      ->required()
      ->multi_option_policy(Policy::Throw)
      ->check(CLI::Validator(
          [](std::string& v) -> std::string {
            // Lowers a copy, so the message quotes the word as typed and `parse_entry_point` has
            // to lower it again.
            std::string l = ascii_lower(v);
            if (std::find(std::begin(kTipHeightNetworks), std::end(kTipHeightNetworks), l) ==
                std::end(kTipHeightNetworks))
              return "invalid network '" + v + "': expected mainnet, testnet, brelm or regtest";
            return {};
          },
          "[possible values: mainnet, testnet, brelm, regtest]", "network"));
}

// `help [SUBCOMMAND]` as the first word asks for the long help of the program or of that subcommand; a
// word that names no subcommand is a command-line error, not a help request.
platform::Result<std::vector<std::string>, CliExit> expand_help_word(Grammar& g, std::vector<std::string> args) {
  if (args.size() < 2 || args[1] != "help") return args;
  // With a filter, CLI11 searches all defined subcommands and not just parsed ones, so this works
  // before the parse. For `help` alone the last word is `help` itself, and the test below does not
  // use the list.
  const auto names = g.app.get_subcommands([&args](const CLI::App* a) { return a->get_name() == args.back(); });
  if (args.size() > 3 || (args.size() == 3 && names.empty())) {
    CliExit exit;
    exit.status = 2;
    exit.err = "error: unrecognized subcommand '" + args.back() +
               "': `help` takes one of copy-state, generate, start or tip-height\n"
               "\nUsage: norlad help [SUBCOMMAND]\n";
    return platform::err(std::move(exit));
  }
  // {norlad, help, start} becomes {norlad, start, --help}: the flag goes last so that it belongs
  // to the subcommand.
  args.erase(args.begin() + 1);
  args.emplace_back("--help");
  return args;
}

// Runs the parser; help, version and errors become a `CliExit`.
platform::Status<CliExit> run_parser(Grammar& g, std::vector<std::string> args) {
  auto expanded = expand_help_word(g, std::move(args));
  if (!expanded.ok()) return platform::err(expanded.error());
  args = std::move(expanded).value();
  // CLI11 takes a word list in reverse order and without the program name. With no words, or only
  // the name, the range is empty.
  std::vector<std::string> reversed(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
  std::reverse(reversed.begin(), reversed.end());
  try {
    g.app.parse(reversed);
    return {};
  } catch (const CLI::ParseError& e) {
    std::ostringstream out, err;
    // CLI11 also throws for help and version; for those this call returns 0 and writes to `out`.
    // Every other code is folded to status 2, so a caller has to look at the status to tell a help
    // request from an error.
    int code = g.app.exit(e, out, err);
    CliExit exit;
    exit.status = code == 0 ? 0 : 2;
    exit.out = out.str();
    exit.err = err.str();
    if (exit.status != 0 && exit.err.find("Usage:") == std::string::npos)
      exit.err += "\nUsage: norlad [OPTIONS] [SUBCOMMAND]\n";
    return platform::err(std::move(exit));
  }
}

std::optional<std::filesystem::path> opt_path(const CLI::Option* o, const std::string& v) {
  if (o->count() == 0) return std::nullopt;
  return std::filesystem::path(v);
}

}  // namespace

void set_cli_version_text(std::string version) { version_text() = std::move(version); }

bool EntryPoint::is_server_command() const {
  return cmd && (std::holds_alternative<StartCmd>(*cmd) || std::holds_alternative<CopyStateCmd>(*cmd));
}

std::string EntryPoint::command_name() const {
  if (!cmd) return "start";
  // Indexed by the variant's position, so the names have to stay in the order of its alternatives.
  static const char* names[] = {"copy-state", "generate", "start", "tip-height"};
  return names[cmd->index()];
}

platform::Result<std::vector<std::string>, CliExit> apply_default_subcommand(std::vector<std::string> args) {
  Grammar g;
  Raw r;
  define(g, r, wants_long_help(args));
  if (auto s = run_parser(g, args); !s.ok()) return platform::err(s.error());
  if (!g.app.get_subcommands().empty()) return args;
  // The parser skips the first word; with no program name there, the `start` added next would be
  // skipped instead.
  if (args.empty()) args.push_back("norlad");
  args.push_back("start");
  // The second parse reads these as the positional filters of `start`: {norlad, --filters, debug}
  // becomes {norlad, --filters, debug, start, debug}, so the filter ends up both in the entry and
  // in its `StartCmd`.
  for (const auto& f : r.filters) args.push_back(f);
  return args;
}

platform::Result<EntryPoint, CliExit> parse_entry_point(const std::vector<std::string>& args) {
  Grammar g;
  Raw r;
  define(g, r, wants_long_help(args));
  if (auto s = run_parser(g, args); !s.ok()) return platform::err(s.error());
  EntryPoint e;
  e.config = opt_path(g.config, r.config);
  e.verbose = r.verbose;
  e.filters = r.filters;
  if (g.copy_state->parsed()) {
    CopyStateCmd c;
    // The count keeps `std::stoull` away from the empty text of an absent option, and the upper
    // limit in the option's check makes the cast lossless.
    if (g.max_height->count()) c.max_source_height = static_cast<std::uint32_t>(std::stoull(r.cs_max_height));
    c.target_config_path = opt_path(g.target, r.cs_target);
    c.filters = r.cs_filters;
    e.cmd = c;
  } else if (g.generate->parsed()) {
    e.cmd = GenerateCmd{opt_path(g.output, r.gen_output), r.gen_force};
  } else if (g.start->parsed()) {
    StartCmd s;
    s.filters = r.start_filters;
    s.dravod_compat = r.start_compat;
    s.unsafe_low_specs = r.start_low_specs;
    // The option's check has refused unknown names, so the optional holds a pool here.
    for (const auto& p : r.start_pools) s.reject_shielded_pool.push_back(*pool_from_name(p));
    e.cmd = s;
  } else if (g.tip_height->parsed()) {
    TipHeightCmd t;
    t.cache_dir = opt_path(g.cache_dir, r.th_cache_dir);
    using norla_chain::parameters::NetworkKind;
    const std::string name = ascii_lower(r.th_network);
    t.brelm = name == "brelm";
    // testnet and brelm both give Testnet, and only the `brelm` flag tells them apart.
    t.network = name == "mainnet" ? NetworkKind::Mainnet : name == "regtest" ? NetworkKind::Regtest : NetworkKind::Testnet;
    e.cmd = t;
  } else {
    CliExit missing;
    missing.err = "error: a subcommand is required but one was not provided\n";
    return platform::err(std::move(missing));
  }
  return e;
}

platform::Result<EntryPoint, CliExit> parse_command_line(std::vector<std::string> args) {
  auto prepared = apply_default_subcommand(std::move(args));
  if (!prepared.ok()) return platform::err(prepared.error());
  return parse_entry_point(prepared.value());
}

std::optional<std::filesystem::path> default_config_file() {
  std::optional<std::filesystem::path> dir;
  // An unset, empty or relative XDG_CONFIG_HOME is passed over for the home directory: /x gives
  // /x/norlad.toml, while conf leads to .config/norlad.toml under home. Whether the file exists is
  // left to `config_path`.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && std::filesystem::path(x).is_absolute())
    dir = std::filesystem::path(x);
  else if (auto h = config::home_dir())
    dir = *h / ".config";
  if (!dir) return std::nullopt;
  return *dir / "norlad.toml";
}

// A path given with `-c` is returned even if nothing is there, while the default path is returned
// only when it exists. A default that cannot be examined, for example for lack of permission,
// counts as missing, because the error-code calls do not throw.
std::optional<std::filesystem::path> config_path(const EntryPoint& entry) {
  if (entry.config) return entry.config;
  if (auto f = default_config_file()) {
    std::error_code ec;
    (void)std::filesystem::status(*f, ec);
    if (!ec && std::filesystem::exists(*f, ec)) return f;
  }
  return std::nullopt;
}

}  // namespace norlad::commands
