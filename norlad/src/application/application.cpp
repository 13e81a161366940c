/*
 * Carries the node from its command line to its exit status. run() parses the arguments, has
 * boot() load the configuration and build the components into a NorladApp, lets the chosen command
 * work, then calls NorladApp::shutdown(). boot() keeps a fixed order: configuration, command-line
 * overrides, panic form, thread limit, tracing, then for server commands the runtime and two
 * endpoints, and the stored configuration last. registry_mu_ guards the app's hooks, component ids
 * and runtime. Logging stops after the hooks, and the destructor stops it when boot() fails
 * midway.
 */
#include "norlad/application/application.hpp"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "norla_chain/parameters/network.hpp"
#include "norla_state/config.hpp"
#include "norlad/commands/copy_state.hpp"
#include "norlad/commands/generate.hpp"
#include "norlad/commands/start.hpp"
#include "norlad/commands/tip_height.hpp"
#include "norla_rpc/methods/mining/generate.hpp"
#include "norla_rpc/methods/types/get_block_template/construction.hpp"
#include "norlad/components/dravod_compat/checks.hpp"
#include "norlad/components/mempool/config.hpp"
#include "norlad/components/tracing/format.hpp"
#include "platform/file_access.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/thread_annotations.hpp"

#ifndef NORLAD_PACKAGE_VERSION
// Used when the build defines no version of its own. Either value must parse as a semantic
// version, or build_version_from panics on first use.
#define NORLAD_PACKAGE_VERSION "7.3.0"
#endif

