/*
 * Takes a wallet command from raw arguments to an exit status. boot_wallet sets up the languages
 * and the backend, parses the arguments, installs logging, settles the configuration and then
 * picks a runner for the parsed command. The runners go through run_async_command, which runs the
 * command body on a runtime, waits for its end and turns the outcome into a status and an error
 * report on stderr. The backend and the configuration sit in two process-wide atomics; their
 * getters panic while these are empty, so both must be stored before code that reads them runs.
 */
#include "kirrow_core/application/application.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>

#include "kirrow_core/application/errors.hpp"
#include "kirrow_core/commands/commands.hpp"
#include "kirrow_core/components/tracing.hpp"
#include "kirrow_core/config/paths.hpp"
#include "kirrow_core/i18n/i18n.hpp"
#include "kirrow_core/json_rpc/server.hpp"
#include "platform/forced_exit.hpp"
#include "platform/log.hpp"
#include "platform/panic.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/signal.hpp"
#include "platform/thread_annotations.hpp"

namespace kirrow_core::application {

namespace {

constexpr std::string_view kApplicationTarget = "kirrow_core::commands";

// The backend norla_backend() hands out. start() reads the stored configuration when it is called,
// so one must have been applied first; the temporary pointer from app_config() lives to the end of
// the full expression and so keeps the configuration alive for the whole run.
class NorlaBackend final : public ChainBackend {
 public:
  std::string_view name() const override { return "norla"; }
  CommandResult start(std::stop_token stop) const override { return commands::start(*app_config(), stop); }
};

// Holds a bare pointer without ownership, so a registered backend must outlive its use through
// chain_backend(). Null means none has been registered.
std::atomic<const ChainBackend*> g_backend{nullptr};
// Readers load their own shared pointer, so replacing the value leaves a configuration already in
// use alive until its last holder lets go.
std::atomic<std::shared_ptr<const config::KirrowConfig>> g_config;

void name_this_worker() {
  std::string name = json_rpc::worker_thread_name();
  // pthread_setname_np refuses a name that takes more than 16 bytes with its terminator, so a
  // longer one is cut to 15 characters instead of being lost.
  if (name.size() > 15) name.resize(15);  // the kernel's limit
  (void)pthread_setname_np(pthread_self(), name.c_str());
}

// "error: kirrow-core fatal error: ..." and status 1.
int fatal(const std::string& text) {
  const bool colour = ::isatty(STDERR_FILENO) != 0 && std::getenv("NO_COLOR") == nullptr;
  std::fprintf(stderr, "%s kirrow-core fatal error: %s\n", colour ? "\x1b[1;31merror:\x1b[0m" : "error:", text.c_str());
  std::fflush(stderr);
  return 1;
}

// A start-up error as the fatal line shows it: the framework kind, then the error's own text.
std::string startup_error_text(const config::StartupError& e) {
  switch (e.kind) {
    case config::StartupError::Kind::Io: return "I/O operation failed: " + e.to_string();
    case config::StartupError::Kind::Path:
    case config::StartupError::Kind::Config: break;
  }
  return "config error: " + e.to_string();
}

}  // namespace

const ChainBackend& norla_backend() {
  static const NorlaBackend backend;
  return backend;
}

// The first registration wins: the exchange succeeds only while the pointer is null, so a later
// call, with the same or another backend, changes nothing and reports nothing.
void register_chain_backend(const ChainBackend& backend) {
  const ChainBackend* expected = nullptr;
  g_backend.compare_exchange_strong(expected, &backend);
}

const ChainBackend& chain_backend() {
  const ChainBackend* b = g_backend.load();
  if (b == nullptr) platform::panic("chain backend is registered before commands run");
  return *b;
}

std::shared_ptr<const config::KirrowConfig> app_config() {
  auto c = g_config.load();
  if (!c) platform::panic("the configuration is read only after it was applied");
  return c;
}

void set_app_config_for_tests(config::KirrowConfig config) {
  g_config.store(std::make_shared<const config::KirrowConfig>(std::move(config)));
}

std::string backend_error::Mismatch::message() const {
  return "config error: " +
         i18n::localize("err-config-backend-mismatch", {{"configured", configured}, {"provided", provided}});
}

platform::Result<platform::Unit, BackendError> check_backend(const config::KirrowConfig& config,
                                                             const ChainBackend& backend) {
  // The file is held to a backend only if it names one; built-in defaults and a file without the
  // entry pass with any backend.
  if (!config.loaded_from_file || !config.backend) return platform::Unit{};
  // The name's syntax was checked when the file was read.
  const std::string& name = *config.backend;
  if (name == backend.name()) return platform::Unit{};
  return platform::err(BackendError(backend_error::Mismatch{name, std::string(backend.name())}));
}

// Runs one command to its end on the calling thread's time and returns the process exit status: 1
// when the body returned an error and no signal ended the run, otherwise 0.
int run_async_command(std::function<CommandResult(std::stop_token)> body, bool is_start, RunnerOptions options) {
  platform::runtime::ShutdownSignal::set_hooks({"kirrow_core::commands", nullptr, "Received", true});
  const auto signals = platform::runtime::process_signals();
  platform::runtime::Runtime rt;
  // The command's answer, handed from the main task to this thread.
  struct Outcome {
    platform::Mutex mu;
    std::optional<CommandResult> value GUARDED_BY(mu);
  };
  // Shared by the main task and this thread, so the slot stays valid for whichever of them lets go
  // last.
  auto outcome = std::make_shared<Outcome>();
  auto main = [body = std::move(body), outcome](std::stop_token stop) -> platform::Status<platform::runtime::ErrorReport> {
    name_this_worker();
    CommandResult r = body(stop);
    platform::MutexLock lock(outcome->mu);
    outcome->value.emplace(std::move(r));
    return platform::Status<platform::runtime::ErrorReport>();
  };
  platform::runtime::RunOptions run_options;
  run_options.shutdown_timeout = options.shutdown_timeout;
  run_options.log_target = std::string(kApplicationTarget);
  run_options.program = "Kirrow";
  // A one-shot command that succeeds prints only its own output.
  run_options.log_shutdown = is_start;
  const auto result = platform::runtime::run_until_done(std::move(rt), std::move(main), signals, run_options);
  int status = 0;
  // A run ended by a signal keeps status 0 and skips the report, even when the body had already
  // stored an error.
  if (result.end != platform::runtime::RunEnd::Signalled) {
    platform::MutexLock lock(outcome->mu);
    if (outcome->value.has_value() && !outcome->value->ok()) {
      const std::string report = format_wallet_error(outcome->value->error()) + "\n";
      std::fwrite(report.data(), 1, report.size(), stderr);
      status = 1;
    }
  }
  if (status == 0 && is_start) platform::log::info(kApplicationTarget, "Shutting down Kirrow");
  // std::_Exit below does not flush stdio buffers, so output has to be pushed out here first.
  std::fflush(stdout);
  std::fflush(stderr);
  // A task that outlived the bounded wait is left behind: end the process without running destructors
  // under it, taking its temporary folders along.
  if (!result.abandoned.empty()) {
    platform::files::remove_forced_exit_folders();
    std::_Exit(status);
  }
  return status;
}

int boot_wallet(const ChainBackend& backend, const std::vector<std::string>& requested_languages,
                const std::vector<std::string>& args) {
  // The parser localizes a help heading while it is built, so the languages must be chosen before
  // the arguments are parsed.
  i18n::select_languages(requested_languages);
  register_chain_backend(backend);

  auto parsed = parse_entry_point(args);
  if (!parsed.ok()) {
    const ParseExit& e = parsed.error();
    std::fputs(e.text.c_str(), e.to_stdout ? stdout : stderr);
    std::fflush(nullptr);
    return e.status;
  }
  const EntryPoint entry = std::move(parsed).value();

  if (!components::tracing::install_logging()) platform::panic("tracing subsystem failed to initialize");

  config::KirrowConfig loaded;
  if (auto path = resolve_config_path(entry)) {
    auto file = config::load_config_file(*path);
    if (!file.ok()) return fatal(startup_error_text(file.error()));
    loaded = std::move(file).value();
  } else {
    loaded = config::KirrowConfig::default_config();
  }
  // check_backend relies on the loaded_from_file flag that this step sets, so the two cannot be
  // swapped.
  auto applied = apply_entry_point_to_config(entry, std::move(loaded));
  if (!applied.ok()) return fatal(startup_error_text(applied.error()));
  if (auto check = check_backend(applied.value(), backend); !check.ok()) return fatal(check.error().message());
  // From here on app_config() has a value; the line below and the start command would both panic
  // without it.
  g_config.store(std::make_shared<const config::KirrowConfig>(std::move(applied).value()));

  const auto cfg = app_config();
  using namespace commands;
  // The bodies capture cmd and cfg by reference. That holds because run_async_command returns only
  // after the run has ended, and leaves through std::_Exit when a task was left behind.
  return std::visit(
      [&](const auto& cmd) -> int {
        using T = std::decay_t<decltype(cmd)>;
        if constexpr (std::is_same_v<T, StartCmd>) {
          return run_async_command([](std::stop_token st) { return chain_backend().start(st); }, true);
        } else if constexpr (std::is_same_v<T, ExampleConfigCmd>) {
          return run_async_command([&](std::stop_token) { return example_config(cmd, *cfg); }, false);
        } else if constexpr (std::is_same_v<T, GenerateEncryptionIdentityCmd>) {
          return run_async_command([&](std::stop_token st) { return generate_encryption_identity(cmd, *cfg, st); }, false);
        } else if constexpr (std::is_same_v<T, InitWalletEncryptionCmd>) {
          return run_async_command([&](std::stop_token) { return init_wallet_encryption(*cfg); }, false);
        } else if constexpr (std::is_same_v<T, GenerateMnemonicCmd>) {
          return run_async_command([&](std::stop_token) { return generate_mnemonic(*cfg); }, false);
        } else if constexpr (std::is_same_v<T, ImportMnemonicCmd>) {
          return run_async_command([&](std::stop_token st) { return import_mnemonic(*cfg, st); }, false);
        } else if constexpr (std::is_same_v<T, ExportMnemonicCmd>) {
          return run_async_command([&](std::stop_token) { return export_mnemonic(cmd, *cfg); }, false);
        } else if constexpr (std::is_same_v<T, BackupCmd>) {
          return run_async_command([&](std::stop_token) { return backup(cmd, *cfg); }, false);
        } else if constexpr (std::is_same_v<T, ConfirmBackupCmd>) {
          return run_async_command([&](std::stop_token st) { return confirm_backup(cmd, *cfg, st); }, false);
        } else if constexpr (std::is_same_v<T, TruncateWalletCmd>) {
          return run_async_command([&](std::stop_token) { return truncate_wallet(cmd, *cfg); }, false);
        } else if constexpr (std::is_same_v<T, CheckWitnessesCmd>) {
          return run_async_command([&](std::stop_token) { return check_witnesses(cmd, *cfg); }, false);
        } else if constexpr (std::is_same_v<T, BrelmMinerAddressCmd>) {
          return run_async_command([&](std::stop_token) { return miner_address(MinerAddressVariant::Brelm, *cfg); }, false);
        } else if constexpr (std::is_same_v<T, RpcCliCmd>) {
          return run_async_command([&](std::stop_token st) { return rpc_cli(cmd, *cfg, st); }, false);
        } else if constexpr (std::is_same_v<T, AddRpcUserCmd>) {
          return run_async_command([&](std::stop_token st) { return add_rpc_user(cmd, st); }, false);
        } else {
          // A command type added to the variant without a branch above lands here and fails to
          // compile, instead of running the miner address command.
          static_assert(std::is_same_v<T, GenerateAccountAndMinerAddressCmd>, "every command has its runner");
          return run_async_command([&](std::stop_token) { return miner_address(MinerAddressVariant::Regtest, *cfg); }, false);
        }
      },
      entry.command);
}

}  // namespace kirrow_core::application
