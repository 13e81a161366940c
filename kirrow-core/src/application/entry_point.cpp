/*
 * Turns the command line into an EntryPoint and settles which configuration goes with it.
 * parse_entry_point has build() bind the options to the fields of one Bound, lets CLI11 fill it,
 * then copies the fields of the chosen subcommand into a command record; help, version and usage
 * errors come back as a ParseExit. The caller then asks resolve_config_path for a file to load and
 * passes the loaded or default configuration to apply_entry_point_to_config, which sets the data
 * directory. Both derive the path in the same way from the entry and the home lookup, so they
 * agree on the file.
 */
#include "kirrow_core/application/entry_point.hpp"

#include <CLI/CLI.hpp>

#include <sstream>
#include <system_error>

#include "kirrow_core/i18n/i18n.hpp"
#include "platform/log.hpp"
#include "platform/uuid.hpp"

namespace kirrow_core::application {

namespace {

constexpr std::string_view kAbout = "A prototype wallet. Don't rely on this for privacy or with significant funds yet!";

// Every record's fields bound to the parser; the chosen subcommand picks the record afterwards.
struct Bound {
  // CLI11 keeps references to these fields and writes to them during parse(), so a Bound must stay
  // in place until parsing is over. Strings such as identity_output, kept outside their record,
  // belong to options that may be absent and reach the record only when given.
  std::string datadir, config;
  ExampleConfigCmd example_config;
  GenerateEncryptionIdentityCmd generate_identity;
  std::string identity_output, passphrase_file, example_output;
  ExportMnemonicCmd export_mnemonic;
  std::string account_uuid, export_seedfp, confirm_seedfp;
  std::string backup_destination;
  ConfirmBackupCmd confirm_backup;
  AddRpcUserCmd add_rpc_user;
  RpcCliCmd rpc;
  std::uint64_t rpc_timeout = 0;
  TruncateWalletCmd truncate;
  CheckWitnessesCmd check_witnesses;
  bool verbose = false;
};

// The long help: the help text, a full stop, then each paragraph after a blank line.
std::string long_help(std::string_view help, std::initializer_list<std::string_view> paragraphs) {
  std::string out(help);
  // With no paragraphs the help text is returned as it is, without the full stop. Otherwise "A"
  // with {"B", "C"} gives "A.\n\nB\n\nC", so help texts are written without a final stop of their
  // own.
  if (paragraphs.size() == 0) return out;
  out += '.';
  for (auto p : paragraphs) {
    out += "\n\n";
    out += p;
  }
  return out;
}

// Lets CLI11 lay out the usage line and swaps its heading afterwards. If the library's text lacks
// "Usage:", it is returned unchanged.
class WalletFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string usage = CLI::Formatter::make_usage(app, name);
    const std::string plain = "Usage:";
    // The heading is the catalogue's, so a translation can rename it.
    if (auto pos = usage.find(plain); pos != std::string::npos) {
      usage.replace(pos, plain.size(), i18n::localize("usage-header") + ":");
    }
    return usage;
  }
};