namespace norlad::application {

namespace {

// An empty definition counts as absent, so a build may define a macro without having a value for
// it. Its callers all sit under #ifdef, hence maybe_unused.
[[maybe_unused]] std::optional<std::string> build_value(const char* v) {
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// Keeps empty pieces and returns at least one: "a--b" gives "a", "", "b", and an empty text gives
// one empty piece. build_version_from relies on this when it reads pieces[0] unchecked.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, since an empty text is found at every position and the
// loop would not end.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

}  // namespace

BuildInfo build_info() {
  BuildInfo b;
  b.package_version = NORLAD_PACKAGE_VERSION;
#ifdef NORLAD_GIT_DESCRIBE
  b.describe = build_value(NORLAD_GIT_DESCRIBE);
#endif
#ifdef NORLAD_GIT_BRANCH
  b.branch = build_value(NORLAD_GIT_BRANCH);
#endif
#ifdef NORLAD_GIT_COMMIT
  b.short_commit = build_value(NORLAD_GIT_COMMIT);
#endif
#ifdef NORLAD_GIT_TIMESTAMP
  b.commit_timestamp = build_value(NORLAD_GIT_TIMESTAMP);
#endif
  return b;
}

// Turns git-describe text into a semantic version. "v7.3.0-2-gabc1234-dirty" splits into "v7.3.0",
// "2", "gabc1234", "modified" and becomes "7.3.0+2.gabc1234.modified"; "v7.3.0-rc1-2-gabc1234"
// becomes "7.3.0-rc1+2.gabc1234".
platform::SemVer build_version_from(const BuildInfo& info) {
  auto fallback = platform::SemVer::parse(info.package_version);
  if (!fallback.ok())
    platform::panic("the package version constant must be a version: " + info.package_version + ": " +
                    fallback.error().message());
  // The package version stands unless the describe text yields a complete version. A tag that is
  // no version, or an assembled text that does not parse, leaves it unchanged.
  platform::SemVer result = fallback.value();
  if (info.describe) {
    auto pieces = split(replace_all(*info.describe, "dirty", "modified"), '-');
    std::string first = pieces[0];
    if (!first.empty() && first[0] == 'v') first.erase(0, 1);
    if (platform::SemVer::parse(first).ok()) {
      std::string text = first;
      std::size_t i = 1;
      // A piece starting with a letter directly after the version is taken as the pre-release
      // part; i then moves on, so the digit test below looks at the piece that follows it.
      if (i < pieces.size() && !pieces[i].empty() && std::isalpha(static_cast<unsigned char>(pieces[i][0]))) {
        text += "-" + pieces[i];
        ++i;
      }
      // A leading digit marks the start of the build metadata. Every piece from here on is joined
      // with dots, because '-' separated the pieces and '.' separates build identifiers.
      if (i < pieces.size() && !pieces[i].empty() && std::isdigit(static_cast<unsigned char>(pieces[i][0]))) {
        std::string joined;
        for (std::size_t j = i; j < pieces.size(); ++j) joined += (j == i ? "" : ".") + pieces[j];
        text += "+" + joined;
      }
      if (auto v = platform::SemVer::parse(text); v.ok()) result = v.value();
    }
  }
  // Without build metadata, for instance when the describe text is a bare tag, the commit supplies
  // it: "abc1234" gives "git.abc1234". Parsing it behind a dummy 0.0.0 checks the text before only
  // its build part is copied; a commit that does not parse is ignored.
  if (result.build.empty() && info.short_commit) {
    if (auto probe = platform::SemVer::parse("0.0.0+git." + *info.short_commit); probe.ok())
      result.build = probe.value().build;
  }
  return result;
}

// Computed on first use and kept for the life of the process. The language makes the
// initialisation of a local static happen once even when several threads arrive together.
const platform::SemVer& build_version() {
  static const platform::SemVer v = build_version_from(build_info());
  return v;
}

// Works on a copy, so build_version() keeps its metadata. A pre-release part stays:
// "7.3.0-rc1+2.gabc1234" becomes "7.3.0-rc1".
platform::SemVer release_version() {
  platform::SemVer v = build_version();
  v.build.clear();
  return v;
}

std::string node_user_agent() { return "/Brelm:" + release_version().to_string() + "/"; }

std::string config_error_help() {
  return std::string("Norla could not load the provided configuration file and/or environment variables.") +
         "This might mean you are using a deprecated format of the file, or are attempting to" + "\n" +
         std::string(21, ' ') + "configure deprecated or unknown fields via environment variables." +
         "You can generate a valid config by running " + "\"norlad generate\"" +
         ", and diff it against yours to examine any format inconsistencies.";
}

// Gives a printable text for each outcome: a version, a marker when the read succeeded but found
// none, or the error cut to at most 100 bytes. A failed read therefore never stops the caller.
std::string disk_version_text(
    const platform::Result<std::optional<platform::SemVer>, norla_state::service::finalized_state::VersionFileError>& read) {
  if (read.ok()) return read.value() ? read.value()->to_string() : "creating.new.database";
  std::string text = "error: " + read.error().debug();
  if (text.size() <= 100) return text;
  // text[cut] is the first byte left out. With a three-byte character at bytes 98 to 100, bytes
  // 100 and 99 are continuation bytes, so cut steps back to 98 and the whole character is dropped.
  std::size_t cut = 100;
  // Never end inside a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// Shortens the two well-known names to "Main" and "Test"; the name of any other network is kept
// whole.
std::string net_span_value(const std::string& display_name) {
  if (display_name == "Mainnet" || display_name == "Testnet") return display_name.substr(0, 4);
  return display_name;
}

// Server commands default to "info", or "debug" when verbose; the others to "warn", or "info" when
// verbose. A configured filter counts for server commands only, so it cannot make a short command
// noisy. Filters given to `start` are already in `configured`, because process_start_config runs
// first.
std::string choose_log_filter(const commands::EntryPoint& entry, const std::optional<std::string>& configured) {
  const bool server = entry.is_server_command();
  std::string dflt = server ? (entry.verbose ? "debug" : "info") : (entry.verbose ? "info" : "warn");
  if (server && configured) return *configured;
  return dflt;
}

// Applies the `start` command's own arguments to the configuration and then checks the merged
// result. It works on its own copy, so a refusal leaves nothing half changed for the caller.
platform::Result<config::NorladConfig, BootError> process_start_config(const commands::StartCmd& start,
                                                                        config::NorladConfig config) {
  if (!start.filters.empty()) {
    std::string joined;
    // Command-line filters replace the configured one instead of adding to it: "info" and
    // "sync=debug" become "info,sync=debug".
    for (std::size_t i = 0; i < start.filters.size(); ++i) joined += (i ? "," : "") + start.filters[i];
    config.tracing.filter = joined;
  }
  if (auto st = components::dravod_compat::check_legacy_mode_switch(config.dravod_compat, start.dravod_compat);
      !st.ok())
    return platform::err(BootError(boot_error::LegacyCheck{st.error()}));
  // Pools from the command line are added to the configured ones. This must come before
  // check_miner_address_pools, which reads the merged list.
  for (auto pool : start.reject_shielded_pool) config.mempool.reject_shielded_pools.push_back(pool);
  if (auto st = check_miner_address_pools(config); !st.ok()) return platform::err(st.error());
  // An unset PATH stays distinct from an empty one: the check receives no value rather than an
  // empty text.
  std::optional<std::string> path_env;
  if (const char* p = std::getenv("PATH")) path_env = p;
  if (auto st = components::dravod_compat::check_managed_legacy_node(config.dravod_compat, path_env); !st.ok())
    return platform::err(BootError(boot_error::LegacyCheck{st.error()}));
  return config;
}

// Refuses a miner address only when the rejected pools are what makes it unpayable. Having no
// address, or one that cannot be paid even with every pool open, passes here.
platform::Status<BootError> check_miner_address_pools(const config::NorladConfig& config) {
  if (!config.mining.miner_address) return {};
  const auto& network = config.network.network;
  auto miner = norla_rpc::miner_address_from_parsed(*config.mining.miner_address, network.kind());
  // An address the template cannot use at all is the template's own error, reported when it is built.
  if (!miner.ok()) return {};
  std::vector<norla_chain::transaction::ShieldedPool> refused;
  std::string names;
  for (auto pool : config.mempool.reject_shielded_pools) {
    using P = norla_chain::transaction::ShieldedPool;
    // Translates the configuration's pool type to the chain's. There is no default case, so a pool
    // added to the configuration needs its own case here, or it would be named in the error
    // without being refused in the test below.
    switch (pool) {
      case components::mempool::ShieldedPool::Velmont: refused.push_back(P::Velmont); break;
      case components::mempool::ShieldedPool::Tesmara: refused.push_back(P::Tesmara); break;
      case components::mempool::ShieldedPool::Harvenel: refused.push_back(P::Harvenel); break;
    }
    if (!names.empty()) names += ", ";
    names += components::mempool::shielded_pool_name(pool);
  }
  // The same question asked twice: payable with no pool refused, and no longer payable with these
  // refused. The first half keeps an address that was unpayable from the start from being blamed
  // on the pool setting.
  if (norla_rpc::miner_address_payable_on_network(*miner, {}, network) &&
      !norla_rpc::miner_address_payable_on_network(*miner, refused, network))
    return platform::err(BootError(boot_error::MinerAddressPools{std::move(names)}));
  return {};
}

NorladApp::NorladApp() = default;

// Covers an app dropped without shutdown(), as when boot() fails after tracing was created. After
// a normal shutdown() this is a second call, so Tracing::shutdown must tolerate being repeated.
NorladApp::~NorladApp() {
  if (tracing_) tracing_->shutdown();
}

// Stored as a shared pointer to const, so holders can keep reading it without a lock. A second
// call panics rather than leave them with different configurations.
void NorladApp::set_config(config::NorladConfig config) {
  if (config_) platform::panic("the application configuration is stored only once");
  config_ = std::make_shared<const config::NorladConfig>(std::move(config));
}

// A component without a hook gets one that succeeds, so hooks_ and component_ids_ gain an entry
// together. The id is passed to hooks_ before it is moved into the list.
void NorladApp::add_component(std::string id, components::runtime::ShutdownHooks::Hook before_shutdown) {
  platform::WriterLock lock(registry_mu_);
  if (!before_shutdown) before_shutdown = [] { return platform::Status<components::runtime::HookError>{}; };
  hooks_.add(id, std::move(before_shutdown));
  component_ids_.push_back(std::move(id));
}

std::vector<std::string> NorladApp::component_ids() const {
  platform::SharedLock lock(registry_mu_);
  return component_ids_;
}

// Panics when boot() has not created the runtime component, which it does for server commands
// only. The result is optional because it passes on whatever the component still has to give.
std::optional<components::runtime::Runtime> NorladApp::take_runtime() {
  platform::WriterLock lock(registry_mu_);
  if (!runtime_) platform::panic("RuntimeComponent should be available");
  return runtime_->take();
}

platform::Status<components::runtime::ShutdownError> NorladApp::shutdown() {
  platform::Status<components::runtime::ShutdownError> hooks;
  {
    // The lock stays held while the hooks run, so a hook must not call add_component,
    // component_ids or take_runtime. It is released before logging is stopped.
    platform::WriterLock lock(registry_mu_);
    hooks = hooks_.run();
  }
  // Logging goes last, whatever the hooks did, so their events are still written.
  if (tracing_) tracing_->shutdown();
  return hooks;
}

namespace {

void fatal_error(std::ostream& err, const std::string& message) {
  // One write, so that log lines written meanwhile cannot split it.
  err << ("error: norlad fatal error: " + message + '\n');
  err.flush();
}

// Builds a heading and one "key: value" line per item, for the readable panic report and the
// start-up log. It asks for the on-disk state version, and a failure there shows up as text in
// that line. Git items the build did not supply are left out.
std::string diagnostic_metadata(const config::NorladConfig& config) {
  const BuildInfo info = build_info();
  const auto& network = config.network.network;
  std::string text = "Diagnostic metadata:";
  // The line break goes in front of each item, so the finished text does not end with one.
  auto add = [&text](std::string_view k, const std::string& v) {
    text += '\n';
    text += k;
    text += ": ";
    text += v;
  };
  add("version", build_version().to_string());
  add("Dravo network", network.is_mainnet() ? "Mainnet" : network.display_name());
  add("running state version",
                  std::to_string(norla_state::STATE_DATABASE_MAJOR_VERSION) + ".0.0+indexer");
  add("initial disk state version",
                  disk_version_text(norla_state::state_disk_format_version(config.state.state_config(), network)));
  // The tracing component caps every event at INFO, as a release build with that level limit does.
  add("features", "indexer,release_max_level_info");
  if (info.branch) add("branch", *info.branch);
  if (info.short_commit) add("git commit", *info.short_commit);
  if (info.commit_timestamp) add("commit timestamp", *info.commit_timestamp);
  add("target triple", "x86_64-unknown-linux-gnu");
#if defined(__clang__)
  add("compiler version", "clang " __clang_version__);
#elif defined(__GNUC__)
  add("compiler version", "gcc " __VERSION__);
#endif
  add("optimization level",
#ifdef __OPTIMIZE__
                  "2"
#else
                  "0"
#endif
  );
  add("debug checks",
#ifdef NDEBUG
                  "false"
#else
                  "true"
#endif
  );
  return text;
}

// Presence alone counts: a variable set to an empty value is still found.
bool has_env(const Environment& env, std::string_view name) {
  for (const auto& [k, v] : env)
    if (k == name) return true;
  return false;
}

}  // namespace

// Fills `app` step by step and returns at the first failure, leaving in it what was already built.
// The caller prints the returned error; only the general help for a failed configuration is
// written to `err` here.
platform::Status<BootError> boot(NorladApp& app, const commands::EntryPoint& entry, std::ostream& err,
                                 const Environment& env) {
  if (!entry.cmd) platform::panic("a subcommand is required after the default subcommand rule");
  const auto path = commands::config_path(entry);
  // The copy target's overrides share the node's prefix; they belong to the target configuration alone.
  Environment node_env;
  const bool copy_state = std::holds_alternative<commands::CopyStateCmd>(*entry.cmd);
  // rfind with position 0 matches at the very start only, so this is a prefix test. For the copy
  // command "NORLA_TARGET_STATE__X" is dropped and "NORLA_STATE__X" kept; other commands pass
  // every variable on.
  for (const auto& kv : env)
    if (!copy_state || kv.first.rfind("NORLA_TARGET_", 0) != 0) node_env.push_back(kv);
  // `generate` reads no configuration; every other command runs what its file says.
  if (path && !std::holds_alternative<commands::GenerateCmd>(*entry.cmd)) {
    // Tested before the file is loaded, so a refused file contributes no settings.
    if (auto refused = platform::files::exposed_file_refusal(*path, platform::files::FileUse::Settings))
      return platform::err(BootError(boot_error::ExposedConfig{std::move(*refused)}));
  }
  auto loaded = config::NorladConfig::load_with_env(path, "NORLA", node_env);
  // Keeps the built-in defaults when loading fails for `generate`, which goes on regardless; any
  // other command stops below.
  config::NorladConfig cfg;
  if (loaded.ok()) {
    cfg = std::move(loaded).value();
  } else if (!std::holds_alternative<commands::GenerateCmd>(*entry.cmd)) {
    err << "error: " << config_error_help() << '\n';
    return platform::err(BootError(boot_error::Config{loaded.error()}));
  }
  // Must precede every use of cfg below, so that the filter, the log lines and the stored
  // configuration all reflect the command line.
  if (const auto* start = std::get_if<commands::StartCmd>(&*entry.cmd)) {
    auto processed = process_start_config(*start, std::move(cfg));
    if (!processed.ok()) return platform::err(std::move(processed).error());
    cfg = std::move(processed).value();
  }
  const bool server = entry.is_server_command();
  const bool json = cfg.tracing.log_format == components::tracing::LogFormat::Json;

  // The process's terminate handler is in place from the program's entry; the configuration picks how a
  // panic reads on standard error: a record when the log is JSON, the readable report for a crash reporter.
  if (json)
    components::tracing::install_panic_hook(components::tracing::PanicForm::Json);
  else if (has_env(env, "SENTRY_DSN"))
    components::tracing::install_panic_hook(components::tracing::PanicForm::Report, diagnostic_metadata(cfg));
  else
    components::tracing::install_panic_hook(components::tracing::PanicForm::Default);

  // 0 leaves the pool at its own default size.
  const std::size_t threads = cfg.sync.parallel_cpu_threads
                                  ? static_cast<std::size_t>(cfg.sync.parallel_cpu_threads)
                                  : static_cast<std::size_t>(tbb::info::default_concurrency());
  // oneTBB counts a joining application thread in the limit; the data-parallel pool runs on workers alone,
  // so one more lets it have `threads` of them.
  if (cfg.sync.parallel_cpu_threads)
    app.pool_ = std::make_shared<tbb::global_control>(tbb::global_control::max_allowed_parallelism, threads + 1);

  // A copy takes the filter and flamegraph chosen for this run, while cfg keeps what was
  // configured, for the log and for set_config. The next line always sets the filter, which is why
  // it can be dereferenced in the create call.
  components::tracing::Config tracing = cfg.tracing;
  tracing.filter = choose_log_filter(entry, cfg.tracing.filter);
  if (!server) tracing.flamegraph.reset();
  const bool show_intro = std::holds_alternative<commands::StartCmd>(*entry.cmd);
  auto created = components::tracing::Tracing::create(tracing, cfg.network.network, show_intro, *tracing.filter,
                                                      build_version().to_string());
  if (!created.ok()) return platform::err(BootError(boot_error::LogFile{created.error()}));
  // From here the app owns logging, so any later failure still has its queued lines handled by the
  // destructor.
  app.tracing_ = std::move(created).value();
  // Registered without a hook of its own: NorladApp::shutdown stops tracing separately once the
  // hooks have run.
  app.add_component(kTracingComponentId);

  if (server) {
    platform::log::info(kLogTarget, diagnostic_metadata(cfg));
    if (path)
      platform::log::info(kLogTarget, "Using config file at: " + path->string());
    else
      platform::log::info(kLogTarget, "No config file provided, using default configuration");
    platform::log::info(kLogTarget, cfg.debug());
    if (cfg.mining.miner_address)
      platform::log::info(
          kLogTarget, "configured miner address",
          // The debug form the configuration's own debug line gives the address: its text, quoted.
          {{"miner_address", "\"" + dravo_address::encode_parsed_address(*cfg.mining.miner_address) + "\""}});
  }

  // Every later event of the main thread carries the build and the network.
  const BuildInfo info = build_info();
  // The entered span is kept in the app because it has to outlast boot(); a local one would end on
  // return. Without a known commit the "norlad" field is empty.
  app.main_span_ = platform::log::Span(platform::log::Level::Error, kLogTarget, "",
                                       {{"norlad", info.short_commit.value_or("")},
                                        {"net", net_span_value(cfg.network.network.display_name())}})
                       .enter();

  // Reports the wanted workers, not the oneTBB limit: a configured 4 is logged as 4 while the
  // limit is 5.
  platform::log::info(kLogTarget, "initialized data-parallel thread pool for CPU-bound tasks",
                      {{"num_threads", threads}});

  if (server) {
    {
      // The inner block releases the lock before add_component, which takes the same one. Holding
      // it across that call would block the thread on itself.
      platform::WriterLock lock(app.registry_mu_);
      app.runtime_.emplace();
    }
    app.add_component(kRuntimeComponentId);
    // Starts from the text the tracing component holds, not cfg.tracing.filter, which is empty
    // when the default was chosen.
    auto tracing_endpoint = components::tracing::TracingEndpoint::create(cfg.tracing, app.tracing_->filter());
    if (!tracing_endpoint.ok()) return platform::err(BootError(boot_error::Listener{tracing_endpoint.error()}));
    app.tracing_endpoint_ = std::move(tracing_endpoint).value();
    app.add_component(kTracingEndpointId);
    auto metrics_endpoint = components::metrics::MetricsEndpoint::create(cfg.metrics);
    if (!metrics_endpoint.ok()) return platform::err(BootError(boot_error::Listener{metrics_endpoint.error()}));
    app.metrics_endpoint_ = std::move(metrics_endpoint).value();
    app.add_component(kMetricsEndpointId);
  }

  // Moves cfg away, so nothing after this may read it. After a failed boot() the app has no
  // configuration.
  app.set_config(std::move(cfg));
  return {};
}

int run(std::vector<std::string> args, std::ostream& out, std::ostream& err, const Environment& env) {
  // Set before parsing, because the parser may already have to print the version.
  commands::set_cli_version_text(build_version().to_string());
  auto parsed = commands::parse_command_line(std::move(args));
  if (!parsed.ok()) {
    out << parsed.error().out;
    err << parsed.error().err;
    return parsed.error().status;
  }
  const commands::EntryPoint entry = std::move(parsed).value();
  if (!entry.cmd) platform::panic("a subcommand is required after the default subcommand rule");

  NorladApp app;
  // Returns without shutdown(), so no component hook runs on this path; leaving the scope destroys
  // the app, which stops logging.
  if (auto booted = boot(app, entry, err, env); !booted.ok()) {
    fatal_error(err, booted.error().message());
    return 1;
  }
  const auto cfg = app.config();

  int status = 0;
  // A failing command sets the status instead of returning, so the flushes and app.shutdown()
  // below still happen. Commands that need the runtime get a callback and take it themselves when
  // they are ready.
  std::visit(
      [&](const auto& cmd) {
        using T = std::decay_t<decltype(cmd)>;
        if constexpr (std::is_same_v<T, commands::GenerateCmd>) {
          if (auto s = commands::run_generate(cmd, out); !s.ok()) {
            fatal_error(err, s.error().message());
            status = 1;
          }
        } else if constexpr (std::is_same_v<T, commands::TipHeightCmd>) {
          // This command answers with a plain success flag, so a failure changes the status
          // without a message from here.
          if (!commands::run_tip_height(cmd, cfg->state, out)) status = 1;
        } else if constexpr (std::is_same_v<T, commands::StartCmd>) {
          // A failure goes both to the log, which may be a file, and to the error stream, where
          // the operator who started the node sees it.
          if (auto s = commands::run_start(*cfg, [&app] { return app.take_runtime(); }); !s.ok()) {
            platform::log::error(commands::kStartTarget, s.error().message());
            fatal_error(err, s.error().message());
            // The profile message is one for every refusal: say which setting it was.
            if (const auto* p = s.error().template get_if<commands::start_error::PinnedProfile>(); p && !p->refused.empty())
              err << ("refused: " + p->refused + '\n');
            status = 1;
          }
        } else {
          // Takes whatever the tests above left over, here the copy command. A new command needs
          // its own branch, or it would end up in this one.
          status = commands::run_copy_state(cmd, *cfg, [&app] { return app.take_runtime(); });
        }
      },
      *entry.cmd);
  // Flushed before shutdown, so the command's output is not held back while the hooks run.
  out.flush();
  err.flush();
  // The components' own steps, then logging, which drains what they logged.
  if (auto s = app.shutdown(); !s.ok()) {
    // A failed shutdown turns the exit status into 1 even when the command succeeded. Logging has
    // already stopped by now, so the message goes to the error stream alone.
    fatal_error(err, s.error().message());
    return 1;
  }
  return status;
}

}  // namespace norlad::application
