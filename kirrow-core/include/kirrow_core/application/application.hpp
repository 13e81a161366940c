#pragma once
// The `kirrow` process from start to exit: language selection, the chain backend, logging, the
// configuration, one command run on the runtime against SIGINT and SIGTERM, and the exit status.
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "kirrow_core/application/entry_point.hpp"
#include "kirrow_core/config/kirrow_config.hpp"
#include "kirrow_core/database/wallet_error.hpp"
#include "platform/error_kinds.hpp"
#include "platform/result.hpp"

namespace kirrow_core::application {

inline constexpr std::chrono::seconds RUNTIME_SHUTDOWN_TIMEOUT{20};
inline constexpr std::string_view kWorkerThreadPrefix = "kirrow-worker-";

using CommandResult = platform::Result<platform::Unit, WalletError>;

// A chain backend this build carries; its start is the `start` command's body.
class ChainBackend {
 public:
  virtual ~ChainBackend() = default;
  virtual std::string_view name() const = 0;
  virtual CommandResult start(std::stop_token stop) const = 0;
};

// The backend of this program, "norla".
const ChainBackend& norla_backend();

// Set once before boot; a second registration keeps the first.
void register_chain_backend(const ChainBackend& backend);
const ChainBackend& chain_backend();

// The loaded configuration; calling before it was applied is a broken invariant.
std::shared_ptr<const config::KirrowConfig> app_config();
// Tests only: stores a configuration as the boot sequence would.
void set_app_config_for_tests(config::KirrowConfig config);

// Why a configuration file's `backend` key refuses the backend the wallet was built with.
namespace backend_error {
// The text is localised when shown.
struct Mismatch {
  static constexpr std::string_view kName = "Mismatch";
  std::string configured;
  std::string provided;
  std::string message() const;
  std::string debug() const { return "Mismatch { configured: " + configured + ", provided: " + provided + " }"; }
};
}  // namespace backend_error
using BackendError = platform::ErrorKinds<backend_error::Mismatch>;

// The backend check of a configuration file's `backend` key; the error's message is a "config error" text.
[[nodiscard]] platform::Result<platform::Unit, BackendError> check_backend(const config::KirrowConfig& config,
                                                                           const ChainBackend& backend);

struct RunnerOptions {
  std::chrono::milliseconds shutdown_timeout = RUNTIME_SHUTDOWN_TIMEOUT;
};

// Runs one command body on the runtime raced against SIGINT and SIGTERM (a signal wins and is success),
// prints a failure in the user-facing form on standard error and returns the exit status.
int run_async_command(std::function<CommandResult(std::stop_token)> body, bool is_start, RunnerOptions options = {});

// The whole process; returns the exit status.
[[nodiscard]] int boot_wallet(const ChainBackend& backend, const std::vector<std::string>& requested_languages,
                              const std::vector<std::string>& args);

}  // namespace kirrow_core::application