// Declares the whole command line. The returned parser refers to b, so b must outlive its use. The
// options heading is localized here, so the language has to be selected before this runs.
std::unique_ptr<CLI::App> build(Bound& b) {
  auto app = std::make_unique<CLI::App>(std::string(kAbout), "kirrow");
  // Set before the subcommands are added, because in CLI11 a subcommand takes over its parent's
  // formatter at creation.
  app->formatter(std::make_shared<WalletFormatter>());
  app->get_formatter()->label("OPTIONS", i18n::localize("flags-header"));
  app->set_version_flag("-V,--version", "kirrow " + std::string(kProgramVersion));
  // Exactly one top-level subcommand: a command line without one makes parse() throw, which is
  // what lets parse_entry_point take the first parsed subcommand without a check.
  app->require_subcommand(1);
  app->add_flag("-v,--verbose", b.verbose, "Enable verbose logging");
  app->add_option("-d,--datadir", b.datadir,
                  long_help("Specify the data directory for the Kirrow wallet",
                            {"An absolute path, or a path relative to the current directory.",
                             "[default: $HOME/.kirrow]"}))
      ->type_name("DATADIR");
  app->add_option("-c,--config", b.config,
                  long_help("Use the specified configuration file", {"Relative paths will be prefixed by the datadir."}))
      ->type_name("CONFIG");

  // The one-line description is the listing's; the footer says what the command does.
  app->add_subcommand("start", "The `start` subcommand")
      ->footer("Runs the wallet until it is stopped (Ctrl-C or SIGTERM): follows the node named in the [indexer] "
               "section of kirrow.toml, keeps the wallet database in step with the chain and serves JSON-RPC on "
               "rpc.bind (`kirrow rpc help` lists the methods).");

  auto* ec = app->add_subcommand("example-config", "Generate an example `kirrow.toml` config");
  ec->add_option("-o,--output", b.example_output,
                 long_help("Where to write the Kirrow config file",
                           {"- By default, the default Kirrow config file path is used. - The value `-` will write "
                            "the config to stdout."}))
      ->type_name("OUTPUT");
  ec->add_flag("-f,--force", b.example_config.force,
               long_help("Force an existing Kirrow config file to be overwritten",
                         {"Only applies when the output is named explicitly with -o/--output; the default config "
                          "path is never overwritten."}));
  ec->add_flag("--this-is-beta-code-and-you-will-need-to-recreate-the-example-later",
               b.example_config.this_is_beta_code_and_you_will_need_to_recreate_the_example_later,
               "Temporary flag ensuring any beta users are aware the config is not stable");

  auto* gi = app->add_subcommand("generate-encryption-identity", "Generate the wallet's age encryption identity");
  gi->add_option("-o,--output", b.identity_output,
                 long_help("Where to write the age encryption identity file",
                           {"- By default, the configured `keystore.encryption_identity` path is used. - The value "
                            "`-` will write the identity to stdout."}))
      ->type_name("OUTPUT");
  auto* pass = gi->add_flag("-p,--passphrase", b.generate_identity.passphrase,
                            long_help("Encrypt the identity with a passphrase (ASCII-armored)",
                                      {"You will be prompted for the passphrase (with confirmation), unless "
                                       "`--passphrase-file` is given."}));
  gi->add_option("--passphrase-file", b.passphrase_file,
                 long_help("Read the passphrase from the first line of the given file instead of prompting",
                           {"For non-interactive use. Prefer a pipe or file descriptor (`-` for standard input, or "
                            "e.g. `/dev/fd/3`) over a regular file; never pass secrets via command-line arguments "
                            "or environment variables, which are visible to other processes."}))
      ->type_name("PATH")
      ->needs(pass);

  app->add_subcommand("init-wallet-encryption", "Initialize wallet encryption");
  app->add_subcommand("generate-mnemonic", "Generate a BIP 39 mnemonic phrase and store it in the wallet")
      ->footer("The phrase is stored encrypted and never shown. To back it up, run `kirrow export-mnemonic --seedfp "
               "<fingerprint> --armor > phrase.age` (the fingerprint is the one this command prints): the file is "
               "encrypted to the wallet's age identity (keystore.encryption_identity), so keep a copy of that "
               "identity too, stored apart from the file; then record the backup with `kirrow confirm-backup`.");
  app->add_subcommand("import-mnemonic", "Import a BIP 39 mnemonic phrase into the wallet");

  auto* ex = app->add_subcommand("export-mnemonic", "Export an encrypted BIP 39 mnemonic phrase from the wallet");
  ex->add_flag("-a,--armor", b.export_mnemonic.armor, "Output in a PEM encoded format");
  // A CLI11 validator returns an empty string for a valid value and the error message otherwise.
  // It checks the form alone; whether such an account exists is not known here, and the text goes
  // into the command as typed.
  auto* uuid = ex->add_option("ACCOUNT_UUID", b.account_uuid, "The UUID of the account from which to export")
                   ->check(CLI::Validator(
                       [](std::string& v) { return parse_uuid(v) ? std::string() : "not a UUID: " + v; }, "UUID"));
  auto* seedfp = ex->add_option("--seedfp", b.export_seedfp,
                                long_help("The DRP 32 seed fingerprint of the mnemonic phrase to export",
                                          {"Use this to export a phrase that has no accounts derived from it yet."}))
                     ->type_name("SEEDFP");
  // Naming both an account and a fingerprint is a parse error. Naming neither passes here, since
  // neither option is required.
  uuid->excludes(seedfp);

  auto* bk = app->add_subcommand("backup", "Write a consistent snapshot of the wallet database to a backup file");
  bk->add_option("DESTINATION", b.backup_destination,
                 long_help("Where to write the backup",
                           {"A path to an existing directory writes a timestamped "
                            "`kirrow-wallet-backup-<datetime>.db` file inside it; any other path is used as the "
                            "backup file's path directly. An existing file is never overwritten."}))
      ->required();

  auto* cb = app->add_subcommand("confirm-backup",
                                 "Confirm that a BIP 39 mnemonic phrase generated by the wallet has been backed up");
  cb->add_option("--seedfp", b.confirm_seedfp,
                 long_help("The DRP 32 seed fingerprint of the mnemonic phrase to confirm",
                           {"May be omitted if the wallet holds exactly one mnemonic phrase."}))
      ->type_name("SEEDFP");

  auto* au = app->add_subcommand("add-rpc-user", "Adds a user authorization for the JSON-RPC interface");
  au->add_option("USERNAME", b.add_rpc_user.username, "The username to add")->required();

  auto* rpc = app->add_subcommand("rpc", "Communicate with a Kirrow wallet's JSON-RPC interface");
  rpc->add_option("--timeout", b.rpc_timeout,
                  long_help("Client timeout in seconds during HTTP requests, or 0 for no timeout",
                            {"Default is 900 seconds.",
                             "The server timeout is configured with the `rpc.timeout` option in the configuration "
                             "file."}))
      ->type_name("TIMEOUT");
  rpc->add_option("COMMAND", b.rpc.command,
                  long_help("The JSON-RPC command to send to Kirrow", {"Use `kirrow rpc help` to get a list of RPC endpoints."}))
      ->required();
  rpc->add_option("PARAMS", b.rpc.params,
                  long_help("Any parameters for the command, as JSON values",
                            {"A parameter of the form `@PATH` is read from the first line of `PATH` instead, and "
                             "passed as a JSON string. Use this for secrets such as the spending key given to "
                             "`z_importkey`: command-line arguments are visible to other processes and are recorded "
                             "in shell history.",
                             "`@-` reads from standard input, prompting without echo if it is a terminal. "
                             "`@/dev/fd/3` reads from a caller-supplied file descriptor."}));

  auto* repair = app->add_subcommand("repair", "Commands for repairing broken wallet states");
  auto* tw = repair->add_subcommand("truncate-wallet", "Truncates the wallet database to at most the specified height");
  tw->footer(
      "Upon successful truncation, this method returns the height to which the data store was actually truncated. "
      "`kirrow start` will then sync the wallet as if this height was the last observed chain tip height.\n\n"
      "There may be restrictions on heights to which it is possible to truncate. Specifically, it will only be "
      "possible to truncate to heights at which is is possible to create a witness given the current state of the "
      "wallet's note commitment tree.");
  tw->add_option("MAX_HEIGHT", b.truncate.max_height,
                 long_help("The maximum height the wallet may treat as a mined block",
                           {"Kirrow may choose a lower block height to which the data store will be truncated if it "
                            "is not possible to truncate exactly to the specified height."}))
      ->required();
  auto* cw = repair->add_subcommand("check-witnesses",
                                    "Checks whether the wallet can construct a witness for each of its spendable notes");
  cw->footer(
      "Prints the block ranges that need rescanning to repair missing witness data, one `start..end` range per "
      "line, and prints nothing if there are none.\n\n"
      "This only examines notes the wallet holds, so it cannot detect a note commitment tree that disagrees with "
      "the chain's at positions where the wallet has no note of its own. Finding nothing here does not prove the "
      "wallet's trees are sound; if `kirrow start` is exiting with a note commitment tree conflict, rewind the "
      "wallet with `kirrow repair truncate-wallet`.");
  cw->add_flag("--queue-rescan", b.check_witnesses.queue_rescan,
               long_help("Queue the reported ranges to be rescanned the next time the wallet syncs",
                         {"Without this flag the command only reports, and does not modify the wallet."}));

  app->add_subcommand("brelm-miner-address",
                      "Create the first payout account on the pinned bRelm PoW chain, before mining");
  auto* regtest = app->add_subcommand("regtest", "Hidden regtest-only commands");
  // An empty group name hides `regtest` from the help listing; it can still be run.
  regtest->group("");
  // A subcommand takes its parent's group, which would hide it from `regtest --help` as well.
  regtest
      ->add_subcommand("generate-account-and-miner-address",
                       "Generate a default account and return a transparent address for miner outputs")
      ->group("Subcommands");
  return app;
}

}  // namespace

// Only the hyphenated form names an account on the command line.
std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view text) {
  // 32 hex digits and 4 hyphens make 36 characters. The 32-digit form without hyphens and the
  // 38-character form in braces are turned away here, whatever platform::parse_uuid accepts.
  if (text.size() != 36) return std::nullopt;
  return platform::parse_uuid(text);
}

// Gets its result in three steps: rewrite the words CLI11 would misread, parse them into b, then
// build the command record from the subcommand's name. args[0] is the program name and is skipped.
// On failure the ParseExit carries the text to print, the stream and the exit status.
platform::Result<EntryPoint, ParseExit> parse_entry_point(const std::vector<std::string>& args) {
  Bound b;
  auto app = build(b);
  if (args.size() <= 1) return platform::err(ParseExit{2, false, app->help()});
  std::vector<std::string> words(args.begin() + 1, args.end());
  // `help [SUBCOMMAND...]` is the help of that command.
  if (words.front() == "help") {
    // `help repair truncate-wallet` becomes `repair truncate-wallet --help`, and a lone `help`
    // becomes `--help`.
    words.erase(words.begin());
    // Each word must name a command below the one before: help for a command that does not exist is an
    // error, not the top-level help.
    CLI::App* at = app.get();
    // Only checks the path, one level per word. With a filter, get_subcommands searches the
    // declared subcommands, so this works before anything is parsed.
    for (const auto& w : words) {
      const auto found = at->get_subcommands([&w](CLI::App* s) { return s->get_name() == w; });
      if (found.empty()) {
        return platform::err(ParseExit{2, false,
                                       "error: unrecognized subcommand '" + w + "'\n\nUsage: kirrow help [COMMAND]...\n\n"
                                       "For more information, try 'kirrow --help'.\n"});
      }
      at = found.front();
    }
    words.emplace_back("--help");
  }
  // CLI11 splits a vector option's "[a,b]" argument at its commas, which would break every JSON array
  // given to `rpc`. A trailing space keeps such an argument whole; the JSON reader ignores it.
  for (std::size_t i = 0; i < words.size(); ++i) {
    // A word straight after an option without `=` is taken as that option's value, not as the
    // command. In `-d rpc rpc help` the first `rpc` names the data directory and the second starts
    // the command; after `--datadir=x` the next word is free to be the command.
    const bool option_value = i > 0 && words[i - 1].starts_with('-') && words[i - 1].find('=') == std::string::npos;
    if (words[i] != "rpc" || option_value) continue;
    for (std::size_t j = i + 1; j < words.size(); ++j) {
      // `[1,2]` becomes `[1,2] `: it no longer ends in `]`, so CLI11 leaves it in one piece. The
      // size test also keeps front() and back() off an empty word.
      if (words[j].size() >= 2 && words[j].front() == '[' && words[j].back() == ']') words[j] += ' ';
    }
    break;
  }
  std::vector<std::string> rest(words.rbegin(), words.rend());  // CLI11 takes them reversed
  try {
    // CLI11 reports help and version requests by throwing as well. RequiredError derives from
    // ParseError, so its handler has to come first or it would not be reached.
    app->parse(rest);
  } catch (const CLI::RequiredError& e) {
    std::ostringstream out, err;
    // A word that names no command leaves the subcommand requirement unmet; the word itself is the fault.
    if (app->get_subcommands().empty() && app->remaining_size() > 0) {
      // For `kirrow strat` the message then names `strat` instead of asking for a subcommand. The
      // exception is built just for its text; nothing is thrown here.
      app->exit(CLI::ExtrasError(app->get_name(), app->remaining(false)), out, err);
      return platform::err(ParseExit{2, false, err.str() + out.str()});
    }
    const int code = app->exit(e, out, err);
    if (code == 0) return platform::err(ParseExit{0, true, out.str()});
    return platform::err(ParseExit{2, false, err.str() + out.str()});
  } catch (const CLI::ParseError& e) {
    std::ostringstream out, err;
    // Exit code 0 marks a help or version request, whose text goes to stdout with status 0.
    // CLI11's other codes are all reported as 2.
    const int code = app->exit(e, out, err);
    if (code == 0) return platform::err(ParseExit{0, true, out.str()});
    return platform::err(ParseExit{2, false, err.str() + out.str()});
  }
  EntryPoint entry;
  entry.verbose = b.verbose;
  if (!b.datadir.empty()) entry.datadir = std::filesystem::path(b.datadir);
  if (!b.config.empty()) entry.config = std::filesystem::path(b.config);
  // Asks whether the option appeared, which its value cannot tell: `--timeout 0` and no --timeout
  // both leave zero in the field. get_option throws for a name the subcommand lacks, so the names
  // must match those in build().
  auto given = [](CLI::App* a, const char* name) { return a->get_option(name)->count() > 0; };
  CLI::App* sub = app->get_subcommands().front();
  const std::string name = sub->get_name();
  if (name == "start") {
    entry.command = StartCmd{};
  } else if (name == "example-config") {
    ExampleConfigCmd c = b.example_config;
    if (given(sub, "--output")) c.output = b.example_output;
    entry.command = c;
  } else if (name == "generate-encryption-identity") {
    GenerateEncryptionIdentityCmd c = b.generate_identity;
    if (given(sub, "--output")) c.output = b.identity_output;
    if (given(sub, "--passphrase-file")) c.passphrase_file = b.passphrase_file;
    entry.command = c;
  } else if (name == "init-wallet-encryption") {
    entry.command = InitWalletEncryptionCmd{};
  } else if (name == "generate-mnemonic") {
    entry.command = GenerateMnemonicCmd{};
  } else if (name == "import-mnemonic") {
    entry.command = ImportMnemonicCmd{};
  } else if (name == "export-mnemonic") {
    ExportMnemonicCmd c = b.export_mnemonic;
    if (given(sub, "ACCOUNT_UUID")) c.account_uuid = b.account_uuid;
    if (given(sub, "--seedfp")) c.seedfp = b.export_seedfp;
    entry.command = c;
  } else if (name == "backup") {
    entry.command = BackupCmd{std::filesystem::path(b.backup_destination)};
  } else if (name == "confirm-backup") {
    ConfirmBackupCmd c;
    if (given(sub, "--seedfp")) c.seedfp = b.confirm_seedfp;
    entry.command = c;
  } else if (name == "add-rpc-user") {
    entry.command = b.add_rpc_user;
  } else if (name == "rpc") {
    RpcCliCmd c = b.rpc;
    if (given(sub, "--timeout")) c.timeout = b.rpc_timeout;
    entry.command = c;
  } else if (name == "repair" || name == "regtest") {
    // `repair` and `regtest` do not demand a subcommand themselves, so either one alone gets
    // through parse() and is answered here with its own help and status 2.
    if (sub->get_subcommands().empty()) return platform::err(ParseExit{2, false, sub->help(app->get_name())});
    const std::string leaf = sub->get_subcommands().front()->get_name();
    if (leaf == "truncate-wallet") {
      entry.command = b.truncate;
    } else if (leaf == "check-witnesses") {
      entry.command = b.check_witnesses;
    } else {
      // The only leaf left is the regtest one. A further leaf under either group needs its own
      // branch above, or it would run as this command.
      entry.command = GenerateAccountAndMinerAddressCmd{};
    }
  } else if (name == "brelm-miner-address") {
    entry.command = BrelmMinerAddressCmd{};
  } else {
    // Reached if build() declares a subcommand that has no branch above; both lists have to grow
    // together.
    return platform::err(ParseExit{2, false, "the subcommand '" + name + "' wasn't recognized\n"});
  }
  return entry;
}

namespace {

// A relative name is taken from the data directory, not the current one: with /w as data
// directory, no --config gives /w/kirrow.toml, `-c alt.toml` gives /w/alt.toml and `-c
// /etc/k.toml` stays as it is. The result always holds a path, so the callers below dereference it
// without a check.
std::optional<std::filesystem::path> config_path_in(const EntryPoint& entry, const std::filesystem::path& datadir) {
  const std::filesystem::path name = entry.config.value_or("kirrow.toml");
  return name.is_absolute() ? name : datadir / name;
}

}  // namespace

// Finds the file to load, or nullopt when the defaults should serve. A data directory that cannot
// be determined also gives nullopt here; apply_entry_point_to_config meets the same failure and
// reports it.
std::optional<std::filesystem::path> resolve_config_path(const EntryPoint& entry, const config::HomeLookup& home) {
  auto datadir = config::default_datadir(entry.datadir, home);
  if (!datadir.ok()) return std::nullopt;
  auto path = config_path_in(entry, datadir.value());
  // A path asked for by name is returned even if nothing is there, so a wrong --config is left to
  // the loader instead of being replaced by the defaults in silence.
  if (entry.config) return path;
  std::error_code ec;
  (void)std::filesystem::status(*path, ec);
  // The error_code overloads report through ec; an error while looking at the file counts the same
  // as its absence.
  if (ec || !std::filesystem::exists(*path, ec)) return std::nullopt;
  return path;
}

platform::Result<config::KirrowConfig, config::StartupError> apply_entry_point_to_config(
    const EntryPoint& entry, config::KirrowConfig config, const config::HomeLookup& home) {
  auto datadir = config::default_datadir(entry.datadir, home);
  if (!datadir.ok()) return platform::err(datadir.error());
  const auto path = config_path_in(entry, datadir.value());
  platform::log::info("kirrow_core::commands", "Loading configuration", {{"config", path->string()}});
  config.datadir = datadir.value();
  // Repeats the lookup the caller made, so it is true for an explicit --config and otherwise when
  // the default file exists. check_backend ignores the configured backend while this is false.
  config.loaded_from_file = resolve_config_path(entry, home).has_value();
  return config;
}

}  // namespace kirrow_core::application
